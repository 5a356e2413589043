// The frame timer against a clock the test drives, with the real application object: ticking
// and lag counts, the frame rate, activation pauses, starting and stopping, and errors.
#include "runtime/Timer.h"

#include "toolkit/Forms.h"
#include "toolkit/Streaming.h"

#include <array>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Tells the application window what the system would on (de)activation, and lets it handle
// the notification it posts itself.
void SystemActivation(bool Active) {
    // Queued rather than handled at once; the first parameter is 1 for activation and 0 for
    // deactivation.
    tk::Application->PostAppMessage(tk::WM_ACTIVATEAPP, Active ? 1 : 0);
    // Handles WM_ACTIVATEAPP and also the follow-up message that it makes the application post, so
    // the new state is in effect on return.
    tk::Application->ProcessMessages();
}

// Shares the one application object with the other tests, so SetUp and TearDown put its activation
// state and handlers back. Tests move time by changing now, which the timer reads through its
// Clock, and run ticks either through PassAt or through the application's own loop.
class TimerTest : public testing::Test {
  protected:
    void SetUp() override {
        tk::Application->ShowErrorBoxes = false;
        // A timer started while the application is inactive stays paused, so each test begins
        // active.
        SystemActivation(true);
        // Attached looks only at whether this handler is set, so it must be empty before the timer
        // under test can fill it.
        tk::Application->OnIdle = tk::TIdleEvent();
        timer = std::make_unique<TDXTimer>(nullptr);
        timer->Clock = [this] { return now; };
        timer->OnTimer = TDXTimerEvent([this](tk::TObject* Sender, int LagCount) {
            EXPECT_EQ(Sender, timer.get());
            lags.push_back(LagCount);
        });
    }
    void TearDown() override {
        // Goes before the activation below: the timer's event handlers may refer to counters local
        // to the test body, which no longer exist here.
        timer.reset();
        // Handlers set by the error tests refer to a local list as well, so they are dropped
        // before more messages are processed.
        tk::Application->OnException = tk::TExceptionEvent();
        SystemActivation(true);
    }

    void Start(DWORD Interval) {
        timer->SetInterval(Interval);
        timer->Loaded(); // Enabled is true: starts, as after reading a stored definition
    }
    bool Attached() const { return static_cast<bool>(tk::Application->OnIdle); }
    // One pass of the application's idle processing at clock value At.
    void PassAt(DWORD At) {
        // The clock must be set before the idle handler runs, as the handler takes its time from
        // it.
        now = At;
        ASSERT_TRUE(Attached());
        // Starts as true so that a false afterwards can only come from the handler.
        bool done = true;
        tk::Application->OnIdle(tk::Application, done);
        EXPECT_FALSE(done) << "the timer must keep the loop from waiting";
    }

    // An arbitrary start; tests count from it. As an unsigned value it wraps instead of
    // overflowing.
    DWORD now = 100000;
    std::unique_ptr<TDXTimer> timer;
    std::vector<int> lags;
};

TEST_F(TimerTest, StartsWithItsDefaultsAndWithoutTicking) {
    EXPECT_TRUE(timer->ActiveOnly());
    EXPECT_TRUE(timer->Enabled());
    EXPECT_EQ(timer->Interval(), 1000u);
    EXPECT_EQ(timer->IntervalDivisor(), 1000u);
    EXPECT_EQ(timer->FramesPerSecond(), 0);
    EXPECT_FALSE(timer->Running());
    EXPECT_FALSE(Attached()) << "construction alone does not start the timer";
}

TEST_F(TimerTest, LoadedAttachesWithBothStampsAtTheClock) {
    Start(15);
    EXPECT_TRUE(timer->Running());
    EXPECT_TRUE(Attached());
    // Two separate stamps: one measures the time to the next tick, the other the span over which
    // the frame rate is counted.
    EXPECT_EQ(timer->LastTickTime(), 100000u);
    EXPECT_EQ(timer->RateWindowStart(), 100000u);
}

TEST_F(TimerTest, LoadedInDesignModeDoesNotStart) {
    timer->SetDesigning(true);
    timer->Loaded();
    EXPECT_FALSE(timer->Running());
    EXPECT_FALSE(Attached());
}

TEST_F(TimerTest, TicksOnceIntervalHasPassedWithTheLagInWholeIntervals) {
    struct Pass {
        DWORD sinceLastTick;
        bool ticks;
        int lag;
    };
    // The lag is elapsed / Interval in whole numbers: 44 / 15 gives 2, 45 / 15 gives 3. Passes
    // that do not tick leave the stamp alone, so the rows for 0, 14 and 15 ms all measure from the
    // same start.
    const std::array<Pass, 9> passes{{
        {0, false, 0},
        {14, false, 0},
        {15, true, 1}, // exactly Interval ticks
        {29, true, 1},
        {30, true, 2},
        {44, true, 2},
        {45, true, 3},
        {1, false, 0},
        {15000, true, 1000},
    }};
    Start(15);
    DWORD last = now;
    for (const Pass& pass : passes) {
        lags.clear();
        PassAt(last + pass.sinceLastTick);
        if (pass.ticks) {
            ASSERT_EQ(lags.size(), 1u) << "after " << pass.sinceLastTick << " ms";
            EXPECT_EQ(lags[0], pass.lag) << "after " << pass.sinceLastTick << " ms";
            EXPECT_EQ(timer->LastTickTime(), now);
            // A tick moves the stamp to the current time, not to a multiple of Interval: the 14 ms
            // left over after a tick at 29 ms are dropped, not carried into the next row.
            last = now;
        } else {
            EXPECT_TRUE(lags.empty()) << "after " << pass.sinceLastTick << " ms";
            EXPECT_EQ(timer->LastTickTime(), last);
        }
    }
}

TEST_F(TimerTest, ClockWrapAroundNeedsNoSpecialCase) {
    now = 0xFFFFFFF0u;
    Start(15);
    // Unsigned subtraction gives 0x00000005 - 0xFFFFFFF0 = 0x15, that is 21, and 21 / 15 is a lag
    // of 1.
    PassAt(0x00000005u); // 21 ms later, across the wrap
    ASSERT_EQ(lags.size(), 1u);
    EXPECT_EQ(lags[0], 1);
}

TEST_F(TimerTest, IntervalZeroTicksOnEveryPassWithLagOfElapsedMilliseconds) {
    Start(0);
    PassAt(now);     // no time at all: still a tick, lag at least 1
    // The argument is computed before PassAt changes now, so this is 5 ms after the previous tick.
    // With a divisor of 1 the lag equals the milliseconds passed.
    PassAt(now + 5); // 5 ms
    PassAt(now + 1);
    EXPECT_EQ(lags, (std::vector<int>{1, 5, 1}));
}

TEST_F(TimerTest, SetIntervalStoresSignedClampedValues) {
    struct Case {
        DWORD value, interval, divisor;
    };
    // 4294967295 is -1 as a signed 32-bit number and becomes 0. The divisor never goes below 1, so
    // the lag division also works at Interval 0. 0x7FFFFFFF is the largest value kept unchanged.
    const std::array<Case, 5> cases{{
        {15, 15, 15},
        {0, 0, 1},
        {4294967295u, 0, 1}, // top bit set: negative as a signed number
        {0x80000000u, 0, 1},
        {0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu},
    }};
    for (const Case& c : cases) {
        timer->SetInterval(c.value);
        EXPECT_EQ(timer->Interval(), c.interval) << c.value;
        EXPECT_EQ(timer->IntervalDivisor(), c.divisor) << c.value;
    }
}

TEST(RoundHalfEven, TiesGoToTheEvenNeighbour) {
    struct Case {
        double value;
        int rounded;
    };
    // Ordinary rounding away from zero would turn 0.5 into 1 and 2.5 into 3. 2.5000001 is no tie
    // and goes up.
    const std::array<Case, 8> cases{{{0.5, 0},
                                     {1.5, 2},
                                     {2.5, 2},
                                     {3.5, 4},
                                     {59.98, 60},
                                     {60.4, 60},
                                     {2.5000001, 3},
                                     {0.0, 0}}};
    for (const Case& c : cases)
        EXPECT_EQ(RoundHalfEven(c.value), c.rounded) << c.value;
}

// Ticks at Interval 0: Count - 1 ticks early in the window, the last one at WindowEnd ms.
struct RateCase {
    int ticks;
    DWORD windowEnd;
    int framesPerSecond;
};

class FrameRateTest : public TimerTest, public testing::WithParamInterface<RateCase> {};

// The rate is ticks * 1000 / elapsed milliseconds, rounded half to even: 61 ticks in 1017 ms give
// 59.98, so 60, and 5 ticks in 2000 ms give 2.5, so 2.
TEST_P(FrameRateTest, ClosesTheWindowWithTheRoundedRate) {
    const RateCase c = GetParam();
    Start(0);
    // Kept apart because PassAt changes now.
    const DWORD start = now;
    // Places all but the last tick 1 ms apart, far from the end of the window; with 61 ticks they
    // fall at 1 to 60 ms. With a single tick the loop does not run.
    for (int i = 1; i < c.ticks; ++i) {
        PassAt(start + static_cast<DWORD>(i));
        ASSERT_EQ(timer->FramesPerSecond(), 0) << "the window is not complete yet";
    }
    EXPECT_EQ(timer->TicksInWindow(), c.ticks - 1);
    PassAt(start + c.windowEnd);
    EXPECT_EQ(timer->FramesPerSecond(), c.framesPerSecond);
    EXPECT_EQ(timer->TicksInWindow(), 0) << "the closing tick is counted in the closed window";
    EXPECT_EQ(timer->RateWindowStart(), start + c.windowEnd);
}

INSTANTIATE_TEST_SUITE_P(Windows, FrameRateTest,
                         testing::Values(RateCase{60, 1000, 60}, // exactly 60
                                         RateCase{61, 1017, 60}, // 59.98...
                                         RateCase{5, 2000, 2},   // 2.5: ties to even
                                         RateCase{7, 2000, 4},   // 3.5: ties to even
                                         RateCase{1, 1000, 1})); // a single tick

TEST_F(TimerTest, DeactivationPausesAndActivationResumesWithoutCountingThePause) {
    int activations = 0, deactivations = 0;
    timer->OnActivate = tk::TNotifyEvent([&](tk::TObject*) { ++activations; });
    timer->OnDeactivate = tk::TNotifyEvent([&](tk::TObject*) { ++deactivations; });
    Start(15);
    PassAt(now + 20);
    ASSERT_EQ(lags.size(), 1u);

    SystemActivation(false);
    EXPECT_FALSE(tk::Application->Active());
    EXPECT_EQ(deactivations, 1);
    EXPECT_FALSE(Attached()) << "paused: no idle handler";
    // Running stays true through the pause: it tells a paused timer, which activation resumes,
    // from a stopped one.
    EXPECT_TRUE(timer->Running());

    // Without fresh stamps the next pass would report a lag of at least 60000 / 15 = 4000.
    now += 60000; // a minute away
    SystemActivation(true);
    EXPECT_EQ(activations, 1);
    ASSERT_TRUE(Attached());
    EXPECT_EQ(timer->LastTickTime(), now) << "stamps restart at the activation";
    EXPECT_EQ(timer->RateWindowStart(), now);

    const DWORD resumed = now;
    lags.clear();
    PassAt(resumed + 14);
    EXPECT_TRUE(lags.empty()) << "a full Interval after the activation first";
    PassAt(resumed + 15);
    EXPECT_EQ(lags, std::vector<int>{1}) << "the pause never counts as lag";
}

TEST_F(TimerTest, WithoutActiveOnlyNotificationsOnlyFireTheEvents) {
    int deactivations = 0;
    timer->OnDeactivate = tk::TNotifyEvent([&](tk::TObject*) { ++deactivations; });
    timer->SetActiveOnly(false);
    Start(15);
    SystemActivation(false);
    EXPECT_EQ(deactivations, 1);
    EXPECT_TRUE(Attached());
    const DWORD stamp = timer->LastTickTime();
    // Moves the clock so that attaching again would leave a visibly different stamp.
    now += 500;
    SystemActivation(true);
    EXPECT_EQ(timer->LastTickTime(), stamp) << "no re-attachment with ActiveOnly false";
}

TEST_F(TimerTest, StartingWhileTheApplicationIsInactiveIsPaused) {
    SystemActivation(false);
    Start(15);
    EXPECT_TRUE(timer->Running());
    EXPECT_FALSE(Attached());
    SystemActivation(true);
    EXPECT_TRUE(Attached());
}

TEST_F(TimerTest, ActivationEventsFireEvenWhenDisabled) {
    int activations = 0;
    timer->OnActivate = tk::TNotifyEvent([&](tk::TObject*) { ++activations; });
    // Disabled, but still hooked to the application: the events do not depend on the timer
    // running.
    timer->SetEnabled(false);
    SystemActivation(false);
    SystemActivation(true);
    EXPECT_EQ(activations, 1);
    EXPECT_FALSE(Attached()) << "a stopped timer does not attach on activation";
}

TEST_F(TimerTest, DisablingDetachesAndEnablingReattachesWithFreshStamps) {
    Start(15);
    timer->SetEnabled(false);
    EXPECT_FALSE(timer->Running());
    EXPECT_FALSE(Attached());
    // Separates the old stamps from the new ones; without it the checks below would pass even if
    // enabling kept the old values.
    now += 1234;
    timer->SetEnabled(true);
    EXPECT_TRUE(timer->Running());
    EXPECT_TRUE(Attached());
    EXPECT_EQ(timer->LastTickTime(), now);
    EXPECT_EQ(timer->RateWindowStart(), now);
}

TEST_F(TimerTest, EnabledDuringLoadingOnlyStoresTheValue) {
    timer->SetLoading(true);
    timer->SetEnabled(false);
    // Outside loading this change from false to true would start the timer; here the start has to
    // wait for Loaded.
    timer->SetEnabled(true);
    EXPECT_TRUE(timer->Enabled());
    EXPECT_FALSE(timer->Running());
    EXPECT_FALSE(Attached());
    timer->Loaded();
    EXPECT_TRUE(timer->Running());
    EXPECT_TRUE(Attached());
}

// A component that owns a timer, as a form does, for reading a stored definition.
class TTimerOwner : public tk::TComponent {
  public:
    using tk::TComponent::TComponent;
    TK_CLASS_NAME("TTimerOwner")
};

TEST_F(TimerTest, ReadFromAStoredDefinitionItStartsOnlyInLoaded) {
    // The owner that is read into further down has no timer, so reading has to create one; the
    // timer classes are registered beforehand.
    RegisterTimerClasses();
    tk::TMemoryStream stream;
    {
        TTimerOwner designed(nullptr);
        // Set before the timer is created, so that nothing done to the timer here starts it.
        designed.SetDesigning(true);
        auto* stored = new TDXTimer(&designed);
        stored->SetName("DXTimer");
        stored->SetInterval(15);
        stored->SetEnabled(false); // stored as false...
        tk::WriteComponentStream(stream, &designed);
    }
    EXPECT_FALSE(Attached()) << "a designed timer never starts";

    TTimerOwner read(nullptr);
    // Writing left the position at the end of the stream, so it is rewound before reading.
    stream.SetPosition(0);
    tk::ReadComponentStream(stream, &read);
    // The timer is found by its stored name; the cast gives null if it is missing or of another
    // type, hence the fatal check.
    auto* loaded = dynamic_cast<TDXTimer*>(read.FindComponent("DXTimer"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Interval(), 15u);
    EXPECT_FALSE(loaded->Enabled());
    EXPECT_FALSE(loaded->Running()) << "...so Loaded does not start it";
    // The fixture's own timer is never started in this test, so Attached speaks for the one just
    // read.
    EXPECT_FALSE(Attached());
    loaded->SetEnabled(true);
    EXPECT_TRUE(Attached());
}

TEST_F(TimerTest, AnErrorInOnTimerLeavesTheTickAccountedAndReachesTheApplication) {
    std::vector<std::string> reported;
    tk::Application->OnException = tk::TExceptionEvent(
        [&](tk::TObject*, const std::exception& e) { reported.push_back(e.what()); });
    timer->OnTimer =
        TDXTimerEvent([](tk::TObject*, int) { throw std::runtime_error("tick failed"); });
    Start(15);
    now += 20;
    // Goes through the application's loop and not PassAt, because it is the application that
    // catches the error and reports it; PassAt would let it escape into the test.
    tk::Application->HandleMessage(); // no message waiting: idle processing runs the timer
    EXPECT_EQ(reported, std::vector<std::string>{"tick failed"});
    EXPECT_EQ(timer->LastTickTime(), now) << "already advanced when the handler failed";
    // The tick is counted before the handler runs, so the failed one is included.
    EXPECT_EQ(timer->TicksInWindow(), 1);
    EXPECT_TRUE(Attached()) << "the timer keeps going";
}

TEST_F(TimerTest, AnErrorInOnActivateSkipsTheAttachment) {
    std::vector<std::string> reported;
    tk::Application->OnException = tk::TExceptionEvent(
        [&](tk::TObject*, const std::exception& e) { reported.push_back(e.what()); });
    Start(15);
    SystemActivation(false);
    // Set after the deactivation, so that it fires once, on the activation below. The event comes
    // before the attachment, and the error therefore prevents it.
    timer->OnActivate =
        tk::TNotifyEvent([](tk::TObject*) { throw std::runtime_error("activate failed"); });
    SystemActivation(true);
    EXPECT_EQ(reported, std::vector<std::string>{"activate failed"});
    EXPECT_FALSE(Attached());
}

TEST_F(TimerTest, TheHookNeverHandlesTheMessage) {
    std::vector<UINT> seenAfter;
    int owner = 0;
    // Added after the timer's hook, which dates from construction in SetUp. If that hook reported
    // a message as handled, this one would miss it.
    tk::Application->HookMainWindow(
        [&](tk::TMessage& m) {
            seenAfter.push_back(m.Msg);
            return false;
        },
        &owner);
    SystemActivation(false);
    // Must happen before the test ends: TearDown sends another activation, and the hook refers to
    // the local list.
    tk::Application->UnhookMainWindow(&owner);
    EXPECT_EQ(seenAfter, (std::vector<UINT>{tk::WM_ACTIVATEAPP, tk::CM_DEACTIVATE}));
}

TEST_F(TimerTest, DestructionStopsAndUnhooks) {
    int activations = 0;
    timer->OnActivate = tk::TNotifyEvent([&](tk::TObject*) { ++activations; });
    Start(15);
    // Destruction must empty the idle slot and remove the application hook; a hook left behind
    // would be called on the changes below, after its timer is gone.
    timer.reset();
    EXPECT_FALSE(Attached());
    SystemActivation(false);
    SystemActivation(true);
    EXPECT_EQ(activations, 0);
}

} // namespace
