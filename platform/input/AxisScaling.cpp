// Axis scaling of the joystick devices.
#include "platform/input/AxisScaling.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace input_backend {

LONG ScaleAxis(std::int16_t Raw, LONG Min, LONG Max, DWORD DeadZone) {
    // The raw travel, -32768 .. 32767, as -1 .. 1; it maps onto Min .. Max end to end, so the
    // default range reports the raw value itself.
    const double travel = (static_cast<double>(Raw) + 32768.0) / 65535.0 * 2.0 - 1.0;
    const double zone = static_cast<double>(std::min<DWORD>(DeadZone, kMaxDeadZone)) / kMaxDeadZone;
    double position = 0.0;
    if (std::abs(travel) > zone && zone < 1.0)
        position = std::copysign((std::abs(travel) - zone) / (1.0 - zone), travel);
    const double span = static_cast<double>(Max) - static_cast<double>(Min);
    const double value = std::round(static_cast<double>(Min) + (position + 1.0) / 2.0 * span);
    return static_cast<LONG>(std::clamp(value, static_cast<double>(Min), static_cast<double>(Max)));
}

} // namespace input_backend
