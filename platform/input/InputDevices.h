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
#include <string>
#include <vector>

namespace input_backend {

// One object of a device as EnumObjects reports it.
struct DeviceObject {
    GUID Type;
    DWORD Offset;
    DWORD TypeBits; // kind and instance (DIDFT_...)
    std::string Name;
};

class DeviceBase : public CountedObject<IDirectInputDevice2A, IID_IDirectInputDeviceA,
                                        IID_IDirectInputDevice2A> {
  public:
    DeviceBase(std::shared_ptr<InputHost> Host, DIDEVICEINSTANCEA Instance);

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

    bool Acquired() const { return FAcquired; }

  protected:
    // The kind's own parts of the shared operations.
    virtual void FillCapabilities(DIDEVCAPS& Caps) = 0;
    // Checks a data format the shared checks have passed and takes it.
    virtual HRESULT TakeDataFormat(const DIDATAFORMAT& Format) = 0;
    // Called by Acquire after the shared checks; a failure leaves the device unacquired.
    virtual HRESULT OnAcquire() { return DI_OK; }
    // Fills Data (already zeroed, DataSize bytes) with the current state. A failure unacquires.
    virtual HRESULT ReadState(BYTE* Data) = 0;
    virtual HRESULT SetKindProperty(DWORD Property, const DIPROPHEADER& Header);
    virtual HRESULT GetKindProperty(DWORD Property, DIPROPHEADER& Header);

    InputHost& Host() { return *FHost; }
    std::vector<DeviceObject> FObjects;
    DWORD FDataSize = 0; // of the data format; 0 until one is set

  private:
    bool WindowHasFocus();

    std::shared_ptr<InputHost> FHost;
    DIDEVICEINSTANCEA FInstance;
    HWND FWindow = nullptr;
    DWORD FCooperativeLevel = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
    bool FAcquired = false;
};

// The system keyboard: one byte per key code.
class KeyboardDevice final : public DeviceBase {
  public:
    explicit KeyboardDevice(std::shared_ptr<InputHost> Host);

  protected:
    void FillCapabilities(DIDEVCAPS& Caps) override;
    HRESULT TakeDataFormat(const DIDATAFORMAT& Format) override;
    HRESULT ReadState(BYTE* Data) override;

  private:
    std::array<BYTE, 256> FKeys{};
};

// The system mouse: movement since the previous read and four buttons (DIMOUSESTATE).
class MouseDevice final : public DeviceBase {
  public:
    explicit MouseDevice(std::shared_ptr<InputHost> Host);

  protected:
    void FillCapabilities(DIDEVCAPS& Caps) override;
    HRESULT TakeDataFormat(const DIDATAFORMAT& Format) override;
    HRESULT OnAcquire() override;
    HRESULT ReadState(BYTE* Data) override;
};

// One joystick, bound to an attached joystick of the host. Its objects are those of the
// joystick it was made for, at their offsets in DIJOYSTATE2. When that joystick is pulled out the
// device reports DIERR_INPUTLOST and lets it go; Acquire then takes whatever joystick is attached
// at the same position of the list, so a pad plugged back in is read again.
class JoystickDevice final : public DeviceBase {
  public:
    // InstanceId must be attached at Position; Created is false when it could not be opened.
    JoystickDevice(std::shared_ptr<InputHost> Host, const JoystickListing& Listing,
                   std::size_t Position, DIDEVICEINSTANCEA Instance, bool& Created);
    ~JoystickDevice() override;

    HRESULT Poll() override;
    HRESULT CreateEffect(REFGUID effect, LPCDIEFFECT parameters, LPDIRECTINPUTEFFECT* created,
                         void* outer) override;
    HRESULT EnumEffects(LPDIENUMEFFECTSCALLBACKA callback, void* context,
                        DWORD effectType) override;
    HRESULT GetEffectInfo(LPDIEFFECTINFOA info, REFGUID effect) override;
    HRESULT SendForceFeedbackCommand(DWORD command) override;

  protected:
    void FillCapabilities(DIDEVCAPS& Caps) override;
    HRESULT TakeDataFormat(const DIDATAFORMAT& Format) override;
    HRESULT OnAcquire() override;
    HRESULT ReadState(BYTE* Data) override;
    HRESULT SetKindProperty(DWORD Property, const DIPROPHEADER& Header) override;
    HRESULT GetKindProperty(DWORD Property, DIPROPHEADER& Header) override;

  private:
    enum class Kind { Axis, Pov, Button };
    // Where one object of the joystick goes in the caller's record, with its axis settings.
    struct FormatEntry {
        Kind ObjectKind;
        int Instance;
        DWORD Offset;
        LONG RangeMin = kDefaultAxisMin;
        LONG RangeMax = kDefaultAxisMax;
        DWORD DeadZone = 0;
    };

    void BuildObjects();
    void ReleaseJoystick();
    FormatEntry* AxisAtOffset(DWORD Offset);

    std::int32_t FInstanceId = -1; // -1 while the joystick is away
    std::size_t FPosition;
    JoystickShape FShape;
    std::vector<FormatEntry> FFormat;
    bool FAutoCenter = true;
    JoystickReading FReading;
    // Last, so its effects let go of the joystick before anything else of the device goes.
    JoystickForceFeedback FForceFeedback;
};

// A GUID naming the attached joystick with this instance id, and back.
GUID JoystickInstanceGuid(std::int32_t InstanceId);
bool IsJoystickInstanceGuid(const GUID& Guid, std::int32_t& InstanceId);

} // namespace input_backend
