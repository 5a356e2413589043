// The sound component: opening and closing, listeners and their notices, options and focus, the
// hook on the form's window procedure.
#include "tests/sound/SoundTestSupport.h"
#include "toolkit/Streaming.h"

#include <algorithm>

namespace {

using Log = std::vector<std::string>;

// A component that is not a form.
class PlainComponent : public tk::TComponent {
  public:
    using tk::TComponent::TComponent;
    TK_CLASS_NAME("TPlainComponent")
};

// Rebuilds the log entry the fake writes for this call, from the form's present window handle and
// the level, so a comparison fails if either the window or the level is wrong.
std::string LevelCall(tk::TCustomForm& Form, DWORD Level) {
    return "SetCooperativeLevel " + std::to_string(WindowIdFromHandle(Form.Handle())) + " " +
           std::to_string(Level);
}

class DXSoundTest : public SoundFixture {
  protected:
    // Declared before the recorders because they are built with it and write into it; members are
    // initialised in declaration order and destroyed in reverse.
    Log Notices;
    NoticeRecorder A{"A", Notices};
    NoticeRecorder B{"B", Notices};
};

TEST_F(DXSoundTest, OpeningTalksToThePlatformInOrder) {
    Sound->Initialize();
    ASSERT_TRUE(Sound->Initialized());
    // The whole log is compared, so an extra call fails as well as a reordered one. The primary
    // buffer is asked for with flag 0x1, DSBCAPS_PRIMARYBUFFER, and zero bytes, since the platform
    // owns its memory.
    EXPECT_EQ(Fake.Log, (Log{"DirectSoundCreate", "CreateSoundBuffer 0x1 n=0",
                             LevelCall(*Form, DSSCL_NORMAL)}));
    EXPECT_NE(Sound->PrimaryBuffer(), nullptr);
    EXPECT_EQ(Sound->OwnerForm(), Form.get());
    EXPECT_EQ(Sound->Device()->OwnerSound(), Sound);
}

// Listeners are called from the newest registration back to the oldest. The component's own event
// comes after them on the way up and before them on the way down.
TEST_F(DXSoundTest, OpeningAndClosingNotifyTheLastRegisteredFirst) {
    Log& events = Notices;
    // Events and listeners write into the same log, which is what makes their order relative to
    // each other visible.
    RecordEvents(events);
    Sound->AddListener(A.Listener());
    Sound->AddListener(B.Listener());

    Sound->Initialize();
    EXPECT_EQ(Notices,
              (Log{"B:snInitializing", "A:snInitializing", "OnInitializing", "B:snInitialize",
                   "A:snInitialize", "OnInitialize", "B:snRestore", "A:snRestore", "OnRestore"}));

    Notices.clear();
    Sound->Finalize();
    // Closing mirrors opening: the handler runs first, then the listeners, so a handler still
    // finds them in their opened state.
    EXPECT_EQ(Notices, (Log{"OnFinalize", "B:snFinalize", "A:snFinalize"}));
    EXPECT_FALSE(Sound->Initialized());
    EXPECT_EQ(Sound->Device(), nullptr);
    EXPECT_EQ(Sound->PrimaryBuffer(), nullptr);
    EXPECT_TRUE(Fake.Live.empty());

    Notices.clear();
    Sound->Finalize();
    Sound->Restore();
    EXPECT_TRUE(Notices.empty()) << "a closed component sends nothing";
}

// A second Initialize is a full close followed by a full open, not a no-op. The first two notices
// belong to the closing, the other six to the three rounds of the opening.
TEST_F(DXSoundTest, OpeningAnOpenComponentClosesItFirst) {
    RecordEvents(Notices);
    Sound->AddListener(A.Listener());
    Sound->Initialize();
    Notices.clear();
    Sound->Initialize();
    EXPECT_EQ(Notices, (Log{"OnFinalize", "A:snFinalize", "A:snInitializing", "OnInitializing",
                            "A:snInitialize", "OnInitialize", "A:snRestore", "OnRestore"}));
    // One call per opening: the second one makes a new device instead of keeping the first.
    EXPECT_EQ(Fake.Calls("DirectSoundCreate").size(), 2u);
}

TEST_F(DXSoundTest, RestoreWhileOpenNotifiesThenFiresOnRestore) {
    RecordEvents(Notices);
    Sound->AddListener(A.Listener());
    Sound->Initialize();
    Notices.clear();
    Sound->Restore();
    // Restore repeats just the last round of an opening, without snInitialize, so listeners must
    // be able to take snRestore more than once.
    EXPECT_EQ(Notices, (Log{"A:snRestore", "OnRestore"}));
}

TEST_F(DXSoundTest, ListenersAddedOrRemovedWhileOpenAreToldAtOnce) {
    Sound->Initialize();
    Sound->AddListener(A.Listener());
    // A listener that joins late is caught up on the spot with the notices it missed. It gets no
    // snInitializing, because that stage is already past.
    EXPECT_EQ(Notices, (Log{"A:snInitialize", "A:snRestore"}));

    Notices.clear();
    Sound->AddListener(A.Listener());
    // Adding a listener again first removes the old registration, hence the snFinalize, and then
    // registers it afresh with the usual catch-up.
    EXPECT_EQ(Notices, (Log{"A:snFinalize", "A:snInitialize", "A:snRestore"}));

    Notices.clear();
    Sound->NotifyListeners(snRestore);
    EXPECT_EQ(Notices, Log{"A:snRestore"}) << "registered once";

    Notices.clear();
    Sound->RemoveListener(B.Listener());
    EXPECT_TRUE(Notices.empty()) << "an unknown listener is not removed";
    Sound->RemoveListener(A.Listener());
    EXPECT_EQ(Notices, Log{"A:snFinalize"});
    Notices.clear();
    Sound->NotifyListeners(snRestore);
    EXPECT_TRUE(Notices.empty());
}

// The immediate notices stand for the open state, so on a closed component there is nothing to
// catch up on and nothing to take back.
TEST_F(DXSoundTest, ListenersOfAClosedComponentHearNothingWhenAddedOrRemoved) {
    Sound->AddListener(A.Listener());
    Sound->RemoveListener(A.Listener());
    EXPECT_TRUE(Notices.empty());
}

// Both recorders carry the name A and use the same method, so only the object tells them apart.
// Were the object ignored, the second AddListener would replace the first and one notice would be
// logged.
TEST_F(DXSoundTest, AListenerIsItsObjectAndMethodTogether) {
    NoticeRecorder sameName{"A", Notices};
    Sound->AddListener(A.Listener());
    Sound->AddListener(sameName.Listener());
    Sound->NotifyListeners(snRestore);
    EXPECT_EQ(Notices, (Log{"A:snRestore", "A:snRestore"})) << "two objects, two registrations";
    // This recorder is a local that goes out of scope before the fixture closes the component, so
    // its registration must not outlive the test body.
    Sound->RemoveListener(sameName.Listener());
}

// Focus options can change while open and apply to buffers created from then on; the exclusive
// level is fixed at opening. Options returns what was assigned, ActiveOptions what is in force.
TEST_F(DXSoundTest, OptionsWhileOpenChangeOnlyLaterBuffers) {
    Sound->SetOptions({soExclusive});
    Sound->Initialize();
    EXPECT_EQ(Fake.Calls("SetCooperativeLevel"), Log{LevelCall(*Form, DSSCL_EXCLUSIVE)});
    // Left to the device, which takes them along when it closes.
    auto* before = new TDirectSoundBuffer(Sound->Device());
    before->LoadFromWave(*MakeWave(Ramp(8)));

    Sound->SetOptions({soGlobalFocus});
    EXPECT_EQ(Sound->Options(), TDXSoundOptions({soGlobalFocus})) << "reads what was assigned";
    // Opened with soExclusive and then assigned soGlobalFocus alone: the active set takes the new
    // focus option and keeps the exclusive one from the opening, which gives both.
    EXPECT_EQ(Sound->ActiveOptions(), TDXSoundOptions({soGlobalFocus, soExclusive}))
        << "exclusive stays as opened";
    EXPECT_EQ(Fake.Calls("SetCooperativeLevel").size(), 1u) << "the level is not set again";
    auto* after = new TDirectSoundBuffer(Sound->Device());
    after->LoadFromWave(*MakeWave(Ramp(8)));
    // Flags are fixed when the platform buffer is created. The two values differ by 0x8000,
    // DSBCAPS_GLOBALFOCUS, which only the buffer loaded after the change carries.
    EXPECT_EQ(before->Caps().dwFlags, 0xE0u);
    EXPECT_EQ(after->Caps().dwFlags, 0x80E0u);

    Sound->Finalize();
    // Once closed, no opened level is left to hold on to, so the active set equals the assigned
    // one and the next opening uses the normal level.
    EXPECT_EQ(Sound->ActiveOptions(), TDXSoundOptions({soGlobalFocus}));
    Sound->Initialize();
    EXPECT_EQ(Fake.Calls("SetCooperativeLevel").back(), LevelCall(*Form, DSSCL_NORMAL));
}

TEST_F(DXSoundTest, StickyFocusReachesTheDeviceOnlyThroughOptionsWhileOpen) {
    Sound->SetOptions({soStickyFocus, soGlobalFocus});
    Sound->Initialize();
    EXPECT_FALSE(Sound->Device()->StickyFocus());
    EXPECT_TRUE(Sound->Device()->GlobalFocus());
    // Assigning the same set again is not skipped: while open, the setter passes the focus options
    // on to the device, and this is what turns sticky focus on here.
    Sound->SetOptions(Sound->Options());
    EXPECT_TRUE(Sound->Device()->StickyFocus());
    TDirectSoundBuffer buffer(Sound->Device());
    buffer.LoadFromWave(*MakeWave(Ramp(8)));
    // Both focus options are now set on the device, yet the buffer gets only 0x4000,
    // DSBCAPS_STICKYFOCUS, on top of 0xE0; sticky focus takes precedence over global.
    EXPECT_EQ(buffer.Caps().dwFlags, 0x40E0u);
}

TEST_F(DXSoundTest, WithoutAFormAmongTheOwnersNothingOpens) {
    PlainComponent holder(nullptr);
    auto* loose = new TDXSound(&holder);
    loose->SetDirectSoundCreate(Fake.Creator());
    // Registered so that the test can tell that the search for the form comes before
    // snInitializing, and not merely before the first platform call.
    loose->AddListener(A.Listener());
    try {
        loose->Initialize();
        FAIL() << "no error";
    } catch (const EDXSoundError& e) {
        EXPECT_STREQ(e.what(), "フォームが見つかりません");
    }
    EXPECT_FALSE(loose->Initialized());
    EXPECT_TRUE(Notices.empty());
    EXPECT_TRUE(Fake.Log.empty());
}

// The direct owner is not a form, so the search has to climb one step further to reach it.
TEST_F(DXSoundTest, TheFormIsFoundFurtherUpTheOwnerChain) {
    auto* container = new PlainComponent(Form.get());
    auto* nested = new TDXSound(container);
    nested->SetDirectSoundCreate(Fake.Creator());
    nested->Initialize();
    EXPECT_TRUE(nested->Initialized());
    EXPECT_EQ(nested->OwnerForm(), Form.get());
}

// Listeners have already heard snInitializing, so they get a closing snFinalize. OnFinalize stays
// silent, because OnInitialize never ran and the handler has nothing to undo.
TEST_F(DXSoundTest, ARefusedDeviceClosesAgainWithoutOnFinalize) {
    RecordEvents(Notices);
    Sound->AddListener(A.Listener());
    Fake.CreateDeviceResult = DSERR_NODRIVER;
    try {
        Sound->Initialize();
        FAIL() << "no error";
    } catch (const EDirectSoundError& e) {
        EXPECT_STREQ(e.what(), "DirectSound を初期化できません");
    }
    EXPECT_EQ(Notices, (Log{"A:snInitializing", "OnInitializing", "A:snFinalize"}));
    EXPECT_FALSE(Sound->Initialized());
    EXPECT_EQ(Sound->Device(), nullptr);

    Notices.clear();
    Sound->Finalize();
    EXPECT_TRUE(Notices.empty()) << "closed for good";
}

// Here the device itself was created and the next step fails, so the half-open component must drop
// the device again. The error is EDXSoundError, not the EDirectSoundError of a refused device;
// Loaded treats the two differently.
TEST_F(DXSoundTest, ARefusedPrimaryBufferClosesAgain) {
    Sound->AddListener(A.Listener());
    Fake.CreateResult = DSERR_OUTOFMEMORY;
    try {
        Sound->Initialize();
        FAIL() << "no error";
    } catch (const EDXSoundError& e) {
        EXPECT_STREQ(e.what(), "プライマリバッファ を作成できません");
    }
    EXPECT_FALSE(Sound->Initialized());
    EXPECT_EQ(Sound->Device(), nullptr);
    EXPECT_EQ(Notices, (Log{"A:snInitializing", "A:snFinalize"}));
}

// Each of the first two calls has one condition against opening, and the last has none. The same
// component is used throughout, so a Loaded that declined does not prevent a later one from
// opening.
TEST_F(DXSoundTest, LoadedOpensOnlyWhenAutoInitializeAndNotDesigning) {
    Sound->SetAutoInitialize(false);
    Sound->Loaded();
    EXPECT_FALSE(Sound->Initialized());

    Sound->SetAutoInitialize(true);
    Sound->SetDesigning(true);
    Sound->Loaded();
    EXPECT_FALSE(Sound->Initialized());

    Sound->SetDesigning(false);
    Sound->Loaded();
    EXPECT_TRUE(Sound->Initialized());
}

// Loaded swallows the EDirectSoundError of a refused device, so a form with a sound component
// still loads on a machine without sound. Calling Initialize directly does raise it.
TEST_F(DXSoundTest, LoadedRunsOnWithoutASoundDevice) {
    Fake.CreateDeviceResult = DSERR_NODRIVER;
    EXPECT_NO_THROW(Sound->Loaded());
    EXPECT_FALSE(Sound->Initialized());
}

TEST_F(DXSoundTest, LoadedPassesOnOtherFailures) {
    Sound->AddListener(A.Listener());
    // What the library loader raises when the back-end module is missing.
    Sound->SetDirectSoundCreate([](const GUID*, IDirectSound**, void*) -> HRESULT {
        throw tk::Exception("DSound.dll を読み込めません");
    });
    // Only the device refusal is absorbed. Another exception leaves Loaded, but not before the
    // component has closed again and told its listeners.
    EXPECT_THROW(Sound->Loaded(), tk::Exception);
    EXPECT_FALSE(Sound->Initialized());
    EXPECT_EQ(Notices, (Log{"A:snInitializing", "A:snFinalize"}));

    Sound->SetDirectSoundCreate(Fake.Creator());
    // The device now succeeds and the primary buffer fails; that error is passed on as well.
    Fake.CreateResult = DSERR_OUTOFMEMORY;
    EXPECT_THROW(Sound->Loaded(), EDXSoundError);
}

TEST_F(DXSoundTest, AFailingOnFinalizeStillClosesAndNotifies) {
    Sound->AddListener(A.Listener());
    Sound->OnFinalize = tk::TNotifyEvent([](tk::TObject*) { throw tk::Exception("handler"); });
    Sound->Initialize();
    Notices.clear();
    // The handler's exception reaches the caller only after the listeners have been told and the
    // device released, so the component does not stay half open.
    EXPECT_THROW(Sound->Finalize(), tk::Exception);
    EXPECT_EQ(Notices, Log{"A:snFinalize"});
    EXPECT_FALSE(Sound->Initialized());
    EXPECT_EQ(Sound->Device(), nullptr);
}

TEST_F(DXSoundTest, DestroyingAnOpenComponentClosesBeforeSayingGoodbye) {
    RecordEvents(Notices);
    Sound->Initialize();
    // A buffer nobody destroys: the device takes it along.
    auto* orphan = new TDirectSoundBuffer(Sound->Device());
    orphan->LoadFromWave(*MakeWave(Ramp(8)));

    // Notes how many platform buffers exist at the moment of each notice, which shows whether the
    // device is still there when a listener is called.
    struct Watcher {
        Log& Notices;
        FakeDevice& Fake;
        void Notify(TCustomDXSound*, TSoundNotice Notice) {
            Notices.push_back(std::string("W:") + NoticeName(Notice) +
                              " live=" + std::to_string(Fake.Live.size()));
        }
    } watcher{Notices, Fake};
    // The component is already open, so this sends the catch-up notices at once; the log is
    // cleared after it for that reason.
    Sound->AddListener(TSoundListener(&watcher, &Watcher::Notify));
    Notices.clear();

    delete Sound;
    Sound = nullptr;
    // The two live buffers are the primary one and the orphan. They still exist at snFinalize, so
    // listeners can release what they hold; by snDestroying the device is gone and has taken both
    // along.
    EXPECT_EQ(Notices, (Log{"OnFinalize", "W:snFinalize live=2", "W:snDestroying live=0"}));
    EXPECT_TRUE(Fake.Live.empty());
}

// ---------------------------------------------------------------------------------------------
// The hook on the form's window procedure.

TEST_F(DXSoundTest, AWindowCreatedAnewIsBoundAgainByExactlyOneHook) {
    // Counts the messages that reach the procedure installed before the component opened, which
    // therefore sits behind the component's own hook.
    int seen = 0;
    auto outer = std::make_unique<TControlSubClass>(
        Form.get(), [&seen](tk::TMessage& Message, const tk::TWndMethod& DefWindowProc) {
            ++seen;
            DefWindowProc(Message);
        });
    Sound->Initialize();
    ASSERT_EQ(Fake.Calls("SetCooperativeLevel").size(), 1u);

    // The message goes through the form's window procedure, where the hook answers a creation by
    // setting the level on the window once more.
    Form->Perform(tk::WM_CREATE);
    EXPECT_EQ(Fake.Calls("SetCooperativeLevel"),
              (Log{LevelCall(*Form, DSSCL_NORMAL), LevelCall(*Form, DSSCL_NORMAL)}));
    // Opening makes one call and each creation one more, three in all. Had handling the first
    // creation stacked a second hook, this message would add two.
    Form->Perform(tk::WM_CREATE);
    EXPECT_EQ(Fake.Calls("SetCooperativeLevel").size(), 3u) << "one hook, one call per creation";
    EXPECT_EQ(seen, 2) << "every message still reaches the procedures behind the hook";

    Form->Perform(tk::WM_NULL);
    EXPECT_EQ(seen, 3);

    // Closing gives the form back the procedure from before the component opened.
    Sound->Finalize();
    // The outer procedure still counts this message, as the fourth, while the number of level
    // calls stays at three because the hook is gone.
    Form->Perform(tk::WM_CREATE);
    EXPECT_EQ(Fake.Calls("SetCooperativeLevel").size(), 3u);
    EXPECT_EQ(seen, 4);
    outer.reset();
    // With the outer procedure removed too, the count stands still: the form is back to the
    // procedure it began with.
    Form->Perform(tk::WM_NULL);
    EXPECT_EQ(seen, 4);
}

TEST_F(DXSoundTest, OpeningBeforeTheWindowExistsCreatesIt) {
    auto late = std::make_unique<tk::TForm>(nullptr);
    auto* sound = new TDXSound(late.get());
    sound->SetDirectSoundCreate(Fake.Creator());
    // The cooperative level needs a window handle, so opening has to bring the window into being
    // when the form has none yet.
    sound->Initialize();
    EXPECT_TRUE(late->HandleAllocated());
    const Log levels = Fake.Calls("SetCooperativeLevel");
    // Needed because all_of holds for an empty list. The number of calls is left open; only the
    // window and the level of each are checked.
    ASSERT_FALSE(levels.empty());
    EXPECT_TRUE(std::ranges::all_of(
        levels, [&](const std::string& call) { return call == LevelCall(*late, DSSCL_NORMAL); }));
}

// ---------------------------------------------------------------------------------------------
// Stored settings.

TEST(DXSoundPublishedTest, PropertiesInOrderWithTheirDefaults) {
    // Built without an owner: publishing and setting the stored properties needs neither a form
    // nor an open device.
    TDXSound sound(nullptr);
    tk::TPropertyList list;
    sound.PublishProperties(list);
    std::vector<std::string> names;
    for (const tk::TPropInfo& property : list.Items())
        names.push_back(property.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"AutoInitialize", "Options", "OnFinalize",
                                               "OnInitialize", "OnInitializing", "OnRestore"}));
    const tk::TPropInfo* options = list.Find("Options");
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->ValueNames,
              (std::vector<std::string>{"soGlobalFocus", "soStickyFocus", "soExclusive"}));
    // A set property is stored as a bit mask in the order of its value names, so ordinal 1 is bit
    // 0 alone, the first name, soGlobalFocus.
    options->SetOrdinal(sound, 1);
    EXPECT_EQ(sound.Options(), TDXSoundOptions({soGlobalFocus}));
    EXPECT_TRUE(sound.AutoInitialize());
    EXPECT_NE(tk::FindComponentClass("TDXSound"), nullptr);
}

} // namespace
