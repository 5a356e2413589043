// Stamping MIDI events from frame counts: the frame clock, fed the times a MIDI system's cycle
// callback runs, gives each frame its instant. Driven with a virtual clock: callbacks that wake
// late by a varying amount, from a driver whose frames run at a rate other than nominal, and
// whose frame count, after a cycle that came late, runs a cycle ahead and then repeats.
#include "platform/clock/FrameClock.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(FrameClock, FramesOneMillisecondApartGetInstantsOneMillisecondApart) {
    struct Case {
        const char* what;
        double speed;         // the driver's frames against the wall clock
        int lateMicroseconds; // the most a callback wakes late
        // Every this many cycles one wakes 3 ms late and gives its first frame a cycle ahead,
        // and the next, as late, gives that frame again (0: never). The last such pair is 8
        // cycles before the burst.
        int skipEvery = 0;
    };
    const Case cases[] = {
        {"on time", 1.0, 0},
        {"late wake-ups", 1.0, 500},
        {"a driver 10 % slow, late wake-ups", 0.9, 500},
        {"a driver 10 % slow whose frame count skips ahead after a late cycle", 0.9, 500, 250},
    };
    constexpr int Rate = 48000;
    constexpr int Period = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        timing::FrameClock clock(Rate, Period);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> late(0, c.lateMicroseconds);
        const double nsPerFrame = 1e9 / Rate / c.speed;
        std::uint64_t frame = 0;
        // Five seconds of cycles, then a burst of frames 48 apart from the last cycle on.
        constexpr int Cycles = 5 * Rate / Period;
        for (int cycle = 0; cycle < Cycles; ++cycle, frame += Period) {
            const auto due = static_cast<std::int64_t>(static_cast<double>(frame) * nsPerFrame);
            const bool skips = c.skipEvery > 0 && (Cycles - 8 - cycle) % c.skipEvery == 0;
            const bool repeats = c.skipEvery > 0 && (Cycles - 9 - cycle) % c.skipEvery == 0;
            if (skips || repeats)
                clock.observe(due + 3'000'000, skips ? frame + Period : frame, Period);
            else
                clock.observe(due + late(random) * 1000, frame, Period);
        }
        const std::int64_t burst = static_cast<std::int64_t>(frame - Period);
        for (int k = 1; k < 10; ++k) {
            const double apart = static_cast<double>(clock.timeAt(burst + k * 48) -
                                                     clock.timeAt(burst + (k - 1) * 48));
            EXPECT_NEAR(apart, 48 * nsPerFrame, nsPerFrame) << "note " << k;
            EXPECT_EQ(clock.frameAt(clock.timeAt(burst + k * 48)), burst + k * 48);
        }
        // The instant of a frame lies within the wake-up lateness of when it was due.
        const double due = static_cast<double>(burst) * nsPerFrame;
        EXPECT_NEAR(static_cast<double>(clock.timeAt(burst)), due,
                    c.lateMicroseconds * 1000.0 + nsPerFrame);
    }
}

// A driver that keeps time by sleeping, or one that ran over, does not make up a cycle it lost:
// from then on every cycle, and every frame, comes later by the lost time. The instants follow
// within a few cycles (not a second later); the notes of a burst being stamped when it happens
// stay on one line, and the line moves after them.
TEST(FrameClock, FramesFollowADriverThatLostTimeAndABurstKeepsItsLine) {
    constexpr int Rate = 48000;
    constexpr int Period = 64;
    constexpr double NsPerFrame = 1e9 / Rate;
    constexpr std::int64_t Lost = 3'000'000;
    constexpr std::int64_t BurstHold = timing::FrameClock::kBurstNanoseconds;
    constexpr int StepCycle = 3 * Rate / Period;
    struct Case {
        const char* what;
        bool burst; // ten notes 48 frames apart, stamped while the move comes due
    };
    for (const Case c : {Case{"no notes", false}, Case{"a burst across the step", true}}) {
        SCOPED_TRACE(c.what);
        timing::FrameClock clock(Rate, Period);
        std::mt19937 random(11);
        std::uniform_int_distribution<int> late(0, 300);
        const std::int64_t burstFrame = std::int64_t{StepCycle + 2} * Period + 5;
        std::vector<std::int64_t> stamps;
        std::int64_t lastNote = 0;
        std::int64_t frame = 0;
        for (int cycle = 0; cycle < 4 * Rate / Period; ++cycle, frame += Period) {
            const auto due = static_cast<std::int64_t>(static_cast<double>(frame) * NsPerFrame) +
                             (cycle >= StepCycle ? Lost : 0);
            clock.observe(due + late(random) * 1000, static_cast<std::uint64_t>(frame), Period);
            for (std::int64_t note = burstFrame + 48 * std::ssize(stamps);
                 c.burst && stamps.size() < 10 && note < frame + Period; note += 48) {
                stamps.push_back(clock.timeAt(note));
                lastNote = stamps.back();
                clock.holdSteps(lastNote + BurstHold);
            }
            // Once the move is due (the hold over and kMovedCalls cycles off the line), a frame's
            // instant is where the driver now has it, give or take the wake-ups.
            const bool settled = cycle >= StepCycle + timing::FrameClock::kMovedCalls + 2 &&
                                 due > lastNote + BurstHold + 2 * Period * NsPerFrame;
            if (settled && cycle < StepCycle + 200) {
                EXPECT_NEAR(static_cast<double>(clock.timeAt(frame)), static_cast<double>(due),
                            400'000)
                    << "cycle " << cycle;
            }
        }
        for (std::size_t k = 1; k < stamps.size(); ++k)
            EXPECT_NEAR(static_cast<double>(stamps[k] - stamps[k - 1]), 48 * NsPerFrame, NsPerFrame)
                << "note " << k;
    }
}

// A long period makes each call's correction of the line large against the time between calls;
// the loop must still settle on the line from its wide start, for the periods an output takes
// (64 to 2048 frames) and those a MIDI system's cycle may have.
TEST(FrameClock, EveryPeriodLengthSettlesOnTheLine) {
    constexpr int Rate = 48000;
    constexpr double NsPerFrame = 1e9 / Rate;
    constexpr int LateMicroseconds = 1000;
    for (const int period : {64, 256, 512, 1024, 2048, 4096}) {
        SCOPED_TRACE("period " + std::to_string(period));
        timing::FrameClock clock(Rate, period);
        std::mt19937 random(5);
        std::uniform_int_distribution<int> late(0, LateMicroseconds);
        double farthest = 0;
        std::int64_t frame = 0;
        for (int cycle = 0; frame < 30 * Rate; ++cycle, frame += period) {
            const auto due = static_cast<std::int64_t>(static_cast<double>(frame) * NsPerFrame);
            clock.observe(due + late(random) * 1000, static_cast<std::uint64_t>(frame), period);
            // From the second second on, a frame's instant lies within the wake-ups' spread of
            // the middle of their lateness (a loop that swings off goes seconds off).
            const double middle = static_cast<double>(due) + LateMicroseconds * 1000.0 / 2;
            if (frame >= 2 * Rate)
                farthest =
                    std::max(farthest, std::abs(static_cast<double>(clock.timeAt(frame)) - middle));
        }
        EXPECT_LE(farthest, LateMicroseconds * 1000.0);
    }
}

} // namespace
