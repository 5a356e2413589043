// The input hub: creation on a form, merging the devices' states on edges, the form hook, the
// shared input object, and the device base's reading, data formats and cooperative levels.
#include "runtime/DXConsts.h"
#include "tests/input/InputTestSupport.h"

#include <gtest/gtest.h>

using namespace input_test;

namespace {

// Exercises the input hub from creation to destruction on a form whose window is never shown, so
// with ActiveOnly on the devices stay silent. Scripted devices supply the states: a test sets
// Next, calls the hub's Update and reads the merged States. Fake platform devices, put in with
// Open, count what the device base asks of them and give scripted results. Form is declared before
// Hub because the hub's constructor needs it, and destroying the form destroys the hub. A test
// that deletes the hub early either makes a new one or leaves the pointer alone afterwards.
class HubTest : public ::testing::Test {
  protected:
    std::unique_ptr<tk::TForm> Form = MakeForm();
    TDXInput* Hub = new TDXInput(Form.get()); // the form owns it

    // A bound device the test drives, opened, with input reported whatever has the focus.
    TScriptedInput* AddDevice() {
        // ActiveOnly is left as it is, so a test that expects states from the device has to turn
        // it off; otherwise the unshown form keeps the device silent.
        auto* device = new TScriptedInput(Hub); // the hub owns it
        device->Initialize();
        return device;
    }
};

// A component that is not a form.
class TPlainComponent : public tk::TComponent {
  public:
    using tk::TComponent::TComponent;
    TK_CLASS_NAME("TPlainComponent")
};

TEST(HubCreation, NeedsAFormAmongItsOwners) {
    try {
        TDXInput orphan(nullptr);
        FAIL() << "a hub without an owner was made";
    } catch (const EDXInputError& error) {
        EXPECT_STREQ(error.what(), "フォームが見つかりません");
    }
    // This owner exists but has no form above it, so the search up the chain ends without a
    // result, just as it does for a null owner.
    TPlainComponent plainOwner(nullptr);
    EXPECT_THROW(TDXInput{&plainOwner}, EDXInputError);
    EXPECT_EQ(plainOwner.ComponentCount(), 0) << "the failed hub left its owner";

    // A form further up the chain will do.
    auto form = MakeForm();
    auto* middle = new TPlainComponent(form.get());
    // The owner is the plain component, yet Form() must give the form one step further up: the
    // search goes on past owners that are not forms.
    auto* hub = new TDXInput(middle);
    EXPECT_EQ(hub->Form(), form.get());
}

TEST_F(HubTest, StartsClosedWithItsThreeDevicesInOrder) {
    ASSERT_EQ(Hub->Devices().size(), 3u);
    EXPECT_EQ(Hub->Devices()[0], Hub->Joystick());
    EXPECT_EQ(Hub->Devices()[1], Hub->Keyboard());
    EXPECT_EQ(Hub->Devices()[2], Hub->Mouse());
    EXPECT_TRUE(Hub->ActiveOnly());
    EXPECT_TRUE(Hub->UseDirectInput());
    // The shared input object is taken on opening, not in the constructor, so a hub that is still
    // being set up holds no reference to it.
    EXPECT_EQ(Hub->DInput(), nullptr) << "nothing opens before Loaded or Initialize";
    EXPECT_TRUE(Hub->States().Empty());
    EXPECT_TRUE(Hub->OldStates().Empty());
    for (TCustomInput* device : Hub->Devices())
        EXPECT_FALSE(device->Initialized());
    EXPECT_TRUE(Hub->Joystick()->Enabled());
    EXPECT_TRUE(Hub->Joystick()->BindInputStates());
    EXPECT_TRUE(Hub->Keyboard()->Enabled());
    EXPECT_TRUE(Hub->Keyboard()->BindInputStates());
    EXPECT_FALSE(Hub->Mouse()->Enabled());
    EXPECT_FALSE(Hub->Mouse()->BindInputStates());
    EXPECT_FALSE(Hub->Joystick()->ForceFeedback());
}

TEST_F(HubTest, AStateEntersAndLeavesOnlyOnEdgesOfTheMergedDevices) {
    // Without this the unshown form would make ReportsNothing true, and every Update of the
    // scripted devices would leave their states empty.
    Hub->SetActiveOnly(false);
    TScriptedInput* shift = AddDevice();
    TScriptedInput* button = AddDevice();

    shift->Next = {InputButton1};
    Hub->Update();
    EXPECT_EQ(Hub->States(), (TInputStates{InputButton1}));
    Hub->Update();
    EXPECT_EQ(Hub->States(), (TInputStates{InputButton1})) << "held";

    // Both devices now report the same state. The hub must hold it once and keep it until the last
    // holder lets go, so the release below changes nothing while the button device still has it.
    button->Next = {InputButton1}; // the second device joins while the first holds
    Hub->Update();
    EXPECT_EQ(Hub->States(), (TInputStates{InputButton1}));
    shift->Next = {}; // one lets go, the other still holds
    Hub->Update();
    EXPECT_EQ(Hub->States(), (TInputStates{InputButton1}));
    // One update sees two edges here: InputButton1 loses its last holder and leaves while
    // InputButton2 enters.
    button->Next = {InputButton2};
    Hub->Update();
    EXPECT_EQ(Hub->States(), (TInputStates{InputButton2}));
    // OldStates has caught up with States by the time Update returns, so the next Update compares
    // against what this one reported.
    EXPECT_EQ(Hub->OldStates(), (TInputStates{InputButton2}));
    button->Next = {};
    Hub->Update();
    EXPECT_TRUE(Hub->States().Empty());
}

TEST_F(HubTest, UnboundDevicesArePolledButNeverMerged) {
    Hub->SetActiveOnly(false);
    TScriptedInput* unbound = AddDevice();
    // Binding decides only whether the hub merges the device's states. The device is still polled
    // and keeps its own States for anyone who reads them directly.
    unbound->SetBindInputStates(false);
    unbound->Next = {InputLeft, InputButton3};
    TScriptedInput* disabled = AddDevice();
    disabled->SetEnabled(false); // closes it at once: it reports nothing
    disabled->Next = {InputRight};

    Hub->Update();
    EXPECT_EQ(unbound->Updates, 1);
    EXPECT_EQ(unbound->States(), (TInputStates{InputLeft, InputButton3}));
    // The hub calls Update on a disabled device too. It is the device's own check that keeps its
    // states empty, although Next is set.
    EXPECT_EQ(disabled->Updates, 1);
    EXPECT_TRUE(disabled->States().Empty());
    EXPECT_TRUE(Hub->States().Empty());
}

TEST_F(HubTest, ActiveOnlyReportsNothingWhileTheFormIsNotInFront) {
    TScriptedInput* device = AddDevice();
    device->Next = {InputButton1};
    // The state has to be held first: the second half then shows that a state already reported is
    // withdrawn, not merely that new ones are kept out.
    Hub->SetActiveOnly(false);
    Hub->Update();
    ASSERT_EQ(Hub->States(), (TInputStates{InputButton1}));

    // The form's window exists but was never shown: some other window (or none) is in front.
    Hub->SetActiveOnly(true);
    ASSERT_FALSE(Hub->FormIsForeground());
    Hub->Update();
    EXPECT_TRUE(device->States().Empty());
    EXPECT_TRUE(Hub->States().Empty()) << "states leave when the form goes behind";
}

TEST_F(HubTest, DevicesStillListedGoWithTheHub) {
    struct Watched : TScriptedInput {
        using TScriptedInput::TScriptedInput;
        // Must point to a live flag before the device is destroyed, because the destructor writes
        // through it without a check.
        bool* Gone = nullptr;
        ~Watched() override { *Gone = true; }
    };
    bool gone = false;
    auto* device = new Watched(Hub);
    device->Gone = &gone;
    // The hub's three built-in devices plus this one: constructing a device with the hub is enough
    // to list it, without Initialize.
    ASSERT_EQ(Hub->Devices().size(), 4u);
    delete Hub;
    EXPECT_TRUE(gone);

    // A device destroyed first leaves the list.
    Hub = new TDXInput(Form.get());
    // The constructor adds the device to the list and the destructor takes it out again, so the
    // count is back at three and the hub keeps no pointer to a dead device.
    delete new TScriptedInput(Hub);
    EXPECT_EQ(Hub->Devices().size(), 3u);
}

TEST_F(HubTest, WritingADevicePropertyFailsWithTheAssignmentError) {
    auto otherForm = MakeForm();
    auto* other = new TDXInput(otherForm.get());
    // The value is a real device of the right kind taken from another hub, so it is the assignment
    // itself that is refused, not a null or mismatched argument.
    EXPECT_THROW(Hub->SetJoystick(other->Joystick()), tk::EConvertError);
    EXPECT_THROW(Hub->SetKeyboard(other->Keyboard()), tk::EConvertError);
    EXPECT_THROW(Hub->SetMouse(other->Mouse()), tk::EConvertError);
}

// ---------------------------------------------------------------------------------------------
// The form hook.

TEST_F(HubTest, HookRunsTheFormsProcedureFirstThenReacquiresOnActivation) {
    // A procedure installed before the hub stands for the form's own; it notes how often the
    // device had been acquired when the message reached it.
    std::vector<std::string> log;
    FakeDevice* watched = nullptr;
    delete Hub;
    // The stand-in captures locals of this test; the form's own procedure comes back before
    // they go, since the form still handles messages while it is destroyed.
    const tk::TWndMethod ownProcedure = Form->WindowProc;
    Form->WindowProc = [&log, &watched](tk::TMessage& message) {
        log.push_back("form " + std::to_string(message.Msg) + " after " +
                      std::to_string(watched ? watched->Acquires : -1));
    };
    Hub = new TDXInput(Form.get());
    // The form is never in front, so with ActiveOnly on the hub would skip the reacquiring that
    // the cases count.
    Hub->SetActiveOnly(false);
    TScriptedInput* first = AddDevice();
    TScriptedInput* second = AddDevice();
    FakeDevice* firstDevice = FakeDevice::Make();
    FakeDevice* secondDevice = FakeDevice::Make();
    first->Open(firstDevice);
    second->Open(secondDevice);
    // Open took references of its own. Giving up the one from Make leaves the scripted device as
    // the holder, so the fake lives as long as that device.
    firstDevice->Release();
    secondDevice->Release();
    watched = firstDevice;

    struct Case {
        UINT Msg;
        std::uintptr_t WParam;
        int Acquires; // expected afterwards, per device
    };
    // The expected counts are running totals, not increments: 0, 0, 1, 2, 2, 3, 3. WM_ACTIVATE
    // reacquires when the low word of WParam is not zero, WM_ACTIVATEAPP when WParam is 1, and
    // WM_SETFOCUS does not reacquire at all.
    const Case cases[] = {
        {tk::WM_ACTIVATE, 0, 0},    {tk::WM_ACTIVATE, 0x10000, 0}, // low word 0: inactive
        {tk::WM_ACTIVATE, 1, 1},    {tk::WM_ACTIVATE, 2, 2},       {tk::WM_ACTIVATEAPP, 0, 2},
        {tk::WM_ACTIVATEAPP, 1, 3}, {tk::WM_SETFOCUS, 1, 3},
    };
    for (const Case& c : cases) {
        log.clear();
        // Taken before the message so that the log can prove the order. For the first activating
        // case the form's procedure must note 0 acquires, and the count is 1 only after Perform
        // returns.
        const int acquiresBefore = firstDevice->Acquires;
        Form->Perform(c.Msg, c.WParam);
        EXPECT_EQ(log, std::vector<std::string>{"form " + std::to_string(c.Msg) + " after " +
                                                std::to_string(acquiresBefore)})
            << "the form's procedure runs first";
        EXPECT_EQ(firstDevice->Acquires, c.Acquires) << c.Msg << " " << c.WParam;
        EXPECT_EQ(secondDevice->Acquires, c.Acquires) << c.Msg << " " << c.WParam;
    }

    // Earlier steps may have set the level already, so the test looks for exactly one more call
    // rather than for a fixed total.
    const int levelsBefore = firstDevice->CooperativeLevels;
    Form->Perform(tk::WM_CREATE);
    EXPECT_EQ(firstDevice->CooperativeLevels, levelsBefore + 1);
    EXPECT_EQ(firstDevice->LastWindow, Form->Handle());
    // Nonexclusive because force feedback is off, background because ActiveOnly is off.
    EXPECT_EQ(firstDevice->LastLevel, DWORD{DISCL_NONEXCLUSIVE | DISCL_BACKGROUND});

    delete Hub;
    watched = nullptr;
    log.clear();
    Form->Perform(tk::WM_ACTIVATE, 1);
    EXPECT_EQ(log, std::vector<std::string>{"form 6 after -1"}) << "the hook is gone with the hub";
    Form->WindowProc = ownProcedure;
}

TEST_F(HubTest, ReacquiringWaitsForTheFormWhenActiveOnly) {
    TScriptedInput* device = AddDevice();
    FakeDevice* fake = FakeDevice::Make();
    device->Open(fake);
    fake->Release();
    // ActiveOnly is on by default. The same call is made twice, and only the setting differs
    // between the skipped acquire and the one that happens.
    ASSERT_TRUE(Hub->ActiveOnly());
    Hub->AcquireAll();
    EXPECT_EQ(fake->Acquires, 0) << "the form is not in front";
    Hub->SetActiveOnly(false);
    Hub->AcquireAll();
    EXPECT_EQ(fake->Acquires, 1);
}

// ---------------------------------------------------------------------------------------------
// Cooperative levels.

TEST_F(HubTest, CooperativeLevelFollowsForceFeedbackAndActiveOnly) {
    TScriptedInput* device = AddDevice();
    struct Case {
        bool ForceFeedback;
        bool ForceFeedbackDevice;
        bool ActiveOnly;
        std::int32_t Flags;
    };
    // The flags add up from exclusive 1 or nonexclusive 2, and foreground 4 or background 8.
    // Exclusive needs both the force feedback setting and a device capable of it; ActiveOnly picks
    // foreground. So {true, true, false} gives 1 + 8 = 9, and {false, true, true} gives 2 + 4 = 6.
    const Case cases[] = {
        {false, false, false, 10}, {false, false, true, 6}, {true, false, true, 6},
        {false, true, true, 6},    {true, true, false, 9},  {true, true, true, 5},
    };
    for (const Case& c : cases) {
        device->SetForceFeedback(c.ForceFeedback); // reopens: set the capability afterwards
        device->SetForceFeedbackDevice(c.ForceFeedbackDevice);
        Hub->SetActiveOnly(c.ActiveOnly);
        EXPECT_EQ(device->GetCooperativeLevel(), c.Flags)
            << c.ForceFeedback << c.ForceFeedbackDevice << c.ActiveOnly;
    }
    // The last case left ActiveOnly on, hence nonexclusive 2 plus foreground 4.
    EXPECT_EQ(Hub->Keyboard()->GetCooperativeLevel(), 6) << "the main window's keyboard";

    Hub->SetActiveOnly(false);
    EXPECT_EQ(Hub->Joystick()->GetCooperativeLevel(), 10);
    // Turning auto-centre off overrides both choices: the level goes from 2 + 8 = 10 to 1 + 4 = 5.
    Hub->Joystick()->SetAutoCenter(false);
    EXPECT_EQ(Hub->Joystick()->GetCooperativeLevel(), 5)
        << "without auto-centre exclusive and foreground, even when ActiveOnly is off";
}

// ---------------------------------------------------------------------------------------------
// Loading phase.

TEST_F(HubTest, WhileLoadingSettersOnlyStoreAndLoadedOpensEverything) {
    // Made without AddDevice, so Initializes starts at 0 and any opening by a setter would show.
    TScriptedInput* device = new TScriptedInput(Hub);
    FakeDevice* fake = FakeDevice::Make();
    device->Open(fake);
    fake->Release();

    Hub->SetLoading(true);
    // Enabled starts as true, so it is switched off and on again to make both calls real changes;
    // neither may reach Initialize.
    device->SetEnabled(false);
    device->SetEnabled(true);
    device->SetForceFeedback(true);
    Hub->SetActiveOnly(false);
    EXPECT_EQ(device->Initializes, 0);
    EXPECT_EQ(fake->CooperativeLevels, 0);
    EXPECT_TRUE(device->ForceFeedback());
    EXPECT_FALSE(Hub->ActiveOnly());

    Hub->Loaded();
    EXPECT_FALSE(Hub->Loading());
    EXPECT_EQ(device->Initializes, 1);
    EXPECT_TRUE(device->Initialized());
    EXPECT_EQ(device->Updates, 1) << "Initialize ends with one Update";

    device->SetEnabled(false);
    // The count rises even though the device is being disabled: the setter runs Initialize, which
    // closes the device first and then returns early because it is no longer enabled.
    EXPECT_EQ(device->Initializes, 2) << "after loading a setter acts at once";
    EXPECT_FALSE(device->Initialized());
}

// ---------------------------------------------------------------------------------------------
// The shared input object and UseDirectInput.

TEST_F(HubTest, UseDirectInputReopensEveryDeviceThroughTheSharedObject) {
    TScriptedInput* device = new TScriptedInput(Hub);
    // The shared object belongs to the whole process and may have other holders, so the counts
    // below are relative to this starting value.
    const std::int32_t before = SharedDInputRefCount();

    Hub->SetUseDirectInput(true);
    EXPECT_EQ(device->Initializes, 0) << "an equal value does nothing";

    Hub->SetUseDirectInput(false);
    EXPECT_EQ(device->Initializes, 1);
    EXPECT_EQ(Hub->DInput(), nullptr);
    // The keyboard counts as open without a platform device, so Initialized and a non-null Device
    // are separate questions.
    EXPECT_TRUE(Hub->Keyboard()->Initialized()) << "the key-state table instead";
    EXPECT_EQ(Hub->Keyboard()->Device(), nullptr);
    EXPECT_EQ(SharedDInputRefCount(), before);

    Hub->SetUseDirectInput(true);
    EXPECT_EQ(device->Initializes, 2);
    ASSERT_NE(Hub->DInput(), nullptr) << "the input module beside the test";
    EXPECT_EQ(Hub->DInput(), SharedDInput());
    // The hub takes one reference, however many of its devices open through the object.
    EXPECT_EQ(SharedDInputRefCount(), before + 1);
    EXPECT_TRUE(Hub->Keyboard()->Initialized());
    EXPECT_NE(Hub->Keyboard()->Device(), nullptr) << "the system keyboard of the module";

    // A second hub shares the object; the last one to let go drops it.
    auto otherForm = MakeForm();
    auto* other = new TDXInput(otherForm.get());
    other->Initialize();
    EXPECT_EQ(other->DInput(), Hub->DInput());
    EXPECT_EQ(SharedDInputRefCount(), before + 2);
    delete other;
    EXPECT_EQ(SharedDInputRefCount(), before + 1);
    Hub->Finalize();
    EXPECT_EQ(SharedDInputRefCount(), before);
    // The object can be gone only if nobody held it before the test began.
    if (before == 0) {
        EXPECT_EQ(SharedDInput(), nullptr);
    }
    for (TCustomInput* d : Hub->Devices())
        EXPECT_FALSE(d->Initialized());
}

TEST_F(HubTest, EnablingTheMouseWithoutTheInputModuleFailsAtOnce) {
    Hub->SetUseDirectInput(false);
    try {
        // The setter opens the device at once, so the error comes out of the assignment. The mouse
        // nevertheless stays enabled, which is why Initialize below fails again.
        Hub->Mouse()->SetEnabled(true);
        FAIL() << "the mouse opened without the input module";
    } catch (const EDXInputError& error) {
        EXPECT_STREQ(error.what(), "マウスを使うには DirectInput が必要です");
    }
    // The hub's Initialize stops at the mouse: the devices before it stay open.
    EXPECT_THROW(Hub->Initialize(), EDXInputError);
    // Devices open in list order, joystick, keyboard, mouse, and a failure does not close those
    // already opened.
    EXPECT_TRUE(Hub->Joystick()->Initialized());
    EXPECT_TRUE(Hub->Keyboard()->Initialized());
    EXPECT_FALSE(Hub->Mouse()->Initialized());

    Hub->Mouse()->SetEnabled(false); // a disabled mouse never fails, with or without the module
    EXPECT_NO_THROW(Hub->Initialize());
    Hub->SetUseDirectInput(true);
    EXPECT_FALSE(Hub->Mouse()->Initialized());
}

// ---------------------------------------------------------------------------------------------
// The device base: reading, data formats.

TEST_F(HubTest, ReadingReacquiresOnceWhenTheDeviceLostItsInput) {
    TScriptedInput* device = AddDevice();
    struct Case {
        std::deque<HRESULT> Results;
        bool Succeeds;
        int Reads;
        int Acquires;
    };
    // A lost or unacquired device gets one Acquire and one more read, whatever that second read
    // returns. Other results are final: DI_NOEFFECT is a success code by its sign, but anything
    // except DI_OK counts as a failed read.
    const Case cases[] = {
        {{DI_OK}, true, 1, 0},
        {{DIERR_INPUTLOST, DI_OK}, true, 2, 1},
        {{DIERR_NOTACQUIRED, DI_OK}, true, 2, 1},
        {{DIERR_NOTACQUIRED, DIERR_INPUTLOST}, false, 2, 1},
        {{DIERR_INPUTLOST, DIERR_INPUTLOST}, false, 2, 1},
        {{E_FAIL}, false, 1, 0},
        {{DI_NOEFFECT}, false, 1, 0},
    };
    for (const Case& c : cases) {
        FakeDevice* fake = FakeDevice::Make();
        fake->StateResults = c.Results;
        // Runs only when the scripted result is DI_OK, so a failed read gets no data from the
        // fake.
        fake->Fill = [](DWORD size, void* data) { std::memset(data, 0x80, size); };
        device->Open(fake);
        fake->Release();
        std::array<BYTE, 16> buffer;
        // A nonzero pattern, so that zeroing by the failed read can be told from a buffer that was
        // not touched.
        buffer.fill(0x55);
        EXPECT_EQ(device->ReadDeviceState(16, buffer.data()), c.Succeeds);
        EXPECT_EQ(fake->StateReads, c.Reads);
        EXPECT_EQ(fake->Acquires, c.Acquires);
        if (!c.Succeeds && c.Results.back() != DI_OK) {
            for (BYTE b : buffer) {
                EXPECT_EQ(b, 0) << "a failed read leaves the buffer zeroed";
            }
        }
    }

    // Open as far as the hub is concerned but without a platform device: the read fails and must
    // still clear the buffer.
    TScriptedInput* closed = AddDevice();
    std::array<BYTE, 4> buffer;
    buffer.fill(0x55);
    EXPECT_FALSE(closed->ReadDeviceState(4, buffer.data()));
    EXPECT_EQ(buffer, (std::array<BYTE, 4>{}));
}

TEST_F(HubTest, DataFormatTakesTheObjectsThatFitAndNoMoreThanItsTables) {
    TScriptedInput* device = AddDevice();
    EXPECT_TRUE(device->BuildDataFormat()) << "nothing to do without a device";

    FakeDevice* fake = FakeDevice::Make();
    const auto object = [](const GUID& type, DWORD offset, DWORD typeBits) {
        DIDEVICEOBJECTINSTANCEA o{};
        o.dwSize = sizeof(o);
        o.guidType = type;
        o.dwOfs = offset;
        o.dwType = typeBits;
        return o;
    };
    // With a data size of 272, the axis at 0 and the button at 271, the last byte, fit. The axis
    // at 272 starts just past the end, and the unknown type is dropped although its offset would
    // fit.
    fake->Objects.push_back(object(GUID_XAxis, 0, DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(0)));
    fake->Objects.push_back(object(GUID_Unknown, 4, DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(1)));
    fake->Objects.push_back(object(GUID_YAxis, 272, DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(2)));
    fake->Objects.push_back(object(GUID_Button, 271, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(3)));
    device->Open(fake);
    fake->Release();

    device->PrepareDataFormat(DIDF_ABSAXIS, 272); // as the joystick does
    ASSERT_TRUE(device->BuildDataFormat());
    // The sizes are those of the structures with 4-byte pointers: five DWORDs and a pointer make
    // 24, a pointer and three DWORDs make 16.
    EXPECT_EQ(fake->LastFormat.dwSize, 24u);
    EXPECT_EQ(fake->LastFormat.dwObjSize, 16u);
    EXPECT_EQ(fake->LastFormat.dwFlags, DWORD{DIDF_ABSAXIS});
    EXPECT_EQ(fake->LastFormat.dwDataSize, 272u);
    ASSERT_EQ(fake->LastFormatObjects.size(), 2u) << "unknown types and offsets past the end skip";
    EXPECT_TRUE(fake->LastFormatGuids[0] == GUID_XAxis);
    EXPECT_EQ(fake->LastFormatObjects[0].dwOfs, 0u);
    EXPECT_TRUE(fake->LastFormatGuids[1] == GUID_Button);
    EXPECT_EQ(fake->LastFormatObjects[1].dwOfs, 271u);
    EXPECT_EQ(fake->LastFormatObjects[1].dwType, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(3));
    EXPECT_EQ(fake->LastFormatObjects[1].dwFlags, 0u);

    // More qualifying objects than the tables hold: the rest are left out.
    fake->Objects.clear();
    // The remainder keeps all offsets below 272, so all 300 buttons qualify and only the table
    // size can leave any out: 256 are taken and 44 dropped. Offsets repeat from the 273rd button
    // on, which does not exclude them.
    for (DWORD i = 0; i < 300; ++i)
        fake->Objects.push_back(
            object(GUID_Button, i % 272, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(i)));
    ASSERT_TRUE(device->BuildDataFormat());
    EXPECT_EQ(fake->LastFormatObjects.size(), 256u);

    // The format is built as before, but the device refuses it, and that refusal must reach the
    // caller.
    fake->DataFormatResult = DIERR_INVALIDPARAM;
    EXPECT_FALSE(device->BuildDataFormat());
}

} // namespace
