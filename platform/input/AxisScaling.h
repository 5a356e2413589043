// How a joystick device turns a raw axis position into the value it reports: the dead zone
// around the centre reads as the centre, and the rest of the travel is stretched over the range.
#pragma once

#include "platform/system/SystemApi.h"

#include <cstdint>

namespace input_backend {

// The range an axis reports before the program sets one.
constexpr LONG kDefaultAxisMin = -32768;
constexpr LONG kDefaultAxisMax = 32767;
// Dead zones are in hundredths of a percent of the travel from the centre to either end.
constexpr DWORD kMaxDeadZone = 10000;

// `raw` is -32768 .. 32767 with 0 at rest; `min` < `max`. The result lies in `min` .. `max`: the
// middle of the range inside the dead zone, `min` and `max` at the two ends of the travel.
LONG scaleAxis(std::int16_t raw, LONG min, LONG max, DWORD deadZone);

} // namespace input_backend
