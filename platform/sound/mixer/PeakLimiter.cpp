#include "platform/sound/mixer/PeakLimiter.h"

#include <algorithm>
#include <cmath>

namespace soundmixer {

PeakLimiter::PeakLimiter(int rate, float releaseSeconds)
    : releaseFactor_(std::exp(-1.0f / (releaseSeconds * static_cast<float>(rate)))) {
    settledFrames_ = 2 * kAverageFrames;
}

void PeakLimiter::process(float* stereo, int frames) {
    while (frames > kMaxFrames) {
        processBlock(stereo, kMaxFrames);
        stereo += 2 * kMaxFrames;
        frames -= kMaxFrames;
    }
    processBlock(stereo, frames);
}

void PeakLimiter::RunningMean::sumAfresh() {
    sum = 0;
    for (const float value : values) {
        sum += value;
    }
}

float PeakLimiter::RunningMean::push(int at, float value) {
    float& oldest = values[static_cast<std::size_t>(at)];
    sum += static_cast<double>(value) - static_cast<double>(oldest);
    oldest = value;
    return static_cast<float>(sum / kAverageFrames);
}

void PeakLimiter::findLeastAhead(int frames) {
    // Each frame's look-ahead reaches into the next stretch at the most, so its least is the least
    // from it to its stretch's end and the least from the next stretch's start to its last frame:
    // three comparisons a frame, however long the look-ahead.
    for (int start = 0; start < frames; start += kLookAheadFrames) {
        const int end = std::min(start + kLookAheadFrames, frames);
        const auto first = static_cast<std::size_t>(start);
        const auto last = static_cast<std::size_t>(end - 1);
        leastSinceStart_[first] = needed_[first];
        for (std::size_t k = first + 1; k <= last; ++k) {
            leastSinceStart_[k] = std::min(leastSinceStart_[k - 1], needed_[k]);
        }
        leastUntilEnd_[last] = needed_[last];
        for (std::size_t k = last; k > first; --k) {
            leastUntilEnd_[k - 1] = std::min(leastUntilEnd_[k], needed_[k - 1]);
        }
    }
    for (int i = 0; i < frames; ++i) {
        const int lastAhead = std::min(i + kLookAheadFrames, frames) - 1;
        const auto at = static_cast<std::size_t>(i);
        const bool oneStretch = lastAhead / kLookAheadFrames == i / kLookAheadFrames;
        leastAhead_[at] = oneStretch
                              ? leastUntilEnd_[at]
                              : std::min(leastUntilEnd_[at],
                                         leastSinceStart_[static_cast<std::size_t>(lastAhead)]);
    }
}

void PeakLimiter::processBlock(float* stereo, int frames) {
    // Most blocks fit under the ceiling with no reduction going on: nothing to do then. The test
    // is written so that a NaN counts as out of range.
    if (settledFrames_ >= 2 * kAverageFrames) {
        int outOfRange = 0; // an int, not a bool, so the loop vectorises
        for (int i = 0; i < 2 * frames; ++i) {
            outOfRange |= std::abs(stereo[i]) <= kCeiling ? 0 : 1;
        }
        if (outOfRange == 0) {
            return;
        }
    }
    for (int i = 0; i < frames; ++i) {
        float& left = stereo[2 * i];
        float& right = stereo[2 * i + 1];
        // A NaN would poison the gain for good; it cannot come from PCM input, but a silent
        // frame is the safe answer should one appear.
        if (std::isnan(left) || std::isnan(right)) {
            left = 0.0f;
            right = 0.0f;
        }
        const float peak = std::max(std::abs(left), std::abs(right));
        needed_[static_cast<std::size_t>(i)] = peak > kCeiling ? kCeiling / peak : 1.0f;
    }
    findLeastAhead(frames);
    held_.sumAfresh();
    firstAverage_.sumAfresh();
    for (int i = 0; i < frames; ++i) {
        // Held: back towards 1, but no higher than the look-ahead needs.
        envelope_ = std::max(1.0f, envelope_ * releaseFactor_);
        float held = 1.0f / envelope_;
        if (const float least = leastAhead_[static_cast<std::size_t>(i)]; least < held) {
            held = least;
            envelope_ = 1.0f / held;
        }
        settledFrames_ = held < 1.0f ? 0 : settledFrames_ + 1;
        const float smooth = firstAverage_.push(at_, held_.push(at_, held));
        at_ = (at_ + 1) % kAverageFrames;
        gain_ = std::min(smooth, needed_[static_cast<std::size_t>(i)]);
        if (gain_ < 1.0f) {
            // The clamp only catches the last bit of rounding of gain times peak.
            stereo[2 * i] = std::clamp(stereo[2 * i] * gain_, -kCeiling, kCeiling);
            stereo[2 * i + 1] = std::clamp(stereo[2 * i + 1] * gain_, -kCeiling, kCeiling);
        }
    }
}

} // namespace soundmixer
