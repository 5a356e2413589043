// The input hub: a component on a form that owns a joystick, a keyboard and a mouse, reads them
// once per frame and folds their states into one set that changes only on edges.
#pragma once

#include "input/CustomInput.h"
#include "input/InputStates.h"
#include "platform/input/DInput.h"
#include "runtime/SubClass.h"
#include "toolkit/Classes.h"
#include "toolkit/Controls.h"

#include <memory>
#include <vector>

namespace tk {
class TCustomForm;
}
class TJoystick;
class TKeyboard;
class TMouse;

class TCustomDXInput : public tk::TComponent {
  public:
    // Builds the hub and its three devices (closed) and hooks the form's window procedure.
    // Fails with EDXInputError "フォームが見つかりません" when no owner in the chain is a form.
    explicit TCustomDXInput(tk::TComponent* Owner);
    ~TCustomDXInput() override;

    TK_CLASS_NAME("TCustomDXInput")

    // Ends the loading phase and opens everything.
    void Loaded() override;

    // (Re)opens the shared input object (when UseDirectInput), every device, their cooperative
    // levels, then reads once.
    void Initialize();
    // Closes every device and drops the hub's reference to the shared input object.
    void Finalize();
    // Reads every device and brings States up to date: a state enters on the Update in which the
    // bound devices first report it and leaves on the one in which they first stop.
    void Update();
    // Gives every device the form's window and its cooperative level (creating the window when
    // it does not exist yet).
    void SetWindowHandle();
    // Re-acquires every device, in Devices order.
    void AcquireAll();
    // The hook in front of the form's window procedure; Previous runs first.
    void FormWndProc(tk::TMessage& Message, const tk::TWndMethod& Previous);

    bool ActiveOnly() const { return FActiveOnly; }
    void SetActiveOnly(bool Value);
    bool UseDirectInput() const { return FUseDirectInput; }
    void SetUseDirectInput(bool Value);
    TJoystick* Joystick() const { return FJoystick.get(); }
    TKeyboard* Keyboard() const { return FKeyboard.get(); }
    TMouse* Mouse() const { return FMouse.get(); }
    // Copy another device into the built-in one; the devices do not copy, so these fail with
    // the toolkit's assignment error.
    void SetJoystick(TJoystick* Value);
    void SetKeyboard(TKeyboard* Value);
    void SetMouse(TMouse* Value);

    const TInputStates& States() const { return FStates; }
    const TInputStates& OldStates() const { return FOldStates; }
    IDirectInputA* DInput() const { return FDInput.Get(); }
    tk::TCustomForm* Form() const { return FForm; }
    // Every device of this hub in creation order; those still listed when the hub goes are
    // destroyed with it.
    const std::vector<TCustomInput*>& Devices() const { return FDevices; }

    // The form's window is the foreground window.
    bool FormIsForeground() const;
    // The stored definition is being read into the hub.
    bool Loading() const;
    bool Designing() const;

  private:
    friend class TCustomInput; // devices register and unregister themselves

    bool FActiveOnly = true;
    std::vector<TCustomInput*> FDevices; // declared before the devices, which leave it as they go
    InterfaceRef<IDirectInputA> FDInput;
    tk::TCustomForm* FForm = nullptr;
    std::unique_ptr<TJoystick> FJoystick;
    std::unique_ptr<TKeyboard> FKeyboard;
    std::unique_ptr<TMouse> FMouse;
    TInputStates FOldStates;
    TInputStates FStates;
    std::unique_ptr<TControlSubClass> FSubClass;
    bool FUseDirectInput = false;
};

// The hub as placed on a form: publishes ActiveOnly, Joystick, Keyboard, Mouse, UseDirectInput.
class TDXInput : public TCustomDXInput {
  public:
    using TCustomDXInput::TCustomDXInput;
    TK_CLASS_NAME("TDXInput")
    void PublishProperties(tk::TPropertyList& List) override;
};

// The one input object all hubs share. GetSharedDInput sets Reference to it, creating it first
// through the input module when there is none yet (a failure leaves it, and Reference, null and
// is tried again next time); every reference handed out counts until ReleaseSharedDInput.
void GetSharedDInput(InterfaceRef<IDirectInputA>& Reference);
void ReleaseSharedDInput(InterfaceRef<IDirectInputA>& Reference);
// The shared object and the number of hubs holding it (for inspection).
IDirectInputA* SharedDInput();
std::int32_t SharedDInputRefCount();

// Makes "TDXInput" known to the component reader (done at start-up as well; repeating is harmless).
void RegisterDXInputClass();
