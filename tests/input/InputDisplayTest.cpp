// The hub on a real window under X: key presses made with xdotool reach the keyboard's states
// (through the input module and through the key-state table), giving the focus to another
// program's window empties every device's states until it comes back, and keys held when it
// comes back read as held. Needs a display, xdotool and xlogo; skipped without them.
#include "tests/input/InputTestSupport.h"
#include "tests/platform/input/VirtualPad.h"
#include "tests/support/XTool.h"

#include <gtest/gtest.h>
#include <thread>

using namespace input_test;
using namespace std::chrono_literals;

namespace {

class InputOnAWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test_support::HaveDisplay())
            GTEST_SKIP() << "needs a display";
        if (!test_support::HaveTools({"xdotool", "xlogo"}))
            GTEST_SKIP() << "needs xdotool and xlogo";
        tk::Application->ShowErrorBoxes = false;
        tk::Application->Initialize();
        Form = MakeForm();
        Form->SetCaption("input test");
        Form->SetClientWidth(200);
        Form->SetClientHeight(60);
        Form->Show();
        ASSERT_TRUE(LoopUntil([this] { return Hub()->FormIsForeground(); }, 5s))
            << "the window never got the focus";
        OurWindow = test_support::FocusedWindow();
        Hub()->Keyboard()->SetKeyAssigns(DrumKeys());
    }
    void TearDown() override {
        // Keys left down would reach the next test.
        std::system("xdotool keyup shift a z 2>/dev/null");
    }

    TDXInput* Hub() {
        if (!FHub)
            FHub = new TDXInput(Form.get());
        return FHub;
    }

    static TKeyAssignTable DrumKeys() {
        TKeyAssignTable table = TKeyboard::DefaultKeyAssigns();
        table[InputButton1] = {0x10, 0, 0}; // Shift
        table[InputButton2] = {0x41, 0, 0}; // A
        table[InputButton3] = {0x5A, 0, 0}; // Z
        return table;
    }

    bool StatesBecome(const TInputStates& wanted) {
        return LoopUntil(
            [&] {
                Hub()->Update();
                return Hub()->States() == wanted;
            },
            3s);
    }

    static void Key(const std::string& action, const std::string& key) {
        test_support::SendKeys(" " + action + " " + key);
    }

    void FocusOn(const std::string& window) {
        ASSERT_TRUE(test_support::FocusWindow(window));
        ASSERT_EQ(test_support::FocusedWindow(), window);
    }

    // Keys held when the window gets the focus back read as held from the first update on, not
    // only the modifiers, which are all the window system tells SDL of: A, held across the focus
    // going away and coming back, and Z, pressed while the other window had the focus. Their
    // auto-repeat is off, so nothing but the focus coming back tells the window of them.
    void ExpectKeysHeldOnReturnToReadAsHeld() {
        const test_support::KeyRepeatOff noRepeatA("a");
        const test_support::KeyRepeatOff noRepeatZ("z");
        Key("keydown", "a");
        ASSERT_TRUE(StatesBecome({InputButton2}));

        test_support::OtherWindow other;
        const std::string otherWindow = other.Window();
        ASSERT_FALSE(otherWindow.empty()) << "xlogo did not show";
        FocusOn(otherWindow);
        ASSERT_TRUE(LoopUntil([this] { return !Hub()->FormIsForeground(); }, 5s));
        Key("keydown", "z");
        FocusOn(OurWindow);
        ASSERT_TRUE(LoopUntil([this] { return Hub()->FormIsForeground(); }, 5s));
        Hub()->Update();
        EXPECT_EQ(Hub()->States(), (TInputStates{InputButton2, InputButton3}));

        // Each is followed until it is let go.
        Key("keyup", "z");
        EXPECT_TRUE(StatesBecome({InputButton2})) << "Z stayed down";
        Key("keyup", "a");
        EXPECT_TRUE(StatesBecome({})) << "A stayed down";
    }

    std::unique_ptr<tk::TForm> Form;
    std::string OurWindow;

  private:
    TDXInput* FHub = nullptr;
};

TEST_F(InputOnAWindow, KeyPressesReachTheKeyboardThroughTheInputModule) {
    Hub()->Initialize();
    ASSERT_NE(Hub()->Keyboard()->Device(), nullptr) << "the module's system keyboard";

    Key("keydown", "shift");
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(StatesBecome({InputButton1})) << "the held Shift key was not seen";
    EXPECT_TRUE(Hub()->Keyboard()->Keys(0x10));
    Key("keyup", "shift");
    EXPECT_TRUE(StatesBecome({})) << "the released Shift key stayed down";

    Key("keydown", "a");
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(StatesBecome({InputButton2}));
    Key("keyup", "a");
    EXPECT_TRUE(StatesBecome({}));
}

TEST_F(InputOnAWindow, KeyPressesReachTheKeyboardThroughTheKeyStateTable) {
    Hub()->SetUseDirectInput(false);
    ASSERT_EQ(Hub()->Keyboard()->Device(), nullptr);
    ASSERT_TRUE(Hub()->Keyboard()->Initialized());

    Key("keydown", "a");
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(StatesBecome({InputButton2}));
    EXPECT_TRUE(Hub()->Keyboard()->Keys(0x41));
    Key("keyup", "a");
    EXPECT_TRUE(StatesBecome({}));
}

TEST_F(InputOnAWindow, FocusOnAnotherWindowEmptiesTheStatesUntilItComesBack) {
    test_support::VirtualPad pad(2, 4, 0);
    Hub()->Initialize();

    Key("keydown", "shift");
    pad.SetButton(1, true);
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(StatesBecome({InputButton1, InputButton2}));

    test_support::OtherWindow other;
    const std::string otherWindow = other.Window();
    ASSERT_FALSE(otherWindow.empty()) << "xlogo did not show";
    FocusOn(otherWindow);
    EXPECT_TRUE(StatesBecome({})) << "input still reported with another window in front";
    for (BYTE entry : Hub()->Keyboard()->KeyStates())
        ASSERT_EQ(entry, 0);
    EXPECT_TRUE(Hub()->Joystick()->States().Empty());

    // The pad is still held when the form comes back: it counts as a new press.
    Key("keyup", "shift");
    FocusOn(OurWindow);
    EXPECT_TRUE(StatesBecome({InputButton2}));
}

TEST_F(InputOnAWindow, KeysHeldWhenTheFocusComesBackReadAsHeldThroughTheInputModule) {
    Hub()->Initialize();
    ASSERT_NE(Hub()->Keyboard()->Device(), nullptr) << "the module's system keyboard";
    ExpectKeysHeldOnReturnToReadAsHeld();
}

TEST_F(InputOnAWindow, KeysHeldWhenTheFocusComesBackReadAsHeldThroughTheKeyStateTable) {
    Hub()->SetUseDirectInput(false);
    ASSERT_EQ(Hub()->Keyboard()->Device(), nullptr);
    ExpectKeysHeldOnReturnToReadAsHeld();
}

} // namespace
