// The input back end over SDL with pads that exist only inside this process: the joystick list,
// buttons, axes and hats of a device, and pads plugged in and pulled out while it is open. Also
// the module itself, loaded the way the program loads it.
#include "platform/input/DInput.h"
#include "platform/input/InputSystem.h"
#include "platform/input/sdl/SdlInputHost.h"
#include "tests/platform/input/EnumeratedJoysticks.h"
#include "tests/platform/input/VirtualPad.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace input_backend;
using test_support::VirtualPad;

namespace {

// The test framework builds a new fixture for each test, so each one starts with its own input
// object and host. The format members describe the device opened last, since open() refills them.
class SdlBackendTest : public ::testing::Test {
  protected:
    InterfaceRef<IDirectInputA> input_{createInputSystem(std::make_shared<SdlInputHost>())};

    std::vector<GUID> enumJoysticks() { return test_support::attachedJoystickGuids(*input_); }

    // Opens a joystick the way the program does: by instance, then "the joystick", with a
    // format made of every object it reports, range +-1000 on every axis, acquired.
    InterfaceRef<IDirectInputDevice2A> open(const GUID& instance) {
        // This first device is dropped at once; creating it names the instance, and the tests rely
        // on GUID_Joystick then giving that same pad.
        InterfaceRef<IDirectInputDeviceA> first;
        EXPECT_EQ(input_->CreateDevice(instance, first.Put(), nullptr), DI_OK);
        first.Reset();
        InterfaceRef<IDirectInputDeviceA> device;
        EXPECT_EQ(input_->CreateDevice(GUID_Joystick, device.Put(), nullptr), DI_OK);
        // The failure is already recorded, so an empty reference is returned and the caller's
        // ASSERT_TRUE ends the test.
        if (!device)
            return {};
        objects_.clear();
        // Sized before the enumeration because objects_ keeps pointers into this vector; growing
        // it in the callback would move the elements and leave those pointers dangling. It has
        // room for 256 objects.
        guids_.assign(256, GUID{});
        device->EnumObjects(
            [](LPCDIDEVICEOBJECTINSTANCEA object, void* context) -> BOOL {
                // A lambda passed as a plain function pointer can't capture, so the fixture
                // travels through the context argument.
                auto* self = static_cast<SdlBackendTest*>(context);
                const std::size_t n = self->objects_.size();
                self->guids_[n] = object->guidType;
                self->objects_.push_back({&self->guids_[n], object->dwOfs, object->dwType, 0});
                return DIENUM_CONTINUE;
            },
            this, DIDFT_ALL);
        // Filled in only after the enumeration, when objects_ no longer grows and its data pointer
        // stays put. The packet size is that of DIJOYSTATE2, the record read() asks for.
        format_ = {kDIDataFormatSize,
                   kDIObjectDataFormatSize,
                   DIDF_ABSAXIS,
                   sizeof(DIJOYSTATE2),
                   static_cast<DWORD>(objects_.size()),
                   objects_.data()};
        // Format and range come before Acquire, because DirectInput does not let either be changed
        // on an acquired device.
        EXPECT_EQ(device->SetDataFormat(&format_), DI_OK);
        // DIPH_DEVICE with object 0 addresses the whole device, so one call sets the range of all
        // its axes.
        DIPROPRANGE range{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, -1000, 1000};
        EXPECT_EQ(device->SetProperty(DIPROP_RANGE, &range.diph), DI_OK);
        EXPECT_EQ(device->Acquire(), DI_OK);
        // QueryInterface hands out a reference of its own, so the returned interface stays valid
        // when device is released at the end of this function.
        void* second = nullptr;
        EXPECT_EQ(device->QueryInterface(IID_IDirectInputDevice2A, &second), DI_OK);
        return InterfaceRef<IDirectInputDevice2A>(static_cast<IDirectInputDevice2A*>(second));
    }

    // The result of Poll is ignored because a lost device is also reported by GetDeviceState,
    // whose result the tests check.
    static HRESULT read(IDirectInputDevice2A& device, DIJOYSTATE2& state) {
        device.Poll();
        return device.GetDeviceState(sizeof(state), &state);
    }

  private:
    // Storage for the GUIDs that the entries of objects_ point to. Together with objects_ and
    // format_ it stays alive after open() returns.
    std::vector<GUID> guids_;
    std::vector<DIOBJECTDATAFORMAT> objects_;
    DIDATAFORMAT format_{};
};

TEST_F(SdlBackendTest, PadsAreListedInTheOrderTheyArrived) {
    // Joysticks of the machine itself may be listed too, so positions are counted from here and
    // not from 0.
    const std::size_t before = enumJoysticks().size();
    VirtualPad first(2, 4, 0);
    VirtualPad second(2, 4, 0);
    const auto listed = enumJoysticks();
    ASSERT_EQ(listed.size(), before + 2);
    // The first field of the instance GUID carries the SDL instance id, which tells apart two pads
    // of the same shape.
    EXPECT_EQ(static_cast<std::int32_t>(listed[before].Data1), first.InstanceId());
    EXPECT_EQ(static_cast<std::int32_t>(listed[before + 1].Data1), second.InstanceId());

    first.Detach();
    const auto after = enumJoysticks();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(static_cast<std::int32_t>(after[before].Data1), second.InstanceId());
}

TEST_F(SdlBackendTest, ButtonsAxesAndHatsReachTheJoystickRecord) {
    VirtualPad pad(3, 40, 1);
    // The newest pad is listed last, so back() is the one just created, whatever else is attached.
    auto device = open(enumJoysticks().back());
    ASSERT_TRUE(device);
    DIDEVCAPS caps{};
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(device->GetCapabilities(&caps), DI_OK);
    EXPECT_EQ(caps.dwButtons, 40u);
    EXPECT_EQ(caps.dwAxes, 3u);
    EXPECT_EQ(caps.dwPOVs, 1u);

    DIJOYSTATE2 state{};
    ASSERT_EQ(read(*device, state), DI_OK);
    EXPECT_EQ(state.lX, 0);
    EXPECT_EQ(state.lY, 0);
    EXPECT_EQ(state.rgdwPOV[0], kDIPovCentered);
    EXPECT_EQ(state.rgbButtons[0], 0);

    pad.SetAxis(0, -32768);
    pad.SetAxis(1, 32767);
    pad.SetAxis(2, 16384);
    pad.SetHat(0, test_support::HatRight | test_support::HatDown);
    pad.SetButton(0, true);
    pad.SetButton(31, true);
    pad.SetButton(39, true);
    ASSERT_EQ(read(*device, state), DI_OK);
    // The full SDL travel is scaled to the range set in open(): -32768 gives -1000, 32767 gives
    // 1000, and 16384, half of the positive side, gives 500.
    EXPECT_EQ(state.lX, -1000);
    EXPECT_EQ(state.lY, 1000);
    EXPECT_EQ(state.lZ, 500);
    // Right is 90 degrees and down is 180, so the diagonal between them is 135 degrees, or 13500
    // hundredths.
    EXPECT_EQ(state.rgdwPOV[0], 13500u);
    // A pressed button sets the high bit of its byte. Button 39 is checked as well because this
    // record, unlike the multimedia functions, goes beyond 32 buttons.
    EXPECT_EQ(state.rgbButtons[0], 0x80);
    EXPECT_EQ(state.rgbButtons[1], 0);
    EXPECT_EQ(state.rgbButtons[31], 0x80);
    EXPECT_EQ(state.rgbButtons[39], 0x80);

    pad.SetButton(0, false);
    pad.SetHat(0, test_support::HatCentred);
    ASSERT_EQ(read(*device, state), DI_OK);
    EXPECT_EQ(state.rgbButtons[0], 0);
    EXPECT_EQ(state.rgdwPOV[0], kDIPovCentered);
}

TEST_F(SdlBackendTest, HatPositionsAreClockwiseHundredthsOfADegree) {
    // Up is 0, so a centred hat needs a value of its own and can't be reported as 0. Up with left
    // is 31500, not a negative angle.
    const struct {
        std::uint8_t hat;
        DWORD pov;
    } cases[] = {{test_support::HatCentred, kDIPovCentered},
                 {test_support::HatUp, 0},
                 {test_support::HatUp | test_support::HatRight, 4500},
                 {test_support::HatRight, 9000},
                 {test_support::HatDown, 18000},
                 {test_support::HatDown | test_support::HatLeft, 22500},
                 {test_support::HatLeft, 27000},
                 {test_support::HatLeft | test_support::HatUp, 31500}};
    for (const auto& c : cases)
        EXPECT_EQ(hatToPov(c.hat), c.pov) << int{c.hat};
}

TEST_F(SdlBackendTest, PadPulledOutWhileHeldLeavesNothingDownAndANewPadIsRead) {
    auto pad = std::make_unique<VirtualPad>(2, 12, 0);
    // The pad's index in the list, used below to show that its replacement lands at the same
    // place.
    const std::size_t position = enumJoysticks().size() - 1;
    auto device = open(enumJoysticks().back());
    ASSERT_TRUE(device);

    pad->SetButton(3, true);
    pad->SetAxis(0, 32767);
    DIJOYSTATE2 state{};
    ASSERT_EQ(read(*device, state), DI_OK);
    ASSERT_EQ(state.rgbButtons[3], 0x80);
    ASSERT_EQ(state.lX, 1000);

    pad->Detach(); // still held
    // The read fails but still clears the record: state held a pressed button 3 and an axis at
    // 1000 from the last read, and both must be back at rest.
    EXPECT_EQ(read(*device, state), DIERR_INPUTLOST);
    EXPECT_EQ(state.rgbButtons[3], 0);
    EXPECT_EQ(state.lX, 0);
    EXPECT_EQ(device->Acquire(), DIERR_INPUTLOST) << "nothing at its place in the list";
    // The old pad is destroyed before the new one is created, so the list has only one of them.
    pad.reset();

    VirtualPad replacement(2, 12, 0);
    ASSERT_EQ(enumJoysticks().size(), position + 1);
    replacement.SetButton(5, true);
    // The same device object takes the new pad by its place in the list, though the pad is another
    // SDL instance. The format and range set in open() are not set again.
    ASSERT_EQ(device->Acquire(), DI_OK) << "the new pad at the same place is taken";
    ASSERT_EQ(read(*device, state), DI_OK);
    EXPECT_EQ(state.rgbButtons[5], 0x80);
    // Button 3 was down on the old pad and must not carry over to the new one.
    EXPECT_EQ(state.rgbButtons[3], 0);
}

TEST_F(SdlBackendTest, KeyboardAndMouseWithoutWindowsReadNothing) {
    InterfaceRef<IDirectInputDeviceA> keyboard;
    ASSERT_EQ(input_->CreateDevice(GUID_SysKeyboard, keyboard.Put(), nullptr), DI_OK);
    // One object of any key at offset 1 of a 256-byte record. The record is still expected to come
    // back zero throughout, including the bytes that no object covers.
    const DIOBJECTDATAFORMAT keyObject{&GUID_Key, 1, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0};
    const DIDATAFORMAT format{kDIDataFormatSize, kDIObjectDataFormatSize, 0, 256, 1, &keyObject};
    ASSERT_EQ(keyboard->SetDataFormat(&format), DI_OK);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    // Starts as all ones, so a read that left the buffer untouched would fail the loop below.
    std::array<BYTE, 256> keys;
    keys.fill(0xFF);
    ASSERT_EQ(keyboard->GetDeviceState(256, keys.data()), DI_OK);
    for (BYTE key : keys)
        EXPECT_EQ(key, 0);
}

// ---------------------------------------------------------------------------------------------
// The module.

TEST(InputModule, LoadsLikeTheProgramLoadsItAndMakesAnInputObject) {
    HMODULE module = LoadLibraryA("DInput.dll");
    ASSERT_NE(module, nullptr) << "libdinput.so beside the test";
    const auto create =
        reinterpret_cast<LPDIRECTINPUTCREATEA>(GetProcAddress(module, "DirectInputCreateA"));
    ASSERT_NE(create, nullptr);

    // Any non-null value will do: it is never dereferenced, and finding it null after the failed
    // call proves that the function cleared it.
    IDirectInputA* input = reinterpret_cast<IDirectInputA*>(&module);
    EXPECT_EQ(create(nullptr, 0x0800, &input, nullptr), DIERR_BETADIRECTINPUTVERSION);
    EXPECT_EQ(input, nullptr) << "a failure leaves the object null";
    // Its address only serves as a non-null outer object, which asks for aggregation and must be
    // refused.
    int outer = 0;
    EXPECT_EQ(create(nullptr, DIRECTINPUT_VERSION, &input, &outer), DIERR_NOAGGREGATION);
    EXPECT_EQ(input, nullptr);
    EXPECT_EQ(create(nullptr, DIRECTINPUT_VERSION, nullptr, nullptr), DIERR_INVALIDPARAM);

    ASSERT_EQ(create(nullptr, DIRECTINPUT_VERSION, &input, nullptr), DI_OK);
    ASSERT_NE(input, nullptr);
    InterfaceRef<IDirectInputA> owned(input);
    InterfaceRef<IDirectInputDeviceA> keyboard;
    EXPECT_EQ(owned->CreateDevice(GUID_SysKeyboard, keyboard.Put(), nullptr), DI_OK);
    // Both objects are released before the module is unloaded, because their code lives in it.
    // Left to the end of the scope, their destructors would call into a library that is already
    // gone.
    keyboard.Reset();
    owned.Reset();
    EXPECT_EQ(FreeLibrary(module), 1);
}

} // namespace
