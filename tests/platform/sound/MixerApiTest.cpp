// The sound API stand-in over the offline mixer: what a buffer renders, duplicates, stopping
// and restarting, looping, position, frequency, pan and volume, locking, and the lost device.
#include "MixerTestSupport.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>

namespace soundmixer::testing {
namespace {

// The distinct formats of the sample bank.
const std::array<PcmFormat, 6> kBankFormats = {{
    {1, 16, 44100},
    {2, 8, 32000},
    {2, 16, 22050},
    {2, 8, 22050},
    {1, 16, 22050},
    {1, 8, 22050},
}};

// Builds the test name suffix, such as 1ch_16bit_44100. GoogleTest takes only letters, digits and
// underscores here, and the names must differ within the suite.
std::string formatName(const ::testing::TestParamInfo<PcmFormat>& info) {
    const PcmFormat& f = info.param;
    return std::to_string(f.channels) + "ch_" + std::to_string(f.bitsPerSample) + "bit_" +
           std::to_string(f.rate);
}

// Left and right of frame n of a converted block, as the mixer outputs it.
std::pair<float, float> referenceFrame(const ConvertedSamples& samples, std::int64_t n) {
    // Frames outside the block count as silence, which lets a caller compare past the end of a
    // sound without a case of its own.
    if (n < 0 || n >= samples.frames()) {
        return {0.0f, 0.0f};
    }
    const float* frame = samples.frame(n);
    // A mono sample goes to both sides at full level.
    return {frame[0], samples.channels() == 2 ? frame[1] : frame[0]};
}

class BankFormatTest : public OfflineDeviceTest, public ::testing::WithParamInterface<PcmFormat> {};

// The expected output comes from the same conversion the samples are checked against, so this
// covers the path from buffer to output and not the quality of the resampling.
TEST_P(BankFormatTest, AVoiceRendersItsSamplesConvertedToTheMixerRate) {
    const PcmFormat format = GetParam();
    const auto bytes = encodePcm(format, drumLikeSignal(format, format.rate / 10));
    const auto reference = ConvertedSamples::convert(format, bytes, kOutputRate);
    IDirectSoundBuffer* buffer = loadBuffer(format, bytes);

    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    const auto frames = static_cast<int>(reference->frames());
    // The 300 frames past the end must be silent, and they take the voice beyond its end so that
    // the status below can read as stopped.
    const std::vector<float> out = render(frames + 300);
    for (int n = 0; n < frames + 300; ++n) {
        const auto [left, right] = referenceFrame(*reference, n);
        ASSERT_FLOAT_EQ(out[2 * n], left) << "frame " << n;
        ASSERT_FLOAT_EQ(out[2 * n + 1], right) << "frame " << n;
    }
    EXPECT_FALSE(isPlaying(buffer));
    buffer->Release();
}

INSTANTIATE_TEST_SUITE_P(Bank, BankFormatTest, ::testing::ValuesIn(kBankFormats), formatName);

// A mono 48 kHz buffer: no conversion, so sample values come out exactly.
class DirectBufferTest : public OfflineDeviceTest {
  protected:
    // One frame is 2 bytes in this format, so byte positions and lock sizes in the tests below are
    // twice the frame numbers.
    static constexpr PcmFormat kFormat{1, 16, kOutputRate};

    IDirectSoundBuffer* loadSamples(const std::vector<float>& samples) {
        return loadBuffer(kFormat, encodePcm(kFormat, samples));
    }
    // A rising signal gives neighbouring frames different values, so playback from the wrong frame
    // is noticed. The end value itself is not reached: with 1000 frames from 0.1 to 0.6 the last
    // sample is 0.5995.
    static std::vector<float> ramp(int frames, float from = 0.1f, float to = 0.6f) {
        std::vector<float> samples(static_cast<std::size_t>(frames));
        for (int n = 0; n < frames; ++n) {
            samples[static_cast<std::size_t>(n)] = from + (to - from) * n / frames;
        }
        return samples;
    }
    // What the mixer plays for a sample value written as 16-bit PCM.
    static float quantised(float sample) {
        // Writing scales by 32767 and reading divides by 32768, so the result can differ from the
        // input. 0.1 becomes 3277 and plays as 0.100006, while 0.5 becomes 16383.5, rounds to
        // 16384 and plays as exactly 0.5.
        return static_cast<float>(std::lround(sample * 32767.0f)) / 32768.0f;
    }
    // Asked from the mixer, so the expected curves below follow its fade length instead of
    // assuming one.
    int fade() { return device_->mixer().fadeFrames(); }
};

TEST_F(DirectBufferTest, TwoDuplicatesOverlapAndSum) {
    const std::vector<float> samples = ramp(2000, 0.05f, 0.45f); // sums stay below full scale
    IDirectSoundBuffer* original = loadSamples(samples);
    IDirectSoundBuffer* copy = nullptr;
    ASSERT_EQ(device_->DuplicateSoundBuffer(original, &copy), DS_OK);

    ASSERT_EQ(original->Play(0, 0, 0), DS_OK);
    // The original runs alone for 300 frames, which puts it that far ahead of the copy for the
    // rest of the test. Each buffer must keep a position of its own for this to work.
    const std::vector<float> first = render(300);
    ASSERT_EQ(copy->Play(0, 0, 0), DS_OK);
    const std::vector<float> both = render(2000);
    for (int n = 0; n < 300; ++n) {
        ASSERT_FLOAT_EQ(first[2 * n], quantised(samples[static_cast<std::size_t>(n)]));
    }
    for (int n = 0; n < 2000; ++n) {
        // At output frame n the original is at n + 300. It runs out at n = 1700, and from there
        // the copy is heard alone.
        const std::size_t fromOriginal = static_cast<std::size_t>(n) + 300;
        const float expected = (fromOriginal < 2000 ? quantised(samples[fromOriginal]) : 0.0f) +
                               quantised(samples[static_cast<std::size_t>(n)]);
        // Adding two floats may round, hence a tolerance here where the single voice above is
        // compared more strictly.
        ASSERT_NEAR(both[2 * n], expected, 1e-6f) << n;
        ASSERT_NEAR(both[2 * n + 1], expected, 1e-6f) << n;
    }
    copy->Release();
    original->Release();
}

// Duplicates must keep the sample data alive by themselves. One is tested in the middle of
// playback and one that has not started when the source goes away.
TEST_F(DirectBufferTest, ADuplicateSoundsAfterItsSourceIsReleased) {
    const std::vector<float> samples = ramp(1000);
    IDirectSoundBuffer* original = loadSamples(samples);
    IDirectSoundBuffer* early = nullptr;
    IDirectSoundBuffer* late = nullptr;
    ASSERT_EQ(device_->DuplicateSoundBuffer(original, &early), DS_OK);
    ASSERT_EQ(device_->DuplicateSoundBuffer(original, &late), DS_OK);
    ASSERT_EQ(early->Play(0, 0, 0), DS_OK);
    render(100);
    original->Release(); // while `early` sounds and before `late` starts

    // The duplicate has played 100 frames already, so the remaining 900 begin at sample 100 and
    // must run on without a gap at the release.
    const std::vector<float> rest = render(900);
    for (int n = 0; n < 900; ++n) {
        ASSERT_FLOAT_EQ(rest[2 * n], quantised(samples[static_cast<std::size_t>(n) + 100]));
    }
    ASSERT_EQ(late->Play(0, 0, 0), DS_OK);
    const std::vector<float> out = render(1000);
    for (int n = 0; n < 1000; ++n) {
        ASSERT_FLOAT_EQ(out[2 * n], quantised(samples[static_cast<std::size_t>(n)]));
    }
    early->Release();
    late->Release();
}

// A constant signal turns the output into the gain curve itself, so the fade can be checked frame
// by frame.
TEST_F(DirectBufferTest, StopFadesOutWithinTheFadeTimeAndKeepsThePosition) {
    IDirectSoundBuffer* buffer = loadSamples(std::vector<float>(4000, 0.5f));
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    render(100);
    ASSERT_EQ(buffer->Stop(), DS_OK);
    EXPECT_FALSE(isPlaying(buffer)); // at once, before the mixer has run again

    const std::vector<float> out = render(200);
    EXPECT_GE(fade(), 48); // at least a millisecond
    EXPECT_LE(fade(), 96); // at most two
    float previous = quantised(0.5f);
    for (int n = 0; n < 200; ++n) {
        const float sample = out[2 * n];
        EXPECT_LE(sample, previous) << n;
        // No step may exceed an even share of the level: for a fade of 48 frames that is 0.5 / 48,
        // about 0.0104. A larger step would be heard as a click.
        EXPECT_LE(previous - sample, quantised(0.5f) / static_cast<float>(fade()) + 1e-6f) << n;
        if (n >= fade()) {
            EXPECT_EQ(sample, 0.0f) << n;
        }
        previous = sample;
    }
    // The position is the one at the call to Stop. The frames consumed while fading out do not
    // move it, otherwise a later Play would skip them.
    DWORD position = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(&position, nullptr), DS_OK);
    EXPECT_EQ(position, 200u); // 100 frames of 2 bytes

    // Play goes on from there.
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    // The very first frame is back at full level, so starting has no fade-in.
    EXPECT_FLOAT_EQ(render(1)[0], quantised(0.5f));
    buffer->Release();
}

// The three calls come with no rendering between them. The mixer then has to play two things from
// one buffer: the old position fading out and the new start at full level.
TEST_F(DirectBufferTest, RestartFadesTheOldSoundWhileTheNewStartBegins) {
    const std::vector<float> samples = ramp(3000);
    IDirectSoundBuffer* buffer = loadSamples(samples);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    render(1000);
    // What the wave list does to reuse a sounding voice.
    ASSERT_EQ(buffer->Stop(), DS_OK);
    ASSERT_EQ(buffer->SetCurrentPosition(0), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);

    const std::vector<float> out = render(500);
    for (int n = 0; n < 500; ++n) {
        float tail = 0.0f;
        // The tail continues through the old samples from frame 1000 while its gain falls. The
        // gain has dropped one step at n = 0 and is zero at n = fade() - 1; for a fade of 96
        // frames it goes from 95/96 to 0.
        if (n < fade()) {
            const float gain = 1.0f - static_cast<float>(n + 1) / static_cast<float>(fade());
            tail = gain * quantised(samples[static_cast<std::size_t>(1000 + n)]);
        }
        ASSERT_NEAR(out[2 * n], quantised(samples[static_cast<std::size_t>(n)]) + tail, 1e-5f) << n;
    }
    buffer->Release();
}

// The jump is made without Stop or Play. It is expected to give the same overlap as a restart: the
// new place at full level plus the old one fading.
TEST_F(DirectBufferTest, SetCurrentPositionOnASoundingBufferJumpsWithoutAClick) {
    const std::vector<float> samples = ramp(3000);
    IDirectSoundBuffer* buffer = loadSamples(samples);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    render(1000);
    // Positions are in bytes, so this is frame 2000.
    ASSERT_EQ(buffer->SetCurrentPosition(2 * 2000), DS_OK);
    EXPECT_TRUE(isPlaying(buffer));
    const std::vector<float> out = render(200);
    for (int n = 0; n < 200; ++n) {
        float tail = 0.0f;
        if (n < fade()) {
            const float gain = 1.0f - static_cast<float>(n + 1) / static_cast<float>(fade());
            tail = gain * quantised(samples[static_cast<std::size_t>(1000 + n)]);
        }
        ASSERT_NEAR(out[2 * n], quantised(samples[static_cast<std::size_t>(2000 + n)]) + tail,
                    1e-5f);
    }
    buffer->Release();
}

TEST_F(DirectBufferTest, LoopingRepeatsUntilStopped) {
    const std::vector<float> samples = ramp(1000);
    IDirectSoundBuffer* buffer = loadSamples(samples);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const std::vector<float> out = render(3500);
    // The wrap has no fade and no gap: output frame 1000 is sample 0 again at its full value.
    for (int n = 0; n < 3500; ++n) {
        ASSERT_FLOAT_EQ(out[2 * n], quantised(samples[static_cast<std::size_t>(n % 1000)])) << n;
    }
    DWORD status = 0;
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    // 3500 frames are three passes and a half, so the position is 500 frames into the fourth. It
    // is reported within the buffer and not as a running total.
    DWORD position = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(&position, nullptr), DS_OK);
    EXPECT_EQ(position, 2u * 500);

    ASSERT_EQ(buffer->Stop(), DS_OK);
    // Lets the tail of the stop run out, so that the 100 frames rendered afterwards must be
    // exactly zero.
    render(fade());
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
    const std::vector<float> after = render(100);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float s) { return s == 0.0f; }));
    buffer->Release();
}

TEST_F(DirectBufferTest, AOneShotReportsPlayingUntilItsEndThenStartsOverOnTheNextPlay) {
    const std::vector<float> samples = ramp(1000);
    IDirectSoundBuffer* buffer = loadSamples(samples);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    DWORD status = 0;
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, DSBSTATUS_PLAYING); // before the mixer has seen the start
    // One frame of the 1000 is still to come, so the buffer counts as playing. The next two frames
    // pass the end.
    render(999);
    EXPECT_TRUE(isPlaying(buffer));
    render(2);
    EXPECT_FALSE(isPlaying(buffer));
    // Starts at a value other than the expected 0, so the check proves that the call wrote it.
    DWORD position = 99;
    ASSERT_EQ(buffer->GetCurrentPosition(&position, nullptr), DS_OK);
    EXPECT_EQ(position, 0u);

    // No SetCurrentPosition is needed: reaching the end has already put the position back to the
    // start.
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    EXPECT_FLOAT_EQ(render(1)[0], quantised(samples[0]));
    buffer->Release();
}

// Play on a sounding buffer takes over the looping flag and leaves the position alone. A program
// that wants a restart has to set the position itself.
TEST_F(DirectBufferTest, PlayOnASoundingBufferOnlyChangesLooping) {
    const std::vector<float> samples = ramp(1000);
    IDirectSoundBuffer* buffer = loadSamples(samples);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    render(600);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK); // no restart; the loop ends at the end
    const std::vector<float> out = render(600);
    // 400 frames remain from frame 600 to the end. Sample 0 would follow if the loop were still
    // on, but the output is silent at frame 450.
    for (int n = 0; n < 400; ++n) {
        ASSERT_FLOAT_EQ(out[2 * n], quantised(samples[static_cast<std::size_t>(600 + n)]));
    }
    EXPECT_EQ(out[2 * 450], 0.0f);
    buffer->Release();
}

// Callers count bytes at the buffer's own rate while playback runs on samples converted to 48 kHz,
// so a position is scaled one way when set and the other way when read. Rounding both ways keeps
// it stable: frame 1000 maps to 2177, and 2177 maps back to 1000.06, which is 1000 again.
TEST(BufferPositions, PositionsMapBetweenTheBufferRateAndTheMixerRate) {
    OfflineOutput output;
    SoundDevice* device = nullptr;
    SoundDevice::Options options;
    options.format = {kOutputRate, 256, OutputSampleType::Float32};
    ASSERT_EQ(SoundDevice::create(output.backend(), options, &device), DS_OK);
    const PcmFormat format{1, 16, 22050};
    const auto bytes = encodePcm(format, drumLikeSignal(format, 4000));
    const auto reference = ConvertedSamples::convert(format, bytes, kOutputRate);
    const WAVEFORMATEX record = format.toWaveFormat();
    // 8000 bytes are the 4000 mono 16-bit frames encoded above.
    DSBUFFERDESC description{kDsBufferDescSize, DSBCAPS_CTRLVOLUME, 8000, 0, &record, {}};
    IDirectSoundBuffer* buffer = nullptr;
    ASSERT_EQ(device->CreateSoundBuffer(&description, &buffer, nullptr), DS_OK);
    void* region = nullptr;
    DWORD regionBytes = 0;
    ASSERT_EQ(buffer->Lock(0, 8000, &region, &regionBytes, nullptr, nullptr, 0), DS_OK);
    std::memcpy(region, bytes.data(), regionBytes);
    ASSERT_EQ(buffer->Unlock(region, regionBytes, nullptr, 0), DS_OK);

    // The position must lie inside the buffer. The size itself is one past the last byte and is
    // refused, not wrapped to 0.
    EXPECT_EQ(buffer->SetCurrentPosition(8000), DSERR_INVALIDPARAM);
    ASSERT_EQ(buffer->SetCurrentPosition(2000), DS_OK); // source frame 1000
    DWORD play = 0;
    DWORD write = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, 2000u); // seen at once, before the mixer applied it
    EXPECT_EQ(write, 2000u);

    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    const std::vector<float> out = output.render(480);
    const std::int64_t start = 2177; // 1000 * 48000 / 22050, rounded
    // The converted block can be indexed directly with the mixer frame, so the values must match
    // without any interpolation.
    for (int n = 0; n < 480; ++n) {
        ASSERT_FLOAT_EQ(out[2 * n], reference->frame(start + n)[0]) << n;
    }
    ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), DS_OK);
    EXPECT_EQ(play, 2u * 1221); // (2177 + 480) * 22050 / 48000, rounded
    buffer->Release();
    device->Release();
}

TEST_F(DirectBufferTest, AnotherFrequencyPlaysInterpolatedAndFrequencyZeroGoesBackToTheOwnRate) {
    // 4800 frames hold 100 whole periods of a 1000 Hz tone at half of full scale.
    std::vector<float> sine(4800);
    for (std::size_t n = 0; n < sine.size(); ++n) {
        sine[n] = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(n) / kOutputRate));
    }
    IDirectSoundBuffer* buffer = loadSamples(sine);
    // 96000 is twice the rate of the buffer, so two samples are consumed per output frame and the
    // 4800 frames last for 2400.
    ASSERT_EQ(buffer->SetFrequency(96000), DS_OK);
    DWORD frequency = 0;
    ASSERT_EQ(buffer->GetFrequency(&frequency), DS_OK);
    EXPECT_EQ(frequency, 96000u);

    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    const std::vector<float> out = render(3000);
    std::vector<double> left;
    // The range stays clear of the start and of the end at frame 2400, so the fit sees nothing but
    // the steady tone.
    for (int n = 100; n < 2300; ++n) {
        left.push_back(out[2 * n]);
    }
    const ToneFit fit = fitTone(left, 2000.0, kOutputRate); // twice as fast: an octave up
    EXPECT_NEAR(fit.amplitude, 0.5, 0.005);
    // What the fitted tone does not explain is the error of the interpolation, measured against
    // the tone's own amplitude.
    EXPECT_LT(decibels(fit.residualRms / fit.amplitude), -40.0);
    EXPECT_EQ(out[2 * 2450], 0.0f); // and done after half the frames
    EXPECT_FALSE(isPlaying(buffer));

    ASSERT_EQ(buffer->SetFrequency(DSBFREQUENCY_ORIGINAL), DS_OK);
    ASSERT_EQ(buffer->GetFrequency(&frequency), DS_OK);
    // The getter answers with the actual rate and not with the special value that was set.
    EXPECT_EQ(frequency, static_cast<DWORD>(kOutputRate));
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    // The buffer had ended, so this begins at frame 0. At its own rate the samples must come out
    // unchanged again, with no trace of the interpolation.
    const std::vector<float> again = render(100);
    for (int n = 0; n < 100; ++n) {
        ASSERT_FLOAT_EQ(again[2 * n], quantised(sine[static_cast<std::size_t>(n)]));
    }
    buffer->Release();
}

// Pan and volume are in hundredths of a decibel; left and right are the factors expected on the
// samples. Negative pan lowers the right side and positive pan the left.
struct PanVolumeCase {
    LONG pan;
    LONG volume;
    float left;
    float right;
};

class PanVolumeTest : public DirectBufferTest,
                      public ::testing::WithParamInterface<PanVolumeCase> {};

TEST_P(PanVolumeTest, GainsFollowHundredthsOfADecibelOfAttenuation) {
    const PanVolumeCase c = GetParam();
    IDirectSoundBuffer* buffer = loadSamples(std::vector<float>(500, 0.5f));
    ASSERT_EQ(buffer->SetPan(c.pan), DS_OK);
    ASSERT_EQ(buffer->SetVolume(c.volume), DS_OK);
    // No case uses 1, so a getter that writes nothing fails the comparison below.
    LONG pan = 1;
    LONG volume = 1;
    ASSERT_EQ(buffer->GetPan(&pan), DS_OK);
    ASSERT_EQ(buffer->GetVolume(&volume), DS_OK);
    EXPECT_EQ(pan, c.pan);
    EXPECT_EQ(volume, c.volume);

    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    const std::vector<float> out = render(10);
    // The first rendered frame has the full effect already. Settings made before Play apply at
    // once, unlike a change made while sounding.
    EXPECT_NEAR(out[0], quantised(0.5f) * c.left, 1e-6f);
    EXPECT_NEAR(out[1], quantised(0.5f) * c.right, 1e-6f);
    buffer->Release();
}

// The factor is 10 to the power of value / 2000, so -600 gives 0.501187. Pan and volume add up: in
// the last case pan 300 takes 3 dB from the left and volume -300 takes 3 dB from both, which makes
// -6 dB on the left and -3 dB on the right. At -10000 the formula would leave 0.00001, enough to
// exceed the tolerance, so the case requires real silence.
INSTANTIATE_TEST_SUITE_P(Cases, PanVolumeTest,
                         ::testing::Values(PanVolumeCase{0, 0, 1.0f, 1.0f},
                                           PanVolumeCase{-10000, 0, 1.0f, 0.0f},
                                           PanVolumeCase{10000, 0, 0.0f, 1.0f},
                                           PanVolumeCase{-600, 0, 1.0f, 0.501187f},
                                           PanVolumeCase{600, 0, 0.501187f, 1.0f},
                                           PanVolumeCase{0, -600, 0.501187f, 0.501187f},
                                           PanVolumeCase{0, -10000, 0.0f, 0.0f},
                                           PanVolumeCase{300, -300, 0.501187f, 0.707946f}));

TEST_F(DirectBufferTest, AVolumeChangeWhileSoundingGlidesInsteadOfJumping) {
    IDirectSoundBuffer* buffer = loadSamples(std::vector<float>(2000, 0.5f));
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    render(100);
    ASSERT_EQ(buffer->SetVolume(DSBVOLUME_MIN), DS_OK);
    const std::vector<float> out = render(200);
    float previous = quantised(0.5f);
    for (int n = 0; n < 200; ++n) {
        // The volume falls no faster than a stopped sound does: one frame may lose at most the
        // level divided by the fade length.
        EXPECT_LE(previous - out[2 * n], quantised(0.5f) / static_cast<float>(fade()) + 1e-6f);
        previous = out[2 * n];
    }
    EXPECT_EQ(out[2 * 199], 0.0f);
    EXPECT_TRUE(isPlaying(buffer)); // silent, but still playing
    buffer->Release();
}

// The refused values sit just outside the limits: pan from -10000 to 10000, volume from -10000 to
// 0, frequency from 100 to 200000 besides the special 0. Volume can only attenuate, so even 1 is
// too much.
TEST_F(DirectBufferTest, ControlsCheckTheirRangesAndTheBuffersCapabilities) {
    IDirectSoundBuffer* buffer = loadSamples(std::vector<float>(100, 0.0f));
    EXPECT_EQ(buffer->SetPan(-10001), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetPan(10001), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetVolume(1), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetVolume(-10001), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetFrequency(99), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetFrequency(200001), DSERR_INVALIDPARAM);
    // Play refuses a flag other than looping, and a first argument that is not zero.
    EXPECT_EQ(buffer->Play(0, 0, 2), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Play(1, 0, 0), DSERR_INVALIDPARAM);
    buffer->Release();

    // Made with no capability flags. The values passed are valid ones, so the different error code
    // shows that the missing capability is what refuses them.
    IDirectSoundBuffer* plain = createBuffer(kFormat, 200, 0);
    EXPECT_EQ(plain->SetPan(0), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(plain->SetVolume(0), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(plain->SetFrequency(0), DSERR_CONTROLUNAVAIL);
    plain->Release();
}

TEST_F(DirectBufferTest, ALockAcrossTheEndHandsOutTwoRegionsInOrder) {
    IDirectSoundBuffer* buffer = createBuffer(kFormat, 1000); // 500 frames
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0;
    DWORD secondBytes = 0;
    // 400 bytes from offset 800 run 200 bytes past the end of the 1000, so the lock splits into
    // 800 to 999 and 0 to 199.
    ASSERT_EQ(buffer->Lock(800, 400, &first, &firstBytes, &second, &secondBytes, 0), DS_OK);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(firstBytes, 200u);
    EXPECT_EQ(secondBytes, 200u);
    // Both pointers lead into one block of memory, and the second region starts at its beginning,
    // so they are 800 bytes apart.
    EXPECT_EQ(static_cast<std::uint8_t*>(first) - static_cast<std::uint8_t*>(second), 800);

    // A second lock waits for the first to end.
    void* other = nullptr;
    DWORD otherBytes = 0;
    EXPECT_EQ(buffer->Lock(0, 10, &other, &otherBytes, nullptr, nullptr, 0), DSERR_INVALIDCALL);

    // Each part is 100 frames, the 200 bytes of one region. Their different values show later
    // which region went where.
    const auto tail = encodePcm(kFormat, std::vector<float>(100, 0.25f));
    const auto head = encodePcm(kFormat, std::vector<float>(100, -0.5f));
    std::memcpy(first, tail.data(), firstBytes);
    std::memcpy(second, head.data(), secondBytes);
    // The regions must come back in the order Lock gave them. A refused Unlock leaves the lock in
    // place, which is why the next call can still succeed; the one after it finds no lock.
    EXPECT_EQ(buffer->Unlock(second, secondBytes, first, firstBytes), DSERR_INVALIDPARAM);
    ASSERT_EQ(buffer->Unlock(first, firstBytes, second, secondBytes), DS_OK);
    EXPECT_EQ(buffer->Unlock(first, firstBytes, second, secondBytes), DSERR_INVALIDCALL);

    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    const std::vector<float> out = render(500);
    // The second region lands at frames 0 to 99 and the first at frames 400 to 499. The checks sit
    // on the edges of both.
    EXPECT_FLOAT_EQ(out[2 * 0], quantised(-0.5f));
    EXPECT_FLOAT_EQ(out[2 * 99], quantised(-0.5f));
    EXPECT_EQ(out[2 * 100], 0.0f); // untouched bytes are silence
    EXPECT_EQ(out[2 * 399], 0.0f);
    EXPECT_FLOAT_EQ(out[2 * 400], quantised(0.25f));
    EXPECT_FLOAT_EQ(out[2 * 499], quantised(0.25f));
    buffer->Release();
}

TEST_F(DirectBufferTest, LockChecksItsArgumentsAndHonoursItsFlags) {
    IDirectSoundBuffer* buffer = createBuffer(kFormat, 1000);
    void* first = nullptr;
    DWORD firstBytes = 0;
    // Neither value is one Lock should hand back here, so the checks show that it clears the
    // second region when there is none.
    void* second = reinterpret_cast<void*>(1);
    DWORD secondBytes = 7;
    // Refused in turn: an offset equal to the buffer size, a length one byte over it, a length of
    // zero, and no place to return the first pointer.
    EXPECT_EQ(buffer->Lock(1000, 10, &first, &firstBytes, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Lock(0, 1001, &first, &firstBytes, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Lock(0, 0, &first, &firstBytes, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Lock(0, 10, nullptr, &firstBytes, nullptr, nullptr, 0), DSERR_INVALIDPARAM);

    // One region when it fits: the second start is null.
    ASSERT_EQ(buffer->Lock(100, 900, &first, &firstBytes, &second, &secondBytes, 0), DS_OK);
    // 100 + 900 ends exactly at the end of the buffer, which does not count as wrapping.
    EXPECT_EQ(firstBytes, 900u);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(secondBytes, 0u);
    ASSERT_EQ(buffer->Unlock(first, firstBytes, nullptr, 0), DS_OK);

    // Without room for a second region, only the first is locked.
    ASSERT_EQ(buffer->Lock(900, 300, &first, &firstBytes, nullptr, nullptr, 0), DS_OK);
    // The request would wrap by 200 bytes. The call still succeeds, with just the 100 bytes up to
    // the end, so a caller has to use the returned size and not the requested one.
    EXPECT_EQ(firstBytes, 100u);
    ASSERT_EQ(buffer->Unlock(first, firstBytes, nullptr, 0), DS_OK);

    ASSERT_EQ(
        buffer->Lock(500, 1, &first, &firstBytes, &second, &secondBytes, DSBLOCK_ENTIREBUFFER),
        DS_OK);
    // The flag overrides the offset of 500 and the length of 1: all 1000 bytes come back as one
    // region.
    EXPECT_EQ(firstBytes, 1000u);
    ASSERT_EQ(buffer->Unlock(first, firstBytes, second, secondBytes), DS_OK);
    buffer->Release();
}

// A duplicate shares the sample data with its source, so a write through one buffer is heard from
// the other, even in the middle of playback.
TEST_F(DirectBufferTest, NewBytesReachADuplicateThatIsSounding) {
    IDirectSoundBuffer* original = loadSamples(std::vector<float>(3000, 0.25f));
    IDirectSoundBuffer* copy = nullptr;
    ASSERT_EQ(device_->DuplicateSoundBuffer(original, &copy), DS_OK);
    ASSERT_EQ(copy->Play(0, 0, 0), DS_OK);
    render(500);

    void* first = nullptr;
    DWORD firstBytes = 0;
    ASSERT_EQ(original->Lock(0, 6000, &first, &firstBytes, nullptr, nullptr, 0), DS_OK);
    const auto bytes = encodePcm(kFormat, std::vector<float>(3000, -0.25f));
    std::memcpy(first, bytes.data(), firstBytes);
    // Unlocking makes the written bytes audible. The swap happens under a sounding voice, from
    // 0.25 to -0.25, and needs a fade to avoid a click.
    ASSERT_EQ(original->Unlock(first, firstBytes, nullptr, 0), DS_OK);

    const std::vector<float> out = render(500);
    EXPECT_FLOAT_EQ(out[2 * 400], quantised(-0.25f)); // crossfaded over to the new bytes
    EXPECT_GT(out[0], out[2 * 40]);                   // gliding, not jumping
    copy->Release();
    original->Release();
}

TEST_F(OfflineDeviceTest, FormatAndCapsDescribeTheBuffer) {
    const PcmFormat format{2, 8, 32000};
    IDirectSoundBuffer* buffer = createBuffer(format, 6000);
    DWORD size = 0;
    // With no record to fill, the call reports the size it needs, which a caller can use to make
    // room before asking again.
    ASSERT_EQ(buffer->GetFormat(nullptr, 0, &size), DS_OK);
    EXPECT_EQ(size, 18u);
    WAVEFORMATEX record{};
    DWORD written = 0;
    ASSERT_EQ(buffer->GetFormat(&record, size, &written), DS_OK);
    EXPECT_EQ(written, 18u);
    EXPECT_EQ(record.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(record.nChannels, 2);
    EXPECT_EQ(record.nSamplesPerSec, 32000u);
    // Two channels of one byte make a block of 2, and 32000 blocks a second make 64000 bytes.
    EXPECT_EQ(record.nAvgBytesPerSec, 64000u);
    EXPECT_EQ(record.nBlockAlign, 2);
    EXPECT_EQ(record.wBitsPerSample, 8);
    EXPECT_EQ(record.cbSize, 0);
    // Neither a record nor a size pointer leaves the call nothing to answer into.
    EXPECT_EQ(buffer->GetFormat(nullptr, 0, nullptr), DSERR_INVALIDPARAM);

    DSBCAPS caps{};
    EXPECT_EQ(buffer->GetCaps(&caps), DSERR_INVALIDPARAM); // size field not set
    caps.dwSize = sizeof caps;
    ASSERT_EQ(buffer->GetCaps(&caps), DS_OK);
    EXPECT_EQ(caps.dwFlags, 0x80E0u);
    EXPECT_EQ(caps.dwBufferBytes, 6000u);
    buffer->Release();
}

// The 16-byte record ends before cbSize, the last field of WAVEFORMATEX. For PCM that field must
// not be read, although the pointer type suggests that it is there.
TEST_F(OfflineDeviceTest, ABufferTakesA16ByteFormatRecordAsStoredInWaveFiles) {
    // Exactly 16 bytes on the heap, so reading past them would be caught by the sanitizers.
    const WAVEFORMATEX full = PcmFormat{1, 16, 22050}.toWaveFormat();
    auto record = std::make_unique<std::uint8_t[]>(16);
    std::memcpy(record.get(), &full, 16);
    DSBUFFERDESC description{};
    description.dwSize = kDsBufferDescSize;
    description.dwBufferBytes = 100;
    description.lpwfxFormat = reinterpret_cast<const WAVEFORMATEX*>(record.get());
    IDirectSoundBuffer* buffer = nullptr;
    ASSERT_EQ(device_->CreateSoundBuffer(&description, &buffer, nullptr), DS_OK);
    buffer->Release();
}

// Size, flags and bytes go into the description as they are. The format is passed when withFormat
// is set and is null otherwise; the first field labels a failure.
struct RejectedDescription {
    const char* why;
    DWORD size;
    DWORD flags;
    DWORD bytes;
    WAVEFORMATEX format;
    bool withFormat;
    HRESULT result;
};

// The record is taken by value, so the shared valid one stays as it is and the copy differs from
// it in the given field alone.
WAVEFORMATEX withField(WAVEFORMATEX record, WORD WAVEFORMATEX::*field, WORD value) {
    record.*field = value;
    return record;
}

class RejectedDescriptionTest : public OfflineDeviceTest,
                                public ::testing::WithParamInterface<RejectedDescription> {};

TEST_P(RejectedDescriptionTest, CreateSoundBufferRefusesIt) {
    const RejectedDescription c = GetParam();
    DSBUFFERDESC description{c.size, c.flags, c.bytes, 0, c.withFormat ? &c.format : nullptr, {}};
    // Starts as a non-null pointer that must not be used. A refusal has to set it to null, so that
    // a caller who checks just the pointer is not misled.
    IDirectSoundBuffer* buffer = reinterpret_cast<IDirectSoundBuffer*>(1);
    EXPECT_EQ(device_->CreateSoundBuffer(&description, &buffer, nullptr), c.result) << c.why;
    EXPECT_EQ(buffer, nullptr);
}

// The valid starting point of the cases: one channel of 2 bytes, so a block of 2.
const WAVEFORMATEX kMono16 = PcmFormat{1, 16, 22050}.toWaveFormat();

// Each case changes one thing in a valid description. Mistakes in the description itself give
// DSERR_INVALIDPARAM, and a PCM record that cannot be played gives DSERR_BADFORMAT. A primary
// buffer turns the rules round: it must have neither bytes nor a format. In the last case a block
// of 4 contradicts the 2 bytes that mono 16-bit needs.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedDescriptionTest,
    ::testing::Values(
        RejectedDescription{"size field", 20, 0, 100, kMono16, true, DSERR_INVALIDPARAM},
        RejectedDescription{"no format", 36, 0, 100, kMono16, false, DSERR_INVALIDPARAM},
        RejectedDescription{"no bytes", 36, 0, 0, kMono16, true, DSERR_INVALIDPARAM},
        RejectedDescription{"primary with bytes", 36, DSBCAPS_PRIMARYBUFFER, 100, kMono16, false,
                            DSERR_INVALIDPARAM},
        RejectedDescription{"primary with format", 36, DSBCAPS_PRIMARYBUFFER, 0, kMono16, true,
                            DSERR_INVALIDPARAM},
        RejectedDescription{"not PCM", 36, 0, 100, withField(kMono16, &WAVEFORMATEX::wFormatTag, 3),
                            true, DSERR_BADFORMAT},
        RejectedDescription{"three channels", 36, 0, 100,
                            withField(kMono16, &WAVEFORMATEX::nChannels, 3), true, DSERR_BADFORMAT},
        RejectedDescription{"24 bits", 36, 0, 100,
                            withField(kMono16, &WAVEFORMATEX::wBitsPerSample, 24), true,
                            DSERR_BADFORMAT},
        RejectedDescription{"block align", 36, 0, 100,
                            withField(kMono16, &WAVEFORMATEX::nBlockAlign, 4), true,
                            DSERR_BADFORMAT}));

TEST_F(OfflineDeviceTest, CreationChecksItsOutputsAggregationAndTheCooperativeLevel) {
    DSBUFFERDESC description{kDsBufferDescSize, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
    EXPECT_EQ(device_->CreateSoundBuffer(&description, nullptr, nullptr), DSERR_INVALIDPARAM);
    IDirectSoundBuffer* buffer = nullptr;
    // Its address serves as a non-null outer object; aggregation is refused whatever it points to.
    int outer = 0;
    EXPECT_EQ(device_->CreateSoundBuffer(&description, &buffer, &outer), DSERR_NOAGGREGATION);
    description.dwSize = sizeof(DSBUFFERDESC); // the 64-bit record size is taken too
    ASSERT_EQ(device_->CreateSoundBuffer(&description, &buffer, nullptr), DS_OK);
    buffer->Release();

    const HWND window = HandleFromWindowId(7);
    EXPECT_EQ(device_->SetCooperativeLevel(window, DSSCL_NORMAL), DS_OK);
    EXPECT_EQ(device_->SetCooperativeLevel(window, DSSCL_EXCLUSIVE), DS_OK);
    // The later call replaces the earlier level. A null window and a level of 0 are refused below.
    EXPECT_EQ(device_->cooperativeLevel(), DSSCL_EXCLUSIVE);
    EXPECT_EQ(device_->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DSERR_INVALIDPARAM);
    EXPECT_EQ(device_->SetCooperativeLevel(window, 0), DSERR_INVALIDPARAM);
}

// The primary buffer can be asked for its format, but locking or duplicating it is an invalid call
// because there is no sample data behind it.
TEST_F(OfflineDeviceTest, ThePrimaryBufferStandsForTheOutputAndHoldsNoSamples) {
    DSBUFFERDESC description{kDsBufferDescSize, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
    IDirectSoundBuffer* primary = nullptr;
    ASSERT_EQ(device_->CreateSoundBuffer(&description, &primary, nullptr), DS_OK);
    WAVEFORMATEX record{};
    ASSERT_EQ(primary->GetFormat(&record, sizeof record, nullptr), DS_OK);
    EXPECT_EQ(record.nSamplesPerSec, 48000u);
    EXPECT_EQ(record.nChannels, 2);
    EXPECT_EQ(record.wBitsPerSample, 16);
    void* region = nullptr;
    DWORD bytes = 0;
    EXPECT_EQ(primary->Lock(0, 4, &region, &bytes, nullptr, nullptr, 0), DSERR_INVALIDCALL);
    IDirectSoundBuffer* duplicate = nullptr;
    EXPECT_EQ(device_->DuplicateSoundBuffer(primary, &duplicate), DSERR_INVALIDCALL);
    EXPECT_EQ(duplicate, nullptr);
    primary->Release();
}

// ---------------------------------------------------------------------------------------------
// The lost device.

// Each call gets the buffer and the region of a lock made before the loss.
struct LockedRegion {
    // Filled while the device still works, because Unlock needs a region from a lock that
    // succeeded and Lock itself fails after the loss.
    void* start = nullptr;
    DWORD bytes = 0;
};
using LostCall = HRESULT (*)(IDirectSoundBuffer*, const LockedRegion&);

// The lambdas below capture nothing, so they convert to this plain function pointer.
struct LostCase {
    const char* name;
    LostCall call;
};

class LostDeviceTest : public DirectBufferTest, public ::testing::WithParamInterface<LostCase> {};

// The call is made three times: twice after the loss, to show that reporting it does not clear it,
// and once after Restore. The last result may be success or another error, depending on the call,
// so the test just rules out the loss code.
TEST_P(LostDeviceTest, EveryCallOfTheListReportsTheLossUntilRestored) {
    IDirectSoundBuffer* buffer = loadSamples(std::vector<float>(1000, 0.5f));
    LockedRegion region;
    ASSERT_EQ(buffer->Lock(0, 10, &region.start, &region.bytes, nullptr, nullptr, 0), DS_OK);
    output_.loseDevice();
    EXPECT_EQ(GetParam().call(buffer, region), DSERR_BUFFERLOST);
    EXPECT_EQ(GetParam().call(buffer, region), DSERR_BUFFERLOST) << "stays lost";
    ASSERT_EQ(buffer->Restore(), DS_OK);
    EXPECT_NE(GetParam().call(buffer, region), DSERR_BUFFERLOST);
    buffer->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LostDeviceTest,
    ::testing::Values(
        LostCase{"GetStatus",
                 [](IDirectSoundBuffer* b, const LockedRegion&) {
                     DWORD status = 0;
                     const HRESULT result = b->GetStatus(&status);
                     // GetStatus reports the loss in the status as well as in its result. After
                     // Restore the status is 0, because this case never started the buffer.
                     EXPECT_EQ(status, result == DS_OK ? 0u : DSBSTATUS_BUFFERLOST);
                     return result;
                 }},
        LostCase{"Lock",
                 [](IDirectSoundBuffer* b, const LockedRegion&) {
                     // Bytes 20 to 29 stay clear of the region from 0 to 9 that the test locked
                     // earlier.
                     void* start = nullptr;
                     DWORD bytes = 0;
                     return b->Lock(20, 10, &start, &bytes, nullptr, nullptr, 0);
                 }},
        LostCase{"Unlock",
                 [](IDirectSoundBuffer* b, const LockedRegion& region) {
                     return b->Unlock(region.start, region.bytes, nullptr, 0);
                 }},
        LostCase{"Play",
                 [](IDirectSoundBuffer* b, const LockedRegion&) { return b->Play(0, 0, 0); }},
        LostCase{"Stop", [](IDirectSoundBuffer* b, const LockedRegion&) { return b->Stop(); }},
        LostCase{
            "SetCurrentPosition",
            [](IDirectSoundBuffer* b, const LockedRegion&) { return b->SetCurrentPosition(0); }},
        LostCase{"SetFrequency",
                 [](IDirectSoundBuffer* b, const LockedRegion&) { return b->SetFrequency(0); }},
        LostCase{"SetPan", [](IDirectSoundBuffer* b, const LockedRegion&) { return b->SetPan(0); }},
        LostCase{"SetVolume",
                 [](IDirectSoundBuffer* b, const LockedRegion&) { return b->SetVolume(0); }}),
    [](const ::testing::TestParamInfo<LostCase>& info) { return std::string(info.param.name); });

// A program that was writing when the device went away does not have to write again: the error
// tells of the loss, not of lost data.
TEST_F(DirectBufferTest, UnlockAfterTheLossReportsItAndKeepsTheBytes) {
    IDirectSoundBuffer* buffer = createBuffer(kFormat, 200);
    void* region = nullptr;
    DWORD regionBytes = 0;
    ASSERT_EQ(buffer->Lock(0, 200, &region, &regionBytes, nullptr, nullptr, 0), DS_OK);
    const auto bytes = encodePcm(kFormat, std::vector<float>(100, 0.5f));
    std::memcpy(region, bytes.data(), regionBytes);
    output_.loseDevice();
    EXPECT_EQ(buffer->Unlock(region, regionBytes, nullptr, 0), DSERR_BUFFERLOST);
    ASSERT_EQ(buffer->Restore(), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    // The value written before the loss is heard with no second Lock after Restore.
    EXPECT_FLOAT_EQ(render(1)[0], quantised(0.5f));
    buffer->Release();
}

TEST_F(DirectBufferTest, RestoreOpensTheOutputAgainAndEveryBufferPlaysOn) {
    IDirectSoundBuffer* sounding = loadSamples(std::vector<float>(4000, 0.5f));
    IDirectSoundBuffer* other = loadSamples(std::vector<float>(4000, 0.25f));
    ASSERT_EQ(sounding->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    render(100);
    output_.loseDevice();
    DWORD status = 0;
    EXPECT_EQ(sounding->GetStatus(&status), DSERR_BUFFERLOST);
    EXPECT_FALSE(output_.isOpen()); // the lost stream was closed

    ASSERT_EQ(sounding->Restore(), DS_OK);
    EXPECT_TRUE(output_.isOpen());
    // One open when the device was made and one by Restore. A single Restore brings back the
    // output for the whole device.
    EXPECT_EQ(output_.opens(), 2);
    // What sounded at the loss is over; the other buffer works without a Restore of its own.
    ASSERT_EQ(sounding->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(other->Play(0, 0, 0), DS_OK);
    EXPECT_FLOAT_EQ(render(1)[0], quantised(0.25f));
    sounding->Release();
    other->Release();
}

TEST_F(DirectBufferTest, WithoutADeviceBuffersAreStillMadeAndSoundResumesOnceOneOpens) {
    IDirectSoundBuffer* old = loadSamples(std::vector<float>(1000, 0.5f));
    // Set before the loss, so that the Restore below finds no output to open and the buffer stays
    // lost.
    output_.setOpenFails(true);
    output_.loseDevice();
    EXPECT_EQ(old->Restore(), DSERR_BUFFERLOST);

    // The restore path of a program: buffers made and loaded again. They exist, but report the
    // loss while no output plays.
    IDirectSoundBuffer* fresh = createBuffer(kFormat, 2000);
    ASSERT_NE(fresh, nullptr);
    void* region = nullptr;
    DWORD regionBytes = 0;
    EXPECT_EQ(fresh->Lock(0, 2000, &region, &regionBytes, nullptr, nullptr, 0), DSERR_BUFFERLOST);
    IDirectSoundBuffer* copy = nullptr;
    // Duplicating needs no running output, and it works from a buffer that is itself reported as
    // lost.
    ASSERT_EQ(device_->DuplicateSoundBuffer(old, &copy), DS_OK);
    copy->Release(); // released while no thread mixes: freed at once

    output_.setOpenFails(false);
    // Restoring the new buffer is enough for the old one to play as well, with the samples it was
    // loaded with before the loss.
    ASSERT_EQ(fresh->Restore(), DS_OK);
    ASSERT_EQ(old->Play(0, 0, 0), DS_OK);
    EXPECT_FLOAT_EQ(render(1)[0], quantised(0.5f));
    fresh->Release();
    old->Release();
}

TEST(DeviceCreation, FailsWithoutAnOutputSoTheProgramRunsSilently) {
    OfflineOutput output;
    output.setOpenFails(true);
    // Starts as a non-null pointer that must not be used, to show that a failed creation sets it
    // to null.
    SoundDevice* device = reinterpret_cast<SoundDevice*>(1);
    EXPECT_EQ(SoundDevice::create(output.backend(), SoundDevice::Options{}, &device),
              DSERR_NODRIVER);
    EXPECT_EQ(device, nullptr);
}

TEST_F(DirectBufferTest, ABufferReleasedWhileSoundingFadesOut) {
    IDirectSoundBuffer* buffer = loadSamples(std::vector<float>(4000, 0.5f));
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    render(100);
    // The count drops to 0, so the caller may not touch the buffer again. The mixer still needs
    // the samples for the fade, so they have to outlive this call.
    EXPECT_EQ(buffer->Release(), 0u);
    const std::vector<float> out = render(200);
    // The first frame has lost one step of the fade at most: with 48 frames, 0.5 * 47 / 48 is
    // about 0.49. Frame 150 lies beyond the longest fade of 96 frames, so it must be exactly zero.
    EXPECT_GT(out[0], 0.4f);
    EXPECT_EQ(out[2 * 150], 0.0f);
}

} // namespace
} // namespace soundmixer::testing
