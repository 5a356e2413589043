// The hub's joystick.
#include "input/Joystick.h"

#include "input/DXInputHub.h"
#include "toolkit/SysUtils.h"

#include <algorithm>

namespace {

// Opens one joystick by its zero-based number and turns its readings into the hub's abstract
// states. Opening tries DirectInput first and falls back to the Windows multimedia functions.
// Whichever source is in use fills the same DIJOYSTATE2, and the directions and buttons are
// derived from that alone. Dead zones and ranges sit in tables indexed by byte offset into this
// structure: a DirectInput device is given them as properties, while multimedia positions are
// scaled here. Settings made with no device open are stored and sent when one is opened.
constexpr BYTE kDown = 0x80;
constexpr std::int32_t kLastWritableOffset = 270;
constexpr std::int32_t kButtonStates = 32;
// X, Y, Z, point of view, buttons, centred.
constexpr DWORD kPositionFlags = JOY_RETURNX | JOY_RETURNY | JOY_RETURNZ | JOY_RETURNPOV |
                                 JOY_RETURNBUTTONS | JOY_RETURNCENTERED;
// 1 + 2 + 4 for the three axes, 0x40 for the point of view, 0x80 for the buttons and 0x400 for
// centring.
static_assert(kPositionFlags == 0x4C7);
constexpr UINT kMultimediaNumbers = 256;

// Keeps the 32-bit wrap of the arithmetic without overflowing in C++.
std::int32_t Wrap32(std::int64_t Value) {
    // The unsigned step reduces the value modulo 2^32, so 4294967295 comes out as -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(Value));
}

} // namespace

TJoystick::TJoystick(TCustomDXInput* Hub) : TCustomInput(Hub) {
    SetAutoCenter(true);
    SetID(0);
    // Going through the setters fills both the current and the wanted tables, and opening a device
    // reads the wanted ones.
    for (std::int32_t axis : {kAxisX, kAxisY, kAxisZ}) {
        SetDeadZone(axis, 50);
        SetRange(axis, 1000);
    }
}

TJoystick::~TJoystick() {
    // The base destructor can no longer reach this class's override, so the joystick's own closing
    // has to run here.
    Finalize();
}

void TJoystick::PublishProperties(tk::TPropertyList& List) {
    TCustomInput::PublishProperties(List);
    List.Boolean<TJoystick>("AutoCenter", &TJoystick::AutoCenter, &TJoystick::SetAutoCenter);
    List.Integer<TJoystick>("DeadZoneX", &TJoystick::DeadZoneX, &TJoystick::SetDeadZoneX);
    List.Integer<TJoystick>("DeadZoneY", &TJoystick::DeadZoneY, &TJoystick::SetDeadZoneY);
    List.Integer<TJoystick>("DeadZoneZ", &TJoystick::DeadZoneZ, &TJoystick::SetDeadZoneZ);
    // Setting a different ID closes the joystick and opens the one with the new number.
    List.Integer<TJoystick>("ID", &TJoystick::ID, &TJoystick::SetID);
    List.Integer<TJoystick>("RangeX", &TJoystick::RangeX, &TJoystick::SetRangeX);
    List.Integer<TJoystick>("RangeY", &TJoystick::RangeY, &TJoystick::SetRangeY);
    List.Integer<TJoystick>("RangeZ", &TJoystick::RangeZ, &TJoystick::SetRangeZ);
}

// --- Tables and settings ------------------------------------------------------------------------

std::int32_t TJoystick::DeadZone(std::int32_t Offset) const {
    if (Offset < 0 || Offset > kLastWritableOffset)
        return 0;
    return FDeadZone[static_cast<std::size_t>(Offset)];
}

std::int32_t TJoystick::Range(std::int32_t Offset) const {
    if (Offset < 0 || Offset > kLastWritableOffset)
        return 0;
    return FRange[static_cast<std::size_t>(Offset)];
}

void TJoystick::SetDeadZone(std::int32_t Offset, std::int32_t Value) {
    if (Offset < 0 || Offset > kLastWritableOffset)
        return;
    std::int32_t& entry = FDeadZone[static_cast<std::size_t>(Offset)];
    // The point of view is no axis: its entry is pinned to -1 whatever the caller passes, and
    // nothing is sent to the device.
    if (Offset == kFirstPov) {
        entry = -1;
        return;
    }
    // A device that refuses the setting (it has no such axis) leaves it as stored: the getter
    // writes it into the definition, and the multimedia fall-back reads the next pad with it.
    entry = std::clamp(Value, 0, 100);
    FWantedDeadZone[static_cast<std::size_t>(Offset)] = entry;
    // DirectInput counts the dead zone in ten-thousandths of the travel, the table in percent: 50
    // is sent as 5000.
    if (FDevice)
        SetDWORDProperty(DIPROP_DEADZONE, static_cast<DWORD>(Offset), DIPH_BYOFFSET,
                         static_cast<DWORD>(entry * 100));
}

void TJoystick::SetRange(std::int32_t Offset, std::int32_t Value) {
    if (Offset < 0 || Offset > kLastWritableOffset)
        return;
    std::int32_t& entry = FRange[static_cast<std::size_t>(Offset)];
    if (Offset == kFirstPov) {
        entry = -1;
        return;
    }
    // Refused, it stays as stored, as the dead zone does.
    entry = std::max(Value, 0);
    FWantedRange[static_cast<std::size_t>(Offset)] = entry;
    if (FDevice)
        SetRangeProperty(DIPROP_RANGE, static_cast<DWORD>(Offset), DIPH_BYOFFSET, entry);
}

void TJoystick::SetAutoCenter(bool Value) {
    FAutoCenter = Value;
    // The result does not matter: a joystick without the setting simply keeps its own.
    if (FDevice)
        SetDWORDProperty(DIPROP_AUTOCENTER, 0, DIPH_DEVICE,
                         Value ? DIPROPAUTOCENTER_ON : DIPROPAUTOCENTER_OFF);
}

void TJoystick::SetID(std::int32_t Value) {
    if (Value == FID)
        return;
    FID = Value;
    Initialize();
}

// FDevice must be set, as it is not checked here. Object is a data-format offset with
// DIPH_BYOFFSET and 0 with DIPH_DEVICE.
HRESULT TJoystick::SetDWORDProperty(DWORD Property, DWORD Object, DWORD How, DWORD Value) {
    DIPROPDWORD record{};
    record.diph = {sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), Object, How};
    record.dwData = Value;
    return FDevice->SetProperty(Property, &record.diph);
}

HRESULT TJoystick::SetRangeProperty(DWORD Property, DWORD Object, DWORD How, std::int32_t Value) {
    DIPROPRANGE record{};
    record.diph = {sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), Object, How};
    // The range is symmetric about the centre: 1000 makes the axis report -1000 .. 1000, so the
    // sign alone gives the direction.
    record.lMin = -Value;
    record.lMax = Value;
    return FDevice->SetProperty(Property, &record.diph);
}

std::int32_t TJoystick::GetCooperativeLevel() const {
    // DirectInput plays force effects only on an exclusively acquired device, so switching
    // auto-centring off also asks for exclusive foreground access.
    if (!FAutoCenter)
        return DISCL_EXCLUSIVE | DISCL_FOREGROUND;
    return TCustomInput::GetCooperativeLevel();
}

// --- Opening and closing ------------------------------------------------------------------------

void TJoystick::Finalize() {
    // With -1 here and no device open, Update reads neither source and reports no states.
    FJoyID = -1;
    FSlotHeldPad = false;
    FJoyState = DIJOYSTATE2{};
    FJoyCaps = JOYCAPSA{};
    TCustomInput::Finalize();
}

void TJoystick::Initialize() {
    // Closing first makes this usable for reopening too; a disabled joystick or a negative ID then
    // simply stays closed.
    Finalize();
    if (!FEnabled || FID < 0 || HubDesigning())
        return;
    if (FHub->DInput()) {
        bool opened = false;
        try {
            opened = InitializeThroughInputModule();
        } catch (...) {
            // The throw can come after FDevice was opened, so the half-open joystick is closed
            // before the error goes on. Such an error does not lead to the multimedia fall-back.
            Finalize();
            throw;
        }
        if (opened) {
            TCustomInput::Initialize();
            return;
        }
        // No joystick numbered ID through the input module (none attached yet, for instance):
        // read it through the multimedia functions instead, which also see one plugged in later.
        Finalize();
    }
    ScanMultimediaJoysticks();
    TCustomInput::Initialize();
}

BOOL TJoystick::EnumJoysticksCallback(LPCDIDEVICEINSTANCEA Instance, void* Context) {
    auto* self = static_cast<TJoystick*>(Context);
    // FEnumIndex counts the joysticks already passed. With ID 1 the first call sees 0 and goes on,
    // the second sees 1, keeps the GUID and stops.
    if (self->FEnumIndex == self->FID) {
        self->FDeviceGUID = Instance->guidInstance;
        self->FEnumFound = true;
        return DIENUM_STOP;
    }
    ++self->FEnumIndex;
    return DIENUM_CONTINUE;
}

bool TJoystick::InitializeThroughInputModule() {
    IDirectInputA* input = FHub->DInput();
    FEnumFound = false;
    FEnumIndex = 0;
    input->EnumDevices(DIDEVTYPE_JOYSTICK, EnumJoysticksCallback, this, DIEDFL_ATTACHEDONLY);
    if (!FEnumFound)
        return false;

    if (input->CreateDevice(FDeviceGUID, FDevice.Put(), nullptr) != DI_OK) {
        FDevice.Reset();
        return false;
    }
    // The button count and the force-feedback flag are taken from the numbered device, before
    // FDevice is replaced below. A failed query is tolerated and leaves both as they were.
    DIDEVCAPS caps{};
    caps.dwSize = sizeof(DIDEVCAPS);
    if (FDevice->GetCapabilities(&caps) == DI_OK) {
        FButtonCount = static_cast<std::int32_t>(caps.dwButtons);
        FForceFeedbackDevice = (caps.dwFlags & DIDC_FORCEFEEDBACK) != 0;
    }

    // From here on the device read is "the joystick" of the input module.
    if (input->CreateDevice(GUID_Joystick, FDevice.Put(), nullptr) != DI_OK) {
        FDevice.Reset();
        return false;
    }
    FDataFormat.dwFlags = DIDF_ABSAXIS;
    FDataFormat.dwDataSize = sizeof(DIJOYSTATE2);
    if (!BuildDataFormat()) {
        FDevice.Reset();
        return false;
    }

    // A newly created device knows none of the stored settings, so all are sent again. They follow
    // BuildDataFormat because their offsets refer to the data format. Refusals are ignored, and
    // offsets past the last writable one fall out in the setters.
    SetAutoCenter(FAutoCenter);
    for (std::int32_t offset = 0; offset < kTableSize; ++offset)
        SetDeadZone(offset, FWantedDeadZone[static_cast<std::size_t>(offset)]);
    for (std::int32_t offset = 0; offset < kTableSize; ++offset)
        SetRange(offset, FWantedRange[static_cast<std::size_t>(offset)]);

    void* second = nullptr;
    if (FDevice->QueryInterface(IID_IDirectInputDevice2A, &second) != DI_OK || !second)
        throw tk::EInvalidCast("Interface not supported");
    FDevice2 = InterfaceRef<IDirectInputDevice2A>(static_cast<IDirectInputDevice2A*>(second));
    return true;
}

void TJoystick::ScanMultimediaJoysticks() {
    FJoyID = -1;
    std::int32_t answered = 0;
    for (UINT number = 0; number < kMultimediaNumbers; ++number) {
        FJoyCaps = JOYCAPSA{};
        if (joyGetDevCapsA(number, &FJoyCaps, sizeof(JOYCAPSA)) != JOYERR_NOERROR)
            continue;
        ++answered;
        // Only numbers that answer are counted, so gaps do not matter: with answers at 0 and 3, ID
        // 1 gives FJoyID 3. The 64-bit sum keeps the largest ID from overflowing.
        if (answered == std::int64_t{FID} + 1) {
            FJoyID = static_cast<std::int32_t>(number);
            break;
        }
    }
    if (FJoyID == -1)
        return;
    if (joyGetDevCapsA(static_cast<UINT>(FJoyID), &FJoyCaps, sizeof(JOYCAPSA)) == JOYERR_NOERROR)
        FButtonCount = static_cast<std::int32_t>(FJoyCaps.wNumButtons);
    else
        FJoyID = -1;
}

// --- Reading ------------------------------------------------------------------------------------

std::int32_t TJoystick::ConvertAxis(std::int32_t Pos, std::int32_t Max, std::int32_t Min,
                                    std::int32_t DeadZone, std::int32_t Range) {
    // For 0 .. 65535 with dead zone 50 and range 1000, half is 32767, z 16383 and span 16384.
    // Position 40000 is 7233 from the centre, inside the dead zone, and gives 0. Position 57344 is
    // 24577 away, and (24577 - 16383) * 1000 / 16384 gives 500. Subtracting z makes the output
    // grow from 0 at the edge of the dead zone instead of jumping.
    const std::int32_t half = Wrap32(std::int64_t{Max} - Min) / 2;
    const std::int32_t d = Wrap32(std::int64_t{Pos} - half);
    const std::int32_t z = Wrap32(std::int64_t{half} * DeadZone) / 100;
    const std::int32_t span = Wrap32(std::int64_t{half} - z);
    // A dead zone of 100 or an axis without extent leaves nothing to scale, and span is the
    // divisor below.
    if (span == 0)
        return 0;
    // Compared in 64 bits because the lowest 32-bit value has no positive counterpart.
    if (std::int64_t{z} >= (d < 0 ? -std::int64_t{d} : std::int64_t{d}))
        return 0;
    if (d > 0)
        return MulDiv(Wrap32(std::int64_t{d} - z), Range, span);
    return MulDiv(Wrap32(std::int64_t{d} + z), Range, span);
}

void TJoystick::ReadMultimediaJoystick() {
    JOYINFOEX info{};
    info.dwSize = sizeof(JOYINFOEX);
    info.dwFlags = kPositionFlags;
    // On failure FJoyState keeps the zeros Update put there, so a pad that does not answer reads
    // as centred with no button down.
    FSlotHeldPad = joyGetPosEx(static_cast<UINT>(FJoyID), &info) == JOYERR_NOERROR;
    if (!FSlotHeldPad)
        return;
    const auto axis = [this](DWORD position, UINT max, UINT min, std::int32_t offset) {
        return ConvertAxis(static_cast<std::int32_t>(position), static_cast<std::int32_t>(max),
                           static_cast<std::int32_t>(min), DeadZone(offset), Range(offset));
    };
    FJoyState.lX = axis(info.dwXpos, FJoyCaps.wXmax, FJoyCaps.wXmin, kAxisX);
    FJoyState.lY = axis(info.dwYpos, FJoyCaps.wYmax, FJoyCaps.wYmin, kAxisY);
    FJoyState.lZ = axis(info.dwZpos, FJoyCaps.wZmax, FJoyCaps.wZmin, kAxisZ);
    FJoyState.rgdwPOV[0] = info.dwPOV;
    // dwButtons has 32 bits; a larger reported count would shift past its width.
    const UINT buttons = std::min<UINT>(FJoyCaps.wNumButtons, kButtonStates);
    for (UINT n = 0; n < buttons; ++n) {
        if (info.dwButtons & (1u << n))
            FJoyState.rgbButtons[n] = kDown;
    }
}

void TJoystick::Update() {
    // Must come before reading: the multimedia path only sets pressed buttons and never clears
    // released ones.
    FJoyState = DIJOYSTATE2{};
    FStates.Clear();
    if (ReportsNothing())
        return;
    if (FDevice) {
        // Some joysticks deliver fresh data only when polled, so this precedes the read.
        if (FDevice2)
            FDevice2->Poll();
        ReadDeviceState(sizeof(FJoyState), &FJoyState);
    } else if (FJoyID != -1) {
        ReadMultimediaJoystick();
    }
    // Only the first 32 of the structure's 128 buttons have a state; index 0 becomes InputButton1.
    for (int n = 0; n < kButtonStates; ++n) {
        if (FJoyState.rgbButtons[n] & kDown)
            FStates.Include(InputButton(n + 1));
    }
    // No threshold is needed, as the dead zone has already brought small deflections to 0.
    // Opposite directions exclude each other, and negative Y is up.
    if (FJoyState.lX < 0)
        FStates.Include(InputLeft);
    else if (FJoyState.lX > 0)
        FStates.Include(InputRight);
    if (FJoyState.lY < 0)
        FStates.Include(InputUp);
    else if (FJoyState.lY > 0)
        FStates.Include(InputDown);
}
