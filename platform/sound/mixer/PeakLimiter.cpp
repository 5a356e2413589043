#include "platform/sound/mixer/PeakLimiter.h"

#include "platform/sound/mixer/CpuFeatures.h"
#include "platform/sound/mixer/MixKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace soundmixer {
namespace {

// The passes over a whole block. Each is a loop with no dependence from one frame to the next,
// so the compiler vectorises it; they are inlined into one function per instruction-set level
// below. Minima, and sums of gains (see the header), are exact whatever the order they are taken
// in, so these give what a frame-by-frame loop gives, and every build gives the same.

constexpr int kAverageFrames = PeakLimiter::kAverageFrames;
// Values before the block that its first frame's average takes in.
constexpr int kHistory = kAverageFrames - 1;

// The gain each frame needs to bring its louder channel down to the ceiling (1 when it fits, and
// for a frame with a NaN, which is to be silenced). Returns whether any frame has a NaN.
[[gnu::always_inline]] inline bool findNeeded(const float* __restrict stereo,
                                              float* __restrict needed, int frames) {
    int anyNaN = 0; // an int, not a bool, so the loop vectorises
    for (int i = 0; i < frames; ++i) {
        const bool nan = std::isunordered(stereo[kStereo * i], stereo[kStereo * i + 1]);
        anyNaN |= nan ? 1 : 0;
        const float left = nan ? 0.0f : stereo[kStereo * i];
        const float right = nan ? 0.0f : stereo[kStereo * i + 1];
        const float peak = std::max(std::abs(left), std::abs(right));
        // At or under the ceiling the ratio is at least 1 (infinite for silence).
        needed[i] = std::min(1.0f, PeakLimiter::kCeiling / peak);
    }
    return anyNaN != 0;
}

// values[i] = the least of values[i] and values[i + kWidth], for i < count.
template <int kWidth>
[[gnu::always_inline]] inline void takeLeastWithAhead(float* values, int count) {
    for (int i = 0; i < count; ++i) {
        values[i] = std::min(values[i], values[i + kWidth]);
    }
}

// The least need over each frame's look-ahead, which stops at the block's end, into `least`:
// minima over 2, 4, 8 and 16 frames on, then three of those.
[[gnu::always_inline]] inline void findLeastAhead(const float* __restrict needed,
                                                  float* __restrict least, int frames) {
    static_assert(PeakLimiter::kLookAheadFrames == 3 * 16);
    int count = frames + PeakLimiter::kLookAheadFrames - 1;
    // Past the block's end, a need of 1: no frame needs more than that.
    std::copy_n(needed, frames, least);
    std::fill(least + frames, least + count, 1.0f);
    takeLeastWithAhead<1>(least, count -= 1);
    takeLeastWithAhead<2>(least, count -= 2);
    takeLeastWithAhead<4>(least, count -= 4);
    takeLeastWithAhead<8>(least, count -= 8);
    for (int i = 0; i < frames; ++i) {
        least[i] = std::min(std::min(least[i], least[i + 16]), least[i + 32]);
    }
}

[[gnu::always_inline]] inline bool lookAheadBody(const float* stereo, float* needed, float* least,
                                                 int frames) {
    const bool anyNaN = findNeeded(stereo, needed, frames);
    findLeastAhead(needed, least, frames);
    return anyNaN;
}

// sums[i] += sums[i + kWidth], for i < count.
template <int kWidth> [[gnu::always_inline]] inline void addAhead(double* sums, int count) {
    for (int i = 0; i < count; ++i) {
        sums[i] += sums[i + kWidth];
    }
}

// sum / kAverageFrames, rounded to a double as a division rounds it, then to a float. With fused
// multiply-adds a multiplication by the inverse and one correction step give the correctly
// rounded quotient (Markstein's theorem), at a fraction of a division's cost.
template <bool kFma> [[gnu::always_inline]] inline float meanOf(double sum) {
    if constexpr (kFma) {
        constexpr double kInverse = 1.0 / kAverageFrames;
        const double quotient = sum * kInverse;
        const double remainder = std::fma(-quotient, double{kAverageFrames}, sum); // exact
        return static_cast<float>(std::fma(remainder, kInverse, quotient));
    } else {
        return static_cast<float>(sum / kAverageFrames);
    }
}

// means[i] = the mean of values[i .. i + kHistory], for i < frames: `values` holds the kHistory
// values before the block's first, then the block's. Summed in pairs, fours and eights.
template <bool kFma>
[[gnu::always_inline]] inline void average(const float* __restrict values, float* __restrict means,
                                           double* __restrict sums, int frames) {
    static_assert(kAverageFrames == 3 * 8);
    int count = frames + kHistory - 1;
    for (int i = 0; i < count; ++i) {
        sums[i] = static_cast<double>(values[i]) + static_cast<double>(values[i + 1]);
    }
    addAhead<2>(sums, count -= 2);
    addAhead<4>(sums, count -= 4);
    for (int i = 0; i < frames; ++i) {
        means[i] = meanOf<kFma>(sums[i] + sums[i + 8] + sums[i + 16]);
    }
}

// Scales each frame by the least of its smoothed gain and its own need. Where that is 1 the need
// is 1, so the frame is already within the ceiling and comes out as it went in.
[[gnu::always_inline]] inline void applyGain(float* __restrict stereo,
                                             const float* __restrict smooth,
                                             const float* __restrict needed, int frames) {
    for (int i = 0; i < frames; ++i) {
        const float gain = std::min(smooth[i], needed[i]);
        // The clamp only catches the last bit of rounding of gain times peak.
        stereo[kStereo * i] =
            std::clamp(stereo[kStereo * i] * gain, -PeakLimiter::kCeiling, PeakLimiter::kCeiling);
        stereo[kStereo * i + 1] = std::clamp(stereo[kStereo * i + 1] * gain, -PeakLimiter::kCeiling,
                                             PeakLimiter::kCeiling);
    }
}

template <bool kFma>
[[gnu::always_inline]] inline void smoothAndApplyBody(float* stereo, const float* needed,
                                                      float* held, float* firstAverage,
                                                      double* sums, float* smooth, int frames) {
    average<kFma>(held, firstAverage + kHistory, sums, frames);
    average<kFma>(firstAverage, smooth, sums, frames);
    applyGain(stereo, smooth, needed, frames);
}

__attribute__((target("arch=x86-64-v4"))) bool lookAheadAvx512(const float* stereo, float* needed,
                                                               float* least, int frames) {
    return lookAheadBody(stereo, needed, least, frames);
}
__attribute__((target("arch=x86-64-v4"))) void
smoothAndApplyAvx512(float* stereo, const float* needed, float* held, float* firstAverage,
                     double* sums, float* smooth, int frames) {
    smoothAndApplyBody<true>(stereo, needed, held, firstAverage, sums, smooth, frames);
}

__attribute__((target("arch=x86-64-v3"))) bool lookAheadAvx2(const float* stereo, float* needed,
                                                             float* least, int frames) {
    return lookAheadBody(stereo, needed, least, frames);
}
__attribute__((target("arch=x86-64-v3"))) void smoothAndApplyAvx2(float* stereo,
                                                                  const float* needed, float* held,
                                                                  float* firstAverage, double* sums,
                                                                  float* smooth, int frames) {
    smoothAndApplyBody<true>(stereo, needed, held, firstAverage, sums, smooth, frames);
}

bool lookAheadBaseline(const float* stereo, float* needed, float* least, int frames) {
    return lookAheadBody(stereo, needed, least, frames);
}
void smoothAndApplyBaseline(float* stereo, const float* needed, float* held, float* firstAverage,
                            double* sums, float* smooth, int frames) {
    smoothAndApplyBody<false>(stereo, needed, held, firstAverage, sums, smooth, frames);
}

// Whether least < 1 / envelope as a float division rounds it, for a least need of at most 1 and
// an envelope of at least 1. The product of two floats is exact in a double, so it tells whether
// least is below the exact inverse; only when it is within a float's rounding of it, or tiny,
// does the rounded inverse itself have to be compared.
[[gnu::always_inline]] inline bool isBelowInverse(float least, float envelope) {
    constexpr double kSurelyBelow = 1.0 - 0x1p-24;
    const double product = static_cast<double>(least) * static_cast<double>(envelope);
    if (product < kSurelyBelow && least >= std::numeric_limits<float>::min()) {
        return true;
    }
    return product < 1.0 && least < 1.0f / envelope;
}

// A NaN would poison the gain for good; it cannot come from PCM input, but a silent frame is the
// safe answer should one appear.
void silenceNaNs(float* stereo, int frames) {
    for (int i = 0; i < frames; ++i) {
        if (std::isunordered(stereo[kStereo * i], stereo[kStereo * i + 1])) {
            stereo[kStereo * i] = 0.0f;
            stereo[kStereo * i + 1] = 0.0f;
        }
    }
}

} // namespace

struct LimiterPasses {
    // The gain each frame needs (into needed) and the least of those over each frame's
    // look-ahead (into least); whether any frame has a NaN.
    bool (*lookAhead)(const float* stereo, float* needed, float* least, int frames);
    // The held values into gains, their two averages (the second into smooth), and each frame
    // scaled by the least of its smoothed gain and its need.
    void (*smoothAndApply)(float* stereo, const float* needed, float* held, float* firstAverage,
                           double* sums, float* smooth, int frames);
    const char* instructionSet;
};

namespace {

constexpr LimiterPasses kAvx512{lookAheadAvx512, smoothAndApplyAvx512, "avx512"};
constexpr LimiterPasses kAvx2{lookAheadAvx2, smoothAndApplyAvx2, "avx2"};
constexpr LimiterPasses kBaseline{lookAheadBaseline, smoothAndApplyBaseline, "sse2"};

std::vector<const LimiterPasses*> supportedPasses() {
    return buildsThisProcessorRuns(&kAvx512, &kAvx2, &kBaseline);
}

} // namespace

std::vector<const char*> PeakLimiter::supportedInstructionSets() {
    std::vector<const char*> names;
    for (const LimiterPasses* passes : supportedPasses()) {
        names.push_back(passes->instructionSet);
    }
    return names;
}

PeakLimiter::PeakLimiter(int rate, float releaseSeconds, std::string_view instructionSet)
    : releaseFactor_(std::exp(-1.0f / (releaseSeconds * static_cast<float>(rate)))) {
    const std::vector<const LimiterPasses*> supported = supportedPasses();
    passes_ = supported.front();
    for (const LimiterPasses* passes : supported) {
        if (passes->instructionSet == instructionSet) {
            passes_ = passes;
        }
    }
    held_.fill(1.0f);
    firstAverage_.fill(1.0f);
}

const char* PeakLimiter::instructionSet() const {
    return passes_->instructionSet;
}

void PeakLimiter::process(float* stereo, int frames) {
    while (frames > kMaxFrames) {
        processBlock(stereo, kMaxFrames);
        stereo += kStereo * kMaxFrames;
        frames -= kMaxFrames;
    }
    processBlock(stereo, frames);
}

void PeakLimiter::processBlock(float* stereo, int frames) {
    // Most blocks fit under the ceiling with no reduction going on: nothing to do then. The test
    // is written so that a NaN counts as out of range.
    if (settledFrames_ >= kSettledFrames || frames == 0) {
        int outOfRange = 0; // an int, not a bool, so the loop vectorises
        for (int i = 0; i < 2 * frames; ++i) {
            outOfRange |= std::abs(stereo[i]) <= kCeiling ? 0 : 1;
        }
        if (outOfRange == 0) {
            return;
        }
    }
    if (passes_->lookAhead(stereo, needed_.data(), least_.data(), frames)) {
        silenceNaNs(stereo, frames);
    }
    holdGain(frames);
    // The smoothed gain goes where the look-ahead minima were; they are used up.
    passes_->smoothAndApply(stereo, needed_.data(), held_.data(), firstAverage_.data(),
                            sums_.data(), least_.data(), frames);
    gain_ = std::min(least_[static_cast<std::size_t>(frames - 1)],
                     needed_[static_cast<std::size_t>(frames - 1)]);
    settledFrames_ = std::min(settledFrames_ + frames, kSettledFrames);
    for (int i = frames - 1; i >= 0; --i) {
        if (held_[static_cast<std::size_t>(kHistory) + static_cast<std::size_t>(i)] < 1.0f) {
            settledFrames_ = frames - 1 - i;
            break;
        }
    }
    // What the next block's averages reach back to.
    std::copy(held_.begin() + frames, held_.begin() + frames + kHistory, held_.begin());
    std::copy(firstAverage_.begin() + frames, firstAverage_.begin() + frames + kHistory,
              firstAverage_.begin());
}

void PeakLimiter::holdGain(int frames) {
    // The one pass that goes frame by frame, as each frame's envelope follows from the last; its
    // path from frame to frame is kept down to one multiplication. The envelope is left to fall
    // below 1 within the block (by a block's release at the most) and taken as at least 1 where it
    // is read: once it is 1 it stays 1 until the look-ahead sets it again, and below 1 it keeps
    // giving 1, so this is the same. Whether the look-ahead needs less than the envelope gives is
    // found without dividing; the divisions left are off that path.
    float* const held = held_.data() + kHistory;
    const float releaseFactor = releaseFactor_;
    float envelope = envelope_;
    for (int i = 0; i < frames; ++i) {
        envelope *= releaseFactor;
        const float atLeastOne = std::max(1.0f, envelope);
        const float least = least_[static_cast<std::size_t>(i)];
        if (isBelowInverse(least, atLeastOne)) {
            // Back towards 1, but no higher than the look-ahead needs.
            held[i] = least;
            envelope = 1.0f / least;
        } else {
            held[i] = 1.0f / atLeastOne;
        }
    }
    envelope_ = std::max(1.0f, envelope);
}

} // namespace soundmixer
