// The measuring side checked on signals whose answers are known, so a broken measure cannot
// wave a broken drum through.
#include "DrumMeasures.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

namespace {

// Writes the lowest byte first and drops what lies above the requested width: 300 in two bytes
// gives 0x2C 0x01. At most 4 bytes may be asked for, since a larger shift would exceed the 32-bit
// value.
void Put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Copies exactly four characters without the terminator, so shorter identifiers need their padding
// space, as in "fmt ".
void PutTag(std::vector<std::uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(tag[i]));
    }
}

// A kit-shaped image from interleaved codes centred on zero.
std::vector<std::uint8_t> Image(int channels, int rate, int bits, const std::vector<int>& codes) {
    const int blockAlign = channels * bits / 8;
    // Counts single channel values, not frames: six 8-bit stereo codes are 6 bytes in 3 frames.
    const auto dataBytes =
        static_cast<std::uint32_t>(codes.size() * static_cast<std::size_t>(bits / 8));
    std::vector<std::uint8_t> image;
    PutTag(image, "RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36.
    Put(image, 36 + dataBytes, 4);
    PutTag(image, "WAVE");
    PutTag(image, "fmt ");
    Put(image, 16, 4);
    Put(image, 1, 2);
    Put(image, static_cast<std::uint32_t>(channels), 2);
    Put(image, static_cast<std::uint32_t>(rate), 4);
    Put(image, static_cast<std::uint32_t>(rate * blockAlign), 4);
    Put(image, static_cast<std::uint32_t>(blockAlign), 2);
    Put(image, static_cast<std::uint32_t>(bits), 2);
    PutTag(image, "data");
    Put(image, dataBytes, 4);
    for (const int code : codes) {
        // 8-bit WAVE samples are unsigned with silence at 128, so -128 is stored as 0 and 127 as
        // 255. 16-bit codes keep their two's complement form: -2 becomes 0xFE 0xFF.
        Put(image, static_cast<std::uint32_t>(bits == 8 ? code + 128 : code), bits / 8);
    }
    return image;
}

// decayMs is the time in which the amplitude falls to 1/e; zero or less leaves the tone at
// constant level.
std::vector<double> Sine(double hz, int rate, double seconds, double decayMs = 0.0) {
    std::vector<double> s(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        s[i] = std::sin(2.0 * std::numbers::pi * hz * t) *
               (decayMs > 0.0 ? std::exp(-t * 1000.0 / decayMs) : 1.0);
    }
    return s;
}

TEST(DrumMeasures, DecodesInterleavedCodesOfBothWidths) {
    // The frames are (-128, 127), (0, -1) and (5, 6); decoding sorts them into one list per
    // channel.
    const DecodedSound stereo8 = DecodeWaveImage(Image(2, 32000, 8, {-128, 127, 0, -1, 5, 6}));
    EXPECT_EQ(stereo8.channels, 2);
    EXPECT_EQ(stereo8.rate, 32000);
    EXPECT_EQ(stereo8.bytesPerSecond, 64000u);
    EXPECT_EQ(stereo8.codes, (std::vector<std::vector<int>>{{-128, 0, 5}, {127, -1, 6}}));

    const DecodedSound mono16 = DecodeWaveImage(Image(1, 22050, 16, {-32768, 32767, -2, 300}));
    EXPECT_EQ(mono16.blockAlign, 2);
    EXPECT_EQ(mono16.codes, (std::vector<std::vector<int>>{{-32768, 32767, -2, 300}}));

    // Odd 8-bit data with no pad byte after it.
    const DecodedSound odd = DecodeWaveImage(Image(1, 22050, 8, {1, 2, 3}));
    EXPECT_EQ(odd.Frames(), 3u);
}

TEST(DrumMeasures, RejectsImagesOfAnotherShape) {
    const std::vector<std::uint8_t> good = Image(1, 22050, 16, {1, 2, 3, 4});
    struct Damage {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    };
    // Each entry changes one byte of an otherwise valid 52-byte image, to a value it did not hold
    // before. The last one lowers the data size from 8 to 6, so two bytes are left over at the
    // end.
    for (const Damage& d :
         {Damage{"RIFF tag", 0, 'X'}, Damage{"RIFF size", 4, 0}, Damage{"WAVE tag", 8, 'X'},
          Damage{"fmt size", 16, 18}, Damage{"format tag", 20, 2}, Damage{"data tag", 36, 'X'},
          Damage{"data size", 40, 6}}) {
        SCOPED_TRACE(d.what);
        std::vector<std::uint8_t> bad = good;
        bad[d.at] = d.value;
        EXPECT_THROW(DecodeWaveImage(bad), std::invalid_argument);
    }
    // Forty bytes end just before the data size field.
    EXPECT_THROW(DecodeWaveImage(std::vector<std::uint8_t>(good.begin(), good.begin() + 40)),
                 std::invalid_argument);
}

TEST(DrumMeasures, FindsThePitchAndBrightnessOfASine) {
    const auto tone = Sine(1000.0, 22050, 0.5);
    EXPECT_NEAR(SpectralCentroidHz(tone, 22050), 1000.0, 30.0);
    EXPECT_NEAR(DominantFrequencyHz(Sine(440.0, 44100, 0.5), 44100, 100.0, 1000.0), 440.0, 3.0);
    // A sine crosses zero twice per period, hence 200 crossings a second from 100 Hz.
    EXPECT_NEAR(ZeroCrossingsPerSecond(Sine(100.0, 22050, 0.5), 22050, 100.0, 300.0), 200.0, 10.0);
}

TEST(DrumMeasures, DecayTimeFollowsTheEnvelope) {
    // -40 dB is a factor of 100, reached after ln(100) time constants.
    const double tauMs = 50.0;
    // The expected time is 50 * ln(100), about 230 ms, so the 600 ms tone lasts well beyond the
    // point being measured.
    const auto decaying = Sine(2000.0, 32000, 0.6, tauMs);
    EXPECT_NEAR(DecayTimeMs(decaying, 32000, 40.0), tauMs * std::log(100.0), 10.0);
}

TEST(DrumMeasures, LevelsOnsetClippingAndEnding) {
    std::vector<int> codes(441, 0); // 20 ms silence at 22050
    // The first code is about -6 dB, far above the -30 dB threshold, so the onset falls on it. The
    // three codes at 32767 form the clipped run.
    codes.insert(codes.end(), {16000, 32767, 32767, 32767, -5000});
    codes.insert(codes.end(), 100, 10); // a faint remainder
    codes.insert(codes.end(), 220, 0);  // 10 ms silence
    const DecodedSound sound = DecodeWaveImage(Image(1, 22050, 16, codes));
    // The tolerance is about one frame, which lasts 0.045 ms at 22050 Hz.
    EXPECT_NEAR(OnsetMs(sound, -30.0), 20.0, 0.05);
    EXPECT_NEAR(PeakDbfs(sound), 0.0, 0.01);
    EXPECT_EQ(LongestClippedRun(sound), 3u);
    EXPECT_TRUE(EndsInSilence(sound));
    // The last 5 ms lie wholly within the zeros, and the level of zero is minus infinity. This
    // needs EXPECT_EQ, as the difference of two infinities that EXPECT_NEAR would take is not a
    // number.
    EXPECT_EQ(TailPeakDbfs(sound, 5.0), -std::numeric_limits<double>::infinity());
    // 12 ms is about 264 frames: the 220 zeros and some 44 of the faint codes, still short of the
    // loud -5000.
    EXPECT_NEAR(TailPeakDbfs(sound, 12.0), 20.0 * std::log10(10.0 / 32768.0), 0.01);

    // Only the second channel of the last frame is non-zero, so looking at the first channel alone
    // would miss it.
    const DecodedSound notSilent = DecodeWaveImage(Image(2, 22050, 8, {0, 0, 0, 1}));
    EXPECT_FALSE(EndsInSilence(notSilent));
}

TEST(DrumMeasures, CorrelationSeesInvertedAndIdenticalChannels) {
    // The frames are (5, 5), (-7, -7) and (3, 3); the next check negates the second channel, which
    // turns the sign of the result.
    EXPECT_NEAR(ChannelCorrelation(DecodeWaveImage(Image(2, 22050, 16, {5, 5, -7, -7, 3, 3}))), 1.0,
                1e-12);
    EXPECT_NEAR(ChannelCorrelation(DecodeWaveImage(Image(2, 22050, 16, {5, -5, -7, 7, 3, -3}))),
                -1.0, 1e-12);
}

} // namespace
