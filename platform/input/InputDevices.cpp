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
constexpr bool isKnownKeyCode(int code) {
    // The listed codes come to 108. Gaps such as 0x54 and 0x55 get no object, so EnumObjects
    // passes over them, but the state record still has a byte for each code.
    return (code >= 0x01 && code <= 0x53) || (code >= 0x56 && code <= 0x58) ||
           (code >= 0x64 && code <= 0x66) || code == 0x9C || code == 0x9D || code == 0xB5 ||
           code == 0xB7 || code == 0xB8 || code == 0xC5 || code == 0xC7 || code == 0xC8 ||
           code == 0xC9 || code == 0xCB || code == 0xCD || (code >= 0xCF && code <= 0xD3) ||
           (code >= 0xDB && code <= 0xDD);
}

// The low byte of the flags selects kinds and an object needs just one of them, while no kind bits
// at all accept every kind. The two force-feedback attributes work the other way: each one asked
// for must be present on the object.
bool matchesEnumFlags(DWORD objectType, DWORD flags) {
    const DWORD kinds = flags & 0xFF;
    const DWORD attributes = flags & (DIDFT_FFACTUATOR | DIDFT_FFEFFECTTRIGGER);
    return (kinds == 0 || (objectType & kinds) != 0) && (objectType & attributes) == attributes;
}

// The record is taken as a reference to the array itself, so sizeof gives its full length; a plain
// pointer parameter would give the size of a pointer. A name that is too long is cut and still
// ends in a zero.
template <typename Record> void copyName(Record& record, const std::string& name) {
    std::snprintf(record, sizeof(record), "%s", name.c_str());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Shared rules.

DeviceBase::DeviceBase(std::shared_ptr<InputHost> host, DIDEVICEINSTANCEA instance)
    : host_(std::move(host)), instance_(instance) {}

HRESULT DeviceBase::GetCapabilities(LPDIDEVCAPS caps) {
    if (!caps || caps->dwSize != sizeof(DIDEVCAPS))
        return DIERR_INVALIDPARAM;
    *caps = DIDEVCAPS{};
    // The reset above leaves every count at zero, so a kind's fillCapabilities sets only what it
    // has. The common flags must be in place before that call, because the joystick adds its own
    // to them with |=.
    caps->dwSize = sizeof(DIDEVCAPS);
    caps->dwFlags = DIDC_ATTACHED;
    caps->dwDevType = instance_.dwDevType;
    fillCapabilities(*caps);
    return DI_OK;
}

HRESULT DeviceBase::EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, void* context,
                                DWORD flags) {
    if (!callback)
        return DIERR_INVALIDPARAM;
    for (const DeviceObject& object : objects_) {
        if (!matchesEnumFlags(object.typeBits, flags))
            continue;
        // The record lives for one turn of the loop, so a callback that wants to keep an object
        // must copy it.
        DIDEVICEOBJECTINSTANCEA record{};
        record.dwSize = sizeof(record);
        record.guidType = object.type;
        record.dwOfs = object.offset;
        record.dwType = object.typeBits;
        copyName(record.tszName, object.name);
        // A callback that stops the enumeration early has not failed; the caller still gets DI_OK.
        if (callback(&record, context) == DIENUM_STOP)
            break;
    }
    return DI_OK;
}

HRESULT DeviceBase::GetProperty(DWORD property, LPDIPROPHEADER header) {
    if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER))
        return DIERR_INVALIDPARAM;
    // Only the header size has been checked so far. The record behind the header differs by
    // property, so the kind must check dwSize before it touches anything past the header.
    return getKindProperty(property, *header);
}

HRESULT DeviceBase::SetProperty(DWORD property, LPCDIPROPHEADER header) {
    if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER))
        return DIERR_INVALIDPARAM;
    return setKindProperty(property, *header);
}

// Kinds that do not override these two hooks, the keyboard and the mouse, answer every property
// with a valid header as unsupported.
HRESULT DeviceBase::setKindProperty(DWORD, const DIPROPHEADER&) {
    return DIERR_UNSUPPORTED;
}
HRESULT DeviceBase::getKindProperty(DWORD, DIPROPHEADER&) {
    return DIERR_UNSUPPORTED;
}

bool DeviceBase::windowHasFocus() {
    const std::uint32_t focused = host_->focusedWindowId();
    // A focused id of 0 is excluded explicitly, so a window whose handle yields id 0 is not taken
    // for the focused one. Without a window from SetCooperativeLevel the answer is false.
    return window_ && focused != 0 && focused == WindowIdFromHandle(window_);
}

HRESULT DeviceBase::Acquire() {
    // dataSize_ stays 0 until SetDataFormat succeeds, so a device cannot be acquired before it
    // knows the caller's record.
    if (dataSize_ == 0)
        return DIERR_INVALIDPARAM;
    // DI_NOEFFECT is a success code: acquiring twice is harmless and does not run onAcquire again,
    // which for the mouse would throw away movement.
    if (acquired_)
        return DI_NOEFFECT;
    if ((cooperativeLevel_ & DISCL_FOREGROUND) && !windowHasFocus())
        return DIERR_OTHERAPPHASPRIO;
    // The flag is set only after the kind has agreed, so a joystick that cannot be reopened leaves
    // the device unacquired and a later Acquire tries again.
    const HRESULT result = onAcquire();
    if (FAILED(result))
        return result;
    acquired_ = true;
    return DI_OK;
}

HRESULT DeviceBase::Unacquire() {
    if (!acquired_)
        return DI_NOEFFECT;
    // Only the flag changes. The data format, the cooperative level and an open joystick are kept,
    // so Acquire can follow directly.
    acquired_ = false;
    return DI_OK;
}

HRESULT DeviceBase::GetDeviceState(DWORD size, void* data) {
    if (!data)
        return DIERR_INVALIDPARAM;
    if (!acquired_)
        return DIERR_NOTACQUIRED;
    // The focus is checked at each read rather than through a notification, so the loss shows up
    // at the first read after it. Background devices skip the check.
    if ((cooperativeLevel_ & DISCL_FOREGROUND) && !windowHasFocus()) {
        // The window lost the focus: the device lets go of the input until acquired again.
        acquired_ = false;
        return DIERR_INPUTLOST;
    }
    // A wrong size is the caller's mistake and not a loss of input, so the device stays acquired
    // here, unlike in the failures around it.
    if (size != dataSize_)
        return DIERR_INVALIDPARAM;
    auto* bytes = static_cast<BYTE*>(data);
    // Kinds write only the fields they know. Clearing first makes the bytes that no format entry
    // covers read as 0 instead of whatever the caller's buffer held.
    std::memset(bytes, 0, size);
    const HRESULT result = readState(bytes);
    if (FAILED(result)) {
        // On failure the caller sees an all-zero record, with nothing held down, and must acquire
        // the device again before the next read.
        std::memset(bytes, 0, size);
        acquired_ = false;
    }
    return result;
}

HRESULT DeviceBase::SetDataFormat(LPCDIDATAFORMAT format) {
    if (!format)
        return DIERR_INVALIDPARAM;
    // Reads depend on the format and on dataSize_, so neither may change while the device is
    // acquired.
    if (acquired_)
        return DIERR_ACQUIRED;
    constexpr DWORD kMaxDataSize = 4096;
    // The entry array may be null only when the format announces no entries. The size must be a
    // multiple of 4 from 4 to 4096, so 80 passes while 81 and 4100 do not.
    if (format->dwSize != kDIDataFormatSize || format->dwObjSize != kDIObjectDataFormatSize ||
        format->dwDataSize == 0 || format->dwDataSize % 4 != 0 ||
        format->dwDataSize > kMaxDataSize || (format->dwNumObjs > 0 && !format->rgodf))
        return DIERR_INVALIDPARAM;
    // The size is stored only once the kind has accepted the format, so after a refusal the
    // earlier size still applies.
    const HRESULT result = takeDataFormat(*format);
    if (SUCCEEDED(result))
        dataSize_ = format->dwDataSize;
    return result;
}

HRESULT DeviceBase::SetCooperativeLevel(HWND window, DWORD flags) {
    const DWORD exclusivity = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
    const DWORD focus = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
    constexpr DWORD kKnownFlags = 0x1F;
    // Exactly one flag of each pair is required. DISCL_NONEXCLUSIVE with DISCL_FOREGROUND passes,
    // while both exclusivity flags together, or neither, match no single value and are refused.
    if ((flags & ~kKnownFlags) != 0 ||
        (exclusivity != DISCL_EXCLUSIVE && exclusivity != DISCL_NONEXCLUSIVE) ||
        (focus != DISCL_FOREGROUND && focus != DISCL_BACKGROUND))
        return DIERR_INVALIDPARAM;
    // Foreground access is decided by comparing this window with the focused one, so it cannot
    // work without a window. Background access may pass null.
    if (focus == DISCL_FOREGROUND && !window)
        return DIERR_INVALIDPARAM;
    window_ = window;
    cooperativeLevel_ = flags;
    return DI_OK;
}

HRESULT DeviceBase::GetDeviceInfo(DIDEVICEINSTANCEA* instance) {
    if (!instance || instance->dwSize != sizeof(DIDEVICEINSTANCEA))
        return DIERR_INVALIDPARAM;
    *instance = instance_;
    return DI_OK;
}

HRESULT DeviceBase::CreateEffect(REFGUID, LPCDIEFFECT, LPDIRECTINPUTEFFECT* created, void* outer) {
    if (!created)
        return DIERR_INVALIDPARAM;
    *created = nullptr;
    // The result pointer has already been cleared, so a caller that ignores the error code does
    // not go on with a stale effect.
    if (outer)
        return DIERR_NOAGGREGATION;
    return DIERR_DEVICENOTREG;
}

HRESULT DeviceBase::EnumEffects(LPDIENUMEFFECTSCALLBACKA callback, void*, DWORD) {
    // A device without effects has an empty list, which is a success: the callback is simply not
    // called.
    return callback ? DI_OK : DIERR_INVALIDPARAM;
}

HRESULT DeviceBase::GetEffectInfo(LPDIEFFECTINFOA info, REFGUID) {
    return info ? DIERR_DEVICENOTREG : DIERR_INVALIDPARAM;
}

HRESULT DeviceBase::SendForceFeedbackCommand(DWORD) {
    return DIERR_UNSUPPORTED;
}

HRESULT DeviceBase::Poll() {
    // These devices need no polling, so an acquired one answers with the success code DI_NOEFFECT.
    return acquired_ ? DI_NOEFFECT : DIERR_NOTACQUIRED;
}

// ---------------------------------------------------------------------------------------------
// System keyboard.

namespace {

DIDEVICEINSTANCEA keyboardInstance() {
    DIDEVICEINSTANCEA instance{};
    instance.dwSize = sizeof(instance);
    instance.guidInstance = GUID_SysKeyboard;
    instance.guidProduct = GUID_SysKeyboard;
    constexpr DWORD kFullSizeKeyboard = 4;
    // The device type sits in the low byte and the subtype in the next one: keyboard type 3 with
    // subtype 4 gives 0x0403.
    instance.dwDevType = DIDEVTYPE_KEYBOARD | (kFullSizeKeyboard << 8);
    copyName(instance.tszInstanceName, "Keyboard");
    copyName(instance.tszProductName, "Keyboard");
    return instance;
}

DIDEVICEINSTANCEA mouseInstance() {
    DIDEVICEINSTANCEA instance{};
    instance.dwSize = sizeof(instance);
    instance.guidInstance = GUID_SysMouse;
    instance.guidProduct = GUID_SysMouse;
    constexpr DWORD kTraditionalMouse = 2;
    instance.dwDevType = DIDEVTYPE_MOUSE | (kTraditionalMouse << 8);
    copyName(instance.tszInstanceName, "Mouse");
    copyName(instance.tszProductName, "Mouse");
    return instance;
}

} // namespace

KeyboardDevice::KeyboardDevice(std::shared_ptr<InputHost> host)
    : DeviceBase(std::move(host), keyboardInstance()) {
    for (int code = 0; code < 256; ++code) {
        if (!isKnownKeyCode(code))
            continue;
        char name[16];
        std::snprintf(name, sizeof(name), "Key 0x%02X", code);
        // The key code serves as both offset and instance number, so the object for code 0x1C is
        // named "Key 0x1C" and its state is byte 0x1C of the record.
        objects_.push_back({GUID_Key, static_cast<DWORD>(code),
                            DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(static_cast<DWORD>(code)), name});
    }
}

void KeyboardDevice::fillCapabilities(DIDEVCAPS& caps) {
    caps.dwButtons = static_cast<DWORD>(objects_.size());
}

// The keyboard fills its one layout whatever the entries say; only the size must fit it.
HRESULT KeyboardDevice::takeDataFormat(const DIDATAFORMAT& format) {
    return format.dwDataSize == kDIKeyboardStateSize ? DI_OK : DIERR_INVALIDPARAM;
}

HRESULT KeyboardDevice::readState(BYTE* data) {
    // Starting from zero makes any key that readKeys leaves alone read as up, rather than keeping
    // its state from the previous read.
    keys_.fill(0);
    host().readKeys(keys_);
    std::memcpy(data, keys_.data(), keys_.size());
    return DI_OK;
}

// ---------------------------------------------------------------------------------------------
// System mouse.

MouseDevice::MouseDevice(std::shared_ptr<InputHost> host)
    : DeviceBase(std::move(host), mouseInstance()) {
    // The offsets follow DIMOUSESTATE: three 4-byte movements at 0, 4 and 8, then one byte per
    // button from 12 to 15. They must stay in step with the structure that readState copies out.
    objects_.push_back({GUID_XAxis, 0, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(0), "X"});
    objects_.push_back({GUID_YAxis, 4, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(1), "Y"});
    objects_.push_back({GUID_ZAxis, 8, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(2), "Wheel"});
    const char* buttonNames[] = {"Left", "Right", "Middle", "Fourth"};
    for (DWORD i = 0; i < 4; ++i)
        objects_.push_back(
            {GUID_Button, 12 + i, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(i), buttonNames[i]});
}

void MouseDevice::fillCapabilities(DIDEVCAPS& caps) {
    caps.dwAxes = 3;
    caps.dwButtons = 4;
}

// The mouse fills DIMOUSESTATE whatever the entries say; it reports movement only.
HRESULT MouseDevice::takeDataFormat(const DIDATAFORMAT& format) {
    if (format.dwDataSize != sizeof(DIMOUSESTATE))
        return DIERR_INVALIDPARAM;
    // A record of the right size that asks for absolute axes is well formed but cannot be served,
    // hence a different error from the size check.
    return (format.dwFlags & DIDF_ABSAXIS) ? DIERR_UNSUPPORTED : DI_OK;
}

HRESULT MouseDevice::onAcquire() {
    // Movement from before the device was acquired is not the caller's.
    host().readMouse();
    return DI_OK;
}

HRESULT MouseDevice::readState(BYTE* data) {
    // Each reading carries the movement since the one before, so reading the mouse anywhere else
    // on the same path would take movement away from the caller.
    const MouseReading reading = host().readMouse();
    DIMOUSESTATE state{};
    state.lX = reading.deltaX;
    state.lY = reading.deltaY;
    state.lZ = reading.deltaWheel;
    for (std::size_t i = 0; i < 4; ++i)
        state.rgbButtons[i] = reading.buttons[i] ? 0x80 : 0;
    std::memcpy(data, &state, sizeof(state));
    return DI_OK;
}

// ---------------------------------------------------------------------------------------------
// Joystick.

namespace {

// These fixed bytes fill Data4 of every joystick instance GUID and, with the two constants in
// joystickInstanceGuid, set such a GUID apart from others. Changing them makes GUIDs that a
// program has stored unrecognisable.
constexpr std::array<std::uint8_t, 8> kJoystickInstanceTag = {0x4A, 0x6F, 0x79, 0x73,
                                                              0x74, 0x69, 0x63, 0x6B};

struct AxisDescription {
    const GUID* type;
    const char* name;
};
// The index is the axis's instance number, and the order is that of the leading LONG fields of
// DIJOYSTATE2, which is why buildObjects can place axis i at offset 4 * i. Both sliders share one
// type GUID and differ only by instance.
constexpr AxisDescription kJoystickAxes[kMaxJoystickAxes] = {
    {&GUID_XAxis, "X"},           {&GUID_YAxis, "Y"},           {&GUID_ZAxis, "Z"},
    {&GUID_RxAxis, "X rotation"}, {&GUID_RyAxis, "Y rotation"}, {&GUID_RzAxis, "Z rotation"},
    {&GUID_Slider, "Slider 1"},   {&GUID_Slider, "Slider 2"}};

constexpr DWORD kPovOffset = offsetof(DIJOYSTATE2, rgdwPOV);
constexpr DWORD kButtonOffset = offsetof(DIJOYSTATE2, rgbButtons);

} // namespace

GUID joystickInstanceGuid(std::int32_t instanceId) {
    // Only Data1 varies. The cast to unsigned and back keeps the bits, so a negative id would
    // survive the round trip too.
    GUID guid{static_cast<std::uint32_t>(instanceId), 0x4B72, 0x6F6C, {}};
    std::copy(kJoystickInstanceTag.begin(), kJoystickInstanceTag.end(), guid.Data4);
    return guid;
}

bool isJoystickInstanceGuid(const GUID& guid, std::int32_t& instanceId) {
    // Data1 is taken as an id on trial and the whole GUID is rebuilt from it; only if the other
    // fields agree as well is it one of ours. Otherwise instanceId is left untouched.
    const GUID expected = joystickInstanceGuid(static_cast<std::int32_t>(guid.Data1));
    if (!(guid == expected))
        return false;
    instanceId = static_cast<std::int32_t>(guid.Data1);
    return true;
}

JoystickDevice::JoystickDevice(std::shared_ptr<InputHost> host, const JoystickListing& listing,
                               std::size_t position, DIDEVICEINSTANCEA instance, bool& created)
    : DeviceBase(std::move(host), instance), position_(position),
      forceFeedback_([this](DWORD offset) {
          // The format is looked up at call time, so effects follow the data format in force then.
          // format_ is declared before forceFeedback_ and thus already exists when this function
          // is handed over.
          const FormatEntry* axis = axisAtOffset(offset);
          return axis ? axis->instance : -1;
      }) {
    // The parameter named host hides the member function and has been moved from, so the accessor
    // must be reached through this->.
    created = this->host().openJoystick(listing.instanceId, shape_);
    if (created) {
        instanceId_ = listing.instanceId;
        forceFeedback_.bind(this->host().openForceFeedback(instanceId_));
    }
    buildObjects();
}

JoystickDevice::~JoystickDevice() {
    releaseJoystick();
}

void JoystickDevice::buildObjects() {
    // Each count is capped at what the tables and DIJOYSTATE2 can hold; further axes, hats and
    // buttons of the joystick are not reported. Instances count from 0 while the names of hats and
    // buttons count from 1, so instance 1 is "Button 2".
    const int axes = std::min(shape_.axes, kMaxJoystickAxes);
    for (int i = 0; i < axes; ++i)
        objects_.push_back({*kJoystickAxes[i].type, static_cast<DWORD>(4 * i),
                            DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(static_cast<DWORD>(i)),
                            kJoystickAxes[i].name});
    const int povs = std::min(shape_.hats, kMaxJoystickPovs);
    for (int i = 0; i < povs; ++i)
        objects_.push_back({GUID_POV, kPovOffset + static_cast<DWORD>(4 * i),
                            DIDFT_POV | DIDFT_MAKEINSTANCE(static_cast<DWORD>(i)),
                            "Point of view " + std::to_string(i + 1)});
    const int buttons = std::min(shape_.buttons, kMaxJoystickButtons);
    for (int i = 0; i < buttons; ++i)
        objects_.push_back({GUID_Button, kButtonOffset + static_cast<DWORD>(i),
                            DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(static_cast<DWORD>(i)),
                            "Button " + std::to_string(i + 1)});
}

void JoystickDevice::releaseJoystick() {
    // The motor is let go before the joystick it belongs to is closed. The exchange leaves -1
    // behind, so a second call, such as the destructor's after a failed read, closes nothing
    // twice.
    forceFeedback_.bind(nullptr);
    if (instanceId_ >= 0)
        host().closeJoystick(std::exchange(instanceId_, -1));
}

void JoystickDevice::fillCapabilities(DIDEVCAPS& caps) {
    caps.dwFlags |= DIDC_POLLEDDEVICE | DIDC_POLLEDDATAFORMAT;
    if (forceFeedback_.available())
        caps.dwFlags |= DIDC_FORCEFEEDBACK;
    // The caps are the same as in buildObjects, so the counts agree with the objects that
    // EnumObjects lists.
    caps.dwAxes = static_cast<DWORD>(std::min(shape_.axes, kMaxJoystickAxes));
    caps.dwPOVs = static_cast<DWORD>(std::min(shape_.hats, kMaxJoystickPovs));
    caps.dwButtons = static_cast<DWORD>(std::min(shape_.buttons, kMaxJoystickButtons));
}

HRESULT JoystickDevice::takeDataFormat(const DIDATAFORMAT& format) {
    if (format.dwFlags & DIDF_RELAXIS)
        return DIERR_UNSUPPORTED;
    // Entries are gathered in a local list and replace format_ only at the end, so a refused
    // format leaves the old one whole. An accepted one starts with default ranges and dead zones,
    // so axis properties must be set after the format.
    std::vector<FormatEntry> entries;
    entries.reserve(format.dwNumObjs);
    std::vector<bool> used(objects_.size(), false);
    for (DWORD n = 0; n < format.dwNumObjs; ++n) {
        const DIOBJECTDATAFORMAT& wanted = format.rgodf[n];
        const std::optional<Kind> kind = entryKind(wanted, format.dwDataSize);
        if (!kind)
            return DIERR_INVALIDPARAM;
        const std::size_t found = findObject(wanted, *kind, used);
        if (found == objects_.size()) {
            // An optional entry without a matching object is dropped, and its bytes in the record
            // stay 0.
            if (wanted.dwType & DIDFT_OPTIONAL)
                continue;
            return DIERR_INVALIDPARAM;
        }
        used[found] = true;
        // The instance comes from the object found and not from the entry, which may have asked
        // for any instance.
        entries.push_back(FormatEntry{
            *kind, static_cast<int>(DIDFT_GETINSTANCE(objects_[found].typeBits)), wanted.dwOfs});
    }
    format_ = std::move(entries);
    return DI_OK;
}

std::optional<JoystickDevice::Kind> JoystickDevice::entryKind(const DIOBJECTDATAFORMAT& wanted,
                                                              DWORD dataSize) {
    Kind kind;
    DWORD size = 4;
    // The tests run in order, so an entry whose type allows several kinds counts as an axis first,
    // then as a button.
    if (wanted.dwType & DIDFT_AXIS) {
        kind = Kind::Axis;
    } else if (wanted.dwType & DIDFT_BUTTON) {
        kind = Kind::Button;
        size = 1;
    } else if (wanted.dwType & DIDFT_POV) {
        kind = Kind::Pov;
    } else {
        return std::nullopt;
    }
    // Axes and hats take 4 aligned bytes, buttons one byte anywhere. In an 80-byte record an axis
    // at 76 fits, one at 78 is misaligned and one at 80 runs past the end, while a button at 79 is
    // fine.
    if (wanted.dwOfs % size != 0 || wanted.dwOfs + size > dataSize)
        return std::nullopt;
    return kind;
}

std::size_t JoystickDevice::findObject(const DIOBJECTDATAFORMAT& wanted, Kind kind,
                                       const std::vector<bool>& used) const {
    const DWORD instance = DIDFT_GETINSTANCE(wanted.dwType);
    const DWORD kindBits = kind == Kind::Axis     ? DIDFT_AXIS
                           : kind == Kind::Button ? DIDFT_BUTTON
                                                  : DIDFT_POV;
    // The first free match wins, so the order of entries matters: an entry for any axis takes
    // instance 0, and a later entry that insists on instance 0 then finds nothing.
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        const DeviceObject& object = objects_[i];
        if (used[i] || (object.typeBits & kindBits) == 0)
            continue;
        if (instance != kDIAnyInstanceNumber && DIDFT_GETINSTANCE(object.typeBits) != instance)
            continue;
        // A null GUID pointer accepts every type of the kind.
        if (wanted.pguid && !(*wanted.pguid == object.type))
            continue;
        return i;
    }
    return objects_.size();
}

HRESULT JoystickDevice::onAcquire() {
    // The joystick is still open, as after a plain Unacquire or a lost focus, so there is nothing
    // to replace.
    if (instanceId_ >= 0)
        return DI_OK;
    // The joystick was pulled out: take the one now attached at its place, if any.
    host().updateJoysticks();
    const std::int32_t replacement = host().joystickAt(position_);
    // The replacement's shape goes into a local and is dropped: the objects and the format remain
    // those of the joystick the device was made for.
    JoystickShape shape;
    if (replacement < 0 || !host().openJoystick(replacement, shape))
        return DIERR_INPUTLOST;
    instanceId_ = replacement;
    forceFeedback_.bind(host().openForceFeedback(replacement));
    return DI_OK;
}

HRESULT JoystickDevice::readState(BYTE* data) {
    if (instanceId_ < 0 || !host().readJoystick(instanceId_, reading_)) {
        // Letting go here sets instanceId_ to -1, which is what makes the next onAcquire look for
        // a replacement.
        releaseJoystick();
        return DIERR_INPUTLOST;
    }
    for (const FormatEntry& entry : format_) {
        BYTE* target = data + entry.offset;
        switch (entry.objectKind) {
        case Kind::Axis: {
            const LONG value = scaleAxis(reading_.axes[static_cast<std::size_t>(entry.instance)],
                                         entry.rangeMin, entry.rangeMax, entry.deadZone);
            // The target is a byte position in the caller's buffer, so the value is copied as
            // bytes instead of being written through a LONG pointer.
            std::memcpy(target, &value, sizeof(value));
            break;
        }
        case Kind::Pov: {
            const DWORD value = reading_.povs[static_cast<std::size_t>(entry.instance)];
            std::memcpy(target, &value, sizeof(value));
            break;
        }
        case Kind::Button:
            *target = reading_.buttons[static_cast<std::size_t>(entry.instance)] ? 0x80 : 0;
            break;
        }
    }
    return DI_OK;
}

HRESULT JoystickDevice::Poll() {
    // The host update and the motor refresh come before the acquired check, so running effects
    // keep following the clock even while the device is not acquired.
    host().updateJoysticks();
    forceFeedback_.refresh();
    return acquired() ? DI_OK : DIERR_NOTACQUIRED;
}

HRESULT JoystickDevice::CreateEffect(REFGUID effect, LPCDIEFFECT parameters,
                                     LPDIRECTINPUTEFFECT* created, void* outer) {
    return forceFeedback_.createEffect(effect, parameters, created, outer);
}
HRESULT JoystickDevice::EnumEffects(LPDIENUMEFFECTSCALLBACKA callback, void* context,
                                    DWORD effectType) {
    return forceFeedback_.enumEffects(callback, context, effectType);
}
HRESULT JoystickDevice::GetEffectInfo(LPDIEFFECTINFOA info, REFGUID effect) {
    return forceFeedback_.getEffectInfo(info, effect);
}
HRESULT JoystickDevice::SendForceFeedbackCommand(DWORD command) {
    return forceFeedback_.sendForceFeedbackCommand(command);
}

// The offset is the one in the caller's record, not the one in DIJOYSTATE2. The pointer leads into
// format_ and is good only until the next data format replaces it.
JoystickDevice::FormatEntry* JoystickDevice::axisAtOffset(DWORD offset) {
    auto found = std::ranges::find_if(format_, [offset](const FormatEntry& entry) {
        return entry.objectKind == Kind::Axis && entry.offset == offset;
    });
    return found == format_.end() ? nullptr : &*found;
}

HRESULT JoystickDevice::setKindProperty(DWORD property, const DIPROPHEADER& header) {
    if (property == DIPROP_AUTOCENTER) {
        const auto& record = reinterpret_cast<const DIPROPDWORD&>(header);
        // The size is tested first, because dwData lies beyond the header and may be read only
        // when the record really is a DIPROPDWORD.
        if (header.dwSize != sizeof(DIPROPDWORD) || header.dwHow != DIPH_DEVICE ||
            header.dwObj != 0 || record.dwData > DIPROPAUTOCENTER_ON)
            return DIERR_INVALIDPARAM;
        autoCenter_ = record.dwData == DIPROPAUTOCENTER_ON;
        return DI_OK;
    }
    if (property != DIPROP_RANGE && property != DIPROP_DEADZONE)
        return DIERR_UNSUPPORTED;

    const DWORD expectedSize = property == DIPROP_RANGE ? sizeof(DIPROPRANGE) : sizeof(DIPROPDWORD);
    if (header.dwSize != expectedSize)
        return DIERR_INVALIDPARAM;
    // This only stores values; it is called further down, after the record has been checked, so a
    // refused property changes no axis.
    auto apply = [&](FormatEntry& entry) {
        if (property == DIPROP_RANGE) {
            const auto& record = reinterpret_cast<const DIPROPRANGE&>(header);
            entry.rangeMin = record.lMin;
            entry.rangeMax = record.lMax;
        } else {
            entry.deadZone = reinterpret_cast<const DIPROPDWORD&>(header).dwData;
        }
    };
    if (property == DIPROP_RANGE) {
        const auto& record = reinterpret_cast<const DIPROPRANGE&>(header);
        // The range must span at least two values: 0 to 1 is accepted, while 5 to 5 or a reversed
        // range is refused.
        if (record.lMin >= record.lMax)
            return DIERR_INVALIDPARAM;
    } else if (reinterpret_cast<const DIPROPDWORD&>(header).dwData > kMaxDeadZone) {
        return DIERR_INVALIDPARAM;
    }

    if (header.dwHow == DIPH_DEVICE) {
        if (header.dwObj != 0)
            return DIERR_INVALIDPARAM;
        // A device-wide setting reaches the axes in the current format only, and succeeds even
        // when there are none.
        for (FormatEntry& entry : format_) {
            if (entry.objectKind == Kind::Axis)
                apply(entry);
        }
        return DI_OK;
    }
    if (header.dwHow != DIPH_BYOFFSET)
        return DIERR_INVALIDPARAM;
    FormatEntry* axis = axisAtOffset(header.dwObj);
    if (!axis)
        return DIERR_OBJECTNOTFOUND;
    apply(*axis);
    return DI_OK;
}

HRESULT JoystickDevice::getKindProperty(DWORD property, DIPROPHEADER& header) {
    if (property == DIPROP_AUTOCENTER) {
        if (header.dwSize != sizeof(DIPROPDWORD) || header.dwHow != DIPH_DEVICE)
            return DIERR_INVALIDPARAM;
        reinterpret_cast<DIPROPDWORD&>(header).dwData =
            autoCenter_ ? DIPROPAUTOCENTER_ON : DIPROPAUTOCENTER_OFF;
        return DI_OK;
    }
    if (property != DIPROP_RANGE && property != DIPROP_DEADZONE)
        return DIERR_UNSUPPORTED;
    const DWORD expectedSize = property == DIPROP_RANGE ? sizeof(DIPROPRANGE) : sizeof(DIPROPDWORD);
    // Axes can have different settings, so these two properties are read one axis at a time;
    // asking for the whole device is refused here, although setting it that way is allowed.
    if (header.dwSize != expectedSize || header.dwHow != DIPH_BYOFFSET)
        return DIERR_INVALIDPARAM;
    const FormatEntry* axis = axisAtOffset(header.dwObj);
    if (!axis)
        return DIERR_OBJECTNOTFOUND;
    if (property == DIPROP_RANGE) {
        auto& record = reinterpret_cast<DIPROPRANGE&>(header);
        record.lMin = axis->rangeMin;
        record.lMax = axis->rangeMax;
    } else {
        reinterpret_cast<DIPROPDWORD&>(header).dwData = axis->deadZone;
    }
    return DI_OK;
}

} // namespace input_backend
