// The last stage of the mix: keeps the summed voices under a ceiling a little below full scale
// with smooth gain changes, and leaves anything that already fits untouched.
#pragma once

#include <array>

namespace soundmixer {

// A stereo-linked look-ahead peak limiter that adds no latency. The mixer hands it a whole block
// before any of it is heard, so the limiter sees the block's peaks ahead of time. For every frame
// it takes the gain the next kLookAheadFrames (1 ms) need at the most (a gain that returns to 1
// after a peak, its inverse falling exponentially over the release time), and smooths that in two
// running averages of half the look-ahead each: the gain starts turning down about a millisecond
// before a peak over the ceiling, in a smooth S-shaped curve, and has reached what the peak needs
// when it comes. So a pile-up of drums is turned down as a whole, its attacks keep their shape
// instead of being squared off, and no sample leaves the ceiling. A peak within the first
// millisecond of a block has less time to turn down for (the frames before it are out already):
// there the gain goes down as late as it can and as far as it must, at the peak at the latest.
// While no sample of a block is above the ceiling and no reduction is going on, the block passes
// bit for bit: a single drum, whose peaks are at -1 dBFS, comes out exactly as it went in.
class PeakLimiter {
  public:
    // The ceiling: -0.3 dBFS.
    static constexpr float kCeiling = 0.96605088f;
    static constexpr int kLookAheadFrames = 48;
    // The longest block the look-ahead sees as a whole; longer ones are taken in such blocks.
    static constexpr int kMaxFrames = 512;

    PeakLimiter(int rate, float releaseSeconds = 0.08f);

    // Applies the gain in place to `frames` interleaved stereo frames. Afterwards every sample
    // lies within [-kCeiling, kCeiling].
    void process(float* stereo, int frames);

    // The gain applied to the last frame (1 = none), for tests and diagnostics.
    float currentGain() const { return gain_; }

  private:
    static constexpr int kAverageFrames = kLookAheadFrames / 2;

    // The mean of the last kAverageFrames values pushed, kept as a running sum: each frame adds
    // one value and drops the oldest instead of adding up all of them again. The sum is a double,
    // in which these float gains add and drop without rounding (any gain of 2^-25 or more does),
    // so the mean is exactly 1 again once every value is; it is summed afresh at each block all
    // the same.
    struct RunningMean {
        std::array<float, kAverageFrames> values;
        double sum = kAverageFrames;

        RunningMean() { values.fill(1.0f); }
        void sumAfresh();
        // Puts `value` at `at` (the oldest) and returns the mean.
        float push(int at, float value);
    };

    void processBlock(float* stereo, int frames);
    // For every frame of the block, the least gain needed_ holds from it over the look-ahead (cut
    // at the block's end), into leastAhead_.
    void findLeastAhead(int frames);

    float releaseFactor_;   // how far the held envelope falls back in a frame
    float envelope_ = 1.0f; // 1 / the held gain, before smoothing
    float gain_ = 1.0f;     // applied to the last frame
    int settledFrames_ = 0; // frames since the held gain was last below 1
    int at_ = 0;            // where the running means write next
    RunningMean held_;
    RunningMean firstAverage_;
    std::array<float, kMaxFrames> needed_;     // the gain each frame of the block needs
    std::array<float, kMaxFrames> leastAhead_; // the least of needed_ over each frame's look-ahead
    // Minima of needed_ within stretches of kLookAheadFrames frames from the block's start: from
    // the stretch's start up to each frame, and from each frame to the stretch's end.
    std::array<float, kMaxFrames> leastSinceStart_;
    std::array<float, kMaxFrames> leastUntilEnd_;
};

} // namespace soundmixer
