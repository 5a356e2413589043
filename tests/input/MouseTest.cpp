// The mouse: movement and buttons into states, and opening only through the input module.
#include "tests/input/InputTestSupport.h"

#include <gtest/gtest.h>

using namespace input_test;

namespace {

class MouseTest : public ::testing::Test {
  protected:
    std::unique_ptr<tk::TForm> Form = MakeForm();
    TDXInput* Hub = new TDXInput(Form.get());
};

TEST_F(MouseTest, MovementOfAFrameGivesDirectionsAndThreeButtonsGiveStates) {
    Hub->SetActiveOnly(false);
    auto* mouse = new WithFakeDevice<TMouse>(Hub);
    FakeDevice* device = FakeDevice::Make();
    mouse->Open(device);
    device->Release();
    // Captured by reference below, so the mouse must not be updated after this test body ends.
    DIMOUSESTATE next{};
    device->Fill = [&next](DWORD size, void* data) {
        ASSERT_EQ(size, sizeof(DIMOUSESTATE));
        std::memcpy(data, &next, sizeof(next));
    };
    // The fields are X, Y, wheel, then buttons. Y grows downwards, so -3 gives InputUp and 2 gives
    // InputDown. 0x7F has every bit but bit 7 and counts as released.
    const struct {
        DIMOUSESTATE State;
        TInputStates Expected;
        const char* What;
    } cases[] = {
        {{5, -3, 0, {0, 0, 0, 0}}, {InputRight, InputUp}, "right and up"},
        {{-1, 2, 0, {0, 0, 0, 0}}, {InputLeft, InputDown}, "left and down"},
        {{0, 0, 0, {0, 0, 0, 0}}, {}, "at rest"},
        {{0, 0, 0, {0x80, 0x80, 0x80, 0}}, {InputButton1, InputButton2, InputButton3}, "buttons"},
        {{0, 0, 120, {0x7F, 0, 0, 0x80}}, {}, "the wheel, the fourth button, bit 7 only"},
    };
    for (const auto& c : cases) {
        next = c.State;
        mouse->Update();
        EXPECT_EQ(mouse->States(), c.Expected) << c.What;
    }
    device->StateResults = {E_FAIL};
    // Movement is waiting again, so the empty result comes from the failed read and not from a
    // mouse at rest.
    next = cases[0].State;
    mouse->Update();
    EXPECT_TRUE(mouse->States().Empty()) << "a failed read reports nothing";
    EXPECT_EQ(mouse->MouseState().lX, 0);
}

// Without the input module there is no other way to read the mouse, so enabling it throws, whereas
// a disabled mouse lets Initialize pass quietly.
TEST_F(MouseTest, OpensOnlyWhenEnabledAndThroughTheInputModule) {
    TMouse& mouse = *Hub->Mouse();
    EXPECT_NO_THROW(mouse.Initialize()) << "disabled: never fails";
    EXPECT_FALSE(mouse.Initialized());

    Hub->SetUseDirectInput(false); // closes and reopens everything, still without the mouse
    EXPECT_THROW(mouse.SetEnabled(true), EDXInputError);
    EXPECT_FALSE(mouse.Initialized());

    Hub->SetLoading(true); // while loading, enabling only stores
    // The mouse is off while the switch below brings the input module back, so that step cannot
    // open it. Enabling it afterwards only stores the setting, and Loaded is what opens it.
    mouse.SetEnabled(false);
    Hub->SetUseDirectInput(true); // runs Initialize even while loading
    mouse.SetEnabled(true);
    EXPECT_FALSE(mouse.Initialized());
    Hub->Loaded();
    ASSERT_NE(Hub->DInput(), nullptr) << "the input module beside the test";
    EXPECT_TRUE(mouse.Initialized());
    EXPECT_EQ(mouse.ButtonCount(), 3);
    EXPECT_NE(mouse.Device(), nullptr);
    EXPECT_FALSE(mouse.BindInputStates());
    // BindInputStates is off for the mouse, so the hub's own states stay empty whatever the real
    // mouse does during the test.
    Hub->Update(); // polled, never merged
    EXPECT_TRUE(Hub->States().Empty());
}

} // namespace
