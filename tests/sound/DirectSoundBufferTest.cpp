// The sound device wrapper and sound buffers against the recording fake back end.
#include "tests/sound/SoundTestSupport.h"
#include "toolkit/SysUtils.h"

#include <functional>

namespace {

class BufferTest : public ::testing::Test {
  protected:
    // The device goes first, since it destroys buffers still on it and gives back its reference;
    // the counts mean something only after that. One reference is what the fake holds by itself,
    // without a device.
    void TearDown() override {
        Device.reset();
        EXPECT_TRUE(Fake.Live.empty()) << "platform buffers left behind";
        EXPECT_EQ(Fake.RefCount, 1u) << "references to the device left behind";
    }

    // A buffer on the device, loaded from Samples.
    std::unique_ptr<TDirectSoundBuffer> Loaded(const std::vector<std::uint8_t>& Samples) {
        auto buffer = std::make_unique<TDirectSoundBuffer>(Device.get());
        buffer->LoadFromWave(*MakeWave(Samples));
        return buffer;
    }
    // The fake behind a buffer.
    FakeBuffer* FakeOf(const TDirectSoundBuffer& Buffer) {
        // The cast holds because the device under test was made by the fake, so its platform
        // buffers are the fake's own objects.
        return static_cast<FakeBuffer*>(Buffer.BufferInterface());
    }

    // Declared before the device so that it exists when the device is created through it and
    // outlives it on destruction.
    FakeDevice Fake;
    std::unique_ptr<TDirectSound> Device = std::make_unique<TDirectSound>(Fake.Creator());
};

// A device whose restore is observable and can act on buffers while it runs.
class RestoringDevice : public TDirectSound {
  public:
    using TDirectSound::TDirectSound;
    // Replaces the inherited restore without calling it, so a loss set on the fake persists and
    // the next operation meets it again.
    void RestoreBuffers() override {
        ++Restores;
        // Sampled here because the flag is true only while a restore runs; after the operation
        // returns it is too late to see it.
        RestoringSeen = RestoringBuffers();
        // Calling an empty std::function throws, and most of these tests leave the hook unset.
        if (DuringRestore)
            DuringRestore();
    }
    int Restores = 0;
    bool RestoringSeen = false;
    std::function<void()> DuringRestore;
};

// The constructor throws, so no destructor runs for the device; anything taken before the refusal
// has to be given back by the constructor's own unwinding.
TEST(DirectSoundTest, RefusedDeviceRaisesAndHoldsNothing) {
    FakeDevice fake;
    fake.CreateDeviceResult = DSERR_NODRIVER;
    try {
        TDirectSound device(fake.Creator());
        FAIL() << "no error";
    } catch (const EDirectSoundError& e) {
        EXPECT_STREQ(e.what(), "DirectSound を初期化できません");
    }
    EXPECT_EQ(fake.RefCount, 1u);
}

// Removing the middle buffer closes the gap and keeps the order: the third buffer moves from index
// 2 to index 1.
TEST_F(BufferTest, BuffersJoinAndLeaveTheDeviceList) {
    auto first = std::make_unique<TDirectSoundBuffer>(Device.get());
    auto second = std::make_unique<TDirectSoundBuffer>(Device.get());
    auto third = std::make_unique<TDirectSoundBuffer>(Device.get());
    ASSERT_EQ(Device->BufferCount(), 3);
    second.reset();
    ASSERT_EQ(Device->BufferCount(), 2);
    EXPECT_EQ(Device->Buffers(0), first.get());
    EXPECT_EQ(Device->Buffers(1), third.get());
}

TEST_F(BufferTest, DestroyingTheDeviceDestroysBuffersStillOnIt) {
    // Left to the device on purpose: it owns what nobody else destroyed.
    auto* a = new TDirectSoundBuffer(Device.get());
    auto* b = new TDirectSoundBuffer(Device.get());
    a->LoadFromWave(*MakeWave(Ramp(32)));
    // Assigning from a buffer makes a duplicate with a platform buffer of its own, so two are live
    // although only one was loaded.
    b->Assign(a);
    ASSERT_EQ(Fake.Live.size(), 2u);
    Device.reset();
    EXPECT_TRUE(Fake.Live.empty());
    EXPECT_EQ(Fake.RefCount, 1u);
}

// One combination of the device's focus settings and the creation flags a sample buffer must get
// from it.
struct FocusCase {
    bool Sticky;
    bool Global;
    DWORD Flags;
};

class FocusFlagsTest : public BufferTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(FocusFlagsTest, SampleBuffersCarryTheDeviceFocus) {
    // The focus must be set before the load, because the flags are read from the device when the
    // platform buffer is created.
    Device->SetStickyFocus(GetParam().Sticky);
    Device->SetGlobalFocus(GetParam().Global);
    const auto buffer = Loaded(Ramp(16));
    EXPECT_EQ(FakeOf(*buffer)->Flags, GetParam().Flags);
    EXPECT_EQ(buffer->Caps().dwFlags, GetParam().Flags);
}

// 0xE0 is the sum of the frequency, pan and volume control flags, 0x20, 0x40 and 0x80. Global
// focus adds 0x8000 and sticky focus 0x4000; with both set only the sticky flag is passed.
INSTANTIATE_TEST_SUITE_P(Focus, FocusFlagsTest,
                         ::testing::Values(FocusCase{false, false, 0xE0},
                                           FocusCase{false, true, 0x80E0},
                                           FocusCase{true, false, 0x40E0},
                                           FocusCase{true, true, 0x40E0}));

TEST_F(BufferTest, LoadFromWaveHandsTheBackEndACompleteFormatRecord) {
    auto buffer = std::make_unique<TDirectSoundBuffer>(Device.get());
    // Two channels of 16 bits make a block of 4 bytes, so the 40 bytes are 10 whole sample frames.
    buffer->LoadFromWave(*MakeWave(Ramp(40), 2, 32000, 16));
    EXPECT_EQ(Fake.Calls("CreateSoundBuffer"),
              std::vector<std::string>{"CreateSoundBuffer 0xe0 n=40"});
    const FakeBuffer* fake = FakeOf(*buffer);
    EXPECT_EQ(fake->Format.nChannels, 2);
    EXPECT_EQ(fake->Format.nSamplesPerSec, 32000u);
    EXPECT_EQ(fake->Format.wBitsPerSample, 16);
    // What the platform reports back is kept: its whole record.
    ASSERT_EQ(buffer->FormatSize(), 18);
    EXPECT_EQ(buffer->Format()->nSamplesPerSec, 32000u);
    EXPECT_EQ(buffer->Format()->nBlockAlign, 4);
    EXPECT_EQ(buffer->Caps().dwBufferBytes, 40u);
}

// The parameter is the offset at which the fake splits the buffer; 0 means a single region.
class LockRegionsTest : public BufferTest, public ::testing::WithParamInterface<DWORD> {};

// The platform may hand the locked bytes out as two regions; the samples fill the first region,
// then continue in the second.
TEST_P(LockRegionsTest, SamplesAreSplitAcrossTheRegionsInOrder) {
    // Must be set before the buffer is loaded, since the load is what takes the lock.
    Fake.LockSplit = GetParam();
    const std::vector<std::uint8_t> samples = Ramp(64);
    const auto buffer = Loaded(samples);
    const FakeBuffer* fake = FakeOf(*buffer);
    const DWORD split = GetParam();
    std::vector<std::uint8_t> expected = samples;
    if (split > 0) {
        // Region 1 is [split, 64) and gets the first 64 - split bytes; region 2 is [0, split).
        std::copy(samples.begin(), samples.end() - split, expected.begin() + split);
        // For a split of 17, samples 0 to 46 fill bytes 17 to 63 and samples 47 to 63 wrap round
        // into bytes 0 to 16.
        std::copy(samples.end() - split, samples.end(), expected.begin());
    }
    EXPECT_EQ(*fake->Bytes, expected);
    EXPECT_FALSE(fake->Locked);
    // One lock over the whole buffer, from offset 0 for 64 bytes, and one unlock, however many
    // regions come back.
    EXPECT_EQ(Fake.Calls("Lock"), std::vector<std::string>{"Lock#1 0 64"});
    EXPECT_EQ(Fake.Calls("Unlock"), std::vector<std::string>{"Unlock#1"});
}

// 1 and 63 are the extreme splits of 64 bytes that leave both regions non-empty, and 17 is an
// uneven one in between.
INSTANTIATE_TEST_SUITE_P(Splits, LockRegionsTest, ::testing::Values(0u, 1u, 17u, 63u));

TEST_F(BufferTest, LoadingTakesNoMoreThanSizeBytesWhateverTheRegionsClaim) {
    Fake.LockOverstatement = 8;
    // All 24 bytes are readable, so a copy that trusted the claimed region size would show up as
    // wrong bytes at the end and not as a read past the data.
    const std::vector<std::uint8_t> data = Ramp(24); // only the first 16 are the samples
    const WAVEFORMATEX format = MakeWave({})->FormatRecord();
    TDirectSoundBuffer buffer(Device.get());
    buffer.LoadFromMemory(&format, data.data(), 16);
    std::vector<std::uint8_t> expected = Ramp(16);
    // The fake's storage is 24 bytes long here; the last 8 must still be zero.
    expected.resize(24, 0);
    EXPECT_EQ(*FakeOf(buffer)->Bytes, expected);
}

// Null data with a size is a valid request for an unfilled buffer, so the lock is left out
// altogether.
TEST_F(BufferTest, LoadingWithoutDataCreatesTheBufferAndCopiesNothing) {
    const WAVEFORMATEX format = MakeWave({})->FormatRecord();
    TDirectSoundBuffer buffer(Device.get());
    buffer.LoadFromMemory(&format, nullptr, 128);
    EXPECT_TRUE(buffer.HasBufferInterface());
    EXPECT_TRUE(Fake.Calls("Lock").empty());
}

TEST_F(BufferTest, RefusedCreationRaisesAndReleasesTheOldBuffer) {
    auto buffer = Loaded(Ramp(16));
    // Set after the first load has succeeded. Loading lets go of the old platform buffer even when
    // its replacement is refused, so the object ends up with none.
    Fake.CreateResult = DSERR_OUTOFMEMORY;
    try {
        buffer->LoadFromWave(*MakeWave(Ramp(8)));
        FAIL() << "no error";
    } catch (const EDirectSoundBufferError& e) {
        EXPECT_STREQ(e.what(), "サウンドバッファ を作成できません");
    }
    EXPECT_FALSE(buffer->HasBufferInterface());
    EXPECT_TRUE(Fake.Live.empty());
    EXPECT_EQ(Device->LastResult(), DSERR_OUTOFMEMORY);
    EXPECT_EQ(buffer->LastResult(), DSERR_OUTOFMEMORY);
}

// Creation succeeds and only the fill fails. The new platform buffer is dropped again, so
// HasBufferInterface cannot report a buffer whose samples were never written.
TEST_F(BufferTest, RefusedLockWhileLoadingRaisesAndDropsTheNewBuffer) {
    Fake.LockResult = DSERR_INVALIDCALL;
    TDirectSoundBuffer buffer(Device.get());
    try {
        buffer.LoadFromWave(*MakeWave(Ramp(16)));
        FAIL() << "no error";
    } catch (const EDirectSoundBufferError& e) {
        EXPECT_STREQ(e.what(), "サウンドバッファ をロックできません");
    }
    EXPECT_FALSE(buffer.HasBufferInterface());
    EXPECT_TRUE(Fake.Live.empty());
}

TEST_F(BufferTest, OneLockAtATime) {
    const auto buffer = Loaded(Ramp(32));
    void* first = nullptr;
    void* second = nullptr;
    DWORD size1 = 0;
    DWORD size2 = 0;
    // Bytes 4 to 11 lie within the 32 and no split is set, so one region covers them and the
    // second pointer comes back null.
    ASSERT_TRUE(buffer->Lock(4, 8, first, size1, second, size2));
    EXPECT_EQ(size1, 8u);
    EXPECT_EQ(second, nullptr);

    // Marker values that a granted lock would overwrite. The pointer is only compared, not
    // dereferenced.
    void* again = reinterpret_cast<void*>(1);
    DWORD againSize = 99;
    EXPECT_FALSE(buffer->Lock(0, 4, again, againSize, second, size2));
    EXPECT_EQ(again, reinterpret_cast<void*>(1)) << "a refused lock writes no output";
    EXPECT_EQ(againSize, 99u);
    EXPECT_TRUE(FakeOf(*buffer)->Locked) << "the first lock is still held";

    buffer->Unlock();
    EXPECT_FALSE(FakeOf(*buffer)->Locked);
    ASSERT_TRUE(buffer->Lock(0, 4, first, size1, second, size2));
    buffer->Unlock();

    // Counted relative to this point because the load and the two locks above have already logged
    // unlocks.
    const auto unlocks = Fake.Calls("Unlock").size();
    buffer->Unlock(); // nothing outstanding
    EXPECT_EQ(Fake.Calls("Unlock").size(), unlocks);
}

TEST_F(BufferTest, PlayingCoversOnceAndLooping) {
    const auto buffer = Loaded(Ramp(16));
    EXPECT_FALSE(buffer->Playing());
    // Both ways of playing must count as playing and both must end on Stop; the last number in the
    // log entry is the loop flag.
    for (const bool loop : {false, true}) {
        ASSERT_TRUE(buffer->Play(loop));
        EXPECT_TRUE(buffer->Playing()) << "loop " << loop;
        EXPECT_EQ(FakeOf(*buffer)->Looping, loop);
        buffer->Stop();
        EXPECT_FALSE(buffer->Playing());
    }
    EXPECT_EQ(Fake.Calls("Play"), (std::vector<std::string>{"Play#1 0", "Play#1 1"}));
}

// The values go through without scaling or clamping. DirectSound takes pan and volume in
// hundredths of a decibel, so -600 is 6 dB of attenuation.
TEST_F(BufferTest, ControlsReachThePlatformUnchanged) {
    const auto buffer = Loaded(Ramp(16));
    buffer->SetPosition(6);
    buffer->SetFrequency(44100);
    buffer->SetPan(-2500);
    buffer->SetVolume(-600);
    const FakeBuffer* fake = FakeOf(*buffer);
    EXPECT_EQ(fake->Position, 6u);
    EXPECT_EQ(fake->Frequency, 44100u);
    EXPECT_EQ(fake->Pan, -2500);
    EXPECT_EQ(fake->Volume, -600);
}

TEST_F(BufferTest, OperationsWithoutPlatformBufferRaise) {
    TDirectSoundBuffer buffer(Device.get());
    // The device exists but nothing was loaded or assigned, so each of these must raise before it
    // touches a platform buffer.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"Play", [&] { buffer.Play(false); }},
        {"Stop", [&] { buffer.Stop(); }},
        {"Status", [&] { buffer.Status(); }},
        {"Playing", [&] { buffer.Playing(); }},
        {"SetPosition", [&] { buffer.SetPosition(0); }},
        {"SetFrequency", [&] { buffer.SetFrequency(0); }},
        {"SetPan", [&] { buffer.SetPan(0); }},
        {"SetVolume", [&] { buffer.SetVolume(0); }},
    };
    for (const auto& [name, operation] : operations) {
        try {
            operation();
            // ADD_FAILURE records the failure and lets the loop go on to the remaining operations;
            // FAIL would leave the test at the first one.
            ADD_FAILURE() << name << " raised nothing";
        } catch (const EDirectSoundBufferError& e) {
            EXPECT_STREQ(e.what(), "IDirectSoundBuffer は作成されていません") << name;
        }
    }
    void* region1 = nullptr;
    void* region2 = nullptr;
    DWORD size1 = 0;
    DWORD size2 = 0;
    // Locking is the exception: without a platform buffer Lock reports false and Unlock does
    // nothing, neither of them raising.
    EXPECT_FALSE(buffer.Lock(0, 4, region1, size1, region2, size2));
    buffer.Unlock();
}

TEST_F(BufferTest, AssignFromNothingOrAnEmptyBufferDropsThePlatformBuffer) {
    auto target = Loaded(Ramp(16));
    target->Assign(nullptr);
    EXPECT_FALSE(target->HasBufferInterface());

    // Loaded anew because the previous assignment has emptied the target, and the second case
    // would otherwise pass without doing anything.
    target = Loaded(Ramp(16));
    TDirectSoundBuffer empty(Device.get());
    target->Assign(&empty);
    EXPECT_FALSE(target->HasBufferInterface());
    EXPECT_TRUE(Fake.Live.empty());
}

TEST_F(BufferTest, AssignFromABufferDuplicatesWithoutCopying) {
    auto source = Loaded(Ramp(48));
    TDirectSoundBuffer voice(Device.get());
    voice.Assign(source.get());
    ASSERT_TRUE(voice.HasBufferInterface());
    // Compares the pointers to the storage, not the contents, so an equal copy would fail here.
    EXPECT_EQ(FakeOf(voice)->Bytes, FakeOf(*source)->Bytes) << "the bytes are shared";
    EXPECT_EQ(Fake.Calls("Lock").size(), 1u) << "only the source was filled";
    const auto shared = FakeOf(voice)->Bytes;

    // Re-creating and then destroying the source leaves the duplicate with its bytes.
    source->LoadFromWave(*MakeWave(Ramp(48, 100)));
    source.reset();
    EXPECT_EQ(FakeOf(voice)->Bytes, shared);
    EXPECT_EQ(*shared, Ramp(48));
    EXPECT_TRUE(voice.Play(false));
}

// Unlike a refused load, a refused duplication raises nothing and leaves the target's platform
// buffer in place. The failure shows only in the last result, so a caller has to look there.
TEST_F(BufferTest, RefusedDuplicationKeepsTheBufferAsItWas) {
    const auto source = Loaded(Ramp(16));
    auto target = Loaded(Ramp(8));
    const FakeBuffer* before = FakeOf(*target);
    Fake.DuplicateResult = DSERR_OUTOFMEMORY;
    target->Assign(source.get());
    EXPECT_EQ(FakeOf(*target), before);
    EXPECT_EQ(Device->LastResult(), DSERR_OUTOFMEMORY);

    TDirectSoundBuffer voice(Device.get());
    voice.Assign(source.get());
    EXPECT_FALSE(voice.HasBufferInterface());
}

TEST_F(BufferTest, AssignFromAWaveLoadsIt) {
    TDirectSoundBuffer buffer(Device.get());
    // The wave is a temporary that is gone after this statement, so the bytes checked next must be
    // the buffer's own copy.
    buffer.Assign(MakeWave(Ramp(24)).get());
    EXPECT_EQ(*FakeOf(buffer)->Bytes, Ramp(24));
}

TEST_F(BufferTest, AssignFromAnythingElseIsRefused) {
    TDirectSoundBuffer buffer(Device.get());
    // A device is neither a buffer nor a wave, which makes it a source that Assign has no
    // conversion for.
    TDirectSound other(Fake.Creator());
    EXPECT_THROW(buffer.Assign(&other), tk::EConvertError);
}

// ---------------------------------------------------------------------------------------------
// A lost buffer restores the device's buffers once.

class LostBufferTest : public ::testing::Test {
  protected:
    void TearDown() override {
        Device.reset();
        EXPECT_EQ(Fake.RefCount, 1u);
    }

    FakeDevice Fake;
    std::unique_ptr<RestoringDevice> Device = std::make_unique<RestoringDevice>(Fake.Creator());
};

TEST_F(LostBufferTest, EachLostResultRestoresOnce) {
    TDirectSoundBuffer buffer(Device.get());
    buffer.LoadFromWave(*MakeWave(Ramp(16)));
    Fake.Lost = true;

    // The restore does not turn the failed call into a success: Play still returns false and the
    // lost result stays recorded.
    EXPECT_FALSE(buffer.Play(false));
    EXPECT_EQ(buffer.LastResult(), DSERR_BUFFERLOST);
    EXPECT_EQ(Device->Restores, 1);
    EXPECT_TRUE(Device->RestoringSeen);
    EXPECT_FALSE(Device->RestoringBuffers());

    buffer.Stop();
    buffer.SetPosition(0);
    // Play, Stop and SetPosition each met the loss once. The guard only prevents nested restores,
    // not later ones.
    EXPECT_EQ(Device->Restores, 3) << "every reported loss restores again";
}

TEST_F(LostBufferTest, ALossDuringTheRestoreStartsNoOther) {
    TDirectSoundBuffer first(Device.get());
    TDirectSoundBuffer second(Device.get());
    first.LoadFromWave(*MakeWave(Ramp(16)));
    second.LoadFromWave(*MakeWave(Ramp(16)));
    // Both calls fail with a loss while the restore is running. Without the guard each would start
    // another restore, which would run this hook again without end.
    Device->DuringRestore = [&] {
        second.Stop();
        second.SetVolume(0);
    };
    Fake.Lost = true;
    first.Stop();
    EXPECT_EQ(Device->Restores, 1);
    // The inner losses are still recorded on their own buffer even though they trigger nothing.
    EXPECT_EQ(second.LastResult(), DSERR_BUFFERLOST);
}

TEST_F(LostBufferTest, AFailingRestoreClearsTheGuard) {
    TDirectSoundBuffer buffer(Device.get());
    buffer.LoadFromWave(*MakeWave(Ramp(16)));
    // Thrown from inside the restore. If the guard stayed set after that, later losses would be
    // taken for nested ones and would not restore any more.
    Device->DuringRestore = [] { throw EDirectSoundBufferError("restore failed"); };
    Fake.Lost = true;
    EXPECT_THROW(buffer.Stop(), EDirectSoundBufferError);
    EXPECT_FALSE(Device->RestoringBuffers());
    Device->DuringRestore = nullptr;
    buffer.Stop();
    // The counter goes up before the hook runs, so the restore that threw counts as the first and
    // this one as the second.
    EXPECT_EQ(Device->Restores, 2);
}

TEST_F(LostBufferTest, OtherFailuresOnlyStayRecorded) {
    TDirectSoundBuffer buffer(Device.get());
    buffer.LoadFromWave(*MakeWave(Ramp(16)));
    FakeBuffer* fake = static_cast<FakeBuffer*>(buffer.BufferInterface());
    // Set on the fake directly because the buffer's own lock bookkeeping would refuse a second
    // Lock before the platform could report an error.
    fake->Locked = true; // the fake refuses a second lock
    void* region1 = nullptr;
    void* region2 = nullptr;
    DWORD size1 = 0;
    DWORD size2 = 0;
    EXPECT_FALSE(buffer.Lock(0, 4, region1, size1, region2, size2));
    EXPECT_EQ(buffer.LastResult(), DSERR_INVALIDPARAM);
    EXPECT_EQ(Device->Restores, 0);
    // Puts the fake back as it was before the buffer is destroyed.
    fake->Locked = false;
}

// The loss is reported by the creation itself, when there is no platform buffer to restore yet, so
// no restore may start.
TEST_F(LostBufferTest, ALostCreationIsOnlyRecorded) {
    TDirectSoundBuffer buffer(Device.get());
    Fake.CreateResult = DSERR_BUFFERLOST;
    DSBUFFERDESC primary{};
    primary.dwSize = kDsBufferDescSize;
    primary.dwFlags = DSBCAPS_PRIMARYBUFFER;
    // This call reports a refusal by returning false, where LoadFromWave raises.
    EXPECT_FALSE(buffer.CreateFromDescription(primary));
    EXPECT_EQ(buffer.LastResult(), DSERR_BUFFERLOST);
    EXPECT_EQ(Device->Restores, 0);
}

} // namespace
