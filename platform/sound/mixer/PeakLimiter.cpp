#include "platform/sound/mixer/PeakLimiter.h"

#include <algorithm>
#include <cmath>

namespace soundmixer {

PeakLimiter::PeakLimiter(int rate, float releaseSeconds)
    : releaseFactor_(std::exp(-1.0f / (releaseSeconds * static_cast<float>(rate)))) {}

void PeakLimiter::process(float* stereo, int frames) {
    // Most blocks fit within full scale with no reduction going on: nothing to do then. (While
    // the envelope is at or below 1 its value does not matter: any later peak above full scale
    // replaces it.) The test is written so that a NaN counts as out of range.
    if (envelope_ <= 1.0f) {
        int outOfRange = 0; // an int, not a bool, so the loop vectorises
        for (int i = 0; i < 2 * frames; ++i) {
            outOfRange |= std::abs(stereo[i]) <= 1.0f ? 0 : 1;
        }
        if (outOfRange == 0) {
            return;
        }
    }
    float envelope = envelope_;
    for (int i = 0; i < frames; ++i) {
        float& left = stereo[2 * i];
        float& right = stereo[2 * i + 1];
        // A NaN would poison the envelope for good; it cannot come from PCM input, but a
        // silent frame is the safe answer should one appear.
        if (std::isnan(left) || std::isnan(right)) {
            left = 0.0f;
            right = 0.0f;
        }
        const float peak = std::max(std::abs(left), std::abs(right));
        envelope = std::max(peak, envelope * releaseFactor_);
        if (envelope > 1.0f) {
            const float gain = 1.0f / envelope;
            left = std::clamp(left * gain, -1.0f, 1.0f);
            right = std::clamp(right * gain, -1.0f, 1.0f);
        }
    }
    envelope_ = envelope;
}

} // namespace soundmixer
