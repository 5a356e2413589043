// Effect trees on a real joystick: the hub opens a rumbling virtual pad through the input module,
// and what the tree starts and stops reaches the pad's motors.
#include "ForceFeedbackRumblePad.h"
#include "InputTestSupport.h"
#include "input/ForceFeedback.h"
#include "input/Joystick.h"
#include "tests/platform/input/VirtualPad.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

using ff_test::Rumble;
using ff_test::RumblePad;
using input_test::MakeForm;

namespace {

// Opens the pad through the hub and its joystick and reads the outcome at the far end, in the
// strengths the pad recorded. Setting a type or starting an effect on Root() goes through the
// joystick's device to SDL, whose rumble callback appends to Rumbles(). A strength of 0 to 10000
// arrives there scaled to 0 to 65535, with the fraction cut off.
class JoystickRumble : public ::testing::Test {
  protected:
    void SetUp() override {
        // Counted before the pad is attached, since the pad would count too. The skip leaves SetUp
        // at once and the test body does not run.
        if (test_support::VirtualPad::Count() > 0)
            GTEST_SKIP() << "a joystick is attached to this machine";
        Pad = std::make_unique<RumblePad>("Rumble pad", true);
        Hub->SetActiveOnly(false);
        // Asked for before opening, because switching it on an open joystick reopens it.
        Joystick.SetForceFeedback(true);
        Hub->Initialize();
        ASSERT_TRUE(Joystick.Initialized());
        ASSERT_NE(Joystick.Device2(), nullptr);
        ASSERT_TRUE(Joystick.ForceFeedbackDevice());
    }
    TForceFeedbackEffects& Root() { return *Joystick.Effects(); }
    const std::vector<Rumble>& Rumbles() const { return Pad->Rumbles(); }

    // Members are destroyed in reverse order, so the form goes first and takes the hub with it
    // while the pad is still attached.
    std::unique_ptr<RumblePad> Pad; // outlives the hub
    std::unique_ptr<tk::TForm> Form = MakeForm();
    TDXInput* Hub = new TDXInput(Form.get());
    TJoystick& Joystick = *Hub->Joystick();
};

TEST_F(JoystickRumble, StartAndStopReachThePad) {
    Root().SetConstant({3000, 4000});
    Root().SetEffectType(etConstantForce);
    ASSERT_TRUE(Root().IsCreated());
    EXPECT_TRUE(Rumbles().empty()) << "made, not started";

    Root().Start();
    ASSERT_EQ(Rumbles().size(), 1u);
    // The length of (3000, 4000) is 5000, and 5000 * 65535 / 10000 = 32767.5 is cut to 32767.
    EXPECT_EQ(Rumbles().back(), (Rumble{32767, 32767})) << "a force of 5000 of 10000";
    EXPECT_TRUE(Root().Playing());

    Root().Stop();
    ASSERT_EQ(Rumbles().size(), 2u);
    EXPECT_EQ(Rumbles().back(), (Rumble{0, 0}));
    EXPECT_FALSE(Root().Playing());
}

TEST_F(JoystickRumble, PowerScalesTheStrengthAndClosingStopsAnEndlessEffect) {
    Root().SetConstant({0, -6000});
    Root().SetPower(5000);
    Root().SetTime(-1);
    Root().SetEffectType(etConstantForce);
    Root().Start();
    ASSERT_FALSE(Rumbles().empty());
    // 6000 * 5000 / 10000 = 3000, and 3000 * 65535 / 10000 = 19660.5 is cut to 19660. At full
    // power 6000 gives exactly 39321.
    EXPECT_EQ(Rumbles().back(), (Rumble{19660, 19660})) << "6000 at half power";

    Root().SetPower(10000); // a playing effect takes the change at once
    EXPECT_EQ(Rumbles().back(), (Rumble{39321, 39321}));

    Hub->Finalize();
    EXPECT_EQ(Rumbles().back(), (Rumble{0, 0}));
    EXPECT_FALSE(Root().IsCreated());
}

TEST_F(JoystickRumble, TheStrongestOfTheStartedChildrenIsFelt) {
    auto* weak = new TForceFeedbackEffect(&Root());
    weak->SetConstant({2000, 0});
    weak->SetEffectType(etConstantForce);
    auto* strong = new TForceFeedbackEffect(&Root());
    strong->SetConstant({8000, 0});
    strong->SetEffectType(etConstantForce);
    Root().Start(); // the root itself has no type
    // Each child that starts sends a new strength, 2000 giving 13107 and then 8000 giving 52428.
    // The two are not added, which would give 65535. Once the strong one stops, the weak one is
    // still playing and its strength comes back.
    EXPECT_EQ(Rumbles(), (std::vector<Rumble>{{13107, 13107}, {52428, 52428}}));
    strong->Stop();
    EXPECT_EQ(Rumbles().back(), (Rumble{13107, 13107}));
}

TEST_F(JoystickRumble, APadThatOnlyRumblesPlaysSinesButNoSprings) {
    Root().SetConstant({1000, 0});
    Root().SetEffectType(etPeriodic);
    ASSERT_TRUE(Root().IsCreated());
    EXPECT_EQ(Root().EffectGUID(), GUID_Sine);
    Root().Start();
    EXPECT_EQ(Rumbles().back(), (Rumble{6553, 6553}));

    Root().SetEffectType(etCondition);
    EXPECT_EQ(Rumbles().back(), (Rumble{0, 0})) << "changing the type stops it";
    EXPECT_FALSE(Root().IsCreated());
    EXPECT_FALSE(Root().EffectFound());
}

TEST_F(JoystickRumble, WithForceFeedbackOffThePadStaysStill) {
    Joystick.SetForceFeedback(false); // reopens the joystick
    ASSERT_TRUE(Joystick.Initialized());
    EXPECT_TRUE(Joystick.ForceFeedbackDevice()) << "the pad can, the program does not want it";
    Root().SetConstant({3000, 4000});
    Root().SetEffectType(etConstantForce);
    Root().Start();
    EXPECT_FALSE(Root().IsCreated());
    EXPECT_FALSE(Root().Started());
    EXPECT_TRUE(Rumbles().empty());
}

TEST_F(JoystickRumble, AStoredTreeIsMadeOnThePadWhenRead) {
    TForceFeedbackEffects stored(nullptr);
    stored.SetConstant({10000, 0});
    stored.SetEffectType(etConstantForce);
    tk::TMemoryStream stream;
    stored.WriteEffects(stream);
    // Writing leaves the position at the end, so reading needs the rewind.
    stream.SetPosition(0);
    Root().ReadEffects(stream);
    ASSERT_TRUE(Root().IsCreated());
    Root().Start();
    EXPECT_EQ(Rumbles().back(), (Rumble{0xFFFF, 0xFFFF}));
}

} // namespace
