// Axis scaling of the joystick devices.
#include "platform/input/AxisScaling.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace input_backend {

LONG ScaleAxis(std::int16_t Raw, LONG Min, LONG Max, DWORD DeadZone) {
    // The raw travel is one step longer below the centre than above; -32768 counts as the end.
    constexpr double kTravel = 32767.0;
    const double position = std::clamp(static_cast<double>(Raw), -kTravel, kTravel);
    const double threshold = kTravel * std::min<DWORD>(DeadZone, kMaxDeadZone) / kMaxDeadZone;

    const double centre = (static_cast<double>(Min) + static_cast<double>(Max)) / 2.0;
    const double halfSpan = (static_cast<double>(Max) - static_cast<double>(Min)) / 2.0;
    double value = centre;
    if (std::abs(position) > threshold && threshold < kTravel) {
        const double outside = (std::abs(position) - threshold) / (kTravel - threshold);
        value = position > 0 ? centre + outside * halfSpan : centre - outside * halfSpan;
    }
    const double rounded = std::round(value);
    return static_cast<LONG>(
        std::clamp(rounded, static_cast<double>(Min), static_cast<double>(Max)));
}

} // namespace input_backend
