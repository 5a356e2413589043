// The hub where the input module cannot be had (this test runs from a folder without it): no
// shared object, the keyboard on the key-state table, the joystick on the multimedia functions,
// and an enabled mouse refused.
#include "runtime/Library.h"
#include "tests/input/InputTestSupport.h"
#include "tests/platform/input/VirtualPad.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace input_test;

namespace {

TEST(HubWithoutTheInputModule, FallsBackDeviceByDevice) {
    auto form = MakeForm();
    auto* hub = new TDXInput(form.get());
    hub->SetActiveOnly(false);
    hub->Initialize();

    EXPECT_EQ(hub->DInput(), nullptr);
    EXPECT_EQ(SharedDInput(), nullptr);
    EXPECT_EQ(SharedDInputRefCount(), 0);
    const auto loaded = LoadedDXLibraries();
    EXPECT_EQ(std::ranges::count(loaded, std::string("dinput.dll")), 0)
        << "a failed load is not remembered, so the next Initialize tries again";

    EXPECT_TRUE(hub->Keyboard()->Initialized());
    EXPECT_EQ(hub->Keyboard()->Device(), nullptr);
    EXPECT_EQ(hub->Keyboard()->ButtonCount(), 32);
    EXPECT_TRUE(hub->Joystick()->Initialized());
    EXPECT_EQ(hub->Joystick()->Device(), nullptr);
    EXPECT_EQ(hub->Joystick()->JoyID(), 0);
    EXPECT_FALSE(hub->Mouse()->Initialized());

    test_support::VirtualPad pad(2, 12, 0);
    pad.SetButton(11, true);
    hub->Update();
    EXPECT_EQ(hub->States(), (TInputStates{InputButton12}));

    EXPECT_THROW(hub->Mouse()->SetEnabled(true), EDXInputError);
    EXPECT_THROW(hub->Initialize(), EDXInputError) << "the enabled mouse stops the hub";
    hub->Mouse()->SetEnabled(false);
    EXPECT_NO_THROW(hub->Initialize());
    EXPECT_EQ(hub->DInput(), nullptr);
}

} // namespace
