// The machine as SDL sees it: the focused SDL window, SDL's keyboard and mouse state, and SDL's
// joysticks in device-index order, followed by instance id.
#pragma once

#include "platform/input/InputHost.h"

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

    std::uint32_t FocusedWindowId() override;
    void ReadKeys(std::array<BYTE, 256>& Keys) override;
    MouseReading ReadMouse() override;
    void UpdateJoysticks() override;
    std::vector<JoystickListing> ListJoysticks() override;
    std::int32_t JoystickAt(std::size_t Position) override;
    bool OpenJoystick(std::int32_t InstanceId, JoystickShape& Shape) override;
    void CloseJoystick(std::int32_t InstanceId) override;
    bool ReadJoystick(std::int32_t InstanceId, JoystickReading& Reading) override;
    // Defined with the motors, in EffectsSdl.cpp.
    std::shared_ptr<ForceFeedbackMotor> OpenForceFeedback(std::int32_t InstanceId) override;

  private:
    bool FJoysticksStarted = false;
    std::vector<std::int32_t> FOpened; // one entry per open not yet closed
};

// A point of view (hundredths of a degree, 0xFFFFFFFF centred) for an SDL hat position.
DWORD HatToPov(std::uint8_t Hat);

} // namespace input_backend
