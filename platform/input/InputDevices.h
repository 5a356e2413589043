// The devices of the input back end: the rules every device shares (reference count, cooperative
// level, acquiring, losing the focus) and the three kinds, system keyboard, system mouse and
// joystick, each reading the machine through an InputHost.
#pragma once

#include "platform/input/AxisScaling.h"
#include "platform/input/CountedObject.h"
#include "platform/input/DInput.h"
#include "platform/input/Effects.h"
#include "platform/input/InputHost.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace input_backend {

// One object of a device as EnumObjects reports it.
struct DeviceObject {
    GUID type;
    DWORD offset;
    DWORD typeBits; // kind and instance (DIDFT_...)
    std::string name;
};

class DeviceBase : public CountedObject<IDirectInputDevice2A, IID_IDirectInputDeviceA,
                                        IID_IDirectInputDevice2A> {
  public:
    DeviceBase(std::shared_ptr<InputHost> host, DIDEVICEINSTANCEA instance);

    HRESULT GetCapabilities(LPDIDEVCAPS caps) override;
    HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, void* context,
                        DWORD flags) override;
    HRESULT GetProperty(DWORD property, LPDIPROPHEADER header) override;
    HRESULT SetProperty(DWORD property, LPCDIPROPHEADER header) override;
    HRESULT Acquire() override;
    HRESULT Unacquire() override;
    HRESULT GetDeviceState(DWORD size, void* data) override;
    HRESULT SetDataFormat(LPCDIDATAFORMAT format) override;
    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override;
    HRESULT GetDeviceInfo(DIDEVICEINSTANCEA* instance) override;

    // Force feedback: the keyboard and the mouse have none, so they make no effects and list
    // none; joysticks with a motor answer these themselves.
    HRESULT CreateEffect(REFGUID effect, LPCDIEFFECT parameters, LPDIRECTINPUTEFFECT* created,
                         void* outer) override;
    HRESULT EnumEffects(LPDIENUMEFFECTSCALLBACKA callback, void* context,
                        DWORD effectType) override;
    HRESULT GetEffectInfo(LPDIEFFECTINFOA info, REFGUID effect) override;
    HRESULT SendForceFeedbackCommand(DWORD command) override;
    HRESULT Poll() override;

    bool acquired() const { return acquired_; }

  protected:
    // The kind's own parts of the shared operations.
    virtual void fillCapabilities(DIDEVCAPS& caps) = 0;
    // Checks a data format the shared checks have passed and takes it.
    virtual HRESULT takeDataFormat(const DIDATAFORMAT& format) = 0;
    // Called by Acquire after the shared checks; a failure leaves the device unacquired.
    virtual HRESULT onAcquire() { return DI_OK; }
    // Fills `data` (already zeroed, dataSize_ bytes) with the current state. A failure unacquires.
    virtual HRESULT readState(BYTE* data) = 0;
    virtual HRESULT setKindProperty(DWORD property, const DIPROPHEADER& header);
    virtual HRESULT getKindProperty(DWORD property, DIPROPHEADER& header);

    InputHost& host() { return *host_; }
    std::vector<DeviceObject> objects_;
    DWORD dataSize_ = 0; // of the data format; 0 until one is set

  private:
    bool windowHasFocus();

    std::shared_ptr<InputHost> host_;
    DIDEVICEINSTANCEA instance_;
    HWND window_ = nullptr;
    DWORD cooperativeLevel_ = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
    bool acquired_ = false;
};

// The system keyboard: one byte per key code.
class KeyboardDevice final : public DeviceBase {
  public:
    explicit KeyboardDevice(std::shared_ptr<InputHost> host);

  protected:
    void fillCapabilities(DIDEVCAPS& caps) override;
    HRESULT takeDataFormat(const DIDATAFORMAT& format) override;
    HRESULT readState(BYTE* data) override;

  private:
    std::array<BYTE, 256> keys_{};
};

// The system mouse: movement since the previous read and four buttons (DIMOUSESTATE).
class MouseDevice final : public DeviceBase {
  public:
    explicit MouseDevice(std::shared_ptr<InputHost> host);

  protected:
    void fillCapabilities(DIDEVCAPS& caps) override;
    HRESULT takeDataFormat(const DIDATAFORMAT& format) override;
    HRESULT onAcquire() override;
    HRESULT readState(BYTE* data) override;
};

// One joystick, bound to an attached joystick of the host. Its objects are those of the
// joystick it was made for, at their offsets in DIJOYSTATE2. When that joystick is pulled out the
// device reports DIERR_INPUTLOST and lets it go; Acquire then takes whatever joystick is attached
// at the same position of the list, so a pad plugged back in is read again.
class JoystickDevice final : public DeviceBase {
  public:
    // `listing` must be attached at `position`; `created` is false when it could not be opened.
    JoystickDevice(std::shared_ptr<InputHost> host, const JoystickListing& listing,
                   std::size_t position, DIDEVICEINSTANCEA instance, bool& created);
    ~JoystickDevice() override;

    HRESULT Poll() override;
    HRESULT CreateEffect(REFGUID effect, LPCDIEFFECT parameters, LPDIRECTINPUTEFFECT* created,
                         void* outer) override;
    HRESULT EnumEffects(LPDIENUMEFFECTSCALLBACKA callback, void* context,
                        DWORD effectType) override;
    HRESULT GetEffectInfo(LPDIEFFECTINFOA info, REFGUID effect) override;
    HRESULT SendForceFeedbackCommand(DWORD command) override;

  protected:
    void fillCapabilities(DIDEVCAPS& caps) override;
    HRESULT takeDataFormat(const DIDATAFORMAT& format) override;
    HRESULT onAcquire() override;
    HRESULT readState(BYTE* data) override;
    HRESULT setKindProperty(DWORD property, const DIPROPHEADER& header) override;
    HRESULT getKindProperty(DWORD property, DIPROPHEADER& header) override;

  private:
    enum class Kind { Axis, Pov, Button };
    // Where one object of the joystick goes in the caller's record, with its axis settings.
    struct FormatEntry {
        Kind objectKind;
        int instance;
        DWORD offset;
        LONG rangeMin = kDefaultAxisMin;
        LONG rangeMax = kDefaultAxisMax;
        DWORD deadZone = 0;
    };

    void buildObjects();
    void releaseJoystick();
    // The steps of takeDataFormat: the kind of object an entry asks for (none when the entry
    // is malformed or does not fit a record of `dataSize` bytes), and the first object of that
    // kind not `used` yet that the entry matches (objects_.size() when there is none).
    static std::optional<Kind> entryKind(const DIOBJECTDATAFORMAT& wanted, DWORD dataSize);
    std::size_t findObject(const DIOBJECTDATAFORMAT& wanted, Kind kind,
                           const std::vector<bool>& used) const;
    FormatEntry* axisAtOffset(DWORD offset);

    std::int32_t instanceId_ = -1; // -1 while the joystick is away
    std::size_t position_;
    JoystickShape shape_;
    std::vector<FormatEntry> format_;
    bool autoCenter_ = true;
    JoystickReading reading_;
    // Last, so its effects let go of the joystick before anything else of the device goes.
    JoystickForceFeedback forceFeedback_;
};

// A GUID naming the attached joystick with this instance id, and back.
GUID joystickInstanceGuid(std::int32_t instanceId);
bool isJoystickInstanceGuid(const GUID& guid, std::int32_t& instanceId);

} // namespace input_backend
