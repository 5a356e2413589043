// The machine as SDL sees it: the focused SDL window, SDL's keyboard state (with the keys already
// held when the focus arrived, platform/system/HeldKeys.h) and mouse state, and SDL's joysticks in
// device-index order, followed by instance id.
#pragma once

#include "platform/input/InputHost.h"
#include "platform/system/HeldKeys.h"

#include <cstdint>
#include <vector>

namespace input_backend {

// Starts SDL's joystick subsystem for as long as it lives (keyboard and mouse come from the
// video subsystem the program's windows started). Joystick input is read whether or not a
// window of the program has the focus; the devices' cooperative levels decide what counts.
class SdlInputHost final : public InputHost {
  public:
    SdlInputHost();
    ~SdlInputHost() override;
    SdlInputHost(const SdlInputHost&) = delete;
    SdlInputHost& operator=(const SdlInputHost&) = delete;

    std::uint32_t focusedWindowId() override;
    void readKeys(std::array<BYTE, 256>& keys) override;
    MouseReading readMouse() override;
    void updateJoysticks() override;
    std::vector<JoystickListing> listJoysticks() override;
    std::int32_t joystickAt(std::size_t position) override;
    bool openJoystick(std::int32_t instanceId, JoystickShape& shape) override;
    void closeJoystick(std::int32_t instanceId) override;
    bool readJoystick(std::int32_t instanceId, JoystickReading& reading) override;
    // Defined with the motors, in EffectsSdl.cpp.
    std::shared_ptr<ForceFeedbackMotor> openForceFeedback(std::int32_t instanceId) override;

  private:
    bool joysticksStarted_ = false;
    HeldKeys heldKeys_;
    std::vector<std::int32_t> opened_; // one entry per open not yet closed
};

// A point of view (hundredths of a degree, 0xFFFFFFFF centred) for an SDL hat position.
DWORD hatToPov(std::uint8_t hat);

} // namespace input_backend
