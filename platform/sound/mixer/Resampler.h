// The band-limited sample-rate converter that turns a buffer's samples into the mixer's rate
// once, when its bytes are unlocked: a polyphase windowed-sinc filter with a Kaiser window.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace soundmixer {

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
    void convert(std::span<const float> input, float* output, int outputStride) const;

    // Filter taps per output sample (one multiply-add each), for the figures of the benchmark.
    int tapCount() const { return tapCount_; }
    int inputRate() const { return inputRate_; }
    int outputRate() const { return outputRate_; }

  private:
    int inputRate_;
    int outputRate_;
    std::int64_t upFactor_;    // L: output rate / gcd
    std::int64_t downFactor_;  // M: input rate / gcd
    int halfWidth_;            // input samples on each side of the output instant
    int tapCount_;             // 2 * halfWidth_, rounded up to a multiple of 8 with zero taps
    int phaseCount_;           // rows of the table; equal to L unless L is very large
    bool interpolatePhases_;   // phase rows are interpolated when there are fewer rows than L
    std::vector<float> table_; // (phaseCount_ + 1) rows of tapCount_ coefficients
};

} // namespace soundmixer
