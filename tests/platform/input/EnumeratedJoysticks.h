// The joysticks an input object lists, gathered the way the program enumerates them, for the
// tests of the input back end and of the force feedback above it.
#pragma once

#include "platform/input/DInput.h"

#include <vector>

namespace test_support {

// Every joystick EnumDevices reports with these DIEDFL_ flags, in its order.
inline std::vector<DIDEVICEINSTANCEA> enumeratedJoysticks(IDirectInputA& input,
                                                          DWORD flags = DIEDFL_ATTACHEDONLY) {
    std::vector<DIDEVICEINSTANCEA> found;
    input.EnumDevices(
        DIDEVTYPE_JOYSTICK,
        [](LPCDIDEVICEINSTANCEA instance, void* context) -> BOOL {
            static_cast<std::vector<DIDEVICEINSTANCEA>*>(context)->push_back(*instance);
            return DIENUM_CONTINUE;
        },
        &found, flags);
    return found;
}

// The instance GUIDs of the attached joysticks, in the order they are listed.
inline std::vector<GUID> attachedJoystickGuids(IDirectInputA& input) {
    std::vector<GUID> guids;
    for (const DIDEVICEINSTANCEA& instance : enumeratedJoysticks(input))
        guids.push_back(instance.guidInstance);
    return guids;
}

} // namespace test_support
