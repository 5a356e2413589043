// The end of the mix: a single sound passes untouched, a pile-up of sounds is turned down as a
// whole and ahead of its attacks, nothing ever leaves the ceiling, and 16-bit output never wraps.
#include "MixerTestSupport.h"
#include "platform/sound/mixer/PeakLimiter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace soundmixer::testing {
namespace {

TEST(PeakLimiter, PassesSignalsUnderTheCeilingBitForBit) {
    PeakLimiter limiter(kOutputRate);
    std::vector<float> stereo(2 * 4800);
    for (std::size_t i = 0; i < stereo.size(); ++i) {
        stereo[i] = static_cast<float>(0.9 * std::sin(0.01 * static_cast<double>(i)));
    }
    stereo[100] = PeakLimiter::kCeiling;
    stereo[101] = -PeakLimiter::kCeiling;
    const std::vector<float> before = stereo;
    limiter.process(stereo.data(), 4800);
    EXPECT_EQ(stereo, before);
}

TEST(PeakLimiter, KeepsPeaksUnderTheCeilingKeepsTheirSignAndRecovers) {
    PeakLimiter limiter(kOutputRate);
    // 100 ms of a loud 200 Hz tone (eight times full scale), then a quiet one.
    std::vector<float> stereo(2 * 48000);
    for (int n = 0; n < 48000; ++n) {
        const float amplitude = n < 4800 ? 8.0f : 0.5f;
        const auto value = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * 200.0 * n / kOutputRate));
        stereo[2 * n] = value;
        stereo[2 * n + 1] = -value;
    }
    const std::vector<float> input = stereo;
    limiter.process(stereo.data(), 48000);
    for (std::size_t i = 0; i < stereo.size(); ++i) {
        ASSERT_LE(std::abs(stereo[i]), PeakLimiter::kCeiling) << i;
        // Turned down, not folded over: every sample keeps the sign of its input.
        ASSERT_GE(stereo[i] * input[i], 0.0f) << i;
    }
    // The loud part is turned down as a whole: its peaks reach the ceiling, not beyond.
    float loudPeak = 0.0f;
    for (int n = 0; n < 4800; ++n) {
        loudPeak = std::max(loudPeak, std::abs(stereo[2 * n]));
    }
    EXPECT_FLOAT_EQ(loudPeak, PeakLimiter::kCeiling);
    // Half a second later the quiet tone is back at its own level.
    EXPECT_EQ(limiter.currentGain(), 1.0f);
    EXPECT_EQ(stereo[2 * 40000], input[2 * 40000]);
}

TEST(PeakLimiter, AnAttackIsTurnedDownAheadOfItNotSquaredOff) {
    // A 1 kHz tone at half scale, then six times louder from frame 300 of a 512-frame block.
    PeakLimiter limiter(kOutputRate);
    std::vector<float> stereo(2 * 512);
    for (int n = 0; n < 512; ++n) {
        const float amplitude = n < 300 ? 0.5f : 3.0f;
        const auto value = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * 1000.0 * n / kOutputRate));
        stereo[2 * n] = value;
        stereo[2 * n + 1] = value;
    }
    const std::vector<float> input = stereo;
    limiter.process(stereo.data(), 512);
    const auto gainAt = [&](int n) { return stereo[2 * n] / input[2 * n]; };
    // The gain comes down before the attack, and never goes back up on the way.
    EXPECT_LT(gainAt(290), 0.9f);
    float previous = 1.0f;
    for (int n = 250; n < 300; ++n) {
        if (std::abs(input[2 * n]) > 0.05f) {
            EXPECT_LE(gainAt(n), previous + 1e-6f) << n;
            previous = gainAt(n);
        }
    }
    // Under the ceiling, and no two frames in a row pressed against it (a clipper flattens
    // every peak into a run of them).
    int run = 0;
    for (int n = 0; n < 512; ++n) {
        ASSERT_LE(std::abs(stereo[2 * n]), PeakLimiter::kCeiling) << n;
        run = std::abs(stereo[2 * n]) >= PeakLimiter::kCeiling * 0.99999f ? run + 1 : 0;
        EXPECT_LE(run, 1) << n;
    }
}

TEST(PeakLimiter, ANaNBecomesSilenceInsteadOfPoisoningTheOutput) {
    PeakLimiter limiter(kOutputRate);
    std::vector<float> stereo{std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.25f, 0.25f};
    limiter.process(stereo.data(), 2);
    EXPECT_EQ(stereo, (std::vector<float>{0.0f, 0.0f, 0.25f, 0.25f}));
}

// The limiter worked out the plain way, for every frame afresh: the least gain over the whole
// look-ahead, and each running mean summed over all its values.
class PlainLimiter {
  public:
    explicit PlainLimiter(int rate) : releaseFactor_(std::exp(-1.0f / (0.08f * rate))) {
        held_.fill(1.0f);
        first_.fill(1.0f);
    }

    // As PeakLimiter::process: the look-ahead sees at most kMaxFrames at a time.
    void process(float* stereo, int frames) {
        for (int done = 0; done < frames; done += PeakLimiter::kMaxFrames) {
            processBlock(stereo + 2 * done, std::min(PeakLimiter::kMaxFrames, frames - done));
        }
    }

    void processBlock(float* stereo, int frames) {
        std::vector<float> needed(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i) {
            if (std::isnan(stereo[2 * i]) || std::isnan(stereo[2 * i + 1])) {
                stereo[2 * i] = 0.0f;
                stereo[2 * i + 1] = 0.0f;
            }
            const float peak = std::max(std::abs(stereo[2 * i]), std::abs(stereo[2 * i + 1]));
            needed[static_cast<std::size_t>(i)] =
                peak > PeakLimiter::kCeiling ? PeakLimiter::kCeiling / peak : 1.0f;
        }
        for (int i = 0; i < frames; ++i) {
            envelope_ = std::max(1.0f, envelope_ * releaseFactor_);
            float held = 1.0f / envelope_;
            for (int j = i; j < std::min(frames, i + PeakLimiter::kLookAheadFrames); ++j) {
                if (needed[static_cast<std::size_t>(j)] < held) {
                    held = needed[static_cast<std::size_t>(j)];
                    envelope_ = 1.0f / held;
                }
            }
            gain_ = std::min(mean(first_, mean(held_, held)), needed[static_cast<std::size_t>(i)]);
            const float gain = gain_;
            at_ = (at_ + 1) % kAverageFrames;
            if (gain < 1.0f) {
                for (int c = 0; c < 2; ++c) {
                    stereo[2 * i + c] = std::clamp(stereo[2 * i + c] * gain, -PeakLimiter::kCeiling,
                                                   PeakLimiter::kCeiling);
                }
            }
        }
    }

    float currentGain() const { return gain_; }

  private:
    static constexpr int kAverageFrames = PeakLimiter::kLookAheadFrames / 2;

    float mean(std::array<float, kAverageFrames>& values, float value) const {
        values[static_cast<std::size_t>(at_)] = value;
        double sum = 0;
        for (const float v : values) {
            sum += v;
        }
        return static_cast<float>(sum / kAverageFrames);
    }

    float releaseFactor_;
    float envelope_ = 1.0f;
    float gain_ = 1.0f;
    int at_ = 0;
    std::array<float, kAverageFrames> held_;
    std::array<float, kAverageFrames> first_;
};

// Loud bursts at random places, in blocks of every kind of length against the look-ahead (one
// frame, just under, at and over it, and whole mixer blocks): each sample comes out as the plain
// way gives it, so the look-ahead reaches exactly as far, across stretches and block ends alike.
TEST(PeakLimiter, TurnsDownEachFrameAsThePlainWayDoes) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(-1.0f, 1.0f);
    std::vector<float> stereo(2 * 48000);
    for (int n = 0; n < 48000; ++n) {
        // A burst up to eight times full scale starts every 2000 frames and fades over 600.
        const int since = n % 2000;
        const float loudness = since < 600 ? 1.0f + 7.0f * (1.0f - since / 600.0f) : 0.4f;
        stereo[2 * n] = loudness * level(random);
        stereo[2 * n + 1] = loudness * level(random);
    }
    std::vector<float> expected = stereo;
    PeakLimiter limiter(kOutputRate);
    PlainLimiter plain(kOutputRate);
    const int blockLengths[] = {1, 47, 48, 49, 96, 100, 256, 512};
    int done = 0;
    for (int b = 0; done < 48000; ++b) {
        const int frames = std::min(blockLengths[b % std::size(blockLengths)], 48000 - done);
        limiter.process(stereo.data() + 2 * done, frames);
        plain.processBlock(expected.data() + 2 * done, frames);
        done += frames;
    }
    for (std::size_t i = 0; i < stereo.size(); ++i) {
        ASSERT_NEAR(stereo[i], expected[i], 1e-6f) << "frame " << i / 2;
    }
}

// Sounds that keep the limiter busy in different ways, two seconds of each.
std::vector<float> drumPileUp() {
    // Six drums struck together every 180 ms and random hits between: decaying tones with a
    // noisy attack, panned a little, piling up to several times full scale.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::vector<float> stereo(2 * 96000, 0.0f);
    const auto strike = [&](int start) {
        const float amplitude = 0.5f + 0.5f * uniform(random);
        const float pitch = 50.0f + 250.0f * uniform(random);
        const float decayFrames = 1500.0f + 8000.0f * uniform(random);
        const float pan = uniform(random);
        const int end = std::min(96000, start + static_cast<int>(6 * decayFrames));
        for (int n = start; n < end; ++n) {
            const float t = static_cast<float>(n - start);
            const float tone = std::sin(2 * std::numbers::pi_v<float> * pitch * t / kOutputRate);
            const float noise = (2 * uniform(random) - 1) * std::exp(-t / 400.0f);
            const float value = amplitude * std::exp(-t / decayFrames) * (tone + noise);
            stereo[static_cast<std::size_t>(2 * n)] += (0.5f + pan) * value;
            stereo[static_cast<std::size_t>(2 * n + 1)] += (1.5f - pan) * value;
        }
    };
    for (int at = 100; at < 90000; at += kOutputRate * 180 / 1000) {
        for (int drum = 0; drum < 6; ++drum) {
            strike(at);
        }
        strike(at + static_cast<int>(8000 * uniform(random)));
    }
    return stereo;
}

std::vector<float> loudThenQuiet() {
    // 300 ms of a tone at four times full scale, then a quiet one: the release runs over many
    // blocks until the gain is back at 1 and the quiet tone passes as it is.
    std::vector<float> stereo(2 * 96000);
    for (int n = 0; n < 96000; ++n) {
        const float amplitude = n < 14400 ? 4.0f : 0.5f;
        const float phase = 2 * std::numbers::pi_v<float> * 330.0f * n / kOutputRate;
        stereo[static_cast<std::size_t>(2 * n)] = amplitude * std::sin(phase);
        stereo[static_cast<std::size_t>(2 * n + 1)] = amplitude * std::cos(phase);
    }
    return stereo;
}

std::vector<float> attacksAroundBlockEdges() {
    // A quiet tone with sudden loud bursts starting just before, on and just after the edges of
    // 256-frame periods, 150 ms apart: each comes while the last one's gain is still recovering,
    // and the gain turns down for it across a block edge.
    std::vector<float> stereo(2 * 96000);
    const int offsets[] = {-30, -1, 0, 1, 24, 47, 48, 49, 200, -100, 10, 255};
    std::vector<int> starts;
    for (int k = 0; k < 12; ++k) {
        starts.push_back((k + 1) * 7200 / 256 * 256 + offsets[k]);
    }
    for (int n = 0; n < 96000; ++n) {
        float loudness = 0.3f;
        for (const int start : starts) {
            if (n >= start) {
                loudness += 6.0f * std::exp(-static_cast<float>(n - start) / 2000.0f);
            }
        }
        const float phase = 2 * std::numbers::pi_v<float> * 180.0f * n / kOutputRate;
        stereo[static_cast<std::size_t>(2 * n)] = loudness * std::sin(phase);
        stereo[static_cast<std::size_t>(2 * n + 1)] = loudness * std::sin(1.3f * phase);
    }
    return stereo;
}

// Sample for sample and bit for bit the plain way's output, and the same gain after every block,
// however the blocks fall: in the mixer's periods, and in lengths around the look-ahead and
// beyond the longest block the limiter takes at once. So with every build of its vector passes.
TEST(PeakLimiter, ComesOutBitForBitAsThePlainWay) {
    struct Case {
        const char* name;
        std::vector<float> (*sound)();
    };
    const Case cases[] = {{"drum pile-up", drumPileUp},
                          {"loud, then quiet", loudThenQuiet},
                          {"attacks around block edges", attacksAroundBlockEdges}};
    const std::vector<int> periods = {256};
    const std::vector<int> mixedLengths = {1, 47, 48, 49, 96, 100, 256, 512, 700, 1030, 23, 24};
    // Runs `limiter` over `stereo` in blocks of `lengths` over and over; the gain after each.
    const auto run = [](auto& limiter, std::vector<float>& stereo,
                        const std::vector<int>& lengths) {
        std::vector<float> gains;
        const int frames = static_cast<int>(stereo.size() / 2);
        for (std::size_t b = 0, done = 0; static_cast<int>(done) < frames; ++b) {
            const int length =
                std::min(lengths[b % lengths.size()], frames - static_cast<int>(done));
            limiter.process(stereo.data() + 2 * done, length);
            gains.push_back(limiter.currentGain());
            done += static_cast<std::size_t>(length);
        }
        return gains;
    };
    const auto bits = [](const std::vector<float>& values) {
        std::vector<std::uint32_t> patterns;
        for (const float value : values) {
            patterns.push_back(std::bit_cast<std::uint32_t>(value));
        }
        return patterns;
    };
    for (const Case& c : cases) {
        const std::vector<float> input = c.sound();
        ASSERT_GT(*std::max_element(input.begin(), input.end()), 3.0f) << c.name;
        for (const std::vector<int>* lengths : {&periods, &mixedLengths}) {
            std::vector<float> expected = input;
            PlainLimiter plain(kOutputRate);
            const std::vector<float> expectedGains = run(plain, expected, *lengths);
            for (const char* instructionSet : PeakLimiter::supportedInstructionSets()) {
                SCOPED_TRACE(::testing::Message()
                             << c.name << (lengths == &periods ? ", 256-frame periods" : ", mixed")
                             << ", " << instructionSet);
                std::vector<float> stereo = input;
                PeakLimiter limiter(kOutputRate, 0.08f, instructionSet);
                ASSERT_STREQ(limiter.instructionSet(), instructionSet);
                const std::vector<float> gains = run(limiter, stereo, *lengths);
                ASSERT_EQ(bits(gains), bits(expectedGains));
                const std::vector<std::uint32_t> out = bits(stereo);
                const std::vector<std::uint32_t> want = bits(expected);
                const auto mismatch = std::mismatch(out.begin(), out.end(), want.begin());
                ASSERT_TRUE(mismatch.first == out.end())
                    << "first difference at frame " << (mismatch.first - out.begin()) / 2;
            }
        }
    }
}

// The look-ahead takes over from the releasing envelope only where it needs strictly less than the
// envelope's gain. A second peak is placed where its need is exactly the gain the envelope has
// released to from a first peak, while lying below the envelope's exact inverse: the envelope goes
// on releasing from there, and the output after it shows which way it went.
TEST(PeakLimiter, ANeedEqualToTheReleasingGainLeavesTheEnvelopeReleasing) {
    const float releaseFactor = std::exp(-1.0f / (0.08f * kOutputRate));
    const float firstPeak = 4.0f;
    float envelope = 1.0f / std::min(1.0f, PeakLimiter::kCeiling / firstPeak);
    int secondAt = 0;
    float secondPeak = 0.0f;
    for (int frame = 1; frame < 400 && secondAt == 0; ++frame) {
        envelope = std::max(1.0f, envelope * releaseFactor);
        const float gain = 1.0f / envelope;
        const bool belowExactInverse = static_cast<double>(gain) * envelope < 1.0;
        if (frame < PeakLimiter::kLookAheadFrames || !belowExactInverse ||
            1.0f / gain == envelope) {
            continue;
        }
        // A peak whose need rounds to exactly that gain, if there is one.
        float peak = std::nextafter(std::nextafter(PeakLimiter::kCeiling / gain, 0.0f), 0.0f);
        for (int step = 0; step < 5; ++step, peak = std::nextafter(peak, 10.0f)) {
            if (PeakLimiter::kCeiling / peak == gain) {
                secondAt = frame;
                secondPeak = peak;
            }
        }
    }
    ASSERT_GT(secondAt, 0);
    std::vector<float> input(2 * 512);
    for (int n = 0; n < 512; ++n) {
        const float value = 0.5f * std::sin(0.05f * static_cast<float>(n));
        input[static_cast<std::size_t>(2 * n)] = value;
        input[static_cast<std::size_t>(2 * n + 1)] = value;
    }
    for (const auto& [frame, peak] : {std::pair{0, firstPeak}, std::pair{secondAt, secondPeak}}) {
        input[static_cast<std::size_t>(2 * frame)] = peak;
        input[static_cast<std::size_t>(2 * frame + 1)] = -peak;
    }
    std::vector<float> expected = input;
    PlainLimiter plain(kOutputRate);
    plain.process(expected.data(), 512);
    for (const char* instructionSet : PeakLimiter::supportedInstructionSets()) {
        SCOPED_TRACE(instructionSet);
        std::vector<float> stereo = input;
        PeakLimiter limiter(kOutputRate, 0.08f, instructionSet);
        limiter.process(stereo.data(), 512);
        for (std::size_t i = 0; i < stereo.size(); ++i) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(stereo[i]),
                      std::bit_cast<std::uint32_t>(expected[i]))
                << "frame " << i / 2 << " (second peak at " << secondAt << ")";
        }
    }
}

// A drum at -1 dBFS, just under the ceiling, through the whole device: every sample of it comes
// out on both channels exactly as it went in, in every period.
TEST_F(OfflineDeviceTest, ASingleDrumAtMinusOneDecibelPassesBitForBit) {
    const PcmFormat format{1, 16, kOutputRate};
    std::vector<float> samples(4000);
    for (int n = 0; n < 4000; ++n) {
        samples[static_cast<std::size_t>(n)] = static_cast<float>(
            std::sin(2 * std::numbers::pi * 100.0 * n / kOutputRate) * std::exp(-n / 1000.0));
    }
    const auto bytes = encodePcm(format, samples);
    IDirectSoundBuffer* buffer = loadBuffer(format, bytes);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    std::vector<float> out;
    for (int period = 0; period < 4000 / 250; ++period) {
        const std::vector<float> part = render(250); // periods that do not meet the blocks
        out.insert(out.end(), part.begin(), part.end());
    }
    int peak = 0;
    for (int n = 0; n < 4000; ++n) {
        std::int16_t written;
        std::memcpy(&written, &bytes[static_cast<std::size_t>(2 * n)], 2);
        peak = std::max(peak, std::abs(static_cast<int>(written)));
        const float expected = static_cast<float>(written) / 32768.0f;
        ASSERT_EQ(out[static_cast<std::size_t>(2 * n)], expected) << n;
        ASSERT_EQ(out[static_cast<std::size_t>(2 * n + 1)], expected) << n;
    }
    EXPECT_NEAR(20 * std::log10(peak / 32768.0), -1.0, 0.1);
    buffer->Release();
}

// Many voices through the whole device, 16-bit output as the SDL output gets it.
class Int16DeviceTest : public OfflineDeviceTest {
  protected:
    void SetUp() override { ASSERT_EQ(openDevice(OutputSampleType::Int16), DS_OK); }

    std::vector<std::int16_t> renderInt16(int frames) {
        std::vector<std::int16_t> out(static_cast<std::size_t>(2 * frames));
        EXPECT_TRUE(output_.render(out.data(), frames));
        return out;
    }
};

TEST_F(Int16DeviceTest, SixtyFourFullScaleVoicesNeverWrapOrLeaveFullScale) {
    const PcmFormat format{2, 16, 22050};
    std::vector<float> samples;
    for (int n = 0; n < 11025; ++n) {
        // Full-scale square-ish wave: the worst case for a wrap.
        const float value = (n / 50) % 2 == 0 ? 1.0f : -1.0f;
        samples.push_back(value);
        samples.push_back(value);
    }
    const auto bytes = encodePcm(format, samples);
    IDirectSoundBuffer* original = loadBuffer(format, bytes);
    std::vector<IDirectSoundBuffer*> voices;
    for (int v = 0; v < 64; ++v) {
        IDirectSoundBuffer* voice = nullptr;
        ASSERT_EQ(device_->DuplicateSoundBuffer(original, &voice), DS_OK);
        ASSERT_EQ(voice->Play(0, 0, 0), DS_OK);
        voices.push_back(voice);
    }
    const std::vector<std::int16_t> out = renderInt16(20000);
    const auto reference = ConvertedSamples::convert(format, bytes, kOutputRate);
    int loud = 0;
    for (int n = 0; n < 20000; ++n) {
        const float expectedSign = reference->frame(n)[0];
        const std::int16_t sample = out[static_cast<std::size_t>(2 * n)];
        ASSERT_GE(sample, -32767);
        if (std::abs(expectedSign) > 0.5f) {
            // Same sign as the sum of the voices: no wrap-around.
            ASSERT_GT(sample * expectedSign, 0.0f) << n;
            loud += std::abs(sample) > 25000 ? 1 : 0;
        }
    }
    EXPECT_GT(loud, 10000); // turned down to full scale, not to a whisper
    for (IDirectSoundBuffer* voice : voices) {
        voice->Release();
    }
    original->Release();
}

TEST_F(Int16DeviceTest, ASingleDrumComesOutAtItsOwnLevel) {
    const PcmFormat format{1, 16, kOutputRate};
    std::vector<float> samples(2000);
    for (int n = 0; n < 2000; ++n) {
        samples[static_cast<std::size_t>(n)] = static_cast<float>(
            std::sin(2 * std::numbers::pi * 100.0 * n / kOutputRate) * std::exp(-n / 1000.0));
    }
    const auto bytes = encodePcm(format, samples);
    IDirectSoundBuffer* buffer = loadBuffer(format, bytes);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    const std::vector<std::int16_t> out = renderInt16(2000);
    for (int n = 0; n < 2000; ++n) {
        std::int16_t written;
        std::memcpy(&written, &bytes[static_cast<std::size_t>(2 * n)], 2);
        // 32768 in, 32767 out: at most one step of difference.
        ASSERT_NEAR(out[static_cast<std::size_t>(2 * n)], written, 1) << n;
    }
    buffer->Release();
}

} // namespace
} // namespace soundmixer::testing
