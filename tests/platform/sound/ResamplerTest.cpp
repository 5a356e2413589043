// Quality of the band-limited converter: flat passband, images and aliases far down, exact
// lengths, in every instruction-set build of its inner loop. Bounds are generous; the benchmark
// prints the measured figures.
#include "platform/sound/mixer/Resampler.h"

#include "MixerTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <tuple>
#include <vector>

namespace soundmixer::testing {
namespace {

// Feeds sines, noise, constants and encoded PCM through the resampler and checks the results as
// tone fits, sample by sample or against a second conversion. convertTone carries the quality
// checks: the parameterized suite calls it for each rate pair and kernel, and SetUp asks runs
// first, so a build absent from supportedKernels is skipped before its code executes. The
// remaining tests loop over rates or layouts themselves and take a plain conversion or known
// values as the reference. Random signals come from fixed seeds, so a failing frame number can be
// reproduced.
bool runs(ResamplerKernel kernel) {
    const auto kernels = BandLimitedResampler::supportedKernels();
    return std::find(kernels.begin(), kernels.end(), kernel) != kernels.end();
}

// Converts a sine of `frequency` (amplitude 0.5, `seconds` long) with one build of the inner
// loop and fits the same frequency in the output, away from the ends where the input starts and
// stops.
ToneFit convertTone(ResamplerKernel kernel, int inputRate, int outputRate, double frequency,
                    double seconds = 0.25) {
    const BandLimitedResampler resampler(inputRate, outputRate);
    // The product truncates: a quarter second at 22050 Hz is 5512.5, so 5512 frames are made.
    const auto inputFrames = static_cast<std::size_t>(seconds * inputRate);
    std::vector<float> input(inputFrames);
    for (std::size_t n = 0; n < inputFrames; ++n) {
        input[n] = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / inputRate));
    }
    std::vector<float> output(
        static_cast<std::size_t>(resampler.outputFrames(static_cast<std::int64_t>(inputFrames))));
    resampler.convert(kernel, input, output.data(), 1);
    // The input begins and ends abruptly, so the filter sees silence beyond it and the outermost
    // output is no steady tone. At 48000 this drops 480 frames from each end. The output must be
    // longer than both cuts together or the two iterators below would cross, so keep `seconds`
    // well above 0.02.
    const std::size_t edge = static_cast<std::size_t>(outputRate / 100); // 10 ms
    const std::vector<double> middle(output.begin() + static_cast<std::ptrdiff_t>(edge),
                                     output.end() - static_cast<std::ptrdiff_t>(edge));
    // The tone keeps its frequency in hertz while the sample spacing changes, hence the fit uses
    // the output rate.
    return fitTone(middle, frequency, outputRate);
}

struct RatePair {
    int inputRate;
    int outputRate;
};

// The parameter is a tuple, rates first and kernel second, and the accessors below depend on that
// order.
class ResamplerRates : public ::testing::TestWithParam<std::tuple<RatePair, ResamplerKernel>> {
  protected:
    // A skip raised in SetUp keeps the test body from running, which matters because the body
    // would hand the kernel straight to convert.
    void SetUp() override {
        if (!runs(kernel())) {
            GTEST_SKIP() << "this processor does not run the "
                         << BandLimitedResampler::instructionSet(kernel()) << " build";
        }
    }
    int inputRate() const { return std::get<0>(GetParam()).inputRate; }
    int outputRate() const { return std::get<0>(GetParam()).outputRate; }
    ResamplerKernel kernel() const { return std::get<1>(GetParam()); }
};

// A tenth of a decibel is about 1.2 % of amplitude, so the fitted value must lie between roughly
// 0.494 and 0.506. The highest tone, 9 kHz, still lies below 11025 Hz, half the lowest input rate
// in the suite.
TEST_P(ResamplerRates, PassbandIsFlatWithinATenthOfADecibelTo9kHz) {
    for (const double frequency : {50.0, 440.0, 1000.0, 3000.0, 6000.0, 8000.0, 9000.0}) {
        const ToneFit fit = convertTone(kernel(), inputRate(), outputRate(), frequency);
        EXPECT_NEAR(decibels(fit.amplitude / 0.5), 0.0, 0.1) << frequency << " Hz";
    }
}

TEST_P(ResamplerRates, ImagesAndAliasesOfASteppedSweepAreAtLeast80dBDown) {
    // The lower of the two rates sets the limit, whichever side it is on, so the sweep stays below
    // both Nyquist frequencies: 9922.5 Hz for 22050 to 48000, 21600 Hz for 96000 to 48000.
    const double top = 0.45 * std::min(inputRate(), outputRate()); // up to 10 kHz at 22050
    // Steps are geometric, 40, 50, 62.5 and so on; with the 9922.5 Hz limit that makes 25 tones,
    // the last near 8470 Hz.
    for (double frequency = 40.0; frequency <= top; frequency *= 1.25) {
        const ToneFit fit = convertTone(kernel(), inputRate(), outputRate(), frequency);
        // The square root of two turns the RMS of what the fit leaves over into the amplitude of a
        // sine of equal power, so it compares directly with the fitted amplitude. At -80 dB the
        // leftover must stay below a ten-thousandth of the tone.
        EXPECT_LT(decibels(fit.residualRms * std::sqrt(2.0) / fit.amplitude), -80.0)
            << frequency << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(
    BankRates, ResamplerRates,
    ::testing::Combine(::testing::Values(RatePair{22050, 48000}, RatePair{32000, 48000},
                                         RatePair{44100, 48000},
                                         // more phases than the table keeps: rows interpolated
                                         RatePair{44056, 48000},
                                         // downward
                                         RatePair{96000, 48000}),
                       ::testing::Values(ResamplerKernel::Baseline, ResamplerKernel::Avx2,
                                         ResamplerKernel::Avx512)),
    [](const auto& info) {
        // The result becomes part of the test name, for instance one starting 22050to48000_, so
        // the instructionSet text must be unique per kernel and hold just letters, digits and
        // underscores.
        const RatePair rates = std::get<0>(info.param);
        return std::to_string(rates.inputRate) + "to" + std::to_string(rates.outputRate) + "_" +
               BandLimitedResampler::instructionSet(std::get<1>(info.param));
    });

// The generator is taken by reference so that its state advances: successive calls give different
// signals, and reordering calls changes the signals of later cases.
std::vector<float> randomSignal(std::size_t frames, std::mt19937& random) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> signal(frames);
    for (float& x : signal) {
        x = value(random);
    }
    return signal;
}

// Rates of the bank, the usual others, rows interpolated, downward ratios whose filters are no
// multiple of the widest vector long.
const RatePair kRatePairs[] = {{22050, 48000}, {32000, 48000}, {44100, 48000}, {11025, 48000},
                               {8000, 44100},  {44056, 48000}, {96000, 48000}, {48000, 22050},
                               {48000, 44100}, {192000, 44100}};

TEST(ResamplerKernels, EveryBuildGivesWhatTheBaselineGivesForEveryRatePairAndLength) {
    std::mt19937 random(7);
    for (const RatePair rates : kRatePairs) {
        const BandLimitedResampler resampler(rates.inputRate, rates.outputRate);
        // Zero frames leave nothing to compare, so that round merely exercises the calls on empty
        // vectors.
        for (const std::size_t frames : {0u, 1u, 2u, 5u, 63u, 1000u, 4099u}) {
            const std::vector<float> input = randomSignal(frames, random);
            const auto outputFrames =
                static_cast<std::size_t>(resampler.outputFrames(static_cast<std::int64_t>(frames)));
            std::vector<float> expected(outputFrames);
            resampler.convert(ResamplerKernel::Baseline, input, expected.data(), 1);
            for (const ResamplerKernel kernel : BandLimitedResampler::supportedKernels()) {
                // 9.0 lies far outside the signal's range, so a frame the kernel fails to write
                // shows up as a mismatch.
                std::vector<float> output(outputFrames, 9.0f);
                resampler.convert(kernel, input, output.data(), 1);
                for (std::size_t n = 0; n < outputFrames; ++n) {
                    // Sums in another order, fused multiply-adds: the last bits differ.
                    ASSERT_NEAR(output[n], expected[n], 2e-6f)
                        << rates.inputRate << " -> " << rates.outputRate << ", " << frames
                        << " frames, " << BandLimitedResampler::instructionSet(kernel) << ", frame "
                        << n;
                }
            }
        }
    }
}

TEST(ResamplerKernels, InputBetweenZeroMarginsConvertsAsACopyWould) {
    std::mt19937 random(11);
    for (const RatePair rates : kRatePairs) {
        const BandLimitedResampler resampler(rates.inputRate, rates.outputRate);
        const std::vector<float> input = randomSignal(3000, random);
        // The layout is 32 guard values of 100, the margin of zeros, 3000 input samples, another
        // margin of zeros and 32 more guards.
        const auto margin = static_cast<std::size_t>(resampler.inputMargin());
        // Anything but zeros beyond the margins must not matter.
        std::vector<float> laidOut(input.size() + 2 * margin + 64, 100.0f);
        std::fill(laidOut.begin() + 32, laidOut.begin() + 32 + static_cast<std::ptrdiff_t>(margin),
                  0.0f);
        std::copy(input.begin(), input.end(),
                  laidOut.begin() + 32 + static_cast<std::ptrdiff_t>(margin));
        std::fill(laidOut.begin() + 32 + static_cast<std::ptrdiff_t>(margin + input.size()),
                  laidOut.end() - 32, 0.0f);
        const auto outputFrames = static_cast<std::size_t>(resampler.outputFrames(3000));
        std::vector<float> expected(outputFrames);
        resampler.convert(input, expected.data(), 1);
        std::vector<float> output(outputFrames);
        // The pointer addresses the first input sample, not the start of the margin; the zeros
        // before it are reached at negative offsets.
        resampler.convertWithMargins(laidOut.data() + 32 + margin, 3000, output.data(), 1);
        // Equality is exact, with no tolerance, so both entry points must perform the same
        // arithmetic in the same order.
        EXPECT_EQ(output, expected) << rates.inputRate << " -> " << rates.outputRate;
    }
}

TEST(ConvertedSamples, EachChannelIsTheConversionOfItsDecodedSamplesInterleaved) {
    struct Layout {
        PcmFormat format;
        int extraBytes; // a trailing partial frame, ignored
    };
    // Each nonzero extra is one byte short of a whole frame, such as 3 where a 16-bit stereo frame
    // takes 4. Mono 8-bit frames are a single byte, so no partial frame can exist there.
    const Layout layouts[] = {
        {{1, 8, 22050}, 0}, {{2, 8, 32000}, 1}, {{1, 16, 44100}, 1}, {{2, 16, 22050}, 3}};
    for (const Layout& layout : layouts) {
        const PcmFormat& format = layout.format;
        std::vector<std::uint8_t> bytes = encodePcm(format, drumLikeSignal(format, 2000));
        bytes.insert(bytes.end(), static_cast<std::size_t>(layout.extraBytes), 0x55);
        const BandLimitedResampler resampler(format.rate, kOutputRate);
        const auto samples = ConvertedSamples::convert(format, bytes, resampler);

        const auto decoded = decodePcm(format, bytes);
        ASSERT_EQ(samples->sourceFrames(), 2000);
        ASSERT_EQ(samples->frames(), resampler.outputFrames(2000));
        for (int channel = 0; channel < format.channels; ++channel) {
            std::vector<float> expected(static_cast<std::size_t>(samples->frames()));
            resampler.convert(decoded[static_cast<std::size_t>(channel)], expected.data(), 1);
            // Negative indices are valid down to the lead, and indices past the end up to the
            // trail; both stretches must read as exact silence.
            for (std::int64_t n = -ConvertedSamples::kLeadFrames;
                 n < samples->frames() + ConvertedSamples::kTrailFrames; ++n) {
                const bool inside = n >= 0 && n < samples->frames();
                ASSERT_EQ(samples->frame(n)[channel],
                          inside ? expected[static_cast<std::size_t>(n)] : 0.0f)
                    << format.channels << " channels, " << format.bitsPerSample << " bits, channel "
                    << channel << ", frame " << n;
            }
        }
    }
}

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
    // 480 frames at each end, 10 ms at 48 kHz, are left out because the tone's abrupt start and
    // stop spread energy over other frequencies, 18 kHz included.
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
    // Near the ends the filter mixes in the silence around the input, so 200 of the 4800 frames
    // are skipped on each side. Adding on the left avoids the unsigned wraparound that subtracting
    // from a short size would cause.
    for (std::size_t n = 200; n + 200 < output.size(); ++n) {
        ASSERT_NEAR(output[n], 0.25f, 1e-6f) << n;
    }
}

TEST(Resampler, EqualRatesCopyExactlyAndStridesInterleave) {
    const BandLimitedResampler resampler(48000, 48000);
    const std::vector<float> input{0.1f, -0.2f, 0.3f};
    std::vector<float> output(6, 9.0f);
    // Starting at index 1 with stride 2 writes indices 1, 3 and 5; the 9.0 left at 0, 2 and 4
    // proves the other channel's slots stay untouched.
    resampler.convert(input, output.data() + 1, 2);
    EXPECT_EQ(output, (std::vector<float>{9.0f, 0.1f, 9.0f, -0.2f, 9.0f, 0.3f}));
}

} // namespace
} // namespace soundmixer::testing
