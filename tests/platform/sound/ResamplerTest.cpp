// Quality of the band-limited converter: flat passband, images and aliases far down, exact
// lengths. Bounds are generous; the benchmark prints the measured figures.
#include "platform/sound/mixer/Resampler.h"

#include "MixerTestSupport.h"

#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace soundmixer::testing {
namespace {

// Converts a sine of `frequency` (amplitude 0.5, `seconds` long) and fits the same frequency in
// the output, away from the ends where the input starts and stops.
ToneFit convertTone(int inputRate, int outputRate, double frequency, double seconds = 0.25) {
    const BandLimitedResampler resampler(inputRate, outputRate);
    const auto inputFrames = static_cast<std::size_t>(seconds * inputRate);
    std::vector<float> input(inputFrames);
    for (std::size_t n = 0; n < inputFrames; ++n) {
        input[n] = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / inputRate));
    }
    std::vector<float> output(
        static_cast<std::size_t>(resampler.outputFrames(static_cast<std::int64_t>(inputFrames))));
    resampler.convert(input, output.data(), 1);
    const std::size_t edge = static_cast<std::size_t>(outputRate / 100); // 10 ms
    const std::vector<double> middle(output.begin() + static_cast<std::ptrdiff_t>(edge),
                                     output.end() - static_cast<std::ptrdiff_t>(edge));
    return fitTone(middle, frequency, outputRate);
}

struct RatePair {
    int inputRate;
    int outputRate;
};

class ResamplerRates : public ::testing::TestWithParam<RatePair> {};

TEST_P(ResamplerRates, PassbandIsFlatWithinATenthOfADecibelTo9kHz) {
    const auto [inputRate, outputRate] = GetParam();
    for (const double frequency : {50.0, 440.0, 1000.0, 3000.0, 6000.0, 8000.0, 9000.0}) {
        const ToneFit fit = convertTone(inputRate, outputRate, frequency);
        EXPECT_NEAR(decibels(fit.amplitude / 0.5), 0.0, 0.1) << frequency << " Hz";
    }
}

TEST_P(ResamplerRates, ImagesAndAliasesOfASteppedSweepAreAtLeast80dBDown) {
    const auto [inputRate, outputRate] = GetParam();
    const double top = 0.45 * std::min(inputRate, outputRate); // up to 10 kHz at 22050
    for (double frequency = 40.0; frequency <= top; frequency *= 1.25) {
        const ToneFit fit = convertTone(inputRate, outputRate, frequency);
        EXPECT_LT(decibels(fit.residualRms * std::sqrt(2.0) / fit.amplitude), -80.0)
            << frequency << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(BankRates, ResamplerRates,
                         ::testing::Values(RatePair{22050, 48000}, RatePair{32000, 48000},
                                           RatePair{44100, 48000},
                                           // more phases than the table keeps: rows interpolated
                                           RatePair{44056, 48000},
                                           // downward
                                           RatePair{96000, 48000}));

TEST(Resampler, AToneAboveTheOutputsNyquistDoesNotFoldBackDown) {
    // 30 kHz at 96 kHz would fold to 18 kHz at 48 kHz: look for it there.
    const BandLimitedResampler resampler(96000, 48000);
    std::vector<float> input(24000);
    for (std::size_t n = 0; n < input.size(); ++n) {
        input[n] = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * 30000.0 * static_cast<double>(n) / 96000));
    }
    std::vector<float> output(static_cast<std::size_t>(resampler.outputFrames(24000)));
    resampler.convert(input, output.data(), 1);
    const std::vector<double> middle(output.begin() + 480, output.end() - 480);
    EXPECT_LT(decibels(fitTone(middle, 18000.0, 48000).amplitude / 0.5), -80.0);
}

TEST(Resampler, ConstantStaysConstantAndLengthsFollowTheRatio) {
    const BandLimitedResampler resampler(22050, 48000);
    EXPECT_EQ(resampler.outputFrames(22050), 48000);
    EXPECT_EQ(resampler.outputFrames(1), 3); // ceil(48000 / 22050)
    EXPECT_EQ(resampler.outputFrames(0), 0);
    const std::vector<float> input(2205, 0.25f);
    std::vector<float> output(static_cast<std::size_t>(resampler.outputFrames(2205)));
    resampler.convert(input, output.data(), 1);
    for (std::size_t n = 200; n + 200 < output.size(); ++n) {
        ASSERT_NEAR(output[n], 0.25f, 1e-6f) << n;
    }
}

TEST(Resampler, EqualRatesCopyExactlyAndStridesInterleave) {
    const BandLimitedResampler resampler(48000, 48000);
    const std::vector<float> input{0.1f, -0.2f, 0.3f};
    std::vector<float> output(6, 9.0f);
    resampler.convert(input, output.data() + 1, 2);
    EXPECT_EQ(output, (std::vector<float>{9.0f, 0.1f, 9.0f, -0.2f, 9.0f, 0.3f}));
}

} // namespace
} // namespace soundmixer::testing
