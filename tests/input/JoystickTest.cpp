// The joystick: axis conversion of the multimedia path, the dead-zone and range tables and their
// stored values, buttons and directions, and real (in-process) pads through the input module and
// through the multimedia functions, plugged in and pulled out while the hub runs.
#include "tests/input/InputTestSupport.h"
#include "tests/platform/input/VirtualPad.h"

#include <gtest/gtest.h>

using namespace input_test;
using test_support::VirtualPad;

namespace {

TEST(ConvertAxis, ThresholdsOfAFullRangeAxisWithTheDefaults) {
    struct Case {
        std::int32_t Pos;
        std::int32_t Expected;
    };
    const Case cases[] = {{0, -1000}, {16375, -1}, {16376, 0},    {32767, 0},
                          {49158, 0}, {49159, 1},  {65535, 1000}, {8192, -500}};
    for (const Case& c : cases)
        EXPECT_EQ(TJoystick::ConvertAxis(c.Pos, 65535, 0, 50, 1000), c.Expected) << c.Pos;
}

TEST(ConvertAxis, EdgeSettings) {
    struct Case {
        std::int32_t Pos, Max, Min, DeadZone, Range, Expected;
        const char* What;
    };
    const Case cases[] = {
        {0, 65535, 0, 100, 1000, 0, "dead zone 100 leaves no span"},
        {65535, 65535, 0, 100, 1000, 0, "dead zone 100 leaves no span"},
        {32767, 65535, 0, 0, 1000, 0, "the centre"},
        {32768, 65535, 0, 0, 1000, 0, "one step off the centre rounds to 0"},
        {0, 65535, 0, 0, 1000, -1000, "one end"},
        {65535, 65535, 0, 0, 1000, 1000, "the other end"},
        {0, 65535, 0, 50, 0, 0, "range 0"},
        {100, 100, 100, 50, 1000, 0, "an axis without travel"},
        // The centre is half of (Max - Min), not the middle of Min .. Max.
        {600, 1000, 200, 0, 1000, 500, "a range that does not start at 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TJoystick::ConvertAxis(c.Pos, c.Max, c.Min, c.DeadZone, c.Range), c.Expected)
            << c.What;
}

class JoystickTest : public ::testing::Test {
  protected:
    std::unique_ptr<tk::TForm> Form = MakeForm();
    TDXInput* Hub = new TDXInput(Form.get());
    TJoystick& Joystick = *Hub->Joystick();

    void SetUp() override {
        Hub->SetName("DXInput");
        Hub->SetActiveOnly(false);
    }
    TInputStates UpdateHub() {
        Hub->Update();
        return Hub->States();
    }
};

TEST_F(JoystickTest, StartsWithTheDefaultTables) {
    EXPECT_TRUE(Joystick.AutoCenter());
    EXPECT_EQ(Joystick.ID(), 0);
    for (std::int32_t axis : {0, 4, 8}) {
        EXPECT_EQ(Joystick.DeadZone(axis), 50);
        EXPECT_EQ(Joystick.Range(axis), 1000);
    }
    for (std::int32_t offset = 12; offset < 272; ++offset) {
        EXPECT_EQ(Joystick.DeadZone(offset), 0) << offset;
        EXPECT_EQ(Joystick.Range(offset), 0) << offset;
    }
    EXPECT_EQ(Joystick.JoyID(), -1);
}

TEST_F(JoystickTest, TableWritesAreClampedAndSomeOffsetsAreSpecial) {
    Joystick.SetDeadZone(0, 150);
    EXPECT_EQ(Joystick.DeadZoneX(), 100);
    Joystick.SetDeadZone(0, -5);
    EXPECT_EQ(Joystick.DeadZoneX(), 0);
    Joystick.SetRange(4, -5);
    EXPECT_EQ(Joystick.RangeY(), 0) << "no upper limit";
    Joystick.SetRange(4, 70000);
    EXPECT_EQ(Joystick.RangeY(), 70000);

    // The first point of view takes no setting.
    Joystick.SetDeadZone(32, 20);
    Joystick.SetRange(32, 20);
    EXPECT_EQ(Joystick.DeadZone(32), -1);
    EXPECT_EQ(Joystick.Range(32), -1);
    // The last offset and those outside the record cannot be written and read 0.
    for (std::int32_t offset : {271, 272, -1, 1000}) {
        Joystick.SetDeadZone(offset, 20);
        Joystick.SetRange(offset, 20);
        EXPECT_EQ(Joystick.DeadZone(offset), 0) << offset;
        EXPECT_EQ(Joystick.Range(offset), 0) << offset;
    }
}

TEST_F(JoystickTest, StoredValuesOutsideTheirRangeLoadClamped) {
    auto bytes = StoreForm(*Form);
    for (const char* name :
         {"Joystick.AutoCenter", "Joystick.DeadZoneX", "Joystick.DeadZoneY", "Joystick.DeadZoneZ",
          "Joystick.ID", "Joystick.RangeX", "Joystick.RangeY", "Joystick.RangeZ",
          "Joystick.Enabled", "Joystick.BindInputStates", "Joystick.ForceFeedback",
          "Joystick.Effects.Effects", "Keyboard.Effects.Effects", "Mouse.Effects.Effects",
          "Mouse.Enabled", "ActiveOnly", "UseDirectInput"})
        EXPECT_NE(FindName(bytes, name), std::string::npos) << name << " is always stored";

    // DeadZoneX 50 is stored as an 8-bit value, RangeX 1000 as a 16-bit one.
    const std::size_t deadZone = FindName(bytes, "Joystick.DeadZoneX") + 19;
    ASSERT_EQ(bytes[deadZone], 0x02);
    ASSERT_EQ(bytes[deadZone + 1], 50);
    const std::vector<std::uint8_t> stored150 = {0x03, 150, 0};
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(deadZone),
                bytes.begin() + static_cast<std::ptrdiff_t>(deadZone + 2));
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(deadZone), stored150.begin(),
                 stored150.end());
    const std::size_t range = FindName(bytes, "Joystick.RangeX") + 16;
    ASSERT_EQ(bytes[range], 0x03);
    const std::vector<std::uint8_t> storedMinus5 = {0x02, 0xFB};
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(range),
                bytes.begin() + static_cast<std::ptrdiff_t>(range + 3));
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(range), storedMinus5.begin(),
                 storedMinus5.end());

    auto loaded = MakeForm();
    LoadForm(bytes, *loaded);
    auto* hub = dynamic_cast<TDXInput*>(loaded->FindComponent("DXInput"));
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(hub->Joystick()->DeadZoneX(), 100);
    EXPECT_EQ(hub->Joystick()->RangeX(), 0);
}

TEST_F(JoystickTest, ButtonsOneTo32AndTheXAndYAxesGiveStates) {
    auto* joystick = new WithFakeDevice<TJoystick>(Hub);
    FakeDevice* device = FakeDevice::Make();
    joystick->Open(device);
    device->Release();
    DIJOYSTATE2 next{};
    device->Fill = [&next](DWORD size, void* data) {
        ASSERT_EQ(size, sizeof(DIJOYSTATE2));
        std::memcpy(data, &next, sizeof(next));
    };

    for (int n = 0; n < 40; ++n) {
        next = DIJOYSTATE2{};
        next.rgbButtons[n] = 0x80;
        joystick->Update();
        const TInputStates expected = n < 32 ? TInputStates{InputButton(n + 1)} : TInputStates{};
        EXPECT_EQ(joystick->States(), expected) << "button " << n + 1;
    }
    next = DIJOYSTATE2{};
    next.rgbButtons[0] = 0x7F; // only bit 7 counts
    next.lZ = -1000;
    next.rgdwPOV[0] = 9000;
    joystick->Update();
    EXPECT_TRUE(joystick->States().Empty()) << "Z and the point of view give no state";

    const struct {
        LONG X, Y;
        TInputStates Expected;
    } axes[] = {{-1, 0, {InputLeft}},
                {1, 0, {InputRight}},
                {0, -1, {InputUp}},
                {0, 1, {InputDown}},
                {-5, 7, {InputLeft, InputDown}},
                {0, 0, {}}};
    for (const auto& a : axes) {
        next = DIJOYSTATE2{};
        next.lX = a.X;
        next.lY = a.Y;
        joystick->Update();
        EXPECT_EQ(joystick->States(), a.Expected) << a.X << ", " << a.Y;
    }
    EXPECT_EQ(device->Polls, device->StateReads) << "a poll before each read";
}

// ---------------------------------------------------------------------------------------------
// Real pads. Every test begins with no pad attached but its own.

class JoystickWithPads : public JoystickTest {
  protected:
    void SetUp() override {
        JoystickTest::SetUp();
        if (VirtualPad::Count() != 0)
            GTEST_SKIP() << "a joystick is attached to this machine";
    }
};

TEST_F(JoystickWithPads, OpensThroughTheInputModuleWithItsSettings) {
    VirtualPad pad(2, 12, 1);
    Hub->Initialize();
    ASSERT_NE(Hub->DInput(), nullptr) << "the input module beside the test";
    ASSERT_NE(Joystick.Device(), nullptr);
    ASSERT_NE(Joystick.Device2(), nullptr);
    EXPECT_TRUE(Joystick.Initialized());
    EXPECT_EQ(Joystick.ButtonCount(), 12);
    EXPECT_FALSE(Joystick.ForceFeedbackDevice() && Joystick.ForceFeedback());
    EXPECT_EQ(Joystick.DeadZoneX(), 50);
    EXPECT_EQ(Joystick.RangeX(), 1000);
    EXPECT_EQ(Joystick.DeadZoneY(), 50);
    // Refused settings (no Z axis; a button takes no dead zone) keep their stored values.
    EXPECT_EQ(Joystick.DeadZoneZ(), 50);
    EXPECT_EQ(Joystick.RangeZ(), 1000);
    EXPECT_EQ(Joystick.DeadZone(48), 0);
    EXPECT_EQ(Joystick.Range(32), -1) << "the point of view takes none";
    EXPECT_EQ(Joystick.Range(271), 0);

    EXPECT_TRUE(UpdateHub().Empty());
    pad.SetButton(0, true);
    pad.SetButton(11, true);
    pad.SetAxis(0, -32768);
    pad.SetAxis(1, 32767);
    EXPECT_EQ(UpdateHub(), (TInputStates{InputButton1, InputButton12, InputLeft, InputDown}));
    pad.SetAxis(0, 10000); // inside the dead zone of 50 %
    pad.SetAxis(1, -32768);
    pad.SetButton(0, false);
    EXPECT_EQ(UpdateHub(), (TInputStates{InputButton12, InputUp}));

    // A second Initialize sends the refused entries again, and they are refused again.
    Hub->Initialize();
    EXPECT_EQ(Joystick.DeadZoneZ(), 50);
    EXPECT_TRUE(Joystick.Initialized());
}

TEST_F(JoystickWithPads, ASettingRefusedOnceIsSentAgainAsStoredAtTheNextOpening) {
    // A pad without a Z axis refuses the Z settings; the pad opened next has one and gets the
    // stored 50 % and 1000, not 0.
    auto flat = std::make_unique<VirtualPad>(2, 4, 0);
    Hub->Initialize();
    ASSERT_NE(Joystick.Device(), nullptr);
    flat.reset();

    VirtualPad full(3, 4, 0);
    Hub->Initialize();
    ASSERT_NE(Joystick.Device(), nullptr);
    EXPECT_EQ(Joystick.DeadZoneZ(), 50);
    EXPECT_EQ(Joystick.RangeZ(), 1000);
    EXPECT_EQ(Joystick.DeadZoneX(), 50);
}

// Settings a pad refused keep their stored values on every path: the getters (so a definition
// written afterwards stores them, not -1), and the multimedia fall-back that reads the next pad,
// where a range of -1 would swap left and right and a dead zone of -1 would remove it.
TEST_F(JoystickWithPads, SettingsRefusedByOnePadAreReadAsStoredThroughTheFallBack) {
    auto axisless = std::make_unique<VirtualPad>(0, 4, 0); // refuses every axis setting
    Hub->Initialize();
    ASSERT_NE(Joystick.Device(), nullptr);
    EXPECT_EQ(Joystick.DeadZoneX(), 50);
    EXPECT_EQ(Joystick.RangeX(), 1000);
    EXPECT_EQ(Joystick.DeadZoneY(), 50);
    EXPECT_EQ(Joystick.RangeY(), 1000);
    axisless.reset();

    Hub->Initialize(); // no pad: read through the multimedia functions from now on
    ASSERT_EQ(Joystick.Device(), nullptr);
    VirtualPad pad(2, 4, 0);
    pad.SetAxis(0, -32768);
    EXPECT_EQ(UpdateHub(), (TInputStates{InputLeft})) << "not swapped";
    pad.SetAxis(0, 10000);
    pad.SetAxis(1, -10000);
    EXPECT_TRUE(UpdateHub().Empty()) << "inside the 50 % dead zone";
    pad.SetAxis(1, 32767);
    EXPECT_EQ(UpdateHub(), (TInputStates{InputDown}));
}

TEST_F(JoystickWithPads, IdChoosesAmongTheAttachedPadsAndReopensAtOnce) {
    VirtualPad first(2, 4, 0);
    VirtualPad second(2, 8, 0);
    Hub->Initialize();
    EXPECT_EQ(Joystick.ButtonCount(), 4);

    Joystick.SetID(1);
    EXPECT_TRUE(Joystick.Initialized());
    EXPECT_EQ(Joystick.ButtonCount(), 8) << "the second pad in the list";
    second.SetButton(6, true);
    first.SetButton(1, true);
    EXPECT_EQ(UpdateHub(), (TInputStates{InputButton7}));

    Joystick.SetID(-1);
    EXPECT_FALSE(Joystick.Initialized()) << "a negative ID keeps it closed";
    EXPECT_TRUE(UpdateHub().Empty());
}

TEST_F(JoystickWithPads, APadPluggedInAfterStartIsReadAndOnePulledOutLeavesNothingHeld) {
    Hub->Initialize(); // no pad yet: the input module finds none
    EXPECT_TRUE(Joystick.Initialized()) << "read through the multimedia functions meanwhile";
    EXPECT_EQ(Joystick.Device(), nullptr);
    EXPECT_TRUE(UpdateHub().Empty());

    auto pad = std::make_unique<VirtualPad>(2, 12, 0);
    pad->SetButton(2, true);
    EXPECT_EQ(UpdateHub(), (TInputStates{InputButton3})) << "no restart needed";
    EXPECT_EQ(UpdateHub(), (TInputStates{InputButton3}));

    pad->Detach(); // while the button is held
    EXPECT_TRUE(UpdateHub().Empty());
    pad.reset();
    EXPECT_TRUE(UpdateHub().Empty());

    VirtualPad again(2, 12, 0);
    again.SetButton(0, true);
    EXPECT_EQ(UpdateHub(), (TInputStates{InputButton1}));
}

TEST_F(JoystickWithPads, APadPulledOutOfTheInputModulePathLeavesNothingHeldAndComesBack) {
    auto pad = std::make_unique<VirtualPad>(2, 12, 0);
    Hub->Initialize();
    ASSERT_NE(Joystick.Device(), nullptr);
    pad->SetButton(4, true);
    EXPECT_EQ(UpdateHub(), (TInputStates{InputButton5}));

    pad->Detach();
    EXPECT_TRUE(UpdateHub().Empty());
    pad.reset();

    VirtualPad replacement(2, 12, 0);
    replacement.SetButton(0, true);
    EXPECT_EQ(UpdateHub(), (TInputStates{InputButton1})) << "read again without a restart";
}

TEST_F(JoystickWithPads, ReadsThroughTheMultimediaFunctionsWithoutTheInputModule) {
    VirtualPad pad(3, 40, 1);
    Hub->SetUseDirectInput(false);
    ASSERT_EQ(Hub->DInput(), nullptr);
    EXPECT_TRUE(Joystick.Initialized());
    EXPECT_EQ(Joystick.JoyID(), 0);
    EXPECT_EQ(Joystick.ButtonCount(), 32) << "the functions report 32 buttons at most";
    EXPECT_EQ(Joystick.JoyCaps().wXmax, 65535u);

    EXPECT_TRUE(UpdateHub().Empty()) << "centred";
    pad.SetButton(0, true);
    pad.SetButton(31, true);
    pad.SetButton(32, true); // button 33
    pad.SetAxis(0, 32767);
    pad.SetAxis(1, -32768);
    pad.SetHat(0, test_support::HatLeft);
    EXPECT_EQ(UpdateHub(), (TInputStates{InputButton1, InputButton32, InputRight, InputUp}));
    EXPECT_EQ(Joystick.JoyState().lX, 1000);
    EXPECT_EQ(Joystick.JoyState().lY, -1000);
    EXPECT_EQ(Joystick.JoyState().rgdwPOV[0], 27000u);

    pad.SetAxis(0, 10000); // inside the dead zone
    pad.SetAxis(1, 0);
    EXPECT_EQ(UpdateHub(), (TInputStates{InputButton1, InputButton32}));

    Joystick.SetDeadZoneX(100); // no span left: the axis always reads 0
    pad.SetAxis(0, 32767);
    Hub->Update();
    EXPECT_EQ(Joystick.JoyState().lX, 0);

    Joystick.SetID(1); // the second joystick number that answers
    EXPECT_EQ(Joystick.JoyID(), 1);
    EXPECT_TRUE(UpdateHub().Empty()) << "nothing in that slot";
}

} // namespace
