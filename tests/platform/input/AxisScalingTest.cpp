// How a joystick device turns raw axis positions into reported values.
#include "platform/input/AxisScaling.h"

#include <gtest/gtest.h>

using input_backend::scaleAxis;

namespace {

struct ScaleCase {
    std::int16_t raw;
    LONG min;
    LONG max;
    DWORD deadZone;
    LONG expected;
};

TEST(AxisScaling, MapsTheTravelOntoTheRangeOutsideTheDeadZone) {
    const ScaleCase cases[] = {
        // The default range reports the raw value itself.
        {-32768, -32768, 32767, 0, -32768},
        {0, -32768, 32767, 0, 0},
        {12345, -32768, 32767, 0, 12345},
        {32767, -32768, 32767, 0, 32767},
        // A symmetric range: ends at the ends, rest at the centre.
        {-32768, -1000, 1000, 0, -1000},
        {0, -1000, 1000, 0, 0},
        {32767, -1000, 1000, 0, 1000},
        {16384, -1000, 1000, 0, 500},
        // Half the travel as dead zone: inside reads the centre, the rest is stretched.
        {16000, -1000, 1000, 5000, 0},
        {-16000, -1000, 1000, 5000, 0},
        {24576, -1000, 1000, 5000, 500},
        {-32768, -1000, 1000, 5000, -1000},
        {32767, -1000, 1000, 5000, 1000},
        // The whole travel as dead zone: always the centre.
        {32767, -1000, 1000, 10000, 0},
        {-32768, -1000, 1000, 10000, 0},
        // A dead zone beyond the whole travel counts as the whole travel.
        {32767, -1000, 1000, 20000, 0},
        // A range that is not centred on 0.
        {-32768, 0, 65535, 0, 0},
        {32767, 0, 65535, 0, 65535},
        {0, 0, 100, 0, 50},
    };
    for (const ScaleCase& c : cases)
        EXPECT_EQ(scaleAxis(c.raw, c.min, c.max, c.deadZone), c.expected)
            << "raw " << c.raw << " in " << c.min << ".." << c.max << " dead zone " << c.deadZone;
}

TEST(AxisScaling, NeverLeavesTheRangeAndNeverGoesBackwards) {
    LONG previous = -1001;
    for (int raw = -32768; raw <= 32767; raw += 7) {
        const LONG value = scaleAxis(static_cast<std::int16_t>(raw), -1000, 1000, 2500);
        ASSERT_GE(value, previous) << "raw " << raw;
        ASSERT_GE(value, -1000);
        ASSERT_LE(value, 1000);
        previous = value;
    }
}

} // namespace
