// The wave list: binding to the sound component, main buffers, voices and their rotation, looped
// items, assignment between items, lost buffers and the stored definition.
#include "tests/sound/SoundTestSupport.h"
#include "toolkit/Streaming.h"

namespace {

using Log = std::vector<std::string>;

// Adds a wave list to the sound fixture. The tests drive items through the list and then check two
// things on the fake: which buffers exist, by id, and which calls were logged since a remembered
// position.
class WaveListTest : public SoundFixture {
  protected:
    void SetUp() override {
        // The base must run first: it creates the form that owns the list.
        SoundFixture::SetUp();
        List = new TDXWaveList(Form.get());
    }

    TWaveCollectionItem* AddItem(const std::string& Name, std::vector<std::uint8_t> Samples) {
        auto* item = List->Items()->Add();
        item->SetName(Name);
        // The wave is a temporary that is gone after this statement, so the item cannot rely on
        // the pointer it is given.
        item->SetWave(MakeWave(std::move(Samples)).get());
        return item;
    }
    // The list linked to the open sound component, with one item ready to play.
    TWaveCollectionItem* ReadyItem() {
        // Linking before opening means that Initialize loads the main buffer. Afterwards the fake
        // holds two buffers, the primary and this item's main buffer.
        TWaveCollectionItem* item = AddItem("Snare", Ramp(32));
        List->SetDXSound(Sound);
        Sound->Initialize();
        return item;
    }
    // The cast holds because the buffers in these tests come from the fake device. Buffer itself
    // must not be null.
    static FakeBuffer* FakeOf(TDirectSoundBuffer* Buffer) {
        return static_cast<FakeBuffer*>(Buffer->BufferInterface());
    }
    // Ids in voice order, from the oldest start to the newest. They identify the platform buffers,
    // so a test can see a voice move within the list or be replaced.
    std::vector<int> VoiceIds(const TWaveCollectionItem& Item) {
        std::vector<int> ids;
        for (int i = 0; i < Item.VoiceCount(); ++i)
            ids.push_back(FakeOf(Item.Voices(i))->Id);
        return ids;
    }
    // The calls a start makes on the voice with this id.
    static Log StartOf(int Id) {
        // Both the order and the zeros matter, since tests compare the whole sequence. It fits an
        // item that is not looped and has its frequency, pan and volume untouched; the settings
        // are sent even when they are 0.
        const std::string v = "#" + std::to_string(Id);
        return {"Stop" + v,          "SetCurrentPosition" + v + " 0", "SetFrequency" + v + " 0",
                "SetPan" + v + " 0", "SetVolume" + v + " 0",          "Play" + v + " 0"};
    }
    // The log entries from position From on that are not status queries.
    Log CallsSince(std::size_t From) const {
        // From is the size of the log noted before the action. Status queries are dropped because
        // their number depends on how many voices a start looks at.
        Log calls;
        for (std::size_t i = From; i < Fake.Log.size(); ++i)
            if (!Fake.Log[i].starts_with("GetStatus"))
                calls.push_back(Fake.Log[i]);
        return calls;
    }

    TDXWaveList* List = nullptr; // owned by Form
};

// ---------------------------------------------------------------------------------------------
// Binding.

TEST_F(WaveListTest, ItemsGetTheirMainBufferWhetherLinkedBeforeOrAfterOpening) {
    for (const bool linkFirst : {true, false}) {
        SCOPED_TRACE(linkFirst ? "linked before opening" : "linked after opening");
        // Takes the second pass back to an unlinked list, a closed component and no items, so that
        // both orders start from the same state.
        List->SetDXSound(nullptr);
        Sound->Finalize();
        List->Items()->Clear();
        TWaveCollectionItem* snare = AddItem("Snare", Ramp(32));
        TWaveCollectionItem* empty = AddItem("Empty", {});
        if (linkFirst) {
            List->SetDXSound(Sound);
            Sound->Initialize();
        } else {
            Sound->Initialize();
            List->SetDXSound(Sound);
        }
        EXPECT_TRUE(snare->Initialized());
        ASSERT_NE(snare->Buffer(), nullptr);
        EXPECT_EQ(*FakeOf(snare->Buffer())->Bytes, Ramp(32));
        // Being bound and having a buffer are separate states: the empty item is bound although
        // there was nothing to load.
        EXPECT_TRUE(empty->Initialized());
        EXPECT_EQ(empty->Buffer(), nullptr) << "an empty wave never gets a buffer";
    }
}

TEST_F(WaveListTest, NewItemsStartUnboundUntilTheNextRestore) {
    ReadyItem();
    TWaveCollectionItem* late = AddItem("Tom", Ramp(16));
    EXPECT_FALSE(late->Initialized());
    // Comparing the number of creations, not the live buffers, would also catch a buffer that was
    // made and dropped again.
    const auto creates = Fake.Calls("CreateSoundBuffer").size();
    late->Play(false);
    EXPECT_EQ(Fake.Calls("CreateSoundBuffer").size(), creates) << "an unbound item plays nothing";
    Sound->Restore();
    EXPECT_TRUE(late->Initialized());
    EXPECT_NE(late->Buffer(), nullptr);
}

TEST_F(WaveListTest, RestoreOnAnUnboundItemBindsItWhenTheSoundIsOpen) {
    ReadyItem();
    TWaveCollectionItem* late = AddItem("Tom", Ramp(16));
    // The item's own Restore is enough here; the component's Restore, which reloads the other
    // items too, is not needed.
    late->Restore();
    EXPECT_TRUE(late->Initialized());
    ASSERT_NE(late->Buffer(), nullptr);
    EXPECT_EQ(*FakeOf(late->Buffer())->Bytes, Ramp(16));
}

TEST_F(WaveListTest, RelinkingTheSameSoundFinalisesAndReloads) {
    TWaveCollectionItem* item = ReadyItem();
    item->Play(false);
    // The fake does not hand out an id twice, so a different id later proves a new buffer and not
    // a refilled one.
    const int oldMain = FakeOf(item->Buffer())->Id;
    List->SetDXSound(Sound);
    EXPECT_EQ(item->VoiceCount(), 0);
    // Null means that the last reference is gone: the old buffer was released, not just replaced
    // in the item.
    EXPECT_EQ(Fake.Find(oldMain), nullptr);
    ASSERT_NE(item->Buffer(), nullptr);
    EXPECT_NE(FakeOf(item->Buffer())->Id, oldMain);
}

TEST_F(WaveListTest, RemovingTheSoundComponentUnbindsTheList) {
    TWaveCollectionItem* item = ReadyItem();
    item->Play(false);
    // The component stays alive and open after its removal, but the form no longer owns it. That
    // is why the primary buffer remains below and the test deletes the component itself.
    Form->RemoveComponent(Sound);
    EXPECT_EQ(List->DXSound(), nullptr);
    EXPECT_FALSE(item->Initialized());
    EXPECT_EQ(item->VoiceCount(), 0);
    EXPECT_EQ(Fake.Live.size(), 1u) << "only the primary buffer is left";
    // The log must not grow at all, so even a status query from the unbound item would fail the
    // test.
    const auto calls = Fake.Log.size();
    item->Play(false);
    EXPECT_EQ(Fake.Log.size(), calls);
    delete Sound;
    Sound = nullptr;
}

TEST_F(WaveListTest, DestroyingTheSoundComponentUnbindsTheList) {
    TWaveCollectionItem* item = ReadyItem();
    item->Play(false);
    // Unlike a mere removal, this also closes the device, so the primary buffer goes as well and
    // nothing may be left live.
    delete Sound;
    Sound = nullptr;
    EXPECT_EQ(List->DXSound(), nullptr);
    EXPECT_FALSE(item->Initialized());
    EXPECT_EQ(item->Buffer(), nullptr);
    EXPECT_TRUE(Fake.Live.empty());
    // Neither call may throw or touch a released buffer, because the item is unbound by now.
    item->Play(false);
    item->Stop();
}

TEST_F(WaveListTest, DestroyingTheListLeavesTheSoundComponent) {
    ReadyItem();
    delete List;
    List = nullptr;
    EXPECT_EQ(Fake.Live.size(), 1u);
    // A listener left registered by the deleted list would be called here.
    Sound->Restore(); // nobody left to hear it
    Sound->Finalize();
}

// ---------------------------------------------------------------------------------------------
// Voices.

TEST_F(WaveListTest, OverlappingStartsGetVoicesOfTheirOwnAndIdleOnesAreReused) {
    TWaveCollectionItem* item = ReadyItem();
    const int main = FakeOf(item->Buffer())->Id;
    // The fake keeps a buffer sounding until it is told to finish, so no voice is idle between
    // these starts and each start needs a new duplicate.
    for (int i = 0; i < 3; ++i)
        item->Play(false);
    ASSERT_EQ(item->VoiceCount(), 3);
    // The three equal entries show that every voice is duplicated from the main buffer and none
    // from another voice.
    EXPECT_EQ(Fake.Calls("DuplicateSoundBuffer"),
              Log(3, "DuplicateSoundBuffer#" + std::to_string(main)));
    EXPECT_FALSE(FakeOf(item->Buffer())->Sounding) << "the main buffer itself never sounds";
    // Compares the shared pointers, not the contents: a voice must use the main buffer's storage
    // and not a copy of it.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(FakeOf(item->Voices(i))->Bytes, FakeOf(item->Buffer())->Bytes) << "voice " << i;

    Fake.FinishAll();
    const std::vector<int> before = VoiceIds(*item);
    const auto mark = Fake.Log.size();
    item->Play(false);
    // The oldest start's voice, now the newest: the voices stay in the order of their starts.
    EXPECT_EQ(VoiceIds(*item), (std::vector<int>{before[1], before[2], before[0]}));
    // The exact sequence also rules out a new duplicate. With voices 3, 4 and 5, the start reuses
    // 3 and the order becomes 4, 5, 3.
    EXPECT_EQ(CallsSince(mark), StartOf(before[0]));
}

TEST_F(WaveListTest, AtMaxPlayingCountTheOldestVoiceIsCutOffAndMovesBack) {
    TWaveCollectionItem* item = ReadyItem();
    item->SetMaxPlayingCount(2);
    item->Play(false);
    item->Play(false);
    const std::vector<int> ids = VoiceIds(*item);
    ASSERT_EQ(ids.size(), 2u);

    // Both voices still sound, so the start takes the oldest: a, b becomes b, a. The next start
    // takes b and brings back a, b.
    auto mark = Fake.Log.size();
    item->Play(false);
    EXPECT_EQ(VoiceIds(*item), (std::vector<int>{ids[1], ids[0]}));
    EXPECT_EQ(CallsSince(mark), StartOf(ids[0]));

    mark = Fake.Log.size();
    item->Play(false);
    EXPECT_EQ(VoiceIds(*item), ids);
    EXPECT_EQ(CallsSince(mark), StartOf(ids[1]));
    EXPECT_TRUE(Fake.Calls("DuplicateSoundBuffer").size() == 2u) << "no voice beyond the cap";
}

TEST_F(WaveListTest, AtMaxPlayingCountAFinishedVoiceIsUsedBeforeOneIsCutOff) {
    TWaveCollectionItem* item = ReadyItem();
    item->SetMaxPlayingCount(2);
    item->Play(false);
    item->Play(false);
    const std::vector<int> ids = VoiceIds(*item);
    // Simply taking the oldest voice would cut off a sounding one and reverse the order. The
    // finished voice is already last, so reusing it leaves the order as it was.
    Fake.Find(ids[1])->Finish(); // the newer one, so the oldest is still sounding
    const auto mark = Fake.Log.size();
    item->Play(false);
    EXPECT_EQ(VoiceIds(*item), ids);
    EXPECT_EQ(CallsSince(mark), StartOf(ids[1]));
    EXPECT_TRUE(FakeOf(item->Voices(0))->Sounding) << "the oldest is not cut off";
}

// A flood of starts (a stuck sequencer) without MaxPlayingCount: at most kMostVoicesSounding
// sound at once, the oldest stopped (the mixer fades a stop) as each new one starts; the voices
// stop growing at twice that, and a start asks after a few voices, however many sound.
TEST_F(WaveListTest, AFloodOfStartsKeepsTheNewestSoundingAndCostsTheSameEachTime) {
    TWaveCollectionItem* item = ReadyItem();
    constexpr int most = TWaveCollectionItem::kMostVoicesSounding;
    std::size_t mostQueries = 0;
    for (int start = 0; start < 1000; ++start) {
        const auto mark = Fake.Log.size();
        item->Play(false);
        std::size_t queries = 0;
        for (std::size_t i = mark; i < Fake.Log.size(); ++i)
            queries += Fake.Log[i].starts_with("GetStatus") ? 1 : 0;
        // Keeps the worst single start, not an average, so one expensive start among the thousand
        // is enough to fail.
        mostQueries = std::max(mostQueries, queries);
        if (start == 200)
            Fake.FinishAll(); // some voices finish, as the tails of the first starts do
    }
    EXPECT_LE(item->VoiceCount(), 2 * most);
    EXPECT_LE(mostQueries, 3u) << "status queries of one start";
    int sounding = 0;
    for (int i = 0; i < item->VoiceCount(); ++i)
        sounding += FakeOf(item->Voices(i))->Sounding ? 1 : 0;
    EXPECT_EQ(sounding, most);
    // Voices stand in the order of their starts, so the last ones are the newest. Together with
    // the count above, this proves that exactly these sound and all older ones are silent.
    for (int i = item->VoiceCount() - most; i < item->VoiceCount(); ++i)
        EXPECT_TRUE(FakeOf(item->Voices(i))->Sounding) << "the newest starts sound: " << i;
}

TEST_F(WaveListTest, MaxPlayingCountNeverGoesNegativeAndAChangeDropsTheVoices) {
    TWaveCollectionItem* item = ReadyItem();
    // Negative values become 0, which means no limit: the two starts below both get a voice.
    item->SetMaxPlayingCount(-3);
    EXPECT_EQ(item->MaxPlayingCount(), 0);
    item->Play(false);
    item->Play(false);
    const int main = FakeOf(item->Buffer())->Id;

    item->SetMaxPlayingCount(0);
    EXPECT_EQ(item->VoiceCount(), 2) << "the same value keeps the voices";
    // The value is clamped before it is compared: -1 becomes 0, which equals the current setting,
    // so nothing is dropped.
    item->SetMaxPlayingCount(-1);
    EXPECT_EQ(item->VoiceCount(), 2);

    // A real change releases the voices but keeps the main buffer, as its unchanged id shows.
    item->SetMaxPlayingCount(4);
    EXPECT_EQ(item->VoiceCount(), 0);
    EXPECT_EQ(Fake.Live.size(), 2u) << "primary and main buffer remain";
    EXPECT_EQ(FakeOf(item->Buffer())->Id, main);
}

TEST_F(WaveListTest, TheFirstPlayOfABoundItemLoadsItsMainBuffer) {
    TWaveCollectionItem* item = AddItem("Bass", {});
    List->SetDXSound(Sound);
    Sound->Initialize();
    ASSERT_TRUE(item->Initialized());
    // The item was bound while its wave was empty, so it has no main buffer yet. Setting the wave
    // does not create one; the next Play does, before it duplicates a voice.
    item->SetWave(MakeWave(Ramp(24)).get());
    const auto mark = Fake.Log.size();
    item->Play(false);
    const Log calls = CallsSince(mark);
    ASSERT_GE(calls.size(), 2u);
    // 0xe0 combines the frequency (0x20), pan (0x40) and volume (0x80) controls, and n is the size
    // of the wave in bytes.
    EXPECT_EQ(calls[0], "CreateSoundBuffer 0xe0 n=24");
    EXPECT_EQ(item->VoiceCount(), 1);
    EXPECT_EQ(*FakeOf(item->Voices(0))->Bytes, Ramp(24));
    EXPECT_TRUE(FakeOf(item->Voices(0))->Sounding);
}

TEST_F(WaveListTest, PlayWithWaitReturnsWhenTheVoiceHasFinished) {
    TWaveCollectionItem* item = ReadyItem();
    // Must be set before Play, which copies the length into the voice. Without it the sound would
    // end only through Finish, which nothing can call while Play waits, and the test would hang.
    Fake.SoundLengthInStatusQueries = 3;
    item->Play(true);
    ASSERT_EQ(item->VoiceCount(), 1);
    const FakeBuffer* voice = FakeOf(item->Voices(0));
    EXPECT_FALSE(voice->Sounding);
    // Two queries find the voice playing and the third finds it ended, so a further query would
    // mean polling past the end.
    EXPECT_EQ(Fake.Calls("GetStatus#" + std::to_string(voice->Id)).size(), 3u)
        << "polled until the sound had ended";
}

TEST_F(WaveListTest, StopSilencesEverythingAndKeepsIt) {
    TWaveCollectionItem* item = ReadyItem();
    item->Play(false);
    item->Play(false);
    item->Stop();
    EXPECT_EQ(item->VoiceCount(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(FakeOf(item->Voices(i))->Sounding);
    // Stop also reaches the main buffer, although that one is silent. Starting a voice does not
    // stop the main buffer, so the single entry comes from this call.
    EXPECT_EQ(Fake.Calls("Stop#" + std::to_string(FakeOf(item->Buffer())->Id)).size(), 1u);
}

TEST_F(WaveListTest, AssigningAWaveIsHeardAfterTheNextRestore) {
    TWaveCollectionItem* item = ReadyItem();
    const int main = FakeOf(item->Buffer())->Id;
    // Length and first byte both differ from Ramp(32), so the old and the new contents cannot be
    // confused.
    item->SetWave(MakeWave(Ramp(20, 50)).get());
    // Until Restore, the item keeps the same buffer with the old bytes: assigning a wave changes
    // the item's data, not what is loaded.
    EXPECT_EQ(FakeOf(item->Buffer())->Id, main);
    EXPECT_EQ(*FakeOf(item->Buffer())->Bytes, Ramp(32));
    item->Restore();
    EXPECT_EQ(*FakeOf(item->Buffer())->Bytes, Ramp(20, 50));
}

// ---------------------------------------------------------------------------------------------
// Looped items.

TEST_F(WaveListTest, ALoopedItemRestartsItsMainBuffer) {
    TWaveCollectionItem* item = ReadyItem();
    item->SetLooped(true);
    const int main = FakeOf(item->Buffer())->Id;
    const std::string m = "#" + std::to_string(main);
    // The second pass asks Play to wait. A looping buffer does not end by itself here, so a start
    // that really waited would not return.
    for (int start = 0; start < 2; ++start) {
        const auto mark = Fake.Log.size();
        item->Play(start == 1); // with Wait it still returns at once
        // A looped start neither duplicates nor sends frequency, pan or volume. The 1 after Play
        // is the looping flag; voices are started with 0.
        EXPECT_EQ(CallsSince(mark),
                  (Log{"Stop" + m, "SetCurrentPosition" + m + " 0", "Play" + m + " 1"}));
    }
    EXPECT_EQ(item->VoiceCount(), 0);
    EXPECT_TRUE(FakeOf(item->Buffer())->Looping);
}

TEST_F(WaveListTest, ChangingLoopedStopsEverythingFirst) {
    TWaveCollectionItem* item = ReadyItem();
    item->Play(false);
    // Counted after Play, because starting a voice logs a Stop of its own.
    const auto stops = Fake.Calls("Stop").size();
    item->SetLooped(false); // unchanged
    EXPECT_EQ(Fake.Calls("Stop").size(), stops);
    item->SetLooped(true);
    EXPECT_EQ(Fake.Calls("Stop").size(), stops + 2) << "main buffer and the voice";
    EXPECT_FALSE(FakeOf(item->Voices(0))->Sounding);
}

TEST_F(WaveListTest, ABoundItemWithoutSamplesFailsOnlyWhereItMustUseItsMainBuffer) {
    TWaveCollectionItem* item = AddItem("Empty", {});
    List->SetDXSound(Sound);
    Sound->Initialize();
    const auto calls = Fake.Log.size();
    item->Play(false);
    EXPECT_EQ(Fake.Log.size(), calls) << "no voice without a main buffer";

    // Runs an operation that must throw the buffer error with exactly this text. Returning
    // normally is recorded as a failure, and any other exception type passes through to the test
    // framework.
    const auto expectNotCreated = [](const std::function<void()>& operation) {
        try {
            operation();
            ADD_FAILURE() << "no error";
        } catch (const EDirectSoundBufferError& e) {
            EXPECT_STREQ(e.what(), "IDirectSoundBuffer は作成されていません");
        }
    };
    expectNotCreated([&] { item->Stop(); });
    // SetLooped stops everything before it changes the flag. With no main buffer to stop it throws
    // first, so the item must still be not looped afterwards.
    expectNotCreated([&] { item->SetLooped(true); });
    EXPECT_FALSE(item->Looped());
}

TEST_F(WaveListTest, AnUnboundItemIgnoresPlayAndStop) {
    TWaveCollectionItem* item = AddItem("Snare", Ramp(8));
    // Looped is set while the item is unbound, where the same call that fails on a bound item
    // without samples has nothing to stop and succeeds.
    item->SetLooped(true);
    item->Play(true);
    item->Stop();
    // The component was not opened either, so not even the creation of the device may appear.
    EXPECT_TRUE(Fake.Log.empty());
}

// ---------------------------------------------------------------------------------------------
// Assignment between items.

TEST_F(WaveListTest, AssignCopiesSettingsNameAndWaveAndReloadsABoundItem) {
    TWaveCollectionItem* target = ReadyItem();
    target->Play(false);
    // The source list has no sound component, so its item is unbound. The target must stay bound
    // after Assign: that state belongs to the item and is not copied.
    auto source = std::make_unique<TDXWaveList>(nullptr);
    auto* from = source->Items()->Add();
    from->SetName("Hi-Hat_Open");
    from->SetLooped(true);
    from->SetMaxPlayingCount(3);
    from->SetFrequency(11025);
    from->SetPan(-100);
    from->SetVolume(-200);
    from->SetWave(MakeWave(Ramp(12, 7)).get());

    const auto mark = Fake.Log.size();
    target->Assign(from);
    EXPECT_EQ(target->Name(), "Hi-Hat_Open");
    // The hash has to follow the name, or a lookup by the new name could miss the item.
    EXPECT_EQ(target->HashIndex(), NameHash("Hi-Hat_Open"));
    EXPECT_TRUE(target->Looped());
    EXPECT_EQ(target->MaxPlayingCount(), 3);
    EXPECT_EQ(target->Frequency(), 11025);
    EXPECT_EQ(target->Pan(), -100);
    EXPECT_EQ(target->Volume(), -200);
    EXPECT_TRUE(target->Initialized());
    EXPECT_EQ(target->VoiceCount(), 0);
    ASSERT_NE(target->Buffer(), nullptr);
    const FakeBuffer* main = FakeOf(target->Buffer());
    EXPECT_EQ(*main->Bytes, Ramp(12, 7));
    // The main buffer must already carry the settings, because a looped start plays it without
    // sending them again.
    EXPECT_EQ(main->Frequency, 11025u);
    EXPECT_EQ(main->Pan, -100);
    EXPECT_EQ(main->Volume, -200);
    for (const std::string& call : CallsSince(mark))
        EXPECT_FALSE(call.starts_with("Stop")) << "the old buffers are dropped, not stopped";
}

TEST_F(WaveListTest, AssignToAnUnboundItemLoadsNothing) {
    auto other = std::make_unique<TDXWaveList>(nullptr);
    auto* from = other->Items()->Add();
    from->SetWave(MakeWave(Ramp(4)).get());
    TWaveCollectionItem* target = AddItem("Tom", {});
    target->Assign(from);
    EXPECT_FALSE(target->Initialized());
    // The samples arrive in the item's wave even though no buffer is made for them.
    EXPECT_EQ(target->Wave()->Size(), 4);
    EXPECT_TRUE(Fake.Log.empty());
}

TEST_F(WaveListTest, AssigningItemsGivesUnboundCopies) {
    ReadyItem();
    auto other = std::make_unique<TDXWaveList>(nullptr);
    auto* a = other->Items()->Add();
    a->SetName("Bass");
    a->SetWave(MakeWave(Ramp(6)).get());
    // Replaces the items and does not add to them: the snare and its main buffer go, and the
    // copies stay unbound although the sound component is open, like items newly added to it.
    List->SetItems(other->Items());
    ASSERT_EQ(List->Items()->Count(), 1);
    EXPECT_EQ(List->Items()->Items(0)->Name(), "Bass");
    EXPECT_FALSE(List->Items()->Items(0)->Initialized());
    EXPECT_EQ(Fake.Live.size(), 1u) << "the old items' buffers went with them";
}

// ---------------------------------------------------------------------------------------------
// Lost buffers and refused duplicates.

TEST_F(WaveListTest, ALostVoiceRestoresOnceAndMakesWayForAFreshOne) {
    TWaveCollectionItem* item = ReadyItem();
    TWaveCollectionItem* other = AddItem("Tom", Ramp(16));
    // Binds the late item. It runs before the ids are noted below because a restore reloads the
    // main buffers under new ids.
    Sound->Restore();
    item->Play(false);
    // Leaves the voice idle, so the next start would normally reuse it. That is how the start
    // comes to meet the loss.
    Fake.FinishAll();
    const int lostVoice = FakeOf(item->Voices(0))->Id;
    const int oldMain = FakeOf(item->Buffer())->Id;

    // The output comes back while the restore runs: this listener hears snRestore first.
    int restores = 0;
    struct Revive {
        FakeDevice& Fake;
        int& Restores;
        void Notify(TCustomDXSound*, TSoundNotice Notice) {
            if (Notice == snRestore) {
                ++Restores;
                Fake.Lost = false;
            }
        }
    } revive{Fake, restores};
    // The list reloads after this listener has cleared Lost, so its locks succeed. If the output
    // were still lost, the reload would fail as in the next test.
    Sound->AddListener(TSoundListener(&revive, &Revive::Notify));
    // Drops anything counted during registration, so only the restore caused by the start is
    // measured.
    restores = 0;

    // The start finds its voice lost and has the component restore. That clears the loss and
    // reloads both main buffers, and the start then goes on with a fresh voice.
    Fake.Lost = true;
    item->Play(false);
    EXPECT_EQ(restores, 1);
    EXPECT_NE(FakeOf(item->Buffer())->Id, oldMain) << "main buffers reloaded";
    EXPECT_NE(other->Buffer(), nullptr);
    ASSERT_EQ(item->VoiceCount(), 1);
    EXPECT_NE(FakeOf(item->Voices(0))->Id, lostVoice) << "the lost voice is not reused";
    EXPECT_TRUE(FakeOf(item->Voices(0))->Sounding);
    EXPECT_EQ(Fake.Find(lostVoice), nullptr);
    // The listener points at a local object, which would be gone when the component sends its
    // closing notices in TearDown.
    Sound->RemoveListener(TSoundListener(&revive, &Revive::Notify));
}

TEST_F(WaveListTest, WhileTheOutputStaysLostEachStartRestoresOnceAndReportsTheReload) {
    TWaveCollectionItem* item = ReadyItem();
    item->Play(false);
    Fake.FinishAll();
    int restores = 0;
    Sound->OnRestore = tk::TNotifyEvent([&restores](tk::TObject*) { ++restores; });
    Fake.Lost = true;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            item->Play(false);
            ADD_FAILURE() << "no error";
        } catch (const EDirectSoundBufferError& e) {
            // On the fake, creating a buffer still works while the output is lost, but locking it
            // does not. The reload therefore gets as far as the lock, and that is the error
            // reported.
            EXPECT_STREQ(e.what(), "サウンドバッファ をロックできません");
        }
        // One creation comes from opening, and each attempt adds one: 2 after the first and 3
        // after the second.
        EXPECT_EQ(Fake.Calls("CreateSoundBuffer 0xe0").size(), 1u + attempt)
            << "one reload per start, none for the losses inside it";
        // The mark that a restore is running must be cleared even when the reload throws, or later
        // starts would not restore again.
        EXPECT_FALSE(Sound->Device()->RestoringBuffers());
    }
    EXPECT_EQ(restores, 0) << "the reload failed before OnRestore";
    // The handler refers to a local counter, so it must be gone before the component is destroyed
    // in TearDown.
    Sound->OnRestore = {};
}

TEST_F(WaveListTest, ARefusedDuplicateFailsOnceThenMakesWay) {
    TWaveCollectionItem* item = ReadyItem();
    // Only duplication is refused. The main buffer is already loaded, so the failure comes from
    // the voice.
    Fake.DuplicateResult = DSERR_OUTOFMEMORY;
    try {
        item->Play(false);
        ADD_FAILURE() << "no error";
    } catch (const EDirectSoundBufferError& e) {
        EXPECT_STREQ(e.what(), "IDirectSoundBuffer は作成されていません");
    }
    // The failed voice stays in the list without a buffer. The next start must replace it, which
    // is why the count is still 1 after a successful Play.
    EXPECT_EQ(item->VoiceCount(), 1);
    EXPECT_FALSE(item->Voices(0)->HasBufferInterface());

    Fake.DuplicateResult = DS_OK;
    item->Play(false);
    ASSERT_EQ(item->VoiceCount(), 1);
    EXPECT_TRUE(FakeOf(item->Voices(0))->Sounding);
}

// ---------------------------------------------------------------------------------------------
// Stored definition.

TEST_F(WaveListTest, TheListAndItsSoundRoundTripThroughAStoredDefinition) {
    Sound->SetName("DXSound");
    Sound->SetAutoInitialize(false); // nothing opens while reading back
    Sound->SetOptions({soGlobalFocus});
    List->SetName("DXWaveList");
    List->SetDXSound(Sound);
    AddItem("Snare2", Ramp(40));
    // The two items differ in loop flag, voice limit and first sample, so swapped items or
    // settings that fell back to their defaults would be noticed.
    TWaveCollectionItem* second = AddItem("Symbal2", Ramp(7, 9));
    second->SetMaxPlayingCount(2);
    second->SetLooped(true);

    tk::TMemoryStream stream;
    tk::WriteComponentStream(stream, Form.get());
    // Writing leaves the position at the end of the stream, so reading needs a rewind.
    stream.SetPosition(0);
    auto copy = std::make_unique<tk::TForm>(nullptr);
    tk::ReadComponentStream(stream, copy.get());

    // The copies are separate objects and can be found only by the names stored with them, which
    // is why both components were named above.
    auto* sound = dynamic_cast<TDXSound*>(copy->FindComponent("DXSound"));
    auto* list = dynamic_cast<TDXWaveList*>(copy->FindComponent("DXWaveList"));
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(sound->AutoInitialize());
    EXPECT_EQ(sound->Options(), TDXSoundOptions({soGlobalFocus}));
    // The link must lead to the sound component of the copied form and not back to the original.
    EXPECT_EQ(list->DXSound(), sound);
    ASSERT_EQ(list->Items()->Count(), 2);
    const TWaveCollectionItem* a = list->Items()->Items(0);
    const TWaveCollectionItem* b = list->Items()->Items(1);
    EXPECT_EQ(a->Name(), "Snare2");
    EXPECT_FALSE(a->Looped());
    EXPECT_EQ(a->MaxPlayingCount(), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(a->Wave()->Data(), a->Wave()->Data() + a->Wave()->Size()),
              Ramp(40));
    EXPECT_EQ(b->Name(), "Symbal2");
    EXPECT_TRUE(b->Looped());
    EXPECT_EQ(b->MaxPlayingCount(), 2);
    EXPECT_EQ(b->Wave()->FormatSize(), 16);
    EXPECT_EQ(b->Wave()->Size(), 7);

    // The copy opens on the fake like the original would.
    sound->SetDirectSoundCreate(Fake.Creator());
    // Buffers opened by the copy live in the same fake, so the fixture's leak checks in TearDown
    // cover them too.
    sound->Initialize();
    EXPECT_TRUE(list->Items()->Items(0)->Initialized());
    copy.reset();
}

} // namespace
