// Timed starts on a virtual clock: the test is the mixing thread and the clock, so it decides
// exactly when the mixer is called and when each Play is issued.
#include "MixerTestSupport.h"
#include "platform/sound/mixer/SoundBuffer.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <vector>

namespace soundmixer::testing {
namespace {

constexpr int kPeriod = 256;
constexpr std::int64_t kMillisecond = 1'000'000;
constexpr std::int64_t kStart = 1'000 * kMillisecond; // the virtual clock's first reading

std::int64_t readVirtualClock(void* context) {
    return *static_cast<std::int64_t*>(context);
}

// Nanoseconds of `frames` output frames.
std::int64_t durationOf(std::int64_t frames) {
    return frames * 1'000'000'000 / kOutputRate;
}

class TimedStartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        output_.setRealTime(true);
        SoundDevice::Options options;
        options.format = {kOutputRate, kPeriod, OutputSampleType::Float32};
        options.clock = {&readVirtualClock, &now_};
        options.statistics = &statistics_;
        ASSERT_EQ(SoundDevice::create(output_.backend(), options, &device_), DS_OK);
    }
    void TearDown() override {
        for (IDirectSoundBuffer* buffer : buffers_) {
            buffer->Release();
        }
        device_->Release();
    }

    // A buffer of `frames` frames at a quarter of full scale, heard on one side only.
    IDirectSoundBuffer* sideBuffer(LONG pan, int frames = 2400) {
        const PcmFormat format{1, 16, kOutputRate};
        const auto bytes =
            encodePcm(format, std::vector<float>(static_cast<std::size_t>(frames), 0.25f));
        const WAVEFORMATEX record = format.toWaveFormat();
        DSBUFFERDESC description{};
        description.dwSize = kDsBufferDescSize;
        description.dwFlags = DSBCAPS_CTRLPAN | DSBCAPS_GLOBALFOCUS;
        description.dwBufferBytes = static_cast<DWORD>(bytes.size());
        description.lpwfxFormat = &record;
        IDirectSoundBuffer* buffer = nullptr;
        EXPECT_EQ(device_->CreateSoundBuffer(&description, &buffer, nullptr), DS_OK);
        void* first = nullptr;
        DWORD firstBytes = 0;
        EXPECT_EQ(buffer->Lock(0, 0, &first, &firstBytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER),
                  DS_OK);
        std::memcpy(first, bytes.data(), firstBytes);
        EXPECT_EQ(buffer->Unlock(first, firstBytes, nullptr, 0), DS_OK);
        EXPECT_EQ(buffer->SetPan(pan), DS_OK);
        device_->waitForConversions();
        buffers_.push_back(buffer);
        return buffer;
    }

    // Moves the clock to `time`, calling the mixer for each period whose call falls before it.
    // Each call comes `lateness()` after the period's own time.
    template <typename Lateness> void advanceTo(std::int64_t time, Lateness lateness) {
        while (kStart + durationOf(nextFrame()) <= time) {
            now_ = kStart + durationOf(nextFrame()) + lateness();
            const std::size_t at = recorded_.size();
            recorded_.resize(at + 2 * kPeriod);
            ASSERT_TRUE(output_.render(recorded_.data() + at, kPeriod));
        }
        now_ = std::max(now_, time);
    }
    void advanceTo(std::int64_t time) {
        advanceTo(time, [] { return std::int64_t{0}; });
    }

    std::int64_t nextFrame() const { return static_cast<std::int64_t>(recorded_.size() / 2); }
    // The output frame a moment falls on while the calls keep their times.
    static std::int64_t frameOf(std::int64_t time) {
        return std::llround(static_cast<double>(time - kStart) * kOutputRate / 1e9);
    }

    // The first frame at or after `from` where `channel` sounds; -1 when it never does.
    std::int64_t firstSound(int channel, std::int64_t from = 0) const {
        for (std::int64_t n = from; n < nextFrame(); ++n) {
            if (std::abs(recorded_[static_cast<std::size_t>(2 * n + channel)]) > 0.01f) {
                return n;
            }
        }
        return -1;
    }

    std::int64_t startDelay() { return device_->mixer().startDelay(); }

    static bool isPlaying(IDirectSoundBuffer* buffer) {
        DWORD status = 0;
        EXPECT_EQ(buffer->GetStatus(&status), DS_OK);
        return (status & DSBSTATUS_PLAYING) != 0;
    }

    std::int64_t now_ = kStart;
    OfflineOutput output_;
    MixerStatistics statistics_;
    SoundDevice* device_ = nullptr;
    std::vector<IDirectSoundBuffer*> buffers_;
    std::vector<float> recorded_;
};

TEST_F(TimedStartTest, TheStartDelayIsOnePeriodAndTheWakeUpAllowance) {
    EXPECT_EQ(startDelay(), durationOf(kPeriod) + Mixer::kWakeUpAllowanceNanoseconds);
}

// Two Plays of one pass, the second issued `gap` after the first, the mixer called between them
// whenever a period falls in the gap; the first Play comes `phase` into a period.
struct PassCase {
    const char* name;
    std::int64_t phase;
    std::int64_t gap;
    std::int64_t apart; // expected frames from the first start to the second
};

void PrintTo(const PassCase& pass, std::ostream* out) {
    *out << pass.name;
}

class PlaysOfOnePass : public TimedStartTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PlaysOfOnePass, StartTogetherAndAStartDelayAfterTheFirst) {
    const PassCase& pass = GetParam();
    IDirectSoundBuffer* left = sideBuffer(DSBPAN_LEFT);
    IDirectSoundBuffer* right = sideBuffer(DSBPAN_RIGHT);
    const std::int64_t first = kStart + durationOf(8 * kPeriod) + pass.phase;
    advanceTo(first);
    ASSERT_EQ(left->Play(0, 0, 0), DS_OK);
    advanceTo(first + pass.gap);
    ASSERT_EQ(right->Play(0, 0, 0), DS_OK);
    advanceTo(first + 100 * kMillisecond);

    const std::int64_t leftStart = firstSound(0);
    EXPECT_EQ(leftStart, frameOf(first + startDelay()));
    EXPECT_EQ(firstSound(1) - leftStart, pass.apart);
    EXPECT_EQ(statistics_.lateStarts.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    TimedStartTest, PlaysOfOnePass,
    ::testing::Values(
        // The mixer takes the queue between the two Plays.
        PassCase{"MixerCalledBetween", 5 * kMillisecond, kMillisecond / 2, 0},
        PassCase{"BackToBack", kMillisecond, 20'000, 0}, PassCase{"AtTheStartOfAPeriod", 0, 0, 0},
        // The controlling thread was held up between them while the mixer was called.
        PassCase{"HeldUpBetween", 4 * kMillisecond, 3 * kMillisecond, 0},
        // Further apart than the delay: two passes, each a delay after its own stamp.
        PassCase{"TwoPassesKeepTheirDistance", 3 * kMillisecond, 10 * kMillisecond, 480}),
    [](const auto& info) { return std::string(info.param.name); });

struct JitterCase {
    const char* name;
    std::int64_t mostLate; // each call comes up to this late, at random
};

void PrintTo(const JitterCase& jitter, std::ostream* out) {
    *out << jitter.name;
}

class StampsUnderWakeUpJitter : public TimedStartTest,
                                public ::testing::WithParamInterface<JitterCase> {};

TEST_P(StampsUnderWakeUpJitter, AMillisecondApartStartFortyEightFramesApart) {
    std::mt19937 random(15);
    std::uniform_int_distribution<std::int64_t> late(0, GetParam().mostLate);
    const auto lateness = [&] { return late(random); };
    IDirectSoundBuffer* left = sideBuffer(DSBPAN_LEFT, 480);
    IDirectSoundBuffer* right = sideBuffer(DSBPAN_RIGHT, 480);
    advanceTo(kStart + 2000 * kMillisecond, lateness); // the loop settles
    for (int pair = 0; pair < 20; ++pair) {
        // Issued at the moments the mixer was called, just after it took the queue: the stamps
        // most likely to come too late.
        const std::int64_t stamp = now_ + pair * kMillisecond / 7;
        const std::int64_t from = nextFrame();
        ASSERT_EQ(static_cast<SoundBuffer*>(left)->playAt(0, stamp), DS_OK);
        ASSERT_EQ(static_cast<SoundBuffer*>(right)->playAt(0, stamp + kMillisecond), DS_OK);
        advanceTo(now_ + 60 * kMillisecond, lateness);
        const std::int64_t apart = firstSound(1, from) - firstSound(0, from);
        EXPECT_GE(apart, 47) << "pair " << pair;
        EXPECT_LE(apart, 49) << "pair " << pair;
    }
    EXPECT_EQ(statistics_.lateStarts.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    TimedStartTest, StampsUnderWakeUpJitter,
    ::testing::Values(JitterCase{"OnTime", 0}, JitterCase{"UpToOneMillisecondLate", kMillisecond},
                      JitterCase{"UpToThreeMillisecondsLate", 3 * kMillisecond}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimedStartTest, AfterTheOutputRanDryStartsFollowItsLaterFramesWithinAFewPeriods) {
    // From a moment on, every call comes 10 ms later than before and stays so: the output played
    // 10 ms of silence and plays every frame that much later.
    constexpr std::int64_t kSilence = 10 * kMillisecond;
    std::int64_t lateness = 0;
    IDirectSoundBuffer* left = sideBuffer(DSBPAN_LEFT, 480);
    advanceTo(kStart + 2000 * kMillisecond); // the loop settles
    lateness = kSilence;
    advanceTo(now_ + durationOf(8 * kPeriod), [&] { return lateness; });
    const std::int64_t stamp = now_;
    const std::int64_t from = nextFrame();
    ASSERT_EQ(static_cast<SoundBuffer*>(left)->playAt(0, stamp), DS_OK);
    advanceTo(now_ + 60 * kMillisecond, [&] { return lateness; });
    // The frame the output now plays a start delay after the stamp.
    EXPECT_NEAR(static_cast<double>(firstSound(0, from)),
                static_cast<double>(frameOf(stamp + startDelay() - kSilence)), 2);
    EXPECT_EQ(statistics_.lateStarts.load(), 0u);
}

TEST_F(TimedStartTest, ABurstKeepsItsSpacingWhenTheOutputRanDryJustBeforeIt) {
    // The output's calls come 10 ms later from a moment on; the clock's line would take that step
    // six calls later, in the middle of a burst of ten starts 1 ms apart, each issued at its
    // stamp. Taken there, it would move the burst's last notes 10 ms against its first; held
    // until the burst is placed, the burst keeps its spacing, give or take the few per cent by
    // which the loop leans toward calls that far off while it waits.
    constexpr std::int64_t kSilence = 10 * kMillisecond;
    std::int64_t lateness = 0;
    std::vector<IDirectSoundBuffer*> notes;
    for (int k = 0; k < 11; ++k) {
        notes.push_back(sideBuffer(DSBPAN_LEFT, 24));
    }
    advanceTo(kStart + 2000 * kMillisecond); // the loop settles
    lateness = kSilence;
    advanceTo(now_ + durationOf(4 * kPeriod), [&] { return lateness; });
    const std::int64_t from = nextFrame();
    const std::int64_t first = now_;
    for (int k = 0; k < 10; ++k) {
        const std::int64_t stamp = first + k * kMillisecond;
        advanceTo(stamp - kSilence, [&] { return lateness; }); // the calls made before the stamp
        now_ = std::max(now_, stamp);
        ASSERT_EQ(static_cast<SoundBuffer*>(notes[static_cast<std::size_t>(k)])->playAt(0, stamp),
                  DS_OK);
    }
    advanceTo(now_ + 100 * kMillisecond, [&] { return lateness; });
    std::int64_t start = firstSound(0, from);
    for (int k = 1; k < 10; ++k) {
        const std::int64_t next = firstSound(0, start + 24);
        EXPECT_NEAR(static_cast<double>(next - start), 48, 2) << "note " << k;
        start = next;
    }
    // Once the burst is placed, the line takes the step: a later start falls on the frame the
    // output now plays a start delay after its stamp, within half a millisecond (the loop has
    // leaned toward the step while the step waited).
    const std::int64_t stamp = now_;
    const std::int64_t later = nextFrame();
    ASSERT_EQ(static_cast<SoundBuffer*>(notes[10])->playAt(0, stamp), DS_OK);
    advanceTo(now_ + 60 * kMillisecond, [&] { return lateness; });
    EXPECT_NEAR(static_cast<double>(firstSound(0, later)),
                static_cast<double>(frameOf(stamp + startDelay() - kSilence)), 24);
    EXPECT_EQ(statistics_.lateStarts.load(), 0u);
}

// Two Plays in one batch (opened `depth` times), the second issued `gap` after the first, the
// mixer called whenever a period falls in the gap; the first Play comes `phase` into a period.
struct BatchCase {
    const char* name;
    std::int64_t phase;
    std::int64_t gap;
    int depth;
};

void PrintTo(const BatchCase& batch, std::ostream* out) {
    *out << batch.name;
}

class PlaysOfOneBatch : public TimedStartTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(PlaysOfOneBatch, StartTogetherOnTheFirstBlockAfterTheCommit) {
    const BatchCase& batch = GetParam();
    IDirectSoundBuffer* left = sideBuffer(DSBPAN_LEFT);
    IDirectSoundBuffer* right = sideBuffer(DSBPAN_RIGHT);
    const std::int64_t first = kStart + durationOf(8 * kPeriod) + batch.phase;
    advanceTo(first);
    for (int i = 0; i < batch.depth; ++i) {
        device_->beginBatch();
    }
    ASSERT_EQ(left->Play(0, 0, 0), DS_OK);
    advanceTo(first + batch.gap);
    ASSERT_EQ(right->Play(0, 0, 0), DS_OK);
    for (int i = 1; i < batch.depth; ++i) {
        device_->commitBatch();
    }
    advanceTo(now_ + 2 * durationOf(kPeriod));
    EXPECT_EQ(firstSound(0), -1) << "a start left its batch before the batch was committed";
    device_->commitBatch();
    const std::int64_t committedBefore = nextFrame();
    advanceTo(now_ + 100 * kMillisecond);

    EXPECT_EQ(firstSound(0), committedBefore);
    EXPECT_EQ(firstSound(1), committedBefore);
    EXPECT_EQ(statistics_.lateStarts.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    TimedStartTest, PlaysOfOneBatch,
    ::testing::Values(
        // The mixer takes the queue between the two Plays.
        BatchCase{"MixerCalledBetween", 5 * kMillisecond, kMillisecond / 2, 1},
        BatchCase{"BackToBack", kMillisecond, 20'000, 1},
        // The controlling thread was held up for more than a start delay between them.
        BatchCase{"HeldUpForPeriods", 4 * kMillisecond, 12 * kMillisecond, 1},
        // An inner commit publishes nothing: the outermost one does.
        BatchCase{"Nested", 2 * kMillisecond, kMillisecond, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimedStartTest, ABatchStartsWithinAPeriodOfItsCommitWhereAPassWaitsTheStartDelay) {
    IDirectSoundBuffer* left = sideBuffer(DSBPAN_LEFT);
    IDirectSoundBuffer* right = sideBuffer(DSBPAN_RIGHT);
    // Just after the mixer's call: the longest wait for the next block.
    const std::int64_t at = kStart + durationOf(20 * kPeriod) + 10'000;
    advanceTo(at);
    device_->beginBatch();
    ASSERT_EQ(left->Play(0, 0, 0), DS_OK);
    device_->commitBatch();
    ASSERT_EQ(right->Play(0, 0, 0), DS_OK);
    advanceTo(at + 100 * kMillisecond);

    EXPECT_EQ(firstSound(0), 21 * kPeriod); // the block after the call just made
    EXPECT_EQ(firstSound(1), frameOf(at + startDelay()));
}

// A start stopped in its own batch (the closed hi-hat's key choking the open hi-hat struck in
// the same tick) is stopped before its frame, as a stamped one stopped early is: it never
// sounds, not even for the length of a fade, while the batch's other start plays.
TEST_F(TimedStartTest, AStartStoppedInItsOwnBatchNeverSounds) {
    IDirectSoundBuffer* left = sideBuffer(DSBPAN_LEFT);
    IDirectSoundBuffer* right = sideBuffer(DSBPAN_RIGHT);
    advanceTo(kStart + 100 * kMillisecond);
    device_->beginBatch();
    ASSERT_EQ(left->Play(0, 0, 0), DS_OK);
    ASSERT_EQ(left->Stop(), DS_OK);
    ASSERT_EQ(right->Play(0, 0, 0), DS_OK);
    device_->commitBatch();
    const std::int64_t committedBefore = nextFrame();
    advanceTo(now_ + 100 * kMillisecond);

    EXPECT_EQ(firstSound(0), -1);
    EXPECT_EQ(firstSound(1), committedBefore);
    EXPECT_FALSE(isPlaying(left));
}

// A start may find the output gone and open it again, all inside one batch: what the batch held
// for the lost output went with it, and does not sound on the new one.
TEST_F(TimedStartTest, WhatABatchHeldForALostOutputDoesNotSoundOnTheNextOne) {
    IDirectSoundBuffer* left = sideBuffer(DSBPAN_LEFT);
    advanceTo(kStart + 100 * kMillisecond);
    device_->beginBatch();
    ASSERT_EQ(left->Play(0, 0, 0), DS_OK);
    output_.loseDevice();
    EXPECT_FALSE(device_->outputAvailable());
    ASSERT_TRUE(device_->reopenOutput());
    device_->commitBatch();
    const std::int64_t reopenedAt = nextFrame();
    advanceTo(now_ + 100 * kMillisecond);
    EXPECT_EQ(firstSound(0, reopenedAt), -1);
}

TEST_F(TimedStartTest, AStampWhoseFrameHasPassedStartsAtOnceAndIsCounted) {
    IDirectSoundBuffer* left = sideBuffer(DSBPAN_LEFT);
    advanceTo(kStart + 100 * kMillisecond);
    const std::int64_t next = nextFrame();
    ASSERT_EQ(static_cast<SoundBuffer*>(left)->playAt(0, now_ - 50 * kMillisecond), DS_OK);
    advanceTo(now_ + 20 * kMillisecond);
    EXPECT_EQ(firstSound(0), next);
    EXPECT_EQ(statistics_.lateStarts.load(), 1u);
}

TEST_F(TimedStartTest, StartsWaitAcrossBlocksEachForItsOwnFrame) {
    // Stamps a few periods ahead: every start waits in the mixer over several blocks.
    std::vector<IDirectSoundBuffer*> voices;
    for (int i = 0; i < 16; ++i) {
        voices.push_back(sideBuffer(i % 2 == 0 ? DSBPAN_LEFT : DSBPAN_RIGHT, 96));
    }
    advanceTo(kStart + 100 * kMillisecond);
    const std::int64_t base = now_ + 3 * kMillisecond;
    for (int i = 0; i < 16; ++i) {
        const std::int64_t stamp = base + i * 3 * kMillisecond;
        ASSERT_EQ(static_cast<SoundBuffer*>(voices[static_cast<std::size_t>(i)])->playAt(0, stamp),
                  DS_OK);
    }
    advanceTo(now_ + 100 * kMillisecond);
    std::int64_t from = 0;
    for (int i = 0; i < 16; ++i) {
        const std::int64_t start = firstSound(i % 2, from);
        EXPECT_EQ(start, frameOf(base + i * 3 * kMillisecond + startDelay())) << "start " << i;
        from = start + 96;
    }
    EXPECT_EQ(statistics_.lateStarts.load(), 0u);
}

TEST_F(TimedStartTest, AStartStoppedBeforeItsFrameNeverSounds) {
    IDirectSoundBuffer* left = sideBuffer(DSBPAN_LEFT);
    advanceTo(kStart + 100 * kMillisecond);
    ASSERT_EQ(static_cast<SoundBuffer*>(left)->playAt(0, now_ + 20 * kMillisecond), DS_OK);
    advanceTo(now_ + 10 * kMillisecond);
    EXPECT_TRUE(isPlaying(left)) << "a waiting start counts as playing";
    ASSERT_EQ(left->Stop(), DS_OK);
    advanceTo(now_ + 60 * kMillisecond);
    EXPECT_EQ(firstSound(0), -1);
    EXPECT_FALSE(isPlaying(left));
}

// A timed stop: a Play stamped `start` after the first moment, then a stop stamped `stop` after
// it, issued `issued` after the Play (the mixer called between whenever a period falls there).
struct StopCase {
    const char* name;
    std::int64_t start;
    std::int64_t issued;
    std::int64_t stop;
};

void PrintTo(const StopCase& stop, std::ostream* out) {
    *out << stop.name;
}

class TimedStops : public TimedStartTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(TimedStops, PlayUpToTheFrameOfTheStopAndFadeOutFromThere) {
    const StopCase& c = GetParam();
    IDirectSoundBuffer* left = sideBuffer(DSBPAN_LEFT);
    advanceTo(kStart + 100 * kMillisecond);
    const std::int64_t first = now_;
    auto* own = static_cast<SoundBuffer*>(left);
    ASSERT_EQ(own->playAt(0, first + c.start), DS_OK);
    advanceTo(first + c.issued);
    ASSERT_EQ(own->stopAt(first + c.stop), DS_OK);
    advanceTo(first + 100 * kMillisecond);

    const std::int64_t start = frameOf(first + c.start + startDelay());
    const std::int64_t stop = frameOf(first + c.stop + startDelay());
    if (stop <= start) {
        EXPECT_EQ(firstSound(0), -1) << "stopped before its start, it never sounds";
        return;
    }
    EXPECT_EQ(firstSound(0), start);
    const auto at = [&](std::int64_t frame) {
        return recorded_[static_cast<std::size_t>(2 * frame)];
    };
    EXPECT_FLOAT_EQ(at(stop - 1), 0.25f) << "full until the stop";
    EXPECT_LT(at(stop), at(stop - 1)) << "fading from the stop";
    const std::int64_t silent = stop + device_->mixer().fadeFrames();
    EXPECT_GT(at(silent - 2), 0.0f) << "fading over the whole fade";
    EXPECT_EQ(firstSound(0, silent), -1) << "silent once faded";
    EXPECT_FALSE(isPlaying(left));
    EXPECT_EQ(statistics_.lateStarts.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    TimedStartTest, TimedStops,
    ::testing::Values(
        // Both taken by the mixer in one block, as a controlling thread held up takes both hits.
        StopCase{"InOnePassWithThePlay", 0, 0, 10 * kMillisecond},
        StopCase{"IssuedOnceThePlaySounds", 0, 9 * kMillisecond, 12 * kMillisecond},
        StopCase{"SeveralBlocksAfterThePlay", kMillisecond, 2 * kMillisecond,
                 40 * kMillisecond + 123'456},
        StopCase{"StampedBeforeThePlay", 20 * kMillisecond, 0, 10 * kMillisecond}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimedStartTest, ATimedStopReportsPlayingUntilItsFrame) {
    IDirectSoundBuffer* left = sideBuffer(DSBPAN_LEFT);
    advanceTo(kStart + 100 * kMillisecond);
    auto* own = static_cast<SoundBuffer*>(left);
    ASSERT_EQ(own->playAt(0, now_), DS_OK);
    ASSERT_EQ(own->stopAt(now_ + 20 * kMillisecond), DS_OK);
    advanceTo(now_ + 15 * kMillisecond);
    EXPECT_TRUE(isPlaying(left));
    advanceTo(now_ + 30 * kMillisecond);
    EXPECT_FALSE(isPlaying(left));
}

TEST_F(TimedStartTest, ATimedStopWhoseFrameHasPassedStopsAtOnce) {
    IDirectSoundBuffer* left = sideBuffer(DSBPAN_LEFT);
    advanceTo(kStart + 100 * kMillisecond);
    auto* own = static_cast<SoundBuffer*>(left);
    ASSERT_EQ(own->playAt(0, now_), DS_OK);
    advanceTo(now_ + 20 * kMillisecond);
    const std::int64_t next = nextFrame();
    ASSERT_EQ(own->stopAt(now_ - 15 * kMillisecond), DS_OK);
    advanceTo(now_ + 20 * kMillisecond);
    EXPECT_LT(std::abs(recorded_[static_cast<std::size_t>(2 * next)]), 0.25f);
    EXPECT_EQ(firstSound(0, next + device_->mixer().fadeFrames()), -1);
}

TEST_F(TimedStartTest, APlayBeforeTheFrameOfATimedStopPlaysOn) {
    IDirectSoundBuffer* left = sideBuffer(DSBPAN_LEFT);
    advanceTo(kStart + 100 * kMillisecond);
    auto* own = static_cast<SoundBuffer*>(left);
    const std::int64_t first = now_;
    ASSERT_EQ(own->playAt(0, first), DS_OK);
    ASSERT_EQ(own->stopAt(first + 10 * kMillisecond), DS_OK);
    advanceTo(first + 5 * kMillisecond);
    ASSERT_EQ(own->playAt(0, now_), DS_OK);
    advanceTo(first + 60 * kMillisecond);
    // The buffer is 2400 frames (50 ms) long: it sounds to its end.
    const std::int64_t start = frameOf(first + startDelay());
    EXPECT_GT(std::abs(recorded_[static_cast<std::size_t>(2 * (start + 2399))]), 0.2f);
}

} // namespace
} // namespace soundmixer::testing
