// The hub's mouse.
#include "input/Mouse.h"

#include "input/DXInputHub.h"
#include "runtime/DXConsts.h"

namespace {

// Relative axes from the start of the record, buttons from byte 12.
constexpr DIOBJECTDATAFORMAT kMouseObjects[] = {
    {nullptr, 0, DIDFT_RELAXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_Button, 12, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0}};
constexpr DIDATAFORMAT kMouseDataFormat = {
    kDIDataFormatSize, kDIObjectDataFormatSize, DIDF_RELAXIS, sizeof(DIMOUSESTATE), 2,
    kMouseObjects};

constexpr BYTE kDown = 0x80;

} // namespace

TMouse::TMouse(TCustomDXInput* Hub) : TCustomInput(Hub) {
    FBindInputStates = false;
    // Being disabled makes Initialize return before it asks for the input object, so a hub without
    // one raises no error until the mouse is enabled.
    SetEnabled(false);
}

TMouse::~TMouse() {
    Finalize();
}

void TMouse::Finalize() {
    FMouseState = DIMOUSESTATE{};
    TCustomInput::Finalize();
}

void TMouse::Initialize() {
    Finalize();
    if (!FEnabled || HubDesigning())
        return;
    IDirectInputA* input = FHub->DInput();
    if (!input)
        throw EDXInputError(FormatDXMessage(SMouseNeedsDirectInput));
    if (input->CreateDevice(GUID_SysMouse, FDevice.Put(), nullptr) != DI_OK) {
        FDevice.Reset();
        return;
    }
    // Must precede acquiring the device, hence before the base Initialize.
    FDevice->SetDataFormat(&kMouseDataFormat);
    FButtonCount = 3;
    TCustomInput::Initialize();
}

void TMouse::Update() {
    // Cleared first, so an early return or a failed read cannot repeat the last frame's movement.
    FMouseState = DIMOUSESTATE{};
    FStates.Clear();
    if (ReportsNothing())
        return;
    ReadDeviceState(sizeof(FMouseState), &FMouseState);
    // Only the sign counts, not the distance: lX = -3 with lY = 5 gives left and down, and 0 gives
    // neither direction of that axis. Y grows downwards.
    if (FMouseState.lX < 0)
        FStates.Include(InputLeft);
    else if (FMouseState.lX > 0)
        FStates.Include(InputRight);
    if (FMouseState.lY < 0)
        FStates.Include(InputUp);
    else if (FMouseState.lY > 0)
        FStates.Include(InputDown);
    // Button indexes count from 0 and input states from 1, so rgbButtons[0] becomes InputButton1.
    for (int button = 0; button < 3; ++button) {
        if (FMouseState.rgbButtons[button] & kDown)
            FStates.Include(InputButton(button + 1));
    }
}
