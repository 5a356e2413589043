// The devices of the input back end.
#include "platform/input/InputDevices.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

namespace input_backend {

namespace {

// The key codes the system keyboard has objects for: the keys of a full-size keyboard.
constexpr bool IsKnownKeyCode(int code) {
    return (code >= 0x01 && code <= 0x53) || (code >= 0x56 && code <= 0x58) ||
           (code >= 0x64 && code <= 0x66) || code == 0x9C || code == 0x9D || code == 0xB5 ||
           code == 0xB7 || code == 0xB8 || code == 0xC5 || code == 0xC7 || code == 0xC8 ||
           code == 0xC9 || code == 0xCB || code == 0xCD || (code >= 0xCF && code <= 0xD3) ||
           (code >= 0xDB && code <= 0xDD);
}

bool MatchesEnumFlags(DWORD objectType, DWORD flags) {
    const DWORD kinds = flags & 0xFF;
    const DWORD attributes = flags & (DIDFT_FFACTUATOR | DIDFT_FFEFFECTTRIGGER);
    return (kinds == 0 || (objectType & kinds) != 0) && (objectType & attributes) == attributes;
}

template <typename Record> void CopyName(Record& record, const std::string& name) {
    std::snprintf(record, sizeof(record), "%s", name.c_str());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Shared rules.

DeviceBase::DeviceBase(std::shared_ptr<InputHost> Host, DIDEVICEINSTANCEA Instance)
    : FHost(std::move(Host)), FInstance(Instance) {}

HRESULT DeviceBase::GetCapabilities(LPDIDEVCAPS caps) {
    if (!caps || caps->dwSize != sizeof(DIDEVCAPS))
        return DIERR_INVALIDPARAM;
    *caps = DIDEVCAPS{};
    caps->dwSize = sizeof(DIDEVCAPS);
    caps->dwFlags = DIDC_ATTACHED;
    caps->dwDevType = FInstance.dwDevType;
    FillCapabilities(*caps);
    return DI_OK;
}

HRESULT DeviceBase::EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, void* context,
                                DWORD flags) {
    if (!callback)
        return DIERR_INVALIDPARAM;
    for (const DeviceObject& object : FObjects) {
        if (!MatchesEnumFlags(object.TypeBits, flags))
            continue;
        DIDEVICEOBJECTINSTANCEA record{};
        record.dwSize = sizeof(record);
        record.guidType = object.Type;
        record.dwOfs = object.Offset;
        record.dwType = object.TypeBits;
        CopyName(record.tszName, object.Name);
        if (callback(&record, context) == DIENUM_STOP)
            break;
    }
    return DI_OK;
}

HRESULT DeviceBase::GetProperty(DWORD property, LPDIPROPHEADER header) {
    if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER))
        return DIERR_INVALIDPARAM;
    return GetKindProperty(property, *header);
}

HRESULT DeviceBase::SetProperty(DWORD property, LPCDIPROPHEADER header) {
    if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER))
        return DIERR_INVALIDPARAM;
    return SetKindProperty(property, *header);
}

HRESULT DeviceBase::SetKindProperty(DWORD, const DIPROPHEADER&) {
    return DIERR_UNSUPPORTED;
}
HRESULT DeviceBase::GetKindProperty(DWORD, DIPROPHEADER&) {
    return DIERR_UNSUPPORTED;
}

bool DeviceBase::WindowHasFocus() {
    const std::uint32_t focused = FHost->FocusedWindowId();
    return FWindow && focused != 0 && focused == WindowIdFromHandle(FWindow);
}

HRESULT DeviceBase::Acquire() {
    if (FDataSize == 0)
        return DIERR_INVALIDPARAM;
    if (FAcquired)
        return DI_NOEFFECT;
    if ((FCooperativeLevel & DISCL_FOREGROUND) && !WindowHasFocus())
        return DIERR_OTHERAPPHASPRIO;
    const HRESULT result = OnAcquire();
    if (FAILED(result))
        return result;
    FAcquired = true;
    return DI_OK;
}

HRESULT DeviceBase::Unacquire() {
    if (!FAcquired)
        return DI_NOEFFECT;
    FAcquired = false;
    return DI_OK;
}

HRESULT DeviceBase::GetDeviceState(DWORD size, void* data) {
    if (!data)
        return DIERR_INVALIDPARAM;
    if (!FAcquired)
        return DIERR_NOTACQUIRED;
    if ((FCooperativeLevel & DISCL_FOREGROUND) && !WindowHasFocus()) {
        // The window lost the focus: the device lets go of the input until acquired again.
        FAcquired = false;
        return DIERR_INPUTLOST;
    }
    if (size != FDataSize)
        return DIERR_INVALIDPARAM;
    auto* bytes = static_cast<BYTE*>(data);
    std::memset(bytes, 0, size);
    const HRESULT result = ReadState(bytes);
    if (FAILED(result)) {
        std::memset(bytes, 0, size);
        FAcquired = false;
    }
    return result;
}

HRESULT DeviceBase::SetDataFormat(LPCDIDATAFORMAT format) {
    if (!format)
        return DIERR_INVALIDPARAM;
    if (FAcquired)
        return DIERR_ACQUIRED;
    constexpr DWORD kMaxDataSize = 4096;
    if (format->dwSize != kDIDataFormatSize || format->dwObjSize != kDIObjectDataFormatSize ||
        format->dwDataSize == 0 || format->dwDataSize % 4 != 0 ||
        format->dwDataSize > kMaxDataSize || (format->dwNumObjs > 0 && !format->rgodf))
        return DIERR_INVALIDPARAM;
    const HRESULT result = TakeDataFormat(*format);
    if (SUCCEEDED(result))
        FDataSize = format->dwDataSize;
    return result;
}

HRESULT DeviceBase::SetCooperativeLevel(HWND window, DWORD flags) {
    const DWORD exclusivity = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
    const DWORD focus = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
    constexpr DWORD kKnownFlags = 0x1F;
    if ((flags & ~kKnownFlags) != 0 ||
        (exclusivity != DISCL_EXCLUSIVE && exclusivity != DISCL_NONEXCLUSIVE) ||
        (focus != DISCL_FOREGROUND && focus != DISCL_BACKGROUND))
        return DIERR_INVALIDPARAM;
    if (focus == DISCL_FOREGROUND && !window)
        return DIERR_INVALIDPARAM;
    FWindow = window;
    FCooperativeLevel = flags;
    return DI_OK;
}

HRESULT DeviceBase::GetDeviceInfo(DIDEVICEINSTANCEA* instance) {
    if (!instance || instance->dwSize != sizeof(DIDEVICEINSTANCEA))
        return DIERR_INVALIDPARAM;
    *instance = FInstance;
    return DI_OK;
}

HRESULT DeviceBase::CreateEffect(REFGUID, LPCDIEFFECT, LPDIRECTINPUTEFFECT* created, void* outer) {
    if (!created)
        return DIERR_INVALIDPARAM;
    *created = nullptr;
    if (outer)
        return DIERR_NOAGGREGATION;
    return DIERR_DEVICENOTREG;
}

HRESULT DeviceBase::EnumEffects(LPDIENUMEFFECTSCALLBACKA callback, void*, DWORD) {
    return callback ? DI_OK : DIERR_INVALIDPARAM;
}

HRESULT DeviceBase::GetEffectInfo(LPDIEFFECTINFOA info, REFGUID) {
    return info ? DIERR_DEVICENOTREG : DIERR_INVALIDPARAM;
}

HRESULT DeviceBase::SendForceFeedbackCommand(DWORD) {
    return DIERR_UNSUPPORTED;
}

HRESULT DeviceBase::Poll() {
    return FAcquired ? DI_NOEFFECT : DIERR_NOTACQUIRED;
}

// ---------------------------------------------------------------------------------------------
// System keyboard.

namespace {

DIDEVICEINSTANCEA KeyboardInstance() {
    DIDEVICEINSTANCEA instance{};
    instance.dwSize = sizeof(instance);
    instance.guidInstance = GUID_SysKeyboard;
    instance.guidProduct = GUID_SysKeyboard;
    constexpr DWORD kFullSizeKeyboard = 4;
    instance.dwDevType = DIDEVTYPE_KEYBOARD | (kFullSizeKeyboard << 8);
    CopyName(instance.tszInstanceName, "Keyboard");
    CopyName(instance.tszProductName, "Keyboard");
    return instance;
}

DIDEVICEINSTANCEA MouseInstance() {
    DIDEVICEINSTANCEA instance{};
    instance.dwSize = sizeof(instance);
    instance.guidInstance = GUID_SysMouse;
    instance.guidProduct = GUID_SysMouse;
    constexpr DWORD kTraditionalMouse = 2;
    instance.dwDevType = DIDEVTYPE_MOUSE | (kTraditionalMouse << 8);
    CopyName(instance.tszInstanceName, "Mouse");
    CopyName(instance.tszProductName, "Mouse");
    return instance;
}

} // namespace

KeyboardDevice::KeyboardDevice(std::shared_ptr<InputHost> Host)
    : DeviceBase(std::move(Host), KeyboardInstance()) {
    for (int code = 0; code < 256; ++code) {
        if (!IsKnownKeyCode(code))
            continue;
        char name[16];
        std::snprintf(name, sizeof(name), "Key 0x%02X", code);
        FObjects.push_back({GUID_Key, static_cast<DWORD>(code),
                            DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(static_cast<DWORD>(code)), name});
    }
}

void KeyboardDevice::FillCapabilities(DIDEVCAPS& Caps) {
    Caps.dwButtons = static_cast<DWORD>(FObjects.size());
}

// The keyboard fills its one layout whatever the entries say; only the size must fit it.
HRESULT KeyboardDevice::TakeDataFormat(const DIDATAFORMAT& Format) {
    return Format.dwDataSize == kDIKeyboardStateSize ? DI_OK : DIERR_INVALIDPARAM;
}

HRESULT KeyboardDevice::ReadState(BYTE* Data) {
    FKeys.fill(0);
    Host().ReadKeys(FKeys);
    std::memcpy(Data, FKeys.data(), FKeys.size());
    return DI_OK;
}

// ---------------------------------------------------------------------------------------------
// System mouse.

MouseDevice::MouseDevice(std::shared_ptr<InputHost> Host)
    : DeviceBase(std::move(Host), MouseInstance()) {
    FObjects.push_back({GUID_XAxis, 0, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(0), "X"});
    FObjects.push_back({GUID_YAxis, 4, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(1), "Y"});
    FObjects.push_back({GUID_ZAxis, 8, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(2), "Wheel"});
    const char* buttonNames[] = {"Left", "Right", "Middle", "Fourth"};
    for (DWORD i = 0; i < 4; ++i)
        FObjects.push_back(
            {GUID_Button, 12 + i, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(i), buttonNames[i]});
}

void MouseDevice::FillCapabilities(DIDEVCAPS& Caps) {
    Caps.dwAxes = 3;
    Caps.dwButtons = 4;
}

// The mouse fills DIMOUSESTATE whatever the entries say; it reports movement only.
HRESULT MouseDevice::TakeDataFormat(const DIDATAFORMAT& Format) {
    if (Format.dwDataSize != sizeof(DIMOUSESTATE))
        return DIERR_INVALIDPARAM;
    return (Format.dwFlags & DIDF_ABSAXIS) ? DIERR_UNSUPPORTED : DI_OK;
}

HRESULT MouseDevice::OnAcquire() {
    // Movement from before the device was acquired is not the caller's.
    Host().ReadMouse();
    return DI_OK;
}

HRESULT MouseDevice::ReadState(BYTE* Data) {
    const MouseReading reading = Host().ReadMouse();
    DIMOUSESTATE state{};
    state.lX = reading.DeltaX;
    state.lY = reading.DeltaY;
    state.lZ = reading.DeltaWheel;
    for (std::size_t i = 0; i < 4; ++i)
        state.rgbButtons[i] = reading.Buttons[i] ? 0x80 : 0;
    std::memcpy(Data, &state, sizeof(state));
    return DI_OK;
}

// ---------------------------------------------------------------------------------------------
// Joystick.

namespace {

constexpr std::array<std::uint8_t, 8> kJoystickInstanceTag = {0x4A, 0x6F, 0x79, 0x73,
                                                              0x74, 0x69, 0x63, 0x6B};

struct AxisDescription {
    const GUID* Type;
    const char* Name;
};
constexpr AxisDescription kJoystickAxes[kMaxJoystickAxes] = {
    {&GUID_XAxis, "X"},           {&GUID_YAxis, "Y"},           {&GUID_ZAxis, "Z"},
    {&GUID_RxAxis, "X rotation"}, {&GUID_RyAxis, "Y rotation"}, {&GUID_RzAxis, "Z rotation"},
    {&GUID_Slider, "Slider 1"},   {&GUID_Slider, "Slider 2"}};

constexpr DWORD kPovOffset = offsetof(DIJOYSTATE2, rgdwPOV);
constexpr DWORD kButtonOffset = offsetof(DIJOYSTATE2, rgbButtons);

} // namespace

GUID JoystickInstanceGuid(std::int32_t InstanceId) {
    GUID guid{static_cast<std::uint32_t>(InstanceId), 0x4B72, 0x6F6C, {}};
    std::copy(kJoystickInstanceTag.begin(), kJoystickInstanceTag.end(), guid.Data4);
    return guid;
}

bool IsJoystickInstanceGuid(const GUID& Guid, std::int32_t& InstanceId) {
    const GUID expected = JoystickInstanceGuid(static_cast<std::int32_t>(Guid.Data1));
    if (!(Guid == expected))
        return false;
    InstanceId = static_cast<std::int32_t>(Guid.Data1);
    return true;
}

JoystickDevice::JoystickDevice(std::shared_ptr<InputHost> Host, const JoystickListing& Listing,
                               std::size_t Position, DIDEVICEINSTANCEA Instance, bool& Created)
    : DeviceBase(std::move(Host), Instance), FPosition(Position),
      FForceFeedback([this](DWORD Offset) {
          const FormatEntry* axis = AxisAtOffset(Offset);
          return axis ? axis->Instance : -1;
      }) {
    Created = this->Host().OpenJoystick(Listing.InstanceId, FShape);
    if (Created) {
        FInstanceId = Listing.InstanceId;
        FForceFeedback.Bind(this->Host().OpenForceFeedback(FInstanceId));
    }
    BuildObjects();
}

JoystickDevice::~JoystickDevice() {
    ReleaseJoystick();
}

void JoystickDevice::BuildObjects() {
    const int axes = std::min(FShape.Axes, kMaxJoystickAxes);
    for (int i = 0; i < axes; ++i)
        FObjects.push_back({*kJoystickAxes[i].Type, static_cast<DWORD>(4 * i),
                            DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(static_cast<DWORD>(i)),
                            kJoystickAxes[i].Name});
    const int povs = std::min(FShape.Hats, kMaxJoystickPovs);
    for (int i = 0; i < povs; ++i)
        FObjects.push_back({GUID_POV, kPovOffset + static_cast<DWORD>(4 * i),
                            DIDFT_POV | DIDFT_MAKEINSTANCE(static_cast<DWORD>(i)),
                            "Point of view " + std::to_string(i + 1)});
    const int buttons = std::min(FShape.Buttons, kMaxJoystickButtons);
    for (int i = 0; i < buttons; ++i)
        FObjects.push_back({GUID_Button, kButtonOffset + static_cast<DWORD>(i),
                            DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(static_cast<DWORD>(i)),
                            "Button " + std::to_string(i + 1)});
}

void JoystickDevice::ReleaseJoystick() {
    FForceFeedback.Bind(nullptr);
    if (FInstanceId >= 0)
        Host().CloseJoystick(std::exchange(FInstanceId, -1));
}

void JoystickDevice::FillCapabilities(DIDEVCAPS& Caps) {
    Caps.dwFlags |= DIDC_POLLEDDEVICE | DIDC_POLLEDDATAFORMAT;
    if (FForceFeedback.Available())
        Caps.dwFlags |= DIDC_FORCEFEEDBACK;
    Caps.dwAxes = static_cast<DWORD>(std::min(FShape.Axes, kMaxJoystickAxes));
    Caps.dwPOVs = static_cast<DWORD>(std::min(FShape.Hats, kMaxJoystickPovs));
    Caps.dwButtons = static_cast<DWORD>(std::min(FShape.Buttons, kMaxJoystickButtons));
}

HRESULT JoystickDevice::TakeDataFormat(const DIDATAFORMAT& Format) {
    if (Format.dwFlags & DIDF_RELAXIS)
        return DIERR_UNSUPPORTED;
    std::vector<FormatEntry> entries;
    std::vector<bool> used(FObjects.size(), false);
    for (DWORD n = 0; n < Format.dwNumObjs; ++n) {
        const DIOBJECTDATAFORMAT& wanted = Format.rgodf[n];
        Kind kind;
        DWORD size = 4;
        if (wanted.dwType & DIDFT_AXIS) {
            kind = Kind::Axis;
        } else if (wanted.dwType & DIDFT_BUTTON) {
            kind = Kind::Button;
            size = 1;
        } else if (wanted.dwType & DIDFT_POV) {
            kind = Kind::Pov;
        } else {
            return DIERR_INVALIDPARAM;
        }
        if (wanted.dwOfs % size != 0 || wanted.dwOfs + size > Format.dwDataSize)
            return DIERR_INVALIDPARAM;

        const DWORD instance = DIDFT_GETINSTANCE(wanted.dwType);
        const DWORD kindBits = kind == Kind::Axis     ? DIDFT_AXIS
                               : kind == Kind::Button ? DIDFT_BUTTON
                                                      : DIDFT_POV;
        std::size_t found = FObjects.size();
        for (std::size_t i = 0; i < FObjects.size(); ++i) {
            const DeviceObject& object = FObjects[i];
            if (used[i] || (object.TypeBits & kindBits) == 0)
                continue;
            if (instance != kDIAnyInstanceNumber && DIDFT_GETINSTANCE(object.TypeBits) != instance)
                continue;
            if (wanted.pguid && !(*wanted.pguid == object.Type))
                continue;
            found = i;
            break;
        }
        if (found == FObjects.size()) {
            if (wanted.dwType & DIDFT_OPTIONAL)
                continue;
            return DIERR_INVALIDPARAM;
        }
        used[found] = true;
        entries.push_back(FormatEntry{
            kind, static_cast<int>(DIDFT_GETINSTANCE(FObjects[found].TypeBits)), wanted.dwOfs});
    }
    FFormat = std::move(entries);
    return DI_OK;
}

HRESULT JoystickDevice::OnAcquire() {
    if (FInstanceId >= 0)
        return DI_OK;
    // The joystick was pulled out: take the one now attached at its place, if any.
    Host().UpdateJoysticks();
    const std::int32_t replacement = Host().JoystickAt(FPosition);
    JoystickShape shape;
    if (replacement < 0 || !Host().OpenJoystick(replacement, shape))
        return DIERR_INPUTLOST;
    FInstanceId = replacement;
    FForceFeedback.Bind(Host().OpenForceFeedback(replacement));
    return DI_OK;
}

HRESULT JoystickDevice::ReadState(BYTE* Data) {
    if (FInstanceId < 0 || !Host().ReadJoystick(FInstanceId, FReading)) {
        ReleaseJoystick();
        return DIERR_INPUTLOST;
    }
    for (const FormatEntry& entry : FFormat) {
        BYTE* target = Data + entry.Offset;
        switch (entry.ObjectKind) {
        case Kind::Axis: {
            const LONG value = ScaleAxis(FReading.Axes[static_cast<std::size_t>(entry.Instance)],
                                         entry.RangeMin, entry.RangeMax, entry.DeadZone);
            std::memcpy(target, &value, sizeof(value));
            break;
        }
        case Kind::Pov: {
            const DWORD value = FReading.Povs[static_cast<std::size_t>(entry.Instance)];
            std::memcpy(target, &value, sizeof(value));
            break;
        }
        case Kind::Button:
            *target = FReading.Buttons[static_cast<std::size_t>(entry.Instance)] ? 0x80 : 0;
            break;
        }
    }
    return DI_OK;
}

HRESULT JoystickDevice::Poll() {
    Host().UpdateJoysticks();
    FForceFeedback.Refresh();
    return Acquired() ? DI_OK : DIERR_NOTACQUIRED;
}

HRESULT JoystickDevice::CreateEffect(REFGUID effect, LPCDIEFFECT parameters,
                                     LPDIRECTINPUTEFFECT* created, void* outer) {
    return FForceFeedback.CreateEffect(effect, parameters, created, outer);
}
HRESULT JoystickDevice::EnumEffects(LPDIENUMEFFECTSCALLBACKA callback, void* context,
                                    DWORD effectType) {
    return FForceFeedback.EnumEffects(callback, context, effectType);
}
HRESULT JoystickDevice::GetEffectInfo(LPDIEFFECTINFOA info, REFGUID effect) {
    return FForceFeedback.GetEffectInfo(info, effect);
}
HRESULT JoystickDevice::SendForceFeedbackCommand(DWORD command) {
    return FForceFeedback.SendForceFeedbackCommand(command);
}

JoystickDevice::FormatEntry* JoystickDevice::AxisAtOffset(DWORD Offset) {
    auto found = std::ranges::find_if(FFormat, [Offset](const FormatEntry& entry) {
        return entry.ObjectKind == Kind::Axis && entry.Offset == Offset;
    });
    return found == FFormat.end() ? nullptr : &*found;
}

HRESULT JoystickDevice::SetKindProperty(DWORD Property, const DIPROPHEADER& Header) {
    if (Property == DIPROP_AUTOCENTER) {
        const auto& record = reinterpret_cast<const DIPROPDWORD&>(Header);
        if (Header.dwSize != sizeof(DIPROPDWORD) || Header.dwHow != DIPH_DEVICE ||
            Header.dwObj != 0 || record.dwData > DIPROPAUTOCENTER_ON)
            return DIERR_INVALIDPARAM;
        FAutoCenter = record.dwData == DIPROPAUTOCENTER_ON;
        return DI_OK;
    }
    if (Property != DIPROP_RANGE && Property != DIPROP_DEADZONE)
        return DIERR_UNSUPPORTED;

    const DWORD expectedSize = Property == DIPROP_RANGE ? sizeof(DIPROPRANGE) : sizeof(DIPROPDWORD);
    if (Header.dwSize != expectedSize)
        return DIERR_INVALIDPARAM;
    auto apply = [&](FormatEntry& entry) {
        if (Property == DIPROP_RANGE) {
            const auto& record = reinterpret_cast<const DIPROPRANGE&>(Header);
            entry.RangeMin = record.lMin;
            entry.RangeMax = record.lMax;
        } else {
            entry.DeadZone = reinterpret_cast<const DIPROPDWORD&>(Header).dwData;
        }
    };
    if (Property == DIPROP_RANGE) {
        const auto& record = reinterpret_cast<const DIPROPRANGE&>(Header);
        if (record.lMin >= record.lMax)
            return DIERR_INVALIDPARAM;
    } else if (reinterpret_cast<const DIPROPDWORD&>(Header).dwData > kMaxDeadZone) {
        return DIERR_INVALIDPARAM;
    }

    if (Header.dwHow == DIPH_DEVICE) {
        if (Header.dwObj != 0)
            return DIERR_INVALIDPARAM;
        for (FormatEntry& entry : FFormat) {
            if (entry.ObjectKind == Kind::Axis)
                apply(entry);
        }
        return DI_OK;
    }
    if (Header.dwHow != DIPH_BYOFFSET)
        return DIERR_INVALIDPARAM;
    FormatEntry* axis = AxisAtOffset(Header.dwObj);
    if (!axis)
        return DIERR_OBJECTNOTFOUND;
    apply(*axis);
    return DI_OK;
}

HRESULT JoystickDevice::GetKindProperty(DWORD Property, DIPROPHEADER& Header) {
    if (Property == DIPROP_AUTOCENTER) {
        if (Header.dwSize != sizeof(DIPROPDWORD) || Header.dwHow != DIPH_DEVICE)
            return DIERR_INVALIDPARAM;
        reinterpret_cast<DIPROPDWORD&>(Header).dwData =
            FAutoCenter ? DIPROPAUTOCENTER_ON : DIPROPAUTOCENTER_OFF;
        return DI_OK;
    }
    if (Property != DIPROP_RANGE && Property != DIPROP_DEADZONE)
        return DIERR_UNSUPPORTED;
    const DWORD expectedSize = Property == DIPROP_RANGE ? sizeof(DIPROPRANGE) : sizeof(DIPROPDWORD);
    if (Header.dwSize != expectedSize || Header.dwHow != DIPH_BYOFFSET)
        return DIERR_INVALIDPARAM;
    const FormatEntry* axis = AxisAtOffset(Header.dwObj);
    if (!axis)
        return DIERR_OBJECTNOTFOUND;
    if (Property == DIPROP_RANGE) {
        auto& record = reinterpret_cast<DIPROPRANGE&>(Header);
        record.lMin = axis->RangeMin;
        record.lMax = axis->RangeMax;
    } else {
        reinterpret_cast<DIPROPDWORD&>(Header).dwData = axis->DeadZone;
    }
    return DI_OK;
}

} // namespace input_backend
