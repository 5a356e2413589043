// The two threads: commands and status cross between the controlling thread and a mixing
// thread without locks. These tests are meant to be run under ThreadSanitizer as well.
#include "MixerTestSupport.h"
#include "platform/sound/mixer/SpscQueue.h"

#include <atomic>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace soundmixer::testing {
namespace {

// One thread pushes numbered items and the other checks that they arrive without a gap, repeat or
// swap. The second field is computed from the first, so item 3 must carry 22; an item mixed from
// two writes would fail that check.
TEST(SpscQueue, DeliversEveryValueInOrderAcrossThreads) {
    struct Item {
        std::uint64_t sequence;
        std::uint64_t check;
    };
    // Static storage lets the consumer's lambda use the queue without capturing it.
    static SpscQueue<Item, 64> queue; // small, so both full and empty happen often
    constexpr std::uint64_t kCount = 200000;
    std::thread consumer([] {
        std::uint64_t expected = 0;
        while (expected < kCount) {
            if (const auto item = queue.pop()) {
                ASSERT_EQ(item->sequence, expected);
                ASSERT_EQ(item->check, expected * 7 + 1);
                ++expected;
            }
        }
    });
    // The counter moves only after a successful push, so a value refused by a full queue is
    // offered again and none is skipped.
    for (std::uint64_t i = 0; i < kCount;) {
        if (queue.push({i, i * 7 + 1})) {
            ++i;
        }
    }
    consumer.join();
    // After the join this thread is the only one left at the queue, so it may take the consumer's
    // side here. Exactly kCount items went in and came out.
    EXPECT_FALSE(queue.pop().has_value());
}

// All four slots of a queue of 4 must be usable, with none kept back to tell full from empty. The
// refused push must leave no trace: after one pop and a new push the queue holds 1, 2, 3, 4.
TEST(SpscQueue, RefusesWhenFullAndAcceptsAgainAfterAPop) {
    SpscQueue<int, 4> queue;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(queue.push(i));
    }
    EXPECT_FALSE(queue.push(4));
    EXPECT_EQ(queue.pop(), 0);
    EXPECT_TRUE(queue.push(4));
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(queue.pop(), i);
    }
}

// hold() stores a value that pop() cannot see until publish() or a later push(). The fifth hold is
// refused although the consumer still sees an empty queue, because the four held values already
// fill the ring.
TEST(SpscQueue, HeldValuesReachTheConsumerTogetherAndTakeRoomMeanwhile) {
    SpscQueue<int, 4> queue;
    ASSERT_TRUE(queue.hold(1));
    ASSERT_TRUE(queue.hold(2));
    EXPECT_FALSE(queue.pop().has_value()) << "a held value was seen before it was published";
    ASSERT_TRUE(queue.hold(3));
    ASSERT_TRUE(queue.hold(4));
    EXPECT_FALSE(queue.hold(5)) << "held values must count against the ring's room";
    queue.publish();
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(queue.pop(), i);
    }
    // A push publishes what was held before it, in order.
    ASSERT_TRUE(queue.hold(5));
    ASSERT_TRUE(queue.push(6));
    EXPECT_EQ(queue.pop(), 5);
    EXPECT_EQ(queue.pop(), 6);
    EXPECT_FALSE(queue.pop().has_value());
}

// A mixing thread pulls frames all the time while this thread plays, stops, restarts, changes,
// duplicates and releases buffers, reads their status, and rewrites their bytes.
TEST_F(OfflineDeviceTest, TheControllingThreadAndAMixingThreadShareNothingUnguarded) {
    // 2205 frames at 22050 Hz last 0.1 s and take 8820 bytes at 4 bytes a frame. Voices therefore
    // often run out by themselves while the other thread is working on them.
    const PcmFormat format{2, 16, 22050};
    const auto bytes = encodePcm(format, drumLikeSignal(format, 2205));
    std::vector<IDirectSoundBuffer*> mains;
    for (int i = 0; i < 3; ++i) {
        mains.push_back(loadBuffer(format, bytes));
    }

    // Neither atomic guards other data, so relaxed access is enough in the loop: one is a flag to
    // leave, the other a plain count.
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> blocks{0};
    std::thread mixing([&] {
        std::vector<float> out(2 * 256);
        while (!stop.load(std::memory_order_relaxed)) {
            output_.render(out.data(), 256);
            for (const float sample : out) {
                // Many voices of up to 0.8 sound at once, so their plain sum could pass 1.0; the
                // output must stay in range whatever the other thread does. A NaN fails this
                // comparison too.
                ASSERT_LE(std::abs(sample), 1.0f);
            }
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });

    // The fixed seed repeats the same sequence of operations on each run; only its timing against
    // the mixing thread varies.
    std::mt19937 random(5);
    std::vector<IDirectSoundBuffer*> voices;
    for (int step = 0; step < 4000; ++step) {
        IDirectSoundBuffer* main = mains[random() % mains.size()];
        // Two of the eight values start a voice and one releases a voice, so the list tends to
        // grow over the 4000 steps. Values 6 and 7 only yield.
        switch (random() % 8) {
        case 0:
        case 1: {
            IDirectSoundBuffer* voice = nullptr;
            ASSERT_EQ(device_->DuplicateSoundBuffer(main, &voice), DS_OK);
            ASSERT_EQ(voice->Play(0, 0, random() % 4 == 0 ? DSBPLAY_LOOPING : 0), DS_OK);
            voices.push_back(voice);
            break;
        }
        case 2:
            if (!voices.empty()) {
                const std::size_t index = random() % voices.size();
                voices[index]->Release(); // often while it sounds
                voices.erase(voices.begin() + static_cast<std::ptrdiff_t>(index));
            }
            break;
        case 3:
            for (IDirectSoundBuffer* voice : voices) {
                DWORD status = 0;
                DWORD position = 0;
                ASSERT_EQ(voice->GetStatus(&status), DS_OK);
                ASSERT_EQ(voice->GetCurrentPosition(&position, nullptr), DS_OK);
                ASSERT_LT(position, bytes.size());
            }
            break;
        case 4:
            if (!voices.empty()) {
                IDirectSoundBuffer* voice = voices[random() % voices.size()];
                ASSERT_EQ(voice->Stop(), DS_OK);
                ASSERT_EQ(voice->SetCurrentPosition(0), DS_OK);
                // A frequency of 0 is DSBFREQUENCY_ORIGINAL, which returns the voice to the rate
                // of its format.
                ASSERT_EQ(voice->SetFrequency(random() % 2 == 0 ? 0 : 30000), DS_OK);
                // The cast comes before the subtraction because the random value is unsigned. The
                // pan covers -1000 to 1000 and the volume below 0 to -999, both in hundredths of a
                // decibel.
                ASSERT_EQ(voice->SetPan(static_cast<LONG>(random() % 2001) - 1000), DS_OK);
                ASSERT_EQ(voice->SetVolume(-static_cast<LONG>(random() % 1000)), DS_OK);
                ASSERT_EQ(voice->Play(0, 0, 0), DS_OK);
            }
            break;
        case 5: {
            // New bytes under sounding duplicates.
            void* region = nullptr;
            DWORD regionBytes = 0;
            // Bytes 400 to 799 of the sound, its frames 100 to 199, are written over frames 0 to
            // 99. The range starts at 0 and cannot wrap, so no second region is asked for.
            ASSERT_EQ(main->Lock(0, 400, &region, &regionBytes, nullptr, nullptr, 0), DS_OK);
            std::memcpy(region, bytes.data() + 400, regionBytes);
            ASSERT_EQ(main->Unlock(region, regionBytes, nullptr, 0), DS_OK);
            break;
        }
        default:
            std::this_thread::yield();
            break;
        }
    }
    // The buffers are released before the mixing thread is told to stop, so releasing sounding
    // voices and their originals is exercised against a running mixer as well.
    for (IDirectSoundBuffer* voice : voices) {
        voice->Release();
    }
    for (IDirectSoundBuffer* main : mains) {
        main->Release();
    }
    stop = true;
    // The join must come before the fixture's TearDown, which releases the device this thread is
    // rendering from.
    mixing.join();
    EXPECT_GT(blocks.load(), 0u);
}

TEST(MixerStatistics, APeriodThatComesLateIsCountedAndRenderedFramesAddUp) {
    OfflineOutput output;
    output.setRealTime(true);
    std::int64_t now = 1'000'000'000; // a clock this test moves
    SoundDevice* device = nullptr;
    SoundDevice::Options options;
    options.format = {kOutputRate, 256, OutputSampleType::Float32};
    // The clock is a function with a context pointer, here the address of `now`, so `now` has to
    // outlive the device.
    options.clock = {[](void* clock) { return *static_cast<std::int64_t*>(clock); }, &now};
    ASSERT_EQ(SoundDevice::create(output.backend(), options, &device), DS_OK);
    const MixerStatistics& statistics = device->mixer().statistics();
    output.render(256);
    // A period is 5.3 ms; the next one comes a little sooner than two periods later, the last
    // one 20 ms later.
    now += 10'000'000;
    output.render(256);
    EXPECT_EQ(statistics.latePeriods.load(), 0u);
    now += 20'000'000;
    output.render(256);
    EXPECT_EQ(statistics.latePeriods.load(), 1u);
    // The three renders leave two gaps, 10 ms and 20 ms. Only the second exceeds two periods of
    // about 10.7 ms together, and it is also the longest; the frames are 3 times 256.
    EXPECT_EQ(statistics.longestPeriodGapMicroseconds.load(), 20'000u);
    EXPECT_EQ(statistics.periods.load(), 3u);
    EXPECT_EQ(statistics.renderedFrames.load(), 768u);
    device->Release();
}

} // namespace
} // namespace soundmixer::testing
