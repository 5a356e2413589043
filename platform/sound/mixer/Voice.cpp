/*
 * Converts a buffer's own frames to and from mixer frames, with a ratio fixed at construction.
 */
#include "platform/sound/mixer/Voice.h"

#include <algorithm>
#include <cmath>

namespace soundmixer {

// Adding half the mixer rate rounds the 32.32 ratio to nearest: 24000 to 48000 gives exactly 2^31,
// half a frame.
FrameMapping::FrameMapping(int sourceRate, int mixerRate, std::int64_t sourceFrames)
    : sourceRate_(sourceRate), mixerRate_(mixerRate),
      sourceFrames_(static_cast<std::uint64_t>(sourceFrames)),
      sourcePerMixerFrame_(((std::uint64_t{static_cast<std::uint32_t>(sourceRate)} << 32) +
                            static_cast<std::uint64_t>(mixerRate) / 2) /
                           static_cast<std::uint64_t>(mixerRate)) {}

// Lands on a whole mixer frame, fraction zero.
std::uint64_t FrameMapping::mixerPositionOf(std::int64_t sourceFrame) const {
    const double exact = static_cast<double>(sourceFrame) * mixerRate_ / sourceRate_;
    return static_cast<std::uint64_t>(std::llround(exact)) << 32;
}

} // namespace soundmixer
