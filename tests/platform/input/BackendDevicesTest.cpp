// The input back end's devices against a scripted machine: acquiring and losing the focus, data
// formats, axis settings, joystick lists and joysticks pulled out and plugged in.
#include "platform/input/DInput.h"
#include "platform/input/InputHost.h"
#include "platform/input/InputSystem.h"
#include "tests/platform/input/EnumeratedJoysticks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace input_backend;

namespace {

struct FakePad {
    std::int32_t Id;
    JoystickShape Shape;
    JoystickReading Reading;
    bool Attached = true;
};

// A machine whose focus, keys, mouse and joysticks the test sets.
class FakeHost : public InputHost {
  public:
    std::uint32_t Focused = 0;
    std::array<BYTE, 256> Keys{};
    MouseReading Mouse;
    std::vector<FakePad> Pads;
    int Opens = 0;
    int Closes = 0;

    FakePad& AddPad(std::int32_t id, int axes, int buttons, int hats) {
        FakePad pad{id, {axes, hats, buttons}, {}};
        pad.Reading.povs.fill(kDIPovCentered);
        Pads.push_back(pad);
        return Pads.back();
    }
    FakePad* Pad(std::int32_t id) {
        auto found = std::ranges::find(Pads, id, &FakePad::Id);
        return found == Pads.end() ? nullptr : &*found;
    }

    std::uint32_t focusedWindowId() override { return Focused; }
    void readKeys(std::array<BYTE, 256>& keys) override {
        for (std::size_t i = 0; i < keys.size(); ++i)
            keys[i] |= Keys[i];
    }
    MouseReading readMouse() override {
        MouseReading reading = Mouse;
        Mouse.deltaX = Mouse.deltaY = Mouse.deltaWheel = 0; // movement is reported once
        return reading;
    }
    void updateJoysticks() override {}
    std::vector<JoystickListing> listJoysticks() override {
        std::vector<JoystickListing> listings;
        for (const FakePad& pad : Pads) {
            if (pad.Attached)
                listings.push_back({pad.Id, "Pad " + std::to_string(pad.Id), {}});
        }
        return listings;
    }
    std::int32_t joystickAt(std::size_t position) override {
        const auto listings = listJoysticks();
        return position < listings.size() ? listings[position].instanceId : -1;
    }
    bool openJoystick(std::int32_t id, JoystickShape& shape) override {
        FakePad* pad = Pad(id);
        if (!pad || !pad->Attached)
            return false;
        shape = pad->Shape;
        ++Opens;
        return true;
    }
    void closeJoystick(std::int32_t) override { ++Closes; }
    bool readJoystick(std::int32_t id, JoystickReading& reading) override {
        FakePad* pad = Pad(id);
        if (!pad || !pad->Attached)
            return false;
        reading = pad->Reading;
        return true;
    }
};

const HWND kOurWindow = HandleFromWindowId(7);

// A format like the program builds: every object EnumObjects reports, where it reports it.
struct ProgramFormat {
    std::vector<GUID> Guids = std::vector<GUID>(256);
    std::vector<DIOBJECTDATAFORMAT> Objects;
    DIDATAFORMAT Format{
        kDIDataFormatSize, kDIObjectDataFormatSize, DIDF_ABSAXIS, sizeof(DIJOYSTATE2), 0, nullptr};

    explicit ProgramFormat(IDirectInputDeviceA& device) {
        device.EnumObjects(
            [](LPCDIDEVICEOBJECTINSTANCEA object, void* context) -> BOOL {
                auto* self = static_cast<ProgramFormat*>(context);
                const std::size_t n = self->Objects.size();
                self->Guids[n] = object->guidType;
                self->Objects.push_back({&self->Guids[n], object->dwOfs, object->dwType, 0});
                return DIENUM_CONTINUE;
            },
            this, DIDFT_ALL);
        Format.dwNumObjs = static_cast<DWORD>(Objects.size());
        Format.rgodf = Objects.data();
    }
};

const DIOBJECTDATAFORMAT kKeyboardObjects[] = {{&GUID_Key, 1, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0}};
const DIDATAFORMAT kKeyboardFormat{kDIDataFormatSize, kDIObjectDataFormatSize, 0, 256, 1,
                                   kKeyboardObjects};
const DIOBJECTDATAFORMAT kMouseObjects[] = {
    {nullptr, 0, DIDFT_RELAXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_Button, 12, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0}};
const DIDATAFORMAT kMouseFormat{kDIDataFormatSize, kDIObjectDataFormatSize, DIDF_RELAXIS, 16, 2,
                                kMouseObjects};

class BackendTest : public ::testing::Test {
  protected:
    std::shared_ptr<FakeHost> Host = std::make_shared<FakeHost>();
    InterfaceRef<IDirectInputA> Input{createInputSystem(Host)};

    InterfaceRef<IDirectInputDeviceA> Create(const GUID& guid) {
        InterfaceRef<IDirectInputDeviceA> device;
        EXPECT_EQ(Input->CreateDevice(guid, device.Put(), nullptr), DI_OK);
        return device;
    }
    std::vector<GUID> EnumJoysticks() { return test_support::attachedJoystickGuids(*Input); }
    // "The joystick", opened like the program opens it: format from its objects, range and
    // dead zone on X and Y, acquired.
    InterfaceRef<IDirectInputDeviceA> OpenJoystick(std::unique_ptr<ProgramFormat>& format) {
        auto device = Create(GUID_Joystick);
        format = std::make_unique<ProgramFormat>(*device);
        EXPECT_EQ(device->SetDataFormat(&format->Format), DI_OK);
        EXPECT_EQ(device->Acquire(), DI_OK);
        return device;
    }
};

HRESULT SetRange(IDirectInputDeviceA& device, DWORD offset, LONG min, LONG max,
                 DWORD how = DIPH_BYOFFSET) {
    DIPROPRANGE range{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), offset, how}, min, max};
    return device.SetProperty(DIPROP_RANGE, &range.diph);
}
HRESULT SetDeadZone(IDirectInputDeviceA& device, DWORD offset, DWORD value) {
    DIPROPDWORD zone{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), offset, DIPH_BYOFFSET}, value};
    return device.SetProperty(DIPROP_DEADZONE, &zone.diph);
}

// ---------------------------------------------------------------------------------------------

TEST_F(BackendTest, KeyboardNeedsItsFormatAndAcquireBeforeItReads) {
    auto keyboard = Create(GUID_SysKeyboard);
    std::array<BYTE, 256> keys{};
    EXPECT_EQ(keyboard->Acquire(), DIERR_INVALIDPARAM) << "acquired without a data format";
    EXPECT_EQ(keyboard->GetDeviceState(256, keys.data()), DIERR_NOTACQUIRED);

    DIDATAFORMAT wrongSize = kKeyboardFormat;
    wrongSize.dwDataSize = 128;
    EXPECT_EQ(keyboard->SetDataFormat(&wrongSize), DIERR_INVALIDPARAM);
    ASSERT_EQ(keyboard->SetDataFormat(&kKeyboardFormat), DI_OK);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    EXPECT_EQ(keyboard->Acquire(), DI_NOEFFECT);
    EXPECT_EQ(keyboard->SetDataFormat(&kKeyboardFormat), DIERR_ACQUIRED);

    Host->Keys[DIK_A] = 0x80;
    Host->Keys[DIK_RSHIFT] = 0x80;
    keys.fill(0x55);
    ASSERT_EQ(keyboard->GetDeviceState(256, keys.data()), DI_OK);
    for (int code = 0; code < 256; ++code) {
        const bool down = code == DIK_A || code == DIK_RSHIFT;
        EXPECT_EQ(keys[static_cast<std::size_t>(code)], down ? 0x80 : 0) << "key code " << code;
    }
    EXPECT_EQ(keyboard->GetDeviceState(16, keys.data()), DIERR_INVALIDPARAM);

    ASSERT_EQ(keyboard->Unacquire(), DI_OK);
    EXPECT_EQ(keyboard->GetDeviceState(256, keys.data()), DIERR_NOTACQUIRED);
}

TEST_F(BackendTest, ForegroundDeviceLosesItsInputWithTheFocus) {
    auto keyboard = Create(GUID_SysKeyboard);
    ASSERT_EQ(keyboard->SetDataFormat(&kKeyboardFormat), DI_OK);
    ASSERT_EQ(keyboard->SetCooperativeLevel(kOurWindow, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND),
              DI_OK);
    Host->Keys[DIK_SPACE] = 0x80;
    std::array<BYTE, 256> keys{};

    Host->Focused = 9; // another window
    EXPECT_EQ(keyboard->Acquire(), DIERR_OTHERAPPHASPRIO);
    Host->Focused = 0; // none of ours
    EXPECT_EQ(keyboard->Acquire(), DIERR_OTHERAPPHASPRIO);

    Host->Focused = 7;
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    ASSERT_EQ(keyboard->GetDeviceState(256, keys.data()), DI_OK);
    EXPECT_EQ(keys[DIK_SPACE], 0x80);

    Host->Focused = 9;
    keys.fill(0x80);
    EXPECT_EQ(keyboard->GetDeviceState(256, keys.data()), DIERR_INPUTLOST);
    EXPECT_EQ(keyboard->GetDeviceState(256, keys.data()), DIERR_NOTACQUIRED)
        << "a lost device stays unacquired until acquired again";
    EXPECT_EQ(keyboard->Acquire(), DIERR_OTHERAPPHASPRIO);

    Host->Focused = 7;
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    EXPECT_EQ(keyboard->GetDeviceState(256, keys.data()), DI_OK);
}

TEST_F(BackendTest, BackgroundDeviceReadsWhateverHasTheFocus) {
    auto keyboard = Create(GUID_SysKeyboard);
    ASSERT_EQ(keyboard->SetDataFormat(&kKeyboardFormat), DI_OK);
    ASSERT_EQ(keyboard->SetCooperativeLevel(kOurWindow, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND),
              DI_OK);
    Host->Focused = 9;
    Host->Keys[DIK_Z] = 0x80;
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    std::array<BYTE, 256> keys{};
    ASSERT_EQ(keyboard->GetDeviceState(256, keys.data()), DI_OK);
    EXPECT_EQ(keys[DIK_Z], 0x80);
}

TEST_F(BackendTest, CooperativeLevelTakesOneOfEachPair) {
    auto keyboard = Create(GUID_SysKeyboard);
    struct Case {
        DWORD Flags;
        HWND Window;
        HRESULT Expected;
    };
    const Case cases[] = {
        {DISCL_NONEXCLUSIVE | DISCL_BACKGROUND, nullptr, DI_OK},
        {DISCL_EXCLUSIVE | DISCL_FOREGROUND, kOurWindow, DI_OK},
        {DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, nullptr, DIERR_INVALIDPARAM},
        {DISCL_NONEXCLUSIVE, kOurWindow, DIERR_INVALIDPARAM},
        {DISCL_FOREGROUND, kOurWindow, DIERR_INVALIDPARAM},
        {DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, kOurWindow, DIERR_INVALIDPARAM},
        {DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_BACKGROUND, kOurWindow, DIERR_INVALIDPARAM},
        {DISCL_NONEXCLUSIVE | DISCL_BACKGROUND | 0x100, kOurWindow, DIERR_INVALIDPARAM},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyboard->SetCooperativeLevel(c.Window, c.Flags), c.Expected) << c.Flags;
}

TEST_F(BackendTest, MouseReportsMovementOnceAndItsButtons) {
    auto mouse = Create(GUID_SysMouse);
    DIDATAFORMAT absolute = kMouseFormat;
    absolute.dwFlags = DIDF_ABSAXIS;
    EXPECT_EQ(mouse->SetDataFormat(&absolute), DIERR_UNSUPPORTED);
    ASSERT_EQ(mouse->SetDataFormat(&kMouseFormat), DI_OK);

    Host->Mouse.deltaX = 40; // before acquiring: not the caller's
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    DIMOUSESTATE state{};
    ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(state.lX, 0);

    Host->Mouse.deltaX = 5;
    Host->Mouse.deltaY = -3;
    Host->Mouse.buttons = {true, false, true, true};
    ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(state.lX, 5);
    EXPECT_EQ(state.lY, -3);
    EXPECT_EQ(state.rgbButtons[0], 0x80);
    EXPECT_EQ(state.rgbButtons[1], 0);
    EXPECT_EQ(state.rgbButtons[2], 0x80);
    EXPECT_EQ(state.rgbButtons[3], 0x80);

    ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(state.lX, 0) << "movement reported twice";
    EXPECT_EQ(state.lY, 0);
}

// ---------------------------------------------------------------------------------------------
// Joystick lists.

TEST_F(BackendTest, JoysticksAreListedInTheSystemsOrderAndEnumerationStops) {
    Host->AddPad(12, 2, 4, 0);
    Host->AddPad(5, 2, 4, 0);
    Host->AddPad(30, 2, 4, 0);
    const auto listed = EnumJoysticks();
    ASSERT_EQ(listed.size(), 3u);
    const auto second = Create(listed[1]);
    DIDEVICEINSTANCEA info{};
    info.dwSize = sizeof(info);
    ASSERT_EQ(second->GetDeviceInfo(&info), DI_OK);
    EXPECT_STREQ(info.tszInstanceName, "Pad 5");
    EXPECT_EQ(GET_DIDEVICE_TYPE(info.dwDevType), DIDEVTYPE_JOYSTICK);

    int calls = 0;
    Input->EnumDevices(
        DIDEVTYPE_JOYSTICK,
        [](LPCDIDEVICEINSTANCEA, void* context) -> BOOL {
            ++*static_cast<int*>(context);
            return DIENUM_STOP;
        },
        &calls, DIEDFL_ATTACHEDONLY);
    EXPECT_EQ(calls, 1);

    // Every kind, when asked for all: keyboard, mouse, then the joysticks.
    std::vector<DWORD> types;
    Input->EnumDevices(
        0,
        [](LPCDIDEVICEINSTANCEA instance, void* context) -> BOOL {
            static_cast<std::vector<DWORD>*>(context)->push_back(
                GET_DIDEVICE_TYPE(instance->dwDevType));
            return DIENUM_CONTINUE;
        },
        &types, DIEDFL_ATTACHEDONLY);
    EXPECT_EQ(types, (std::vector<DWORD>{DIDEVTYPE_KEYBOARD, DIDEVTYPE_MOUSE, DIDEVTYPE_JOYSTICK,
                                         DIDEVTYPE_JOYSTICK, DIDEVTYPE_JOYSTICK}));
}

TEST_F(BackendTest, TheJoystickIsTheOneLastMadeByItsInstanceElseTheFirst) {
    InterfaceRef<IDirectInputDeviceA> device;
    EXPECT_EQ(Input->CreateDevice(GUID_Joystick, device.Put(), nullptr), DIERR_DEVICENOTREG)
        << "nothing attached";
    EXPECT_FALSE(device);

    Host->AddPad(1, 2, 4, 0);
    Host->AddPad(2, 2, 4, 0);
    const auto instanceName = [](IDirectInputDeviceA& d) {
        DIDEVICEINSTANCEA info{};
        info.dwSize = sizeof(info);
        d.GetDeviceInfo(&info);
        return std::string(info.tszInstanceName);
    };
    EXPECT_EQ(instanceName(*Create(GUID_Joystick)), "Pad 1");
    const auto listed = EnumJoysticks();
    Create(listed[1]); // made and released at once, as the program does
    EXPECT_EQ(instanceName(*Create(GUID_Joystick)), "Pad 2");

    Host->Pad(2)->Attached = false;
    EXPECT_EQ(instanceName(*Create(GUID_Joystick)), "Pad 1") << "the remembered one is gone";
    EXPECT_EQ(Input->CreateDevice(listed[1], device.Put(), nullptr), DIERR_DEVICENOTREG);
    EXPECT_EQ(Input->GetDeviceStatus(listed[0]), DI_OK);
    EXPECT_EQ(Input->GetDeviceStatus(listed[1]), DI_NOTATTACHED);
}

// ---------------------------------------------------------------------------------------------
// Joystick objects, formats and settings.

TEST_F(BackendTest, JoystickObjectsSitAtTheirOffsetsInTheJoystickRecord) {
    Host->AddPad(1, 3, 2, 1);
    auto joystick = Create(GUID_Joystick);
    ProgramFormat format(*joystick);
    ASSERT_EQ(format.Objects.size(), 6u);
    const DWORD offsets[] = {0, 4, 8, 32, 48, 49};
    const GUID* types[] = {&GUID_XAxis, &GUID_YAxis,  &GUID_ZAxis,
                           &GUID_POV,   &GUID_Button, &GUID_Button};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(format.Objects[i].dwOfs, offsets[i]) << i;
        EXPECT_TRUE(*format.Objects[i].pguid == *types[i]) << i;
    }
    DIDEVCAPS caps{};
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(joystick->GetCapabilities(&caps), DI_OK);
    EXPECT_EQ(caps.dwAxes, 3u);
    EXPECT_EQ(caps.dwButtons, 2u);
    EXPECT_EQ(caps.dwPOVs, 1u);
    caps.dwSize = 40;
    EXPECT_EQ(joystick->GetCapabilities(&caps), DIERR_INVALIDPARAM);
}

TEST_F(BackendTest, JoystickFillsAxesPointOfViewAndButtons) {
    FakePad& pad = Host->AddPad(1, 3, 40, 1);
    pad.Reading.axes = {-32768, 32767, 0};
    pad.Reading.povs[0] = 9000;
    pad.Reading.buttons[0] = true;
    pad.Reading.buttons[39] = true;
    std::unique_ptr<ProgramFormat> format;
    auto joystick = OpenJoystick(format);

    DIJOYSTATE2 state;
    std::memset(&state, 0x5A, sizeof(state));
    ASSERT_EQ(joystick->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(state.lX, -32768);
    EXPECT_EQ(state.lY, 32767);
    EXPECT_EQ(state.lZ, 0);
    EXPECT_EQ(state.lRx, 0) << "objects the pad lacks read 0";
    EXPECT_EQ(state.rgdwPOV[0], 9000u);
    EXPECT_EQ(state.rgdwPOV[1], 0u);
    EXPECT_EQ(state.rgbButtons[0], 0x80);
    EXPECT_EQ(state.rgbButtons[1], 0);
    EXPECT_EQ(state.rgbButtons[39], 0x80);
    EXPECT_EQ(state.rgbButtons[40], 0);
}

TEST_F(BackendTest, RangeAndDeadZoneShapeEachAxis) {
    FakePad& pad = Host->AddPad(1, 3, 2, 0);
    std::unique_ptr<ProgramFormat> format;
    auto joystick = OpenJoystick(format);
    ASSERT_EQ(SetRange(*joystick, 0, -1000, 1000), DI_OK);
    ASSERT_EQ(SetRange(*joystick, 4, -1000, 1000), DI_OK);
    ASSERT_EQ(SetDeadZone(*joystick, 0, 5000), DI_OK);

    struct Case {
        std::int16_t Raw;
        LONG X; // range 1000, dead zone 50 %
        LONG Y; // range 1000, no dead zone
    };
    const Case cases[] = {
        {0, 0, 0},           {16383, 0, 500},        {-16383, 0, -500},
        {32767, 1000, 1000}, {-32768, -1000, -1000}, {24575, 500, 750},
    };
    for (const Case& c : cases) {
        pad.Reading.axes = {c.Raw, c.Raw, c.Raw};
        DIJOYSTATE2 state{};
        ASSERT_EQ(joystick->GetDeviceState(sizeof(state), &state), DI_OK);
        EXPECT_EQ(state.lX, c.X) << "raw " << c.Raw;
        EXPECT_EQ(state.lY, c.Y) << "raw " << c.Raw;
        EXPECT_EQ(state.lZ, c.Raw) << "Z keeps the default range";
    }

    DIPROPRANGE range{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), 0, DIPH_BYOFFSET}, 0, 0};
    ASSERT_EQ(joystick->GetProperty(DIPROP_RANGE, &range.diph), DI_OK);
    EXPECT_EQ(range.lMin, -1000);
    EXPECT_EQ(range.lMax, 1000);
    DIPROPDWORD zone{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_BYOFFSET}, 0};
    ASSERT_EQ(joystick->GetProperty(DIPROP_DEADZONE, &zone.diph), DI_OK);
    EXPECT_EQ(zone.dwData, 5000u);
}

TEST_F(BackendTest, AxisSettingsNameAnAxisOfTheFormat) {
    Host->AddPad(1, 2, 2, 1);
    std::unique_ptr<ProgramFormat> format;
    auto joystick = OpenJoystick(format);
    EXPECT_EQ(SetRange(*joystick, 8, -1000, 1000), DIERR_OBJECTNOTFOUND) << "no Z axis";
    EXPECT_EQ(SetRange(*joystick, 32, -1000, 1000), DIERR_OBJECTNOTFOUND) << "a point of view";
    EXPECT_EQ(SetRange(*joystick, 48, -1000, 1000), DIERR_OBJECTNOTFOUND) << "a button";
    EXPECT_EQ(SetRange(*joystick, 0, 0, 0), DIERR_INVALIDPARAM) << "empty range";
    EXPECT_EQ(SetRange(*joystick, 0, 5, -5), DIERR_INVALIDPARAM);
    EXPECT_EQ(SetDeadZone(*joystick, 4, 10001), DIERR_INVALIDPARAM);
    EXPECT_EQ(SetDeadZone(*joystick, 4, 10000), DI_OK);
    EXPECT_EQ(SetRange(*joystick, 0, -10, 10, DIPH_DEVICE), DI_OK) << "every axis at once";

    DIPROPDWORD autoCenter{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, 0};
    EXPECT_EQ(joystick->SetProperty(DIPROP_AUTOCENTER, &autoCenter.diph), DI_OK);
    autoCenter.diph.dwHow = DIPH_BYOFFSET;
    EXPECT_EQ(joystick->SetProperty(DIPROP_AUTOCENTER, &autoCenter.diph), DIERR_INVALIDPARAM);
    autoCenter.diph = {sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE};
    autoCenter.dwData = 2;
    EXPECT_EQ(joystick->SetProperty(DIPROP_AUTOCENTER, &autoCenter.diph), DIERR_INVALIDPARAM);

    auto keyboard = Create(GUID_SysKeyboard);
    autoCenter.dwData = 1;
    EXPECT_EQ(keyboard->SetProperty(DIPROP_AUTOCENTER, &autoCenter.diph), DIERR_UNSUPPORTED);
}

TEST_F(BackendTest, JoystickFormatMustMatchItsObjects) {
    Host->AddPad(1, 2, 2, 0);
    auto joystick = Create(GUID_Joystick);
    struct Case {
        const char* What;
        DIOBJECTDATAFORMAT Entry;
        DWORD Flags;
        HRESULT Expected;
    };
    const Case cases[] = {
        {"first axis anywhere",
         {nullptr, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
         DIDF_ABSAXIS,
         DI_OK},
        {"Y by type", {&GUID_YAxis, 4, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0}, DIDF_ABSAXIS, DI_OK},
        {"Z it lacks",
         {&GUID_ZAxis, 8, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
         DIDF_ABSAXIS,
         DIERR_INVALIDPARAM},
        {"Z optional",
         {&GUID_ZAxis, 8, DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
         DIDF_ABSAXIS,
         DI_OK},
        {"button 5 it lacks",
         {nullptr, 48, DIDFT_BUTTON | DIDFT_MAKEINSTANCE(5), 0},
         DIDF_ABSAXIS,
         DIERR_INVALIDPARAM},
        {"axis past the end",
         {nullptr, 270, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
         DIDF_ABSAXIS,
         DIERR_INVALIDPARAM},
        {"misaligned axis",
         {nullptr, 2, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
         DIDF_ABSAXIS,
         DIERR_INVALIDPARAM},
        {"relative axes",
         {nullptr, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
         DIDF_RELAXIS,
         DIERR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        DIDATAFORMAT format{
            kDIDataFormatSize, kDIObjectDataFormatSize, c.Flags, sizeof(DIJOYSTATE2), 1, &c.Entry};
        EXPECT_EQ(joystick->SetDataFormat(&format), c.Expected) << c.What;
    }
    DIDATAFORMAT badSizes{20,     kDIObjectDataFormatSize, DIDF_ABSAXIS, sizeof(DIJOYSTATE2), 0,
                          nullptr};
    EXPECT_EQ(joystick->SetDataFormat(&badSizes), DIERR_INVALIDPARAM);
    EXPECT_EQ(joystick->SetDataFormat(nullptr), DIERR_INVALIDPARAM);
}

// ---------------------------------------------------------------------------------------------
// Pulled out and plugged in.

TEST_F(BackendTest, PadPulledOutMidPressReadsAsLostAndAPadAtItsPlaceIsTakenAgain) {
    FakePad& pad = Host->AddPad(1, 2, 4, 0);
    pad.Reading.buttons[2] = true;
    std::unique_ptr<ProgramFormat> format;
    auto joystick = OpenJoystick(format);
    DIJOYSTATE2 state{};
    ASSERT_EQ(joystick->GetDeviceState(sizeof(state), &state), DI_OK);
    ASSERT_EQ(state.rgbButtons[2], 0x80);

    Host->Pad(1)->Attached = false;
    std::memset(&state, 0x80, sizeof(state));
    EXPECT_EQ(joystick->GetDeviceState(sizeof(state), &state), DIERR_INPUTLOST);
    EXPECT_EQ(state.rgbButtons[2], 0) << "a failed read leaves nothing held";
    EXPECT_EQ(Host->Closes, 1) << "the pad is let go";
    EXPECT_EQ(joystick->Acquire(), DIERR_INPUTLOST) << "nothing attached at its place";

    FakePad& replacement = Host->AddPad(8, 2, 4, 0);
    replacement.Reading.buttons[1] = true;
    ASSERT_EQ(joystick->Acquire(), DI_OK);
    ASSERT_EQ(joystick->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(state.rgbButtons[1], 0x80);
    EXPECT_EQ(state.rgbButtons[2], 0);

    joystick.Reset();
    EXPECT_EQ(Host->Opens, Host->Closes) << "every open of a pad is closed";
}

TEST_F(BackendTest, DevicesAnswerForBothInterfacesAndLiveByTheirReferences) {
    Host->AddPad(1, 2, 2, 0);
    auto joystick = Create(GUID_Joystick);
    void* second = nullptr;
    ASSERT_EQ(joystick->QueryInterface(IID_IDirectInputDevice2A, &second), DI_OK);
    InterfaceRef<IDirectInputDevice2A> device2(static_cast<IDirectInputDevice2A*>(second));
    EXPECT_EQ(device2->Poll(), DIERR_NOTACQUIRED);
    void* other = &second;
    EXPECT_EQ(joystick->QueryInterface(IID_IDirectInputA, &other), DIERR_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    joystick.Reset();
    EXPECT_EQ(Host->Closes, 0) << "the second reference keeps the device";
    device2.Reset();
    EXPECT_EQ(Host->Closes, 1);
}

} // namespace
