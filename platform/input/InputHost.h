// What the input back end reads the machine through: the focused window, the keys held down,
// the mouse and the attached joysticks. The back end's devices see the machine only through this,
// so their rules (acquiring, data formats, scaling, hot-plug) do not depend on where the input
// comes from; the SDL implementation lives in sdl/.
#pragma once

#include "platform/system/SystemApi.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace input_backend {

class ForceFeedbackMotor; // Effects.h

// A joystick as the system lists it.
struct JoystickListing {
    std::int32_t instanceId = -1; // stays the same while the joystick stays attached
    std::string name;
    std::array<std::uint8_t, 16> productId{}; // the same for every joystick of one model
};

// The objects of an open joystick.
struct JoystickShape {
    int axes = 0;
    int hats = 0;
    int buttons = 0;
};

constexpr int kMaxJoystickAxes = 8;
constexpr int kMaxJoystickPovs = 4;
constexpr int kMaxJoystickButtons = 128;

// One reading of an open joystick. Axes are raw, -32768 .. 32767 with 0 at rest; points of view
// in hundredths of a degree clockwise from forward, 0xFFFFFFFF centred; objects the joystick
// does not have read as 0, centred and up.
struct JoystickReading {
    std::array<std::int16_t, kMaxJoystickAxes> axes{};
    std::array<DWORD, kMaxJoystickPovs> povs{};
    std::array<bool, kMaxJoystickButtons> buttons{};
};

// Mouse movement since the previous reading and the buttons held now (left, right, middle,
// fourth).
struct MouseReading {
    LONG deltaX = 0;
    LONG deltaY = 0;
    LONG deltaWheel = 0;
    std::array<bool, 4> buttons{};
};

class InputHost {
  public:
    virtual ~InputHost() = default;

    // The id of the window that has the keyboard focus (what HandleFromWindowId encodes), 0 when
    // no window of this process has it.
    virtual std::uint32_t focusedWindowId() = 0;

    // Sets `keys[code]` to 0x80 for every key held down, by key code (DIK_...); leaves the rest.
    virtual void readKeys(std::array<BYTE, 256>& keys) = 0;

    virtual MouseReading readMouse() = 0;

    // Brings joystick states and the list of attached joysticks up to date.
    virtual void updateJoysticks() = 0;
    // The attached joysticks, in the system's order.
    virtual std::vector<JoystickListing> listJoysticks() = 0;
    // The instance id of the joystick at `position` in that order, -1 when there is none.
    virtual std::int32_t joystickAt(std::size_t position) = 0;
    // Opens an attached joystick (each open needs its own close); false when it is not attached.
    virtual bool openJoystick(std::int32_t instanceId, JoystickShape& shape) = 0;
    virtual void closeJoystick(std::int32_t instanceId) = 0;
    // The current state of an open joystick; false when it is no longer attached.
    virtual bool readJoystick(std::int32_t instanceId, JoystickReading& reading) = 0;
    // The force-feedback motor of an attached joystick; null when it has none.
    virtual std::shared_ptr<ForceFeedbackMotor> openForceFeedback(std::int32_t /*InstanceId*/) {
        return nullptr;
    }
};

} // namespace input_backend
