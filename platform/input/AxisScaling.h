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

// Raw is -32768 .. 32767 with 0 at rest; Min < Max. The result lies in Min .. Max: the middle of
// the range inside the dead zone, Min and Max at the two ends of the travel.
LONG ScaleAxis(std::int16_t Raw, LONG Min, LONG Max, DWORD DeadZone);

} // namespace input_backend
