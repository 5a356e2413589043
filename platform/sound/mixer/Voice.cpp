#include "platform/sound/mixer/Voice.h"

#include <algorithm>
#include <cmath>

namespace soundmixer {

std::uint64_t FrameMapping::mixerPositionOf(std::int64_t sourceFrame) const {
    const double exact = static_cast<double>(sourceFrame) * mixerRate / sourceRate;
    return static_cast<std::uint64_t>(std::llround(exact)) << 32;
}

std::uint32_t FrameMapping::sourceFrameOf(std::uint64_t mixerPosition) const {
    const double mixerFrames = static_cast<double>(mixerPosition) / 4294967296.0;
    const auto frame = std::llround(mixerFrames * sourceRate / mixerRate);
    return static_cast<std::uint32_t>(std::clamp<long long>(frame, 0, sourceFrames));
}

} // namespace soundmixer
