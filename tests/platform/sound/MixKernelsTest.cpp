// Every instruction-set build of the inner loops this processor runs gives what a plain loop
// gives, for every length (the vector loops hand their last frames to a scalar tail).
#include "platform/sound/mixer/MixKernels.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace soundmixer {
namespace {

// Both blocks are interleaved: the accumulator holds left and right for each frame, the source
// holds one or two values per frame.
struct Case {
    std::vector<float> accumulator;
    std::vector<float> source;
};

// Each block gets 8 values beyond its frames, random like the rest. The final comparison runs over
// the whole accumulator, so a kernel that writes up to 8 values past its last frame fails there.
Case randomCase(int frames, int channels, std::mt19937& random) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Case c;
    c.accumulator.resize(static_cast<std::size_t>(2 * frames + 8));
    c.source.resize(static_cast<std::size_t>(channels * frames + 8));
    for (float& x : c.accumulator) {
        x = value(random);
    }
    for (float& x : c.source) {
        x = value(random);
    }
    return c;
}

TEST(MixKernels, EveryBuildMatchesAPlainLoopAtEveryLength) {
    std::mt19937 random(3);
    for (const MixKernels* kernels : supportedMixKernels()) {
        // Starts at 0 so that an empty call must leave the accumulator untouched.
        for (int frames = 0; frames <= 70; ++frames) {
            for (const int channels : {1, 2}) {
                Case c = randomCase(frames, channels, random);
                std::vector<float> expected = c.accumulator;
                // Unequal gains of opposite sign make swapped channels show up.
                const float left = 0.75f;
                const float right = -0.5f;
                for (int i = 0; i < frames; ++i) {
                    const float l = c.source[static_cast<std::size_t>(channels * i)];
                    // Picks the last channel of the frame: 2 * i + 1 for stereo, and i for mono,
                    // where left and right read the same value.
                    const float r = c.source[static_cast<std::size_t>(channels * i + channels - 1)];
                    expected[static_cast<std::size_t>(2 * i)] += left * l;
                    expected[static_cast<std::size_t>(2 * i + 1)] += right * r;
                }
                (channels == 2 ? kernels->mixStereo : kernels->mixMono)(
                    c.accumulator.data(), c.source.data(), frames, left, right);
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    // Fused multiply-adds round once instead of twice.
                    ASSERT_NEAR(c.accumulator[i], expected[i], 1e-6f)
                        << kernels->instructionSet << " frames " << frames << " channels "
                        << channels << " sample " << i;
                }
            }
        }
    }
}

TEST(MixKernels, ConversionTo16BitRoundsAndNeverWraps) {
    for (const MixKernels* kernels : supportedMixKernels()) {
        // The 17 values leave a tail of one after vectors of 4, 8 or 16.
        const std::vector<float> in{0.0f,  1.0f,   -1.0f,   0.5f, -0.5f, 1.5f, -1.5f, 1e-5f, -2e-5f,
                                    0.25f, 0.999f, -0.999f, 0.1f, -0.1f, 0.3f, -0.3f, 0.7f};
        std::vector<std::int16_t> out(in.size());
        kernels->convertToInt16(in.data(), out.data(), static_cast<int>(in.size()));
        // The scale is 32767: 0.5 gives 16383.5 and rounds to 16384, -2e-5 gives -0.66 and rounds
        // to -1. Values beyond full scale stop at 32767 and -32767, so -32768 does not appear.
        const std::vector<std::int16_t> expected{0,      32767, -32767, 16384, -16384, 32767,
                                                 -32767, 0,     -1,     8192,  32734,  -32734,
                                                 3277,   -3277, 9830,   -9830, 22937};
        EXPECT_EQ(out, expected) << kernels->instructionSet;
    }
}

} // namespace
} // namespace soundmixer
