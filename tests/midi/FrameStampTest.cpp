// Stamping MIDI events from frame counts: the frame clock, fed the times a MIDI system's cycle
// callback runs, gives each frame its instant. Driven with a virtual clock: callbacks that wake
// late by a varying amount, from a driver whose frames run at a rate other than nominal, and
// whose frame count, after a cycle that came late, runs a cycle ahead and then repeats.
#include "platform/sound/mixer/FrameClock.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace {

TEST(FrameStamp, FramesOneMillisecondApartGetInstantsOneMillisecondApart) {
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
        soundmixer::FrameClock clock(Rate, Period, soundmixer::FrameClock::Steps::Smooth);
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

// A MIDI system's frames are its own clock: a stretch of cycles that all wake late (a loaded
// machine, a software driver that lags and catches up) is wake-up delay, not a step of its
// frames. Were the line to jump there, the notes of a burst on either side of the jump would
// move against each other; the instant of any frame moves only a little at each call.
TEST(FrameStamp, AStretchOfLateCyclesMovesNoInstantAtOnce) {
    constexpr int Rate = 48000;
    constexpr int Period = 64;
    constexpr double NsPerFrame = 1e9 / Rate;
    soundmixer::FrameClock clock(Rate, Period, soundmixer::FrameClock::Steps::Smooth);
    std::int64_t frame = 0;
    for (int cycle = 0; cycle < 4 * Rate / Period; ++cycle, frame += Period) {
        // Three seconds on time, then 40 cycles 3 ms late, then on time again.
        const bool late = cycle >= 3 * Rate / Period && cycle < 3 * Rate / Period + 40;
        const auto due = static_cast<std::int64_t>(static_cast<double>(frame) * NsPerFrame);
        const std::int64_t before = clock.locked() ? clock.timeAt(frame + Period) : 0;
        clock.observe(due + (late ? 3'000'000 : 0), static_cast<std::uint64_t>(frame), Period);
        if (cycle > 3 * Rate / Period - 10) {
            EXPECT_NEAR(static_cast<double>(clock.timeAt(frame + Period) - before), 0, 100'000)
                << "cycle " << cycle;
        }
    }
}

} // namespace
