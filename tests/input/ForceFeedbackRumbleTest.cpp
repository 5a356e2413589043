// Force feedback through the input back end over SDL, down to a pad: SDL virtual joysticks stand
// in for a rumbling gamepad (with a rumble callback) and for a pad without any motor.
#include "ForceFeedbackRumblePad.h"
#include "platform/input/DInput.h"
#include "platform/input/InputSystem.h"
#include "platform/input/sdl/SdlInputHost.h"
#include "tests/platform/input/EnumeratedJoysticks.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace input_backend;
using ff_test::Rumble;
using ff_test::RumblePad;

namespace {

// X at offset 0 and Y at offset 4 of a 272-byte record, as the program asks for them.
HRESULT SetStickFormat(IDirectInputDeviceA& Device) {
    // The offsets 0 and 4 name the axes again in MakeConstantForce, whose effects address them by
    // offset into this format.
    static const DIOBJECTDATAFORMAT objects[] = {
        {&GUID_XAxis, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
        {&GUID_YAxis, 4, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    };
    DIDATAFORMAT format{
        kDIDataFormatSize, kDIObjectDataFormatSize, DIDF_ABSAXIS, sizeof(DIJOYSTATE2), 2, objects};
    return Device.SetDataFormat(&format);
}

class RumblePadTest : public ::testing::Test {
  protected:
    // Takes the path of a program: enumerate, create the device, ask it for the interface that has
    // effects, set the data format. The fixture's pad has to be the one joystick attached, so that
    // joysticks[0] is that pad.
    void SetUp() override {
        Input = InterfaceRef<IDirectInputA>(createInputSystem(std::make_shared<SdlInputHost>()));
        const auto joysticks = test_support::enumeratedJoysticks(*Input.Get(), DIEDFL_ATTACHEDONLY);
        ASSERT_EQ(joysticks.size(), 1u);
        InterfaceRef<IDirectInputDeviceA> device;
        ASSERT_EQ(Input->CreateDevice(joysticks[0].guidInstance, device.Put(), nullptr), DI_OK);
        ASSERT_EQ(device->QueryInterface(IID_IDirectInputDevice2A,
                                         reinterpret_cast<void**>(Device.Put())),
                  DI_OK);
        ASSERT_EQ(SetStickFormat(*Device.Get()), DI_OK);
    }

    // A constant force as the program makes it from Constant (3000, 4000) and Power 10000.
    InterfaceRef<IDirectInputEffect> MakeConstantForce(DWORD Gain, DWORD Duration) {
        // Byte offsets into the data format, as DIEFF_OBJECTOFFSETS says, and not object
        // identifiers.
        DWORD axes[2] = {0, 4};
        // The signs are the reverse of Constant's. Only the direction counts here; the strength is
        // the magnitude below, the length of (3000, 4000).
        LONG direction[2] = {-3000, -4000};
        DIENVELOPE envelope{sizeof(DIENVELOPE), 0, 0, 0, 0};
        DICONSTANTFORCE force{5000};
        DIEFFECT parameters{};
        parameters.dwSize = kDIEffectSize;
        parameters.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_CARTESIAN;
        parameters.dwDuration = Duration;
        parameters.dwGain = Gain;
        parameters.dwTriggerButton = DIEB_NOTRIGGER;
        parameters.cAxes = 2;
        parameters.rgdwAxes = axes;
        parameters.rglDirection = direction;
        parameters.lpEnvelope = &envelope;
        parameters.cbTypeSpecificParams = sizeof(force);
        parameters.lpvTypeSpecificParams = &force;
        InterfaceRef<IDirectInputEffect> effect;
        // The parameters point at locals of this function, so CreateEffect has to take what it
        // needs before it returns. EXPECT is used because ASSERT cannot leave a function that
        // returns a value; callers can test the returned reference instead.
        EXPECT_EQ(Device->CreateEffect(GUID_ConstantForce, &parameters, effect.Put(), nullptr),
                  DI_OK);
        return effect;
    }

    // Declared before Input and Device, so both are released while the pad is still attached.
    RumblePad Pad{"Rumble pad", true};
    const std::vector<Rumble>& Rumbles = Pad.Rumbles();
    InterfaceRef<IDirectInputA> Input;
    InterfaceRef<IDirectInputDevice2A> Device;
};

TEST_F(RumblePadTest, ARumblingPadReportsForceFeedback) {
    DIDEVCAPS caps{};
    // The caller states the size of the structure before the call, as DirectInput requires.
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(Device->GetCapabilities(&caps), DI_OK);
    EXPECT_TRUE(caps.dwFlags & DIDC_FORCEFEEDBACK);
    EXPECT_EQ(
        test_support::enumeratedJoysticks(*Input.Get(), DIEDFL_ATTACHEDONLY | DIEDFL_FORCEFEEDBACK)
            .size(),
        1u);
}

TEST_F(RumblePadTest, ItListsConstantForcesAndSinesButNoSprings) {
    // The callback has to be a plain function pointer, so it captures nothing and reaches the
    // counter through the context pointer.
    auto count = [this](DWORD type) {
        int found = 0;
        Device->EnumEffects(
            [](LPCDIEFFECTINFOA, void* context) -> BOOL {
                ++*static_cast<int*>(context);
                return DIENUM_CONTINUE;
            },
            &found, type);
        return found;
    };
    EXPECT_EQ(count(DIEFT_CONSTANTFORCE), 1);
    EXPECT_EQ(count(DIEFT_PERIODIC), 1);
    EXPECT_EQ(count(DIEFT_CONDITION), 0);
}

TEST_F(RumblePadTest, StartAndStopReachThePad) {
    auto effect = MakeConstantForce(DI_FFNOMINALMAX, 1000000);
    ASSERT_TRUE(effect);
    EXPECT_TRUE(Rumbles.empty()) << "made, not started";

    ASSERT_EQ(effect->Start(1, 0), DI_OK);
    ASSERT_EQ(Rumbles.size(), 1u);
    // 5000 * 65535 / 10000 = 32767.5, cut to 32767 for both motors.
    EXPECT_EQ(Rumbles.back(), (Rumble{32767, 32767})) << "magnitude 5000 of 10000";
    DWORD status = 0;
    EXPECT_EQ(effect->GetEffectStatus(&status), DI_OK);
    EXPECT_EQ(status, DIEGES_PLAYING);

    ASSERT_EQ(effect->Stop(), DI_OK);
    ASSERT_EQ(Rumbles.size(), 2u);
    EXPECT_EQ(Rumbles.back(), (Rumble{0, 0}));
    EXPECT_EQ(effect->GetEffectStatus(&status), DI_OK);
    EXPECT_EQ(status, 0u);
}

TEST_F(RumblePadTest, TheGainScalesTheStrength) {
    auto effect = MakeConstantForce(5000, INFINITE);
    ASSERT_EQ(effect->Start(1, 0), DI_OK);
    ASSERT_FALSE(Rumbles.empty());
    // Magnitude 5000 at gain 5000 is 2500, and 2500 * 65535 / 10000 = 16383.75 is cut to 16383.
    EXPECT_EQ(Rumbles.back(), (Rumble{16383, 16383}));
}

TEST_F(RumblePadTest, ATimedEffectEndsOnItsOwn) {
    auto effect = MakeConstantForce(DI_FFNOMINALMAX, 20000); // 20 ms
    ASSERT_EQ(effect->Start(1, 0), DI_OK);
    // Twice the effect's 20 ms, so it has run out when the status is asked.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    // Preset to playing, so the 0 expected below has to come from the call.
    DWORD status = DIEGES_PLAYING;
    EXPECT_EQ(effect->GetEffectStatus(&status), DI_OK);
    EXPECT_EQ(status, 0u);
    Device->Poll(); // SDL ends the pad's rumble as it updates its joysticks
    EXPECT_EQ(Rumbles.back(), (Rumble{0, 0}));
}

TEST_F(RumblePadTest, ReleasingThePlayingDeviceSilencesThePad) {
    auto effect = MakeConstantForce(DI_FFNOMINALMAX, INFINITE);
    ASSERT_EQ(effect->Start(1, 0), DI_OK);
    // Drops the test's reference to the device while the effect is still held. The pad must fall
    // silent although the effect is endless, and the effect object stays callable but answers that
    // it has no device any more.
    Device.Reset();
    EXPECT_EQ(Rumbles.back(), (Rumble{0, 0}));
    EXPECT_EQ(effect->Start(1, 0), DIERR_NOTINITIALIZED);
}

// Stands outside the fixture because it needs two pads, while the fixture insists on one. The
// rumbling pad is there for contrast: the force-feedback filter has to pick it and leave the other
// out.
TEST(QuietPad, APadWithoutMotorsOffersNoForceFeedback) {
    RumblePad rumbling("Rumble pad", true);
    RumblePad quiet("Quiet pad", false);
    InterfaceRef<IDirectInputA> input(createInputSystem(std::make_shared<SdlInputHost>()));

    const auto all = test_support::enumeratedJoysticks(*input.Get(), DIEDFL_ATTACHEDONLY);
    ASSERT_EQ(all.size(), 2u);
    const auto withForceFeedback =
        test_support::enumeratedJoysticks(*input.Get(), DIEDFL_ATTACHEDONLY | DIEDFL_FORCEFEEDBACK);
    ASSERT_EQ(withForceFeedback.size(), 1u);
    EXPECT_STREQ(withForceFeedback[0].tszProductName, "Rumble pad");

    // Picked by name, so the test does not depend on the order of enumeration. The reference
    // points into all, which has to stay alive while it is used.
    const DIDEVICEINSTANCEA& quietInstance =
        std::string(all[0].tszProductName) == "Quiet pad" ? all[0] : all[1];
    InterfaceRef<IDirectInputDeviceA> device;
    ASSERT_EQ(input->CreateDevice(quietInstance.guidInstance, device.Put(), nullptr), DI_OK);
    InterfaceRef<IDirectInputDevice2A> device2;
    ASSERT_EQ(
        device->QueryInterface(IID_IDirectInputDevice2A, reinterpret_cast<void**>(device2.Put())),
        DI_OK);
    DIDEVCAPS caps{};
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(device2->GetCapabilities(&caps), DI_OK);
    EXPECT_FALSE(caps.dwFlags & DIDC_FORCEFEEDBACK);
    InterfaceRef<IDirectInputEffect> effect;
    // The GUID is one the rumbling pad accepts, so the refusal comes from the pad having no motor.
    // The reference must stay empty.
    EXPECT_EQ(device2->CreateEffect(GUID_ConstantForce, nullptr, effect.Put(), nullptr),
              DIERR_UNSUPPORTED);
    EXPECT_FALSE(effect);
    EXPECT_TRUE(quiet.Rumbles().empty());
}

} // namespace
