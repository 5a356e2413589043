// Axis scaling of the joystick devices.
#include "platform/input/AxisScaling.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace input_backend {

LONG scaleAxis(std::int16_t raw, LONG min, LONG max, DWORD deadZone) {
    // The raw travel, -32768 .. 32767, as -1 .. 1; it maps onto `min` .. `max` end to end, so the
    // default range reports the raw value itself.
    const double travel = (static_cast<double>(raw) + 32768.0) / 65535.0 * 2.0 - 1.0;
    const double zone = static_cast<double>(std::min<DWORD>(deadZone, kMaxDeadZone)) / kMaxDeadZone;
    double position = 0.0;
    if (std::abs(travel) > zone && zone < 1.0)
        position = std::copysign((std::abs(travel) - zone) / (1.0 - zone), travel);
    const double span = static_cast<double>(max) - static_cast<double>(min);
    const double value = std::round(static_cast<double>(min) + (position + 1.0) / 2.0 * span);
    return static_cast<LONG>(std::clamp(value, static_cast<double>(min), static_cast<double>(max)));
}

} // namespace input_backend
