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

// One scripted joystick. Clearing attached hides it from listing, opening and reading, but the
// entry stays in the list with its last reading, so a test can pull a pad out with a button still
// down.
struct FakePad {
    std::int32_t id;
    JoystickShape shape;
    JoystickReading reading;
    bool attached = true;
};

// A machine whose focus, keys, mouse and joysticks the test sets.
class FakeHost : public InputHost {
  public:
    // The id of the window with the focus, which tests compare with the 7 inside kOurWindow: 7 is
    // our window, 9 another one, 0 none of ours.
    std::uint32_t focused = 0;
    std::array<BYTE, 256> keys{};
    MouseReading mouse;
    std::vector<FakePad> pads;
    // Successful opens and all closes are counted, so a test can check that the two balance once
    // its devices are released.
    int opens = 0;
    int closes = 0;

    // The shape takes hats before buttons, the reverse of the parameters. The hats start centred
    // because a point of view of 0 means "up", not "at rest". The returned reference points into
    // the vector, so a further addPad may leave it dangling; use padWithId after that.
    FakePad& addPad(std::int32_t id, int axes, int buttons, int hats) {
        FakePad pad{id, {axes, hats, buttons}, {}};
        pad.reading.povs.fill(kDIPovCentered);
        pads.push_back(pad);
        return pads.back();
    }
    // Finds detached pads too, so callers that stand for the real machine check attached
    // themselves. Null means no pad was added with that id.
    FakePad* padWithId(std::int32_t id) {
        auto found = std::ranges::find(pads, id, &FakePad::id);
        return found == pads.end() ? nullptr : &*found;
    }

    std::uint32_t focusedWindowId() override { return focused; }
    void readKeys(std::array<BYTE, 256>& held) override {
        // Keys are merged in with OR: a bit already set in held stays set, so this call can add
        // held keys but cannot release one.
        for (std::size_t i = 0; i < held.size(); ++i)
            held[i] |= keys[i];
    }
    // Takes the movement out of the script but leaves the buttons, which are a state: after deltaX
    // = 5, one read gives 5 and the next 0, while a pressed button reads as pressed both times.
    MouseReading readMouse() override {
        MouseReading reading = mouse;
        mouse.deltaX = mouse.deltaY = mouse.deltaWheel = 0; // movement is reported once
        return reading;
    }
    void updateJoysticks() override {}
    // Follows the order in which pads were added, not their ids. Detached pads are skipped, so the
    // ones behind them move up a place.
    std::vector<JoystickListing> listJoysticks() override {
        std::vector<JoystickListing> listings;
        for (const FakePad& pad : pads) {
            if (pad.attached)
                listings.push_back({pad.id, "Pad " + std::to_string(pad.id), {}});
        }
        return listings;
    }
    // The position counts attached pads: with pad 1 detached and pad 8 attached, position 0 is pad
    // 8. Past the end the answer is -1.
    std::int32_t joystickAt(std::size_t position) override {
        const auto listings = listJoysticks();
        return position < listings.size() ? listings[position].instanceId : -1;
    }
    // A failed open leaves shape as it was and does not count in opens, so it needs no matching
    // close.
    bool openJoystick(std::int32_t id, JoystickShape& shape) override {
        FakePad* pad = padWithId(id);
        if (!pad || !pad->attached)
            return false;
        shape = pad->shape;
        ++opens;
        return true;
    }
    // Counts without looking the pad up, because a device also has to let go of a pad that has
    // already been pulled out.
    void closeJoystick(std::int32_t) override { ++closes; }
    // Fails from the moment the pad is detached, and then leaves reading untouched; clearing what
    // the program sees is up to the device under test.
    bool readJoystick(std::int32_t id, JoystickReading& reading) override {
        FakePad* pad = padWithId(id);
        if (!pad || !pad->attached)
            return false;
        reading = pad->reading;
        return true;
    }
};

// Tests give this window the focus by setting the host's focused to the same 7.
const HWND kOurWindow = HandleFromWindowId(7);

// A format like the program builds: every object EnumObjects reports, where it reports it.
struct ProgramFormat {
    // Sized once and not grown afterwards, because each entry in objects keeps a pointer to its
    // element here; a reallocation would leave those pointers dangling. It also limits a device to
    // 256 objects.
    std::vector<GUID> guids = std::vector<GUID>(256);
    std::vector<DIOBJECTDATAFORMAT> objects;
    // Ends up pointing into the objects vector of this same instance, so a copied ProgramFormat
    // would still refer to the original's data.
    DIDATAFORMAT format{
        kDIDataFormatSize, kDIObjectDataFormatSize, DIDF_ABSAXIS, sizeof(DIJOYSTATE2), 0, nullptr};

    explicit ProgramFormat(IDirectInputDeviceA& device) {
        device.EnumObjects(
            [](LPCDIDEVICEOBJECTINSTANCEA object, void* context) -> BOOL {
                // The callback is a plain function pointer and cannot capture, so this object
                // travels through the context argument.
                auto* self = static_cast<ProgramFormat*>(context);
                const std::size_t n = self->objects.size();
                // The type is copied and the format points to the copy, not into the record handed
                // to the callback.
                self->guids[n] = object->guidType;
                self->objects.push_back({&self->guids[n], object->dwOfs, object->dwType, 0});
                return DIENUM_CONTINUE;
            },
            this, DIDFT_ALL);
        // Filled in after the enumeration, since objects may move in memory each time it grows.
        format.dwNumObjs = static_cast<DWORD>(objects.size());
        format.rgodf = objects.data();
    }
};

// A single entry is enough for the tests here: with it they expect a state of 256 bytes, one for
// each key code.
const DIOBJECTDATAFORMAT kKeyboardObjects[] = {{&GUID_Key, 1, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0}};
const DIDATAFORMAT kKeyboardFormat{kDIDataFormatSize, kDIObjectDataFormatSize, 0, 256, 1,
                                   kKeyboardObjects};
// The offsets follow DIMOUSESTATE: three 4-byte axes take bytes 0 to 11, so the buttons begin at
// 12, and four of them make the 16 bytes given in kMouseFormat. The null type accepts an axis of
// any kind.
const DIOBJECTDATAFORMAT kMouseObjects[] = {
    {nullptr, 0, DIDFT_RELAXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_Button, 12, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0}};
const DIDATAFORMAT kMouseFormat{kDIDataFormatSize, kDIObjectDataFormatSize, DIDF_RELAXIS, 16, 2,
                                kMouseObjects};

// Each test gets its own machine and input system, so a remembered joystick or a count cannot leak
// into the next test. host_ must be declared before input_, which is built from it; the test keeps
// its share of the host to change the script while devices are in use.
class BackendTest : public ::testing::Test {
  protected:
    std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
    InterfaceRef<IDirectInputA> input_{createInputSystem(host_)};

    // A failure is recorded but does not end the test, as gtest's ASSERT macros cannot be used in
    // a function that returns a value.
    InterfaceRef<IDirectInputDeviceA> create(const GUID& guid) {
        InterfaceRef<IDirectInputDeviceA> device;
        EXPECT_EQ(input_->CreateDevice(guid, device.Put(), nullptr), DI_OK);
        return device;
    }
    std::vector<GUID> enumJoysticks() { return test_support::attachedJoystickGuids(*input_); }
    // "The joystick", opened like the program opens it: format from its objects, range and
    // dead zone on X and Y, acquired.
    InterfaceRef<IDirectInputDeviceA> openJoystick(std::unique_ptr<ProgramFormat>& format) {
        auto device = create(GUID_Joystick);
        // The format lives on the heap and is handed to the caller, so it stays at one address and
        // outlives this call together with the device.
        format = std::make_unique<ProgramFormat>(*device);
        EXPECT_EQ(device->SetDataFormat(&format->format), DI_OK);
        EXPECT_EQ(device->Acquire(), DI_OK);
        return device;
    }
};

// The offset is the axis's place in the data format: 0 for X, 4 for Y, 8 for Z. With DIPH_DEVICE
// the range goes to the whole device and the offset is passed as 0. The header carries the size of
// the full property structure as well as its own.
HRESULT setRange(IDirectInputDeviceA& device, DWORD offset, LONG min, LONG max,
                 DWORD how = DIPH_BYOFFSET) {
    DIPROPRANGE range{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), offset, how}, min, max};
    return device.SetProperty(DIPROP_RANGE, &range.diph);
}
// The value is in ten-thousandths of the travel from the centre to either end: 5000 is half of it,
// 10000 all of it.
HRESULT setDeadZone(IDirectInputDeviceA& device, DWORD offset, DWORD value) {
    DIPROPDWORD zone{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), offset, DIPH_BYOFFSET}, value};
    return device.SetProperty(DIPROP_DEADZONE, &zone.diph);
}

// ---------------------------------------------------------------------------------------------

TEST_F(BackendTest, KeyboardNeedsItsFormatAndAcquireBeforeItReads) {
    auto keyboard = create(GUID_SysKeyboard);
    std::array<BYTE, 256> keys{};
    EXPECT_EQ(keyboard->Acquire(), DIERR_INVALIDPARAM) << "acquired without a data format";
    EXPECT_EQ(keyboard->GetDeviceState(256, keys.data()), DIERR_NOTACQUIRED);

    DIDATAFORMAT wrongSize = kKeyboardFormat;
    // Half of the 256 bytes a keyboard state takes, with everything else left valid, so the size
    // alone causes the refusal.
    wrongSize.dwDataSize = 128;
    EXPECT_EQ(keyboard->SetDataFormat(&wrongSize), DIERR_INVALIDPARAM);
    ASSERT_EQ(keyboard->SetDataFormat(&kKeyboardFormat), DI_OK);
    // No cooperative level has been set and no window of ours has the focus, yet this succeeds: a
    // device is not tied to the focus until it asks for DISCL_FOREGROUND.
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    // DI_NOEFFECT is a success code, so a test for failure would not notice it; the exact value is
    // compared.
    EXPECT_EQ(keyboard->Acquire(), DI_NOEFFECT);
    EXPECT_EQ(keyboard->SetDataFormat(&kKeyboardFormat), DIERR_ACQUIRED);

    host_->keys[DIK_A] = 0x80;
    host_->keys[DIK_RSHIFT] = 0x80;
    // A pattern that is neither up nor down shows that the read writes all 256 bytes, including
    // those of keys that are not held.
    keys.fill(0x55);
    ASSERT_EQ(keyboard->GetDeviceState(256, keys.data()), DI_OK);
    for (int code = 0; code < 256; ++code) {
        const bool down = code == DIK_A || code == DIK_RSHIFT;
        EXPECT_EQ(keys[static_cast<std::size_t>(code)], down ? 0x80 : 0) << "key code " << code;
    }
    // The size passed has to agree with the data format's 256, even though the device is acquired
    // and the buffer is large enough.
    EXPECT_EQ(keyboard->GetDeviceState(16, keys.data()), DIERR_INVALIDPARAM);

    ASSERT_EQ(keyboard->Unacquire(), DI_OK);
    EXPECT_EQ(keyboard->GetDeviceState(256, keys.data()), DIERR_NOTACQUIRED);
}

TEST_F(BackendTest, ForegroundDeviceLosesItsInputWithTheFocus) {
    auto keyboard = create(GUID_SysKeyboard);
    ASSERT_EQ(keyboard->SetDataFormat(&kKeyboardFormat), DI_OK);
    ASSERT_EQ(keyboard->SetCooperativeLevel(kOurWindow, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND),
              DI_OK);
    host_->keys[DIK_SPACE] = 0x80;
    std::array<BYTE, 256> keys{};

    host_->focused = 9; // another window
    EXPECT_EQ(keyboard->Acquire(), DIERR_OTHERAPPHASPRIO);
    host_->focused = 0; // none of ours
    EXPECT_EQ(keyboard->Acquire(), DIERR_OTHERAPPHASPRIO);

    host_->focused = 7;
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    ASSERT_EQ(keyboard->GetDeviceState(256, keys.data()), DI_OK);
    EXPECT_EQ(keys[DIK_SPACE], 0x80);

    host_->focused = 9;
    keys.fill(0x80);
    // The loss shows at the next read. That read says DIERR_INPUTLOST once and ends the
    // acquisition, so the following one gets DIERR_NOTACQUIRED.
    EXPECT_EQ(keyboard->GetDeviceState(256, keys.data()), DIERR_INPUTLOST);
    EXPECT_EQ(keyboard->GetDeviceState(256, keys.data()), DIERR_NOTACQUIRED)
        << "a lost device stays unacquired until acquired again";
    EXPECT_EQ(keyboard->Acquire(), DIERR_OTHERAPPHASPRIO);

    // With the focus back, Acquire is all it takes: the data format and cooperative level set at
    // the start still hold.
    host_->focused = 7;
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    EXPECT_EQ(keyboard->GetDeviceState(256, keys.data()), DI_OK);
}

TEST_F(BackendTest, BackgroundDeviceReadsWhateverHasTheFocus) {
    auto keyboard = create(GUID_SysKeyboard);
    ASSERT_EQ(keyboard->SetDataFormat(&kKeyboardFormat), DI_OK);
    ASSERT_EQ(keyboard->SetCooperativeLevel(kOurWindow, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND),
              DI_OK);
    // Another window has the focus before Acquire, so both acquiring and reading are shown not to
    // depend on it.
    host_->focused = 9;
    host_->keys[DIK_Z] = 0x80;
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    std::array<BYTE, 256> keys{};
    ASSERT_EQ(keyboard->GetDeviceState(256, keys.data()), DI_OK);
    EXPECT_EQ(keys[DIK_Z], 0x80);
}

TEST_F(BackendTest, CooperativeLevelTakesOneOfEachPair) {
    auto keyboard = create(GUID_SysKeyboard);
    struct Case {
        DWORD flags;
        HWND window;
        HRESULT expected;
    };
    // A valid level has exactly one of exclusive and non-exclusive, and exactly one of foreground
    // and background. A foreground level also needs a window, since there is a focus to compare
    // with, while the background one here does without. An unknown bit such as 0x100 spoils an
    // otherwise valid level.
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
        EXPECT_EQ(keyboard->SetCooperativeLevel(c.window, c.flags), c.expected) << c.flags;
}

TEST_F(BackendTest, MouseReportsMovementOnceAndItsButtons) {
    auto mouse = create(GUID_SysMouse);
    DIDATAFORMAT absolute = kMouseFormat;
    absolute.dwFlags = DIDF_ABSAXIS;
    EXPECT_EQ(mouse->SetDataFormat(&absolute), DIERR_UNSUPPORTED);
    ASSERT_EQ(mouse->SetDataFormat(&kMouseFormat), DI_OK);

    host_->mouse.deltaX = 40; // before acquiring: not the caller's
    // Acquiring discards the movement gathered so far, so the 40 is gone and the first read gives
    // 0.
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    DIMOUSESTATE state{};
    ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(state.lX, 0);

    host_->mouse.deltaX = 5;
    host_->mouse.deltaY = -3;
    host_->mouse.buttons = {true, false, true, true};
    ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(state.lX, 5);
    EXPECT_EQ(state.lY, -3);
    EXPECT_EQ(state.rgbButtons[0], 0x80);
    EXPECT_EQ(state.rgbButtons[1], 0);
    EXPECT_EQ(state.rgbButtons[2], 0x80);
    EXPECT_EQ(state.rgbButtons[3], 0x80);

    // Nothing was scripted since the last read, so both deltas must be back to 0 and not repeat 5
    // and -3.
    ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(state.lX, 0) << "movement reported twice";
    EXPECT_EQ(state.lY, 0);
}

// ---------------------------------------------------------------------------------------------
// Joystick lists.

TEST_F(BackendTest, JoysticksAreListedInTheSystemsOrderAndEnumerationStops) {
    // The ids are deliberately out of numeric order: a list sorted by id would put pad 12 second,
    // where the test expects pad 5.
    host_->addPad(12, 2, 4, 0);
    host_->addPad(5, 2, 4, 0);
    host_->addPad(30, 2, 4, 0);
    const auto listed = enumJoysticks();
    ASSERT_EQ(listed.size(), 3u);
    const auto second = create(listed[1]);
    DIDEVICEINSTANCEA info{};
    // DirectInput structures carry their own size, which the caller has to fill in before the
    // call.
    info.dwSize = sizeof(info);
    ASSERT_EQ(second->GetDeviceInfo(&info), DI_OK);
    EXPECT_STREQ(info.tszInstanceName, "Pad 5");
    EXPECT_EQ(GET_DIDEVICE_TYPE(info.dwDevType), DIDEVTYPE_JOYSTICK);

    int calls = 0;
    input_->EnumDevices(
        DIDEVTYPE_JOYSTICK,
        [](LPCDIDEVICEINSTANCEA, void* context) -> BOOL {
            ++*static_cast<int*>(context);
            // With three pads attached, one call proves that the callback's answer ends the
            // enumeration.
            return DIENUM_STOP;
        },
        &calls, DIEDFL_ATTACHEDONLY);
    EXPECT_EQ(calls, 1);

    // Every kind, when asked for all: keyboard, mouse, then the joysticks.
    std::vector<DWORD> types;
    input_->EnumDevices(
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
    EXPECT_EQ(input_->CreateDevice(GUID_Joystick, device.Put(), nullptr), DIERR_DEVICENOTREG)
        << "nothing attached";
    // A failed creation must leave the reference empty.
    EXPECT_FALSE(device);

    host_->addPad(1, 2, 4, 0);
    host_->addPad(2, 2, 4, 0);
    const auto instanceName = [](IDirectInputDeviceA& d) {
        DIDEVICEINSTANCEA info{};
        info.dwSize = sizeof(info);
        d.GetDeviceInfo(&info);
        return std::string(info.tszInstanceName);
    };
    EXPECT_EQ(instanceName(*create(GUID_Joystick)), "Pad 1");
    const auto listed = enumJoysticks();
    // The choice has to be kept by the input system, since the device itself is gone by the end of
    // this statement.
    create(listed[1]); // made and released at once, as the program does
    EXPECT_EQ(instanceName(*create(GUID_Joystick)), "Pad 2");

    host_->padWithId(2)->attached = false;
    EXPECT_EQ(instanceName(*create(GUID_Joystick)), "Pad 1") << "the remembered one is gone";
    // An instance GUID names one particular pad, so there is no falling back to another as there
    // is with GUID_Joystick.
    EXPECT_EQ(input_->CreateDevice(listed[1], device.Put(), nullptr), DIERR_DEVICENOTREG);
    EXPECT_EQ(input_->GetDeviceStatus(listed[0]), DI_OK);
    // DI_NOTATTACHED is a success code too, so callers have to compare the value rather than test
    // for failure.
    EXPECT_EQ(input_->GetDeviceStatus(listed[1]), DI_NOTATTACHED);
}

// ---------------------------------------------------------------------------------------------
// Joystick objects, formats and settings.

TEST_F(BackendTest, JoystickObjectsSitAtTheirOffsetsInTheJoystickRecord) {
    host_->addPad(1, 3, 2, 1);
    auto joystick = create(GUID_Joystick);
    ProgramFormat format(*joystick);
    ASSERT_EQ(format.objects.size(), 6u);
    // Places in DIJOYSTATE2: the axes are 4 bytes each from 0, eight axis fields fill 32 bytes,
    // four points of view fill the next 16, and the buttons follow from 48 at one byte each.
    const DWORD offsets[] = {0, 4, 8, 32, 48, 49};
    const GUID* types[] = {&GUID_XAxis, &GUID_YAxis,  &GUID_ZAxis,
                           &GUID_POV,   &GUID_Button, &GUID_Button};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(format.objects[i].dwOfs, offsets[i]) << i;
        // Compared by value, because the format points to its own copies of the GUIDs.
        EXPECT_TRUE(*format.objects[i].pguid == *types[i]) << i;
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
    // Forty buttons go beyond the 32 of the smaller DIJOYSTATE, so button 39 shows that the larger
    // record is really filled.
    FakePad& pad = host_->addPad(1, 3, 40, 1);
    pad.reading.axes = {-32768, 32767, 0};
    // Hundredths of a degree clockwise from up: 9000 is a quarter turn, to the right.
    pad.reading.povs[0] = 9000;
    pad.reading.buttons[0] = true;
    pad.reading.buttons[39] = true;
    std::unique_ptr<ProgramFormat> format;
    auto joystick = openJoystick(format);

    DIJOYSTATE2 state;
    // Filled with a pattern first, so every 0 expected below must have been written by the read.
    std::memset(&state, 0x5A, sizeof(state));
    ASSERT_EQ(joystick->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(state.lX, -32768);
    EXPECT_EQ(state.lY, 32767);
    EXPECT_EQ(state.lZ, 0);
    EXPECT_EQ(state.lRx, 0) << "objects the pad lacks read 0";
    EXPECT_EQ(state.rgdwPOV[0], 9000u);
    // A hat the pad lacks reads 0, like any missing object, and not the centred value.
    EXPECT_EQ(state.rgdwPOV[1], 0u);
    EXPECT_EQ(state.rgbButtons[0], 0x80);
    EXPECT_EQ(state.rgbButtons[1], 0);
    EXPECT_EQ(state.rgbButtons[39], 0x80);
    EXPECT_EQ(state.rgbButtons[40], 0);
}

TEST_F(BackendTest, RangeAndDeadZoneShapeEachAxis) {
    FakePad& pad = host_->addPad(1, 3, 2, 0);
    std::unique_ptr<ProgramFormat> format;
    auto joystick = openJoystick(format);
    ASSERT_EQ(setRange(*joystick, 0, -1000, 1000), DI_OK);
    ASSERT_EQ(setRange(*joystick, 4, -1000, 1000), DI_OK);
    ASSERT_EQ(setDeadZone(*joystick, 0, 5000), DI_OK);

    struct Case {
        std::int16_t raw;
        LONG x; // range 1000, dead zone 50 %
        LONG y; // range 1000, no dead zone
    };
    // With half the travel dead, X stays 0 up to about 16384 and the rest is stretched: 24575 is
    // halfway between there and the end, hence 500. Y has no dead zone, so 24575 / 32767 * 1000 =
    // 749.99, which is rounded to 750; cutting off the fraction would give 749.
    const Case cases[] = {
        {0, 0, 0},           {16383, 0, 500},        {-16383, 0, -500},
        {32767, 1000, 1000}, {-32768, -1000, -1000}, {24575, 500, 750},
    };
    for (const Case& c : cases) {
        // pad refers to the host's own entry, so the next read of the device sees the new position
        // without acquiring again.
        pad.reading.axes = {c.raw, c.raw, c.raw};
        DIJOYSTATE2 state{};
        ASSERT_EQ(joystick->GetDeviceState(sizeof(state), &state), DI_OK);
        EXPECT_EQ(state.lX, c.x) << "raw " << c.raw;
        EXPECT_EQ(state.lY, c.y) << "raw " << c.raw;
        EXPECT_EQ(state.lZ, c.raw) << "Z keeps the default range";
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
    host_->addPad(1, 2, 2, 1);
    std::unique_ptr<ProgramFormat> format;
    auto joystick = openJoystick(format);
    // The pad has two axes, so X at 0 and Y at 4 are the offsets an axis setting can name; 8 holds
    // nothing in this format, and 32 and 48 hold objects that are not axes.
    EXPECT_EQ(setRange(*joystick, 8, -1000, 1000), DIERR_OBJECTNOTFOUND) << "no Z axis";
    EXPECT_EQ(setRange(*joystick, 32, -1000, 1000), DIERR_OBJECTNOTFOUND) << "a point of view";
    EXPECT_EQ(setRange(*joystick, 48, -1000, 1000), DIERR_OBJECTNOTFOUND) << "a button";
    EXPECT_EQ(setRange(*joystick, 0, 0, 0), DIERR_INVALIDPARAM) << "empty range";
    EXPECT_EQ(setRange(*joystick, 0, 5, -5), DIERR_INVALIDPARAM);
    // The upper limit itself is allowed: 10000 passes on the next line, 10001 does not.
    EXPECT_EQ(setDeadZone(*joystick, 4, 10001), DIERR_INVALIDPARAM);
    EXPECT_EQ(setDeadZone(*joystick, 4, 10000), DI_OK);
    EXPECT_EQ(setRange(*joystick, 0, -10, 10, DIPH_DEVICE), DI_OK) << "every axis at once";

    DIPROPDWORD autoCenter{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, 0};
    EXPECT_EQ(joystick->SetProperty(DIPROP_AUTOCENTER, &autoCenter.diph), DI_OK);
    // Auto-centring belongs to the device as a whole, so naming a single object is refused even
    // with a valid value.
    autoCenter.diph.dwHow = DIPH_BYOFFSET;
    EXPECT_EQ(joystick->SetProperty(DIPROP_AUTOCENTER, &autoCenter.diph), DIERR_INVALIDPARAM);
    // The header is made valid again so that the value 2 is the one thing wrong in the next call.
    autoCenter.diph = {sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE};
    autoCenter.dwData = 2;
    EXPECT_EQ(joystick->SetProperty(DIPROP_AUTOCENTER, &autoCenter.diph), DIERR_INVALIDPARAM);

    auto keyboard = create(GUID_SysKeyboard);
    // A value and header a joystick's setting could have, so the refusal comes from the device
    // being a keyboard.
    autoCenter.dwData = 1;
    EXPECT_EQ(keyboard->SetProperty(DIPROP_AUTOCENTER, &autoCenter.diph), DIERR_UNSUPPORTED);
}

TEST_F(BackendTest, JoystickFormatMustMatchItsObjects) {
    host_->addPad(1, 2, 2, 0);
    auto joystick = create(GUID_Joystick);
    struct Case {
        const char* what;
        DIOBJECTDATAFORMAT entry;
        DWORD flags;
        HRESULT expected;
    };
    // Each case is a format of one object, matched against a pad with two axes and two buttons. A
    // null type matches any object of the right kind, an object the pad lacks is an error unless
    // marked DIDFT_OPTIONAL, and an axis needs an offset divisible by 4 with its 4 bytes inside
    // the 272 of DIJOYSTATE2: one at 270 would end at 274.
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
    // One device serves all cases; it is not acquired in between, as an acquired device would
    // answer DIERR_ACQUIRED instead.
    for (const Case& c : cases) {
        DIDATAFORMAT format{
            kDIDataFormatSize, kDIObjectDataFormatSize, c.flags, sizeof(DIJOYSTATE2), 1, &c.entry};
        EXPECT_EQ(joystick->SetDataFormat(&format), c.expected) << c.what;
    }
    DIDATAFORMAT badSizes{20,     kDIObjectDataFormatSize, DIDF_ABSAXIS, sizeof(DIJOYSTATE2), 0,
                          nullptr};
    EXPECT_EQ(joystick->SetDataFormat(&badSizes), DIERR_INVALIDPARAM);
    EXPECT_EQ(joystick->SetDataFormat(nullptr), DIERR_INVALIDPARAM);
}

// ---------------------------------------------------------------------------------------------
// Pulled out and plugged in.

TEST_F(BackendTest, PadPulledOutMidPressReadsAsLostAndAPadAtItsPlaceIsTakenAgain) {
    FakePad& pad = host_->addPad(1, 2, 4, 0);
    pad.reading.buttons[2] = true;
    std::unique_ptr<ProgramFormat> format;
    auto joystick = openJoystick(format);
    DIJOYSTATE2 state{};
    ASSERT_EQ(joystick->GetDeviceState(sizeof(state), &state), DI_OK);
    ASSERT_EQ(state.rgbButtons[2], 0x80);

    // The entry keeps button 2 pressed, so the button can only read as released below if the
    // device clears the state itself.
    host_->padWithId(1)->attached = false;
    // Every button byte starts out as held, which makes any byte the failed read leaves alone show
    // up as a stuck button.
    std::memset(&state, 0x80, sizeof(state));
    EXPECT_EQ(joystick->GetDeviceState(sizeof(state), &state), DIERR_INPUTLOST);
    EXPECT_EQ(state.rgbButtons[2], 0) << "a failed read leaves nothing held";
    EXPECT_EQ(host_->closes, 1) << "the pad is let go";
    EXPECT_EQ(joystick->Acquire(), DIERR_INPUTLOST) << "nothing attached at its place";

    // The old entry is still in the list but detached, so pad 8 now holds the first place among
    // the attached ones. The device takes it up by that place although its id differs, and goes on
    // with the format set before. The earlier pad reference may dangle from here on.
    FakePad& replacement = host_->addPad(8, 2, 4, 0);
    replacement.reading.buttons[1] = true;
    ASSERT_EQ(joystick->Acquire(), DI_OK);
    ASSERT_EQ(joystick->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(state.rgbButtons[1], 0x80);
    EXPECT_EQ(state.rgbButtons[2], 0);

    // Dropping the last reference lets go of the replacement as well, which evens out the counts.
    joystick.Reset();
    EXPECT_EQ(host_->opens, host_->closes) << "every open of a pad is closed";
}

TEST_F(BackendTest, DevicesAnswerForBothInterfacesAndLiveByTheirReferences) {
    host_->addPad(1, 2, 2, 0);
    // The device is not acquired in this test, yet one close is expected at the end: the pad is
    // held from the device's creation, not from Acquire.
    auto joystick = create(GUID_Joystick);
    void* second = nullptr;
    ASSERT_EQ(joystick->QueryInterface(IID_IDirectInputDevice2A, &second), DI_OK);
    // Takes over the reference that QueryInterface added, without adding another; otherwise the
    // Reset at the end would not release the device.
    InterfaceRef<IDirectInputDevice2A> device2(static_cast<IDirectInputDevice2A*>(second));
    EXPECT_EQ(device2->Poll(), DIERR_NOTACQUIRED);
    // Starts as a non-null pointer, to show that a refused interface sets the result to null.
    void* other = &second;
    EXPECT_EQ(joystick->QueryInterface(IID_IDirectInputA, &other), DIERR_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    joystick.Reset();
    EXPECT_EQ(host_->closes, 0) << "the second reference keeps the device";
    device2.Reset();
    EXPECT_EQ(host_->closes, 1);
}

} // namespace
