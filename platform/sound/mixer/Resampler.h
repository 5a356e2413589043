// The band-limited sample-rate converter that turns a buffer's samples into the mixer's rate
// once, when its bytes are unlocked: a polyphase windowed-sinc filter with a Kaiser window.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace soundmixer {

// The builds of the converter's inner loop, one per instruction-set level. They apply the same
// filter; results differ only in the rounding of the last bits of a float.
enum class ResamplerKernel { Baseline, Avx2, Avx512 };

// Converts between two fixed rates by the exact rational ratio outputRate / inputRate. Signal
// up to 0.42 of the lower rate's frames per second passes flat (within a few thousandths of a
// decibel); everything from half the lower rate up is attenuated by about 100 dB, so neither the
// images of an upward conversion nor the aliases of a downward one are audible.
class BandLimitedResampler {
  public:
    BandLimitedResampler(int inputRate, int outputRate);

    // Frames produced for inputFrames frames: ceil(inputFrames * outputRate / inputRate).
    std::int64_t outputFrames(std::int64_t inputFrames) const;

    // Converts one channel. Output frame n is written to output[n * outputStride]; output must
    // hold outputFrames(input.size()) frames at that stride. Input beyond its ends counts as 0.
    // Uses the fastest build this processor runs.
    void convert(std::span<const float> input, float* output, int outputStride) const;
    // The same with a chosen build, which must be one of supportedKernels().
    void convert(ResamplerKernel kernel, std::span<const float> input, float* output,
                 int outputStride) const;

    // Zero samples the converter reads beyond each end of its input.
    int inputMargin() const { return tapCount_; }
    // convert() without the copy it makes to surround the input with those zeros: `samples`
    // points at the first of inputFrames samples, and inputMargin() zeros are readable before
    // and after them.
    void convertWithMargins(const float* samples, std::int64_t inputFrames, float* output,
                            int outputStride) const;

    // Every build this processor runs, fastest first (for tests that compare them).
    static std::vector<ResamplerKernel> supportedKernels();
    // "avx512", "avx2" or "sse2", for the benchmark's report.
    static const char* instructionSet(ResamplerKernel kernel);

    // Filter taps per output sample (one multiply-add each), for the figures of the benchmark.
    int tapCount() const { return tapCount_; }
    int inputRate() const { return inputRate_; }
    int outputRate() const { return outputRate_; }

  private:
    void run(ResamplerKernel kernel, const float* samples, std::int64_t inputFrames, float* output,
             int outputStride) const;

    int inputRate_;
    int outputRate_;
    std::int64_t upFactor_;    // L: output rate / gcd
    std::int64_t downFactor_;  // M: input rate / gcd
    int halfWidth_;            // input samples on each side of the output instant
    int tapCount_;             // 2 * halfWidth_, rounded up to a multiple of 16 with zero taps
    int phaseCount_;           // rows of the table; equal to L unless L is very large
    bool interpolatePhases_;   // phase rows are interpolated when there are fewer rows than L
    std::vector<float> table_; // (phaseCount_ + 1) rows of tapCount_ coefficients
};

} // namespace soundmixer
