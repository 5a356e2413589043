// Where sounds begin in what SDL's "disk" output wrote (read with test_support::ReadRawStereo16):
// 16-bit stereo at the mixer's rate.
#pragma once

#include "platform/sound/mixer/OutputBackend.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace drum_capture {

// The program's output: kOutputRate frames per second, two channels.
using soundmixer::kOutputRate;

// The frames at which a sound begins: the first frame louder than Threshold after at least
// QuietFrames frames that were not. A drum's decaying tail counts as quiet once it is below the
// threshold, so drums started at least their length plus QuietFrames apart count once each.
inline std::vector<long> SoundStarts(const std::vector<std::int16_t>& Samples, int Threshold = 300,
                                     long QuietFrames = kOutputRate / 10) {
    std::vector<long> starts;
    long quiet = QuietFrames; // the recording begins in silence
    const long frames = static_cast<long>(Samples.size() / 2);
    for (long frame = 0; frame < frames; ++frame) {
        const int left = std::abs(static_cast<int>(Samples[static_cast<std::size_t>(2 * frame)]));
        const int right =
            std::abs(static_cast<int>(Samples[static_cast<std::size_t>(2 * frame + 1)]));
        if (left > Threshold || right > Threshold) {
            if (quiet >= QuietFrames)
                starts.push_back(frame);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return starts;
}

// Frames louder than Threshold in [From, To).
inline long LoudFrames(const std::vector<std::int16_t>& Samples, long From, long To,
                       int Threshold = 300) {
    long loud = 0;
    const long frames = static_cast<long>(Samples.size() / 2);
    for (long frame = std::max(0L, From); frame < std::min(To, frames); ++frame) {
        if (std::abs(static_cast<int>(Samples[static_cast<std::size_t>(2 * frame)])) > Threshold ||
            std::abs(static_cast<int>(Samples[static_cast<std::size_t>(2 * frame + 1)])) >
                Threshold)
            ++loud;
    }
    return loud;
}

} // namespace drum_capture
