// The last stage of the mix: keeps the summed voices under a ceiling a little below full scale
// with smooth gain changes, and leaves anything that already fits untouched.
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace soundmixer {

// One build of the limiter's passes over a block (PeakLimiter.cpp).
struct LimiterPasses;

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
    // The length of each of the two running averages.
    static constexpr int kAverageFrames = kLookAheadFrames / 2;
    // The longest block the look-ahead sees as a whole; longer ones are taken in such blocks.
    static constexpr int kMaxFrames = 512;

    // The builds of the passes over a block that vectorise, one per instruction-set level this
    // processor runs, best first: "avx512", "avx2", "sse2". All give the same output bit for bit.
    static std::vector<const char*> supportedInstructionSets();

    // instructionSet: one of supportedInstructionSets(), for tests that compare them; the best
    // this processor runs when empty or not among them.
    explicit PeakLimiter(int rate, float releaseSeconds = 0.08f,
                         std::string_view instructionSet = {});

    const char* instructionSet() const;

    // Applies the gain in place to `frames` interleaved stereo frames. Afterwards every sample
    // lies within [-kCeiling, kCeiling].
    void process(float* stereo, int frames);

    // The gain applied to the last frame (1 = none), for tests and diagnostics.
    float currentGain() const { return gain_; }

  private:
    // Frames with no reduction after which the running averages are all back at 1.
    static constexpr int kSettledFrames = 2 * kAverageFrames;

    void processBlock(float* stereo, int frames);
    // The held gain of each frame into held_, from least_ holding the least need over its
    // look-ahead: that need where it is below what the envelope gives, else the envelope's gain.
    void holdGain(int frames);

    const LimiterPasses* passes_ = nullptr; // the build that runs

    float releaseFactor_;                // how far the held envelope falls back in a frame
    float envelope_ = 1.0f;              // 1 / the held gain, before smoothing
    float gain_ = 1.0f;                  // applied to the last frame
    int settledFrames_ = kSettledFrames; // frames since the held gain was last below 1 (at most
                                         // kSettledFrames)
    // The block's frames are worked on pass by pass through these: each pass a loop over the
    // whole block. The averages are means of kAverageFrames values, summed in doubles, in which
    // these float gains add without rounding (any gain of 2^-25 or more does); so they come out
    // the same whatever order they are added in.
    std::array<float, kMaxFrames> needed_; // the gain each frame of the block needs
    // The needs and the ones past the block's end, then the least need over each frame's
    // look-ahead, then the gain from the second average.
    std::array<float, kMaxFrames + kLookAheadFrames - 1> least_;
    // The held gains and their first average, each after the last kAverageFrames - 1 of the block
    // before, which the first frames' averages take in.
    std::array<float, kAverageFrames - 1 + kMaxFrames> held_;
    std::array<float, kAverageFrames - 1 + kMaxFrames> firstAverage_;
    std::array<double, kAverageFrames - 1 + kMaxFrames> sums_; // partial sums of the averages
};

} // namespace soundmixer
