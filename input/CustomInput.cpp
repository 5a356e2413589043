// The device base.
#include "input/CustomInput.h"

#include "input/DXInputHub.h"

#include <algorithm>
#include <cstring>

TCustomInput::TCustomInput(TCustomDXInput* Hub) : FHub(Hub) {
    // The hub keeps a plain pointer that the destructor takes out again, so the hub must outlive
    // its devices.
    FHub->FDevices.push_back(this);
    FEffects = std::make_unique<TForceFeedbackEffects>(this);
    FEnabled = true;
    FBindInputStates = true;
}

TCustomInput::~TCustomInput() {
    // Each kind's destructor has closed its own part already.
    TCustomInput::Finalize();
    // Comes after Finalize, which still needs the tree to shut its effects down.
    FEffects.reset();
    std::erase(FHub->FDevices, this);
}

void TCustomInput::PublishProperties(tk::TPropertyList& List) {
    tk::TPersistent::PublishProperties(List);
    List.Boolean<TCustomInput>("BindInputStates", &TCustomInput::BindInputStates,
                               &TCustomInput::SetBindInputStates);
    List.Object<TCustomInput, TForceFeedbackEffects>("Effects", &TCustomInput::Effects);
    List.Boolean<TCustomInput>("Enabled", &TCustomInput::Enabled, &TCustomInput::SetEnabled);
    List.Boolean<TCustomInput>("ForceFeedback", &TCustomInput::ForceFeedback,
                               &TCustomInput::SetForceFeedback);
}

// The order matters: the effects are finalized while both device interfaces are still held, and
// only then are those released. Every step tolerates a closed device, so repeated calls do no
// harm.
void TCustomInput::Finalize() {
    if (FDevice)
        FDevice->Unacquire();
    FInitialized = false;
    FButtonCount = 0;
    if (FEffects)
        FEffects->FinalizeTree();
    FDevice.Reset();
    FDevice2.Reset();
    FForceFeedbackDevice = false;
    FStates.Clear();
}

void TCustomInput::Initialize() {
    // Set first, so Initialized() already answers true while the effects are being set up.
    FInitialized = true;
    FEffects->InitializeTree();
}

// Exclusive access needs both a device with force feedback and the wish to use it, since
// DirectInput plays effects only on an exclusively acquired device. With both, and ActiveOnly on,
// the result is DISCL_EXCLUSIVE | DISCL_FOREGROUND.
std::int32_t TCustomInput::GetCooperativeLevel() const {
    std::int32_t flags =
        (FForceFeedbackDevice && FForceFeedback) ? DISCL_EXCLUSIVE : DISCL_NONEXCLUSIVE;
    flags |= FHub->ActiveOnly() ? DISCL_FOREGROUND : DISCL_BACKGROUND;
    return flags;
}

bool TCustomInput::ReportsNothing() const {
    return !FInitialized || (FHub->ActiveOnly() && !FHub->FormIsForeground());
}

bool TCustomInput::HubDesigning() const {
    return FHub->Designing();
}

void TCustomInput::Acquire() {
    // A device with foreground access cannot be acquired while another window is in front, so the
    // effects are not resumed then either.
    if (FHub->ActiveOnly() && !FHub->FormIsForeground())
        return;
    if (FDevice)
        FDevice->Acquire();
    FEffects->ResumeTree();
}

bool TCustomInput::ReadDeviceState(DWORD Size, void* Buffer) {
    std::memset(Buffer, 0, Size);
    if (!FDevice)
        return false;
    HRESULT result = FDevice->GetDeviceState(Size, Buffer);
    // Only these two results earn a retry, and only one. The result of Acquire is not looked at
    // because the second read reports the failure itself.
    if (result == DIERR_INPUTLOST || result == DIERR_NOTACQUIRED) {
        FDevice->Acquire();
        result = FDevice->GetDeviceState(Size, Buffer);
    }
    return result == DI_OK;
}

bool TCustomInput::BuildDataFormat() {
    if (!FDevice)
        return true;
    FDataFormat.dwSize = kDIDataFormatSize;
    FDataFormat.dwObjSize = kDIObjectDataFormatSize;
    FDataFormat.dwNumObjs = 0;
    // The format points into this object's own table, which would go wrong in a copy; the class
    // forbids copying. Resetting the count above lets a rebuild start from an empty table.
    FDataFormat.rgodf = FDataFormatObjects.data();
    FDevice->EnumObjects(EnumObjectsCallback, this, DIDFT_ALL);
    return FDevice->SetDataFormat(&FDataFormat) == DI_OK;
}

// Appends one object per call, with Context carrying the device. An offset must lie below the data
// size set beforehand: with 80 bytes, 76 is taken and 80 is skipped.
BOOL TCustomInput::EnumObjectsCallback(LPCDIDEVICEOBJECTINSTANCEA Object, void* Context) {
    auto* self = static_cast<TCustomInput*>(Context);
    DIDATAFORMAT& format = self->FDataFormat;
    // The tables hold 256 entries; objects beyond them are left out.
    if (Object->guidType == GUID_Unknown || Object->dwOfs >= format.dwDataSize ||
        format.dwNumObjs >= self->FDataFormatObjects.size())
        return DIENUM_CONTINUE;
    const std::size_t n = format.dwNumObjs;
    self->FDataFormatGUIDs[n] = Object->guidType;
    // Points at the stored GUID, not at Object's, because the format is used after the enumeration
    // has ended.
    self->FDataFormatObjects[n] = {&self->FDataFormatGUIDs[n], Object->dwOfs, Object->dwType, 0};
    ++format.dwNumObjs;
    return DIENUM_CONTINUE;
}

void TCustomInput::SetWindowHandle(HWND Window) {
    // GetCooperativeLevel is virtual, so a kind's own flags apply here. DirectInput refuses the
    // change while the device is acquired.
    if (FDevice)
        FDevice->SetCooperativeLevel(Window, static_cast<DWORD>(GetCooperativeLevel()));
}

void TCustomInput::SetEffects(TForceFeedbackEffects* Value) {
    FEffects->Assign(Value);
}

void TCustomInput::SetEnabled(bool Value) {
    if (Value == FEnabled)
        return;
    FEnabled = Value;
    // Runs for disabling too: each kind's Initialize closes first and stops there when disabled.
    // During loading only the flag is stored.
    if (!FHub->Loading())
        Initialize();
}

void TCustomInput::SetForceFeedback(bool Value) {
    if (Value == FForceFeedback)
        return;
    FForceFeedback = Value;
    if (!FHub->Loading())
        Initialize();
}
