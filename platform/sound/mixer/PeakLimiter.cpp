#include "platform/sound/mixer/PeakLimiter.h"

#include <algorithm>
#include <cmath>

namespace soundmixer {

PeakLimiter::PeakLimiter(int rate, float releaseSeconds)
    : releaseFactor_(std::exp(-1.0f / (releaseSeconds * static_cast<float>(rate)))) {
    held_.fill(1.0f);
    firstAverage_.fill(1.0f);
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

float PeakLimiter::average(std::array<float, kAverageFrames>& history, int at, float value) {
    history[static_cast<std::size_t>(at)] = value;
    float sum = 0.0f;
    for (const float entry : history) {
        sum += entry;
    }
    return sum / kAverageFrames; // exactly 1 when every entry is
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
    for (int i = 0; i < frames; ++i) {
        // Held: back towards 1, but no higher than the look-ahead needs.
        envelope_ = std::max(1.0f, envelope_ * releaseFactor_);
        float held = 1.0f / envelope_;
        const int last = std::min(frames, i + kLookAheadFrames);
        for (int j = i; j < last; ++j) {
            if (needed_[static_cast<std::size_t>(j)] < held) {
                held = needed_[static_cast<std::size_t>(j)];
                envelope_ = 1.0f / held;
            }
        }
        settledFrames_ = held < 1.0f ? 0 : settledFrames_ + 1;
        const float smooth = average(firstAverage_, at_, average(held_, at_, held));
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
