// The drum tick on the main window made from its embedded definition, with the sound component
// moved onto a recording back end: a button going down starts its sample once, held buttons do
// not repeat, presses overlap, several presses in one tick start in index order, nothing starts
// without a sound device, and a start that fails leaves the latches as they were. Last, the
// buttons of an SDL virtual joystick play the same drums through the input module. With a short
// tick, the loop rests between presses only while no button is held and no pad is read.
#include "app/SampledKit.h"
#include "tests/app/MainWindowTest.h"
#include "tests/platform/input/VirtualPad.h"
#include "tests/sound/FakeDirectSound.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

// A device of the hub whose states the test holds. Unlike the keyboard it reports whatever
// window is in front, so the tests need no focus.
class THeldStates : public TCustomInput {
  public:
    using TCustomInput::TCustomInput;
    TK_CLASS_NAME("THeldStates")

    TInputStates Held;
    void Update() override { FStates = Held; }
};

class DrumTriggerTest : public app_test::MainWindowTest {
  protected:
    void SetUp() override {
        MakeWindow();
        // The sound component opened the real module's output at start-up; open it again on
        // the recording back end, which loads every item's main buffer there.
        Form->DXSound->SetDirectSoundCreate(Sound.Creator());
        Form->DXSound->Initialize();
        ASSERT_TRUE(Form->DXSound->Initialized());
        Buttons = new THeldStates(Form->DXInput); // the hub owns it
        StartsSeen = Sound.Log.size();
    }
    void TearDown() override {
        DestroyWindow();
        TriggerLatch.clear();
        EXPECT_TRUE(Sound.Live.empty()) << "platform buffers left behind";
    }

    // Holds exactly these states for one tick, runs it (with LagCount as given) and returns the
    // items started during it, in start order.
    std::vector<int> Tick(std::initializer_list<TInputState> States, int LagCount = 0) {
        Buttons->Held = TInputStates(States);
        Form->DXTimerTimer(Form->DXTimer, LagCount);
        return NewStarts();
    }

    // The items whose voices were started since the last call, in start order.
    std::vector<int> NewStarts() {
        std::vector<int> items;
        for (; StartsSeen < Sound.Log.size(); ++StartsSeen) {
            const std::string& call = Sound.Log[StartsSeen];
            if (call.rfind("Play#", 0) == 0)
                items.push_back(ItemOfBuffer(std::stoi(call.substr(5))));
        }
        return items;
    }

    // The wave-list item one of whose voices is the platform buffer Id; -1 for none.
    int ItemOfBuffer(int Id) const {
        TWaveCollection& items = *Form->DXWaveList->Items();
        for (int i = 0; i < items.Count(); ++i) {
            TWaveCollectionItem& item = *items.Items(i);
            for (int v = 0; v < item.VoiceCount(); ++v) {
                TDirectSoundBuffer& voice = *item.Voices(v);
                if (voice.HasBufferInterface() &&
                    static_cast<FakeBuffer*>(voice.BufferInterface())->Id == Id)
                    return i;
            }
        }
        return -1;
    }

    static std::vector<std::uint8_t> Latches(std::initializer_list<int> Set) {
        std::vector<std::uint8_t> latches(12, 0);
        for (int index : Set)
            latches[static_cast<std::size_t>(index)] = 1;
        return latches;
    }

    FakeDevice Sound; // outlives the window, which TearDown destroys
    THeldStates* Buttons = nullptr;
    std::size_t StartsSeen = 0;
};

using Starts = std::vector<int>;

TEST_F(DrumTriggerTest, AButtonStartsItsSampleOnTheEdgeFromUpToDownOnly) {
    // Button 2 (the A key) plays item 1, "Hi-Hat_Open".
    struct Step {
        bool Down;
        Starts Expected;
        std::uint8_t Latch;
        int Voices;
    };
    const Step steps[] = {
        {false, {}, 0, 0}, // up, up: nothing
        {true, {1}, 1, 1}, // up, down: starts
        {true, {}, 1, 1},  // held: no repeat
        {true, {}, 1, 1},  // held longer
        {false, {}, 0, 1}, // released: nothing stops, nothing starts
        {true, {1}, 1, 2}, // pressed again while the first still sounds: a second voice
        {false, {}, 0, 2}, //
        {true, {1}, 1, 3}, //
    };
    int number = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(number++));
        const Starts started = step.Down ? Tick({InputButton2}) : Tick({});
        EXPECT_EQ(started, step.Expected);
        EXPECT_EQ(TriggerLatch[1], step.Latch);
        EXPECT_EQ(Form->DXWaveList->Items()->Items(1)->VoiceCount(), step.Voices);
        for (int voice = 0; voice < Form->DXWaveList->Items()->Items(1)->VoiceCount(); ++voice)
            EXPECT_TRUE(Form->DXWaveList->Items()->Items(1)->Voices(voice)->Playing())
                << "no start cuts off an earlier one";
    }
    EXPECT_EQ(TriggerLatch, Latches({1}));

    // Once they have all finished, the next press reuses the first voice.
    Sound.FinishAll();
    Tick({});
    EXPECT_EQ(Tick({InputButton2}), Starts{1});
    EXPECT_EQ(Form->DXWaveList->Items()->Items(1)->VoiceCount(), 3);
}

TEST_F(DrumTriggerTest, ButtonsOneToTwelvePlaySamplesZeroToElevenInIndexOrder) {
    EXPECT_EQ(Tick({InputButton12, InputButton1, InputButton2}), (Starts{0, 1, 11}))
        << "Shift, A and Space at the same moment";
    EXPECT_EQ(TriggerLatch, Latches({0, 1, 11}));
    Tick({});

    std::initializer_list<TInputState> all = {
        InputButton1, InputButton2, InputButton3, InputButton4,  InputButton5,  InputButton6,
        InputButton7, InputButton8, InputButton9, InputButton10, InputButton11, InputButton12};
    // A late tick starts each new press once all the same.
    EXPECT_EQ(Tick(all, 7), (Starts{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(Tick(all, 7), Starts{});
}

TEST_F(DrumTriggerTest, DirectionsAndButtonsBeyondTwelvePlayNothing) {
    EXPECT_EQ(Tick({InputUp, InputDown, InputLeft, InputRight, InputButton13, InputButton32}),
              Starts{});
    EXPECT_EQ(TriggerLatch, Latches({}));
}

TEST_F(DrumTriggerTest, WithoutAnOpenSoundComponentNothingStartsAndTheLatchesStillFollow) {
    Form->DXSound->Finalize();
    ASSERT_FALSE(Form->DXSound->Initialized());
    EXPECT_NO_THROW(EXPECT_EQ(Tick({InputButton3, InputButton6}), Starts{}));
    EXPECT_EQ(TriggerLatch, Latches({2, 5}));

    // The device comes back while the buttons are held: they were seen down, so no start
    // until they go up and down again.
    Form->DXSound->Initialize();
    StartsSeen = Sound.Log.size();
    EXPECT_EQ(Tick({InputButton3, InputButton6}), Starts{});
    Tick({});
    EXPECT_EQ(Tick({InputButton3, InputButton6}), (Starts{2, 5}));
}

TEST_F(DrumTriggerTest, AFailedStartLeavesItsLatchAndTheLaterOnesAsTheyWereUntilTheNextTick) {
    // Item 0 gets a voice that has finished, so its next start needs no new one.
    Tick({InputButton1});
    Sound.FinishAll();
    Tick({InputButton4});
    ASSERT_EQ(TriggerLatch, Latches({3}));
    NewStarts();

    // Button 4 goes up in the same tick in which item 1 cannot be given a voice.
    Sound.DuplicateResult = DSERR_ALLOCATED;
    Buttons->Held = {InputButton1, InputButton2, InputButton3};
    try {
        Form->DXTimerTimer(Form->DXTimer, 0);
        FAIL() << "the failed start did not reach the tick's caller";
    } catch (const EDirectSoundBufferError& error) {
        EXPECT_STREQ(error.what(), "IDirectSoundBuffer は作成されていません");
    }
    EXPECT_EQ(NewStarts(), Starts{0}) << "item 0 started before the failure, item 2 never";
    EXPECT_EQ(TriggerLatch, Latches({0, 3})) << "latches 1 .. 11 kept their previous values";

    // The next tick tries again.
    Sound.DuplicateResult = DS_OK;
    EXPECT_EQ(Tick({InputButton1, InputButton2, InputButton3}), (Starts{1, 2}));
    EXPECT_EQ(TriggerLatch, Latches({0, 1, 2}));
}

// The sound module's batch, as the tick sees it: each call noted in the device's log, beside
// the starts, and the device's references counted while a batch is open.
FakeDevice* BatchDevice = nullptr;
ULONG ReferencesAtBegin = 0;
ULONG ReferencesAtCommit = 0;
HRESULT NoteBegin(IDirectSound* Device) {
    EXPECT_EQ(Device, BatchDevice);
    BatchDevice->Log.push_back("BeginBatch");
    ReferencesAtBegin = BatchDevice->RefCount;
    return DS_OK;
}
HRESULT NoteCommit(IDirectSound* Device) {
    EXPECT_EQ(Device, BatchDevice);
    BatchDevice->Log.push_back("CommitBatch");
    ReferencesAtCommit = BatchDevice->RefCount;
    return DS_OK;
}

TEST_F(DrumTriggerTest, ATicksStartsAreOneSoundBatchCommittedAlsoWhenAStartFails) {
    BatchDevice = &Sound;
    Form->BeginSoundBatch = NoteBegin;
    Form->CommitSoundBatch = NoteCommit;
    const auto batchAndStarts = [&] {
        std::vector<std::string> calls;
        for (const std::string& call : Sound.Log)
            if (call.find("Batch") != std::string::npos || call.rfind("Play#", 0) == 0)
                calls.push_back(call.substr(0, call.find('#')));
        Sound.Log.clear();
        StartsSeen = 0;
        return calls;
    };
    // The device is held from before the batch begins until after it is committed (a new
    // voice holds it too, so the count is compared at both ends).
    const ULONG references = Sound.RefCount;
    Tick({InputButton1, InputButton3});
    EXPECT_EQ(batchAndStarts(),
              (std::vector<std::string>{"BeginBatch", "Play", "Play", "CommitBatch"}));
    EXPECT_EQ(ReferencesAtBegin, references + 1);
    EXPECT_EQ(Sound.RefCount, ReferencesAtCommit - 1);

    // Item 1 cannot be given a voice: the start raises out of the tick after item 0 started.
    Tick({});
    batchAndStarts();
    Sound.DuplicateResult = DSERR_ALLOCATED;
    Sound.FinishAll();
    Buttons->Held = {InputButton1, InputButton2};
    EXPECT_THROW(Form->DXTimerTimer(Form->DXTimer, 0), EDirectSoundBufferError);
    EXPECT_EQ(batchAndStarts(), (std::vector<std::string>{"BeginBatch", "Play", "CommitBatch"}));
    EXPECT_EQ(Sound.RefCount, ReferencesAtCommit - 1);
    Sound.DuplicateResult = DS_OK;
}

// A note table that answers notes 36 and 42 only, logging each note-on among the starts.
HRESULT NoteOnKit(IDirectSound* Device, std::uint8_t Note, std::uint8_t Velocity,
                  std::int64_t StampNs) {
    EXPECT_EQ(Device, BatchDevice);
    BatchDevice->Log.push_back("NoteOn " + std::to_string(Note) + " " + std::to_string(Velocity) +
                               " " + std::to_string(StampNs));
    constexpr HRESULT kNotInTheKit = 1; // S_FALSE
    return Note == 36 || Note == 42 ? DS_OK : kNotInTheKit;
}

TEST_F(DrumTriggerTest, WithASampledKitAKeyPlaysItsNoteAndANoteTheKitLacksItsBuiltInDrum) {
    BatchDevice = &Sound;
    Form->BeginSoundBatch = NoteBegin;
    Form->CommitSoundBatch = NoteCommit;
    Form->KitNoteOn = NoteOnKit;
    Form->KitNotes = KitKeyNotes();
    EXPECT_EQ(Form->KitNotes,
              (std::array<std::uint8_t, 12>{51, 46, 42, 40, 38, 35, 36, 37, 48, 45, 41, 49}))
        << "the default MIDI map's notes, Shift A Z S X D C F V G B Space";
    Sound.Log.clear();
    // A (open hi-hat, 46): not in the kit, its built-in drum; Z (42) and C (36): the kit's.
    Tick({InputButton2, InputButton3, InputButton7});
    std::vector<std::string> calls;
    for (const std::string& call : Sound.Log)
        if (call.find("Batch") != std::string::npos || call.rfind("NoteOn", 0) == 0 ||
            call.rfind("Play#", 0) == 0)
            calls.push_back(call.substr(0, call.find('#')));
    EXPECT_EQ(calls,
              (std::vector<std::string>{"BeginBatch", "NoteOn 46 127 0", "Play", "NoteOn 42 127 0",
                                        "NoteOn 36 127 0", "CommitBatch"}));
    EXPECT_EQ(TriggerLatch[1] + TriggerLatch[2] + TriggerLatch[6], 3) << "each key latched";
    Form->KitNoteOn = nullptr;
}

TEST_F(DrumTriggerTest, AFailedStartIsReportedByTheApplicationAndTheTicksGoOn) {
    std::vector<std::string> reported;
    tk::Application->OnException = tk::TExceptionEvent(
        [&](tk::TObject*, const std::exception& E) { reported.push_back(E.what()); });
    DWORD now = 100000;
    Form->DXTimer->Clock = [&] { return now; };
    Form->DXTimer->SetEnabled(false);
    Form->DXTimer->SetEnabled(true);
    auto idleUntilTick = [&] {
        now += 16;
        bool done = true;
        try {
            tk::Application->OnIdle(tk::Application, done);
        } catch (const std::exception& e) {
            tk::Application->HandleException(e);
        }
    };

    Sound.DuplicateResult = DSERR_ALLOCATED;
    Buttons->Held = {InputButton5};
    idleUntilTick();
    EXPECT_EQ(reported, std::vector<std::string>{"IDirectSoundBuffer は作成されていません"});
    EXPECT_EQ(TriggerLatch, Latches({}));

    Sound.DuplicateResult = DS_OK;
    idleUntilTick();
    EXPECT_EQ(NewStarts(), Starts{4});
    EXPECT_EQ(reported.size(), 1u);
    tk::Application->OnException = {};
}

TEST_F(DrumTriggerTest, StartsWhileTheOutputIsLostAreSilentAndTheFirstOneAfterItPlays) {
    int losses = 0;
    int returns = 0;
    Form->DXSound->OnOutputLost = tk::TNotifyEvent([&](tk::TObject*) { ++losses; });
    Form->DXSound->OnOutputBack = tk::TNotifyEvent([&](tk::TObject*) { ++returns; });
    // Item 0 has a voice, item 4 none yet: both ways of noticing the loss are taken.
    Tick({InputButton1});
    Sound.FinishAll();
    Tick({});
    NewStarts();

    Sound.Lost = true;
    // Pressed, then held for a while: nothing raises out of any tick and nothing sounds.
    for (int tick = 0; tick < 5; ++tick) {
        EXPECT_NO_THROW(EXPECT_EQ(Tick({InputButton1, InputButton5}), Starts{})) << tick;
    }
    EXPECT_TRUE(Form->DXSound->OutputLost());
    EXPECT_EQ(TriggerLatch, Latches({0, 4})) << "a silent start is still a start";
    EXPECT_EQ(losses, 1);
    EXPECT_EQ(returns, 0);

    // The output is back: the next press reloads the drums and plays.
    Sound.Lost = false;
    Tick({});
    EXPECT_EQ(Tick({InputButton5}), Starts{4});
    EXPECT_FALSE(Form->DXSound->OutputLost());
    EXPECT_EQ(Tick({InputButton1}), Starts{0});
    EXPECT_EQ(losses, 1);
    EXPECT_EQ(returns, 1);
}

TEST_F(DrumTriggerTest, ATooShortLatchArrayGrowsToTwelveEntries) {
    TriggerLatch.assign(3, 0);
    EXPECT_EQ(Tick({InputButton12}), Starts{11});
    EXPECT_EQ(TriggerLatch, Latches({11}));
}

// With a short tick the loop rests between presses: a tick that finds nothing held asks for more
// than the loop's longest wait, since only input (which ends the wait) can change what the next
// tick finds. A held button, or no resting asked for, keeps the tick's own interval.
TEST_F(DrumTriggerTest, AShortTickRestsTheLoopOnlyWhileNothingIsHeld) {
    struct Case {
        const char* Name;
        bool RestBetweenPresses;
        bool ButtonHeld;
        bool Rests;
    };
    const Case cases[] = {
        {"short tick, nothing held", true, false, true},
        {"short tick, a button held", true, true, false},
        {"stored tick, nothing held", false, false, false},
        {"stored tick, a button held", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Form->RestBetweenPresses = c.RestBetweenPresses;
        tk::Application->IdleWakeupIn(1); // what the timer asks for a 1 ms tick
        Tick(c.ButtonHeld ? std::initializer_list<TInputState>{InputButton3}
                          : std::initializer_list<TInputState>{});
        if (c.Rests)
            EXPECT_GT(tk::Application->IdleWakeupMs(), 15);
        else
            EXPECT_EQ(tk::Application->IdleWakeupMs(), 1);
    }
}

// ---------------------------------------------------------------------------------------------

class JoystickDrumTest : public DrumTriggerTest {
  protected:
    void SetUp() override {
        DrumTriggerTest::SetUp();
        if (test_support::VirtualPad::Count() != 0)
            GTEST_SKIP() << "a joystick is attached to this machine";
    }
};

TEST_F(JoystickDrumTest, ButtonsOneToTwelveOfTheFirstJoystickPlayTheSameDrums) {
    test_support::VirtualPad pad(2, 12, 0);
    // The test's window is never in front: let the hub read the pad all the same.
    Form->DXInput->SetActiveOnly(false);
    Form->DXInput->Initialize();
    ASSERT_NE(Form->DXInput->Joystick()->Device(), nullptr) << "opened through the input module";
    for (int button = 0; button < 12; ++button) {
        SCOPED_TRACE("button " + std::to_string(button + 1));
        pad.SetButton(button, true);
        EXPECT_EQ(Tick({}), Starts{button});
        EXPECT_EQ(Tick({}), Starts{}) << "held";
        pad.SetButton(button, false);
        EXPECT_EQ(Tick({}), Starts{});
    }
    // Pad and keyboard feed the same states: a button held on both plays once.
    pad.SetButton(0, true);
    EXPECT_EQ(Tick({InputButton1}), Starts{0});
}

TEST_F(JoystickDrumTest, AShortTickPollsOnceAGameControllerIsPluggedIn) {
    // A pad's buttons reach no window: only a poll sees them. With no pad the loop rests, and
    // the tick that ends the rest finds a pad plugged in meanwhile.
    Form->DXInput->SetActiveOnly(false);
    Form->DXInput->Initialize();
    Form->RestBetweenPresses = true;
    tk::Application->IdleWakeupIn(1);
    EXPECT_EQ(Tick({}), Starts{});
    EXPECT_GT(tk::Application->IdleWakeupMs(), 15) << "no pad: rests";

    test_support::VirtualPad pad(2, 12, 0);
    tk::Application->IdleWakeupIn(1);
    EXPECT_EQ(Tick({}), Starts{});
    EXPECT_EQ(tk::Application->IdleWakeupMs(), 1) << "a pad: polls";
    pad.SetButton(4, true);
    EXPECT_EQ(Tick({}), Starts{4});
}

// A pad pulled out while a button is held lets go of it: nothing sounds again, nothing stays
// held (a short tick would poll forever), and the same button on a pad plugged in later plays.
TEST_F(JoystickDrumTest, APadPulledOutWhileAButtonIsHeldLetsGoOfIt) {
    Form->DXInput->SetActiveOnly(false);
    Form->DXInput->Initialize();
    Form->RestBetweenPresses = true;
    auto pad = std::make_unique<test_support::VirtualPad>(2, 12, 0);
    pad->SetButton(3, true);
    EXPECT_EQ(Tick({}), Starts{3});
    EXPECT_EQ(Tick({}), Starts{}) << "held";

    pad->Detach();
    for (int tick = 0; tick < 3; ++tick)
        EXPECT_EQ(Tick({}), Starts{});
    EXPECT_TRUE(Form->DXInput->States().Empty()) << "the pulled-out button is still held";
    EXPECT_EQ(TriggerLatch, Latches({}));
    tk::Application->IdleWakeupIn(1);
    EXPECT_EQ(Tick({}), Starts{});
    EXPECT_GT(tk::Application->IdleWakeupMs(), 15) << "no pad any more: rests";

    pad = std::make_unique<test_support::VirtualPad>(2, 12, 0);
    EXPECT_EQ(Tick({}), Starts{});
    pad->SetButton(3, true);
    EXPECT_EQ(Tick({}), Starts{3}) << "the pad plugged in again plays";
}

} // namespace
