// The base of the hub's input devices: opening and closing, the platform device and its data
// format, cooperative level, acquiring and reading, and the device's own input states.
#pragma once

#include "input/ForceFeedback.h"
#include "input/InputStates.h"
#include "platform/input/DInput.h"
#include "toolkit/Classes.h"

#include <array>
#include <cstdint>
#include <memory>

class TCustomDXInput;

// The failures of the input devices and the hub.
class EDXInputError : public tk::Exception {
  public:
    using tk::Exception::Exception;
};

class TCustomInput : public tk::TPersistent {
  public:
    // Registers the device in Hub's Devices and creates its effect tree; Enabled and
    // BindInputStates start true.
    explicit TCustomInput(TCustomDXInput* Hub);
    // Closes the device (each kind closes its own part first), frees the effect tree and leaves
    // Hub's Devices.
    ~TCustomInput() override;
    TCustomInput(const TCustomInput&) = delete;
    TCustomInput& operator=(const TCustomInput&) = delete;

    void PublishProperties(tk::TPropertyList& List) override;

    // Closes the device; safe on a closed one.
    virtual void Finalize();
    // Opens the device. Every kind first closes, stops when disabled or in design mode, opens
    // its device and on success ends with this base step.
    virtual void Initialize();
    // DISCL_ flags for the platform device.
    virtual std::int32_t GetCooperativeLevel() const;
    // Reads the device and sets States; an empty set when closed or when the hub reports
    // nothing (ActiveOnly with the form's window not in front).
    virtual void Update() = 0;

    // Re-acquires the platform device after activation and resumes the effect tree.
    void Acquire();
    // Fills Size bytes of Buffer from the platform device (zeros first); re-acquires and tries
    // once more when the device lost its input. False without a device or when the read fails.
    bool ReadDeviceState(DWORD Size, void* Buffer);
    // Builds DataFormat from the device's objects (flags and data size set beforehand) and
    // gives it to the device. True without a device.
    bool BuildDataFormat();
    // Sets the cooperative level of the platform device for Window.
    void SetWindowHandle(HWND Window);

    bool BindInputStates() const { return FBindInputStates; }
    void SetBindInputStates(bool Value) { FBindInputStates = Value; }
    std::int32_t ButtonCount() const { return FButtonCount; }
    TForceFeedbackEffects* Effects() const { return FEffects.get(); }
    // Copies Value into the owned tree.
    void SetEffects(TForceFeedbackEffects* Value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    bool ForceFeedback() const { return FForceFeedback; }
    void SetForceFeedback(bool Value);
    bool ForceFeedbackDevice() const { return FForceFeedbackDevice; }
    bool Initialized() const { return FInitialized; }
    const TInputStates& States() const { return FStates; }
    TCustomDXInput* Hub() const { return FHub; }
    IDirectInputDeviceA* Device() const { return FDevice.Get(); }
    IDirectInputDevice2A* Device2() const { return FDevice2.Get(); }
    const DIDATAFORMAT& DataFormat() const { return FDataFormat; }

  protected:
    // Whether Update must report nothing now: closed, or the hub's ActiveOnly with the form's
    // window not the foreground window.
    bool ReportsNothing() const;
    // The hub is in design mode.
    bool HubDesigning() const;

    bool FBindInputStates = true;
    std::int32_t FButtonCount = 0;
    DIDATAFORMAT FDataFormat{};
    std::array<DIOBJECTDATAFORMAT, 256> FDataFormatObjects{};
    std::array<GUID, 256> FDataFormatGUIDs{};
    InterfaceRef<IDirectInputDeviceA> FDevice;
    InterfaceRef<IDirectInputDevice2A> FDevice2;
    TCustomDXInput* FHub;
    std::unique_ptr<TForceFeedbackEffects> FEffects;
    bool FEnabled = true;
    bool FForceFeedback = false;
    bool FForceFeedbackDevice = false;
    bool FInitialized = false;
    TInputStates FStates;

  private:
    static BOOL EnumObjectsCallback(LPCDIDEVICEOBJECTINSTANCEA Object, void* Context);
};
