// The force-feedback part of the input back end without a real pad: the rumble motor against a
// recording output and a hand-driven clock, and the effect objects against a recording motor.
#include "platform/input/Effects.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

using namespace input_backend;

namespace {

// ---------------------------------------------------------------------------------------------
// Rumble motor.

struct RumbleCommand {
    // Strengths of the pad's two motors, from 0 to 0xFFFF.
    std::uint16_t Low;
    std::uint16_t High;
    std::uint32_t DurationMs;
    friend bool operator==(const RumbleCommand&, const RumbleCommand&) = default;
};

// Lets GoogleTest print both commands in readable form when a comparison fails.
std::ostream& operator<<(std::ostream& out, const RumbleCommand& c) {
    return out << "(" << c.Low << ", " << c.High << ", " << c.DurationMs << " ms)";
}

// Kept outside RecordingPad because the motor owns its output through a unique_ptr; the test holds
// on to this state to move the clock, pull the pad out and read what was sent.
struct PadState {
    std::uint64_t Now = 1000;
    bool Attached = true;
    std::vector<RumbleCommand> Commands;
};

class RecordingPad final : public RumbleOutput {
  public:
    explicit RecordingPad(PadState& State) : FState(State) {}
    // A detached pad answers false and records nothing, so Commands holds just what an attached
    // pad accepted.
    bool rumble(std::uint16_t Low, std::uint16_t High, std::uint32_t DurationMs) override {
        if (!FState.Attached)
            return false;
        FState.Commands.push_back({Low, High, DurationMs});
        return true;
    }
    std::uint64_t nowMs() override { return FState.Now; }

  private:
    PadState& FState;
};

// Builds a constant force in the motor's own units: level and gain run up to 10000, the length is
// in milliseconds. Leaving out the gain means full gain.
MotorEffect Constant(LONG Level, std::uint32_t LengthMs, DWORD Gain = DI_FFNOMINALMAX) {
    MotorEffect effect;
    effect.kind = MotorEffectKind::Constant;
    effect.level = Level;
    effect.lengthMs = LengthMs;
    effect.gain = Gain;
    return effect;
}

class RumbleMotorTest : public ::testing::Test {
  protected:
    RumbleMotorTest() : Motor(std::make_unique<RecordingPad>(Pad)) {}
    // Needs at least one command sent: back() on an empty vector is undefined.
    RumbleCommand Last() const { return Pad.Commands.back(); }

    // Pad must stand before Motor: it is constructed first and destroyed last, and a motor that is
    // still playing sends a stop command to the pad from its destructor.
    PadState Pad;
    RumbleMotor Motor;
};

TEST(RumbleStrength, ForceTimesGain) {
    struct Case {
        MotorEffectKind Kind;
        LONG Level;
        DWORD Magnitude;
        DWORD Gain;
        DWORD Expected;
    };
    // Strength is the size of the force times gain / 10000, held to 10000. For the sine, 8000 *
    // 2500 / 10000 = 2000. The spring gives 0 even with level, magnitude and gain all at full.
    const Case cases[] = {
        {MotorEffectKind::Constant, 5000, 0, 10000, 5000},
        {MotorEffectKind::Constant, -5000, 0, 10000, 5000}, // direction does not matter
        {MotorEffectKind::Constant, 5000, 0, 5000, 2500},
        {MotorEffectKind::Constant, 14142, 0, 10000, 10000}, // beyond full force
        {MotorEffectKind::Sine, 0, 8000, 2500, 2000},
        {MotorEffectKind::Spring, 10000, 10000, 10000, 0},
    };
    for (const Case& c : cases) {
        MotorEffect effect;
        effect.kind = c.Kind;
        effect.level = c.Level;
        effect.magnitude = c.Magnitude;
        effect.gain = c.Gain;
        EXPECT_EQ(rumbleStrength(effect), c.Expected) << c.Level << " " << c.Magnitude;
    }
}

TEST_F(RumbleMotorTest, RunSendsStrengthForTheEffectsTime) {
    const int slot = Motor.load(Constant(5000, 1000));
    ASSERT_GE(slot, 0);
    EXPECT_TRUE(Pad.Commands.empty()); // loading alone plays nothing
    ASSERT_TRUE(Motor.run(slot, 1));
    ASSERT_EQ(Pad.Commands.size(), 1u);
    // Half force on the 16-bit scale: 5000 * 65535 / 10000 = 32767.5, cut down to 32767. Both
    // motors get the same value.
    EXPECT_EQ(Last(), (RumbleCommand{32767, 32767, 1000}));
    EXPECT_TRUE(Motor.running(slot));

    // The end is exclusive: started at 1000 for 1000 ms, the effect still runs at 1999 and is over
    // at 2000.
    Pad.Now += 999;
    EXPECT_TRUE(Motor.running(slot));
    Pad.Now += 1;
    EXPECT_FALSE(Motor.running(slot));
    Motor.refresh();
    EXPECT_EQ(Pad.Commands.size(), 1u) << "the pad stops by itself when the command runs out";
}

TEST_F(RumbleMotorTest, IterationsLengthenThePlay) {
    const int slot = Motor.load(Constant(10000, 300));
    ASSERT_TRUE(Motor.run(slot, 3));
    // Three plays of 300 ms go out as one command of 900 ms, not as three commands.
    EXPECT_EQ(Last(), (RumbleCommand{0xFFFF, 0xFFFF, 900}));
    Pad.Now += 899;
    EXPECT_TRUE(Motor.running(slot));
}

TEST_F(RumbleMotorTest, HaltSilencesThePad) {
    // An endless effect has no end of its own, so the silence checked below can come only from
    // halt.
    const int slot = Motor.load(Constant(5000, kMotorEndless));
    ASSERT_TRUE(Motor.run(slot, 1));
    ASSERT_TRUE(Motor.halt(slot));
    EXPECT_EQ(Last(), (RumbleCommand{0, 0, 0}));
    EXPECT_FALSE(Motor.running(slot));
    // Halting what does not play sends nothing more.
    const auto sent = Pad.Commands.size();
    Motor.halt(slot);
    Motor.haltAll();
    EXPECT_EQ(Pad.Commands.size(), sent);
}

// Effects that run together are not added up: the pad gets the strongest one. Level 2000 becomes
// 2000 * 65535 / 10000 = 13107 and level 8000 becomes 52428.
TEST_F(RumbleMotorTest, TheStrongestRunningEffectIsFelt) {
    const int weak = Motor.load(Constant(2000, 1000));
    const int strong = Motor.load(Constant(8000, 300));
    ASSERT_TRUE(Motor.run(weak, 1));
    EXPECT_EQ(Last(), (RumbleCommand{13107, 13107, 1000}));
    ASSERT_TRUE(Motor.run(strong, 1));
    EXPECT_EQ(Last(), (RumbleCommand{52428, 52428, 300})) << "until the strong one ends";

    // The strong effect's 300 ms are over. The weak one has been running underneath since the
    // start, so refresh sends it with 1000 - 300 = 700 ms.
    Pad.Now += 300;
    Motor.refresh();
    EXPECT_EQ(Last(), (RumbleCommand{13107, 13107, 700})) << "the weak one for what is left";

    // The clock has not moved, so halting the strong effect early falls back to the weak one with
    // the same 700 ms left.
    ASSERT_TRUE(Motor.run(strong, 1));
    Motor.halt(strong);
    EXPECT_EQ(Last(), (RumbleCommand{13107, 13107, 700}));
    // Unloading an effect that is playing also stops it, and with nothing else running the pad is
    // silenced.
    Motor.unload(weak);
    EXPECT_EQ(Last(), (RumbleCommand{0, 0, 0}));
}

// During its delay an effect counts as running although nothing has been sent. The first refresh
// after the 200 ms starts it, and it still gets its full 500 ms.
TEST_F(RumbleMotorTest, StartDelayWaitsForAPoll) {
    MotorEffect effect = Constant(5000, 500);
    effect.delayMs = 200;
    const int slot = Motor.load(effect);
    ASSERT_TRUE(Motor.run(slot, 1));
    EXPECT_TRUE(Pad.Commands.empty());
    EXPECT_TRUE(Motor.running(slot));
    Pad.Now += 200;
    Motor.refresh();
    ASSERT_EQ(Pad.Commands.size(), 1u);
    EXPECT_EQ(Last(), (RumbleCommand{32767, 32767, 500}));
}

TEST_F(RumbleMotorTest, EndlessEffectsAreSentAgainBeforeThePadGivesUp) {
    // A single command lasts at most kLongestCommandMs, so an endless effect lives on repeated
    // commands. This only works while refresh is polled: here 30 s after the start is too early
    // for a new one, and 40 s after it the command is sent again at full length.
    const int slot = Motor.load(Constant(5000, kMotorEndless));
    ASSERT_TRUE(Motor.run(slot, 1));
    EXPECT_EQ(Last(), (RumbleCommand{32767, 32767, RumbleMotor::kLongestCommandMs}));
    Pad.Now += 30000;
    Motor.refresh();
    EXPECT_EQ(Pad.Commands.size(), 1u) << "no command while plenty is left";
    Pad.Now += 10000;
    Motor.refresh();
    ASSERT_EQ(Pad.Commands.size(), 2u);
    EXPECT_EQ(Last(), (RumbleCommand{32767, 32767, RumbleMotor::kLongestCommandMs}));
    EXPECT_TRUE(Motor.running(slot));
}

TEST_F(RumbleMotorTest, ReloadWhileRunningChangesTheStrength) {
    const int slot = Motor.load(Constant(5000, 1000));
    ASSERT_TRUE(Motor.run(slot, 1));
    Pad.Now += 100;
    ASSERT_TRUE(Motor.reload(slot, Constant(5000, 1000, 5000)));
    // Level 5000 at gain 5000 is a strength of 2500, and 2500 * 65535 / 10000 is cut down to
    // 16383. The new command lasts 1000 - 100 = 900 ms, because a reload does not restart the
    // effect's time.
    EXPECT_EQ(Last(), (RumbleCommand{16383, 16383, 900})) << "same start, new gain";
}

// When the pad refuses the command, run reports failure and the effect must not count as running,
// or its owner would take it for a playing one.
TEST_F(RumbleMotorTest, APulledOutPadRefusesToRun) {
    const int slot = Motor.load(Constant(5000, 1000));
    Pad.Attached = false;
    EXPECT_FALSE(Motor.run(slot, 1));
    EXPECT_FALSE(Motor.running(slot));
}

TEST_F(RumbleMotorTest, SpringsAndFullMotorsAreRefused) {
    MotorEffect spring;
    spring.kind = MotorEffectKind::Spring;
    EXPECT_FALSE(Motor.plays(MotorEffectKind::Spring));
    EXPECT_EQ(Motor.load(spring), -1);
    // Fills every slot; the refused spring above must not have used one up, or the last of these
    // loads would fail.
    for (std::size_t i = 0; i < RumbleMotor::kSlots; ++i)
        ASSERT_GE(Motor.load(Constant(1, 1)), 0);
    EXPECT_EQ(Motor.load(Constant(1, 1)), -1);
    // Slot 3 is now the one free slot, so the next load has to return exactly that number.
    Motor.unload(3);
    EXPECT_EQ(Motor.load(Constant(1, 1)), 3) << "a freed slot is used again";
    // Slot numbers just outside the range on either side are refused, not used as an index.
    EXPECT_FALSE(Motor.run(RumbleMotor::kSlots, 1));
    EXPECT_FALSE(Motor.run(-1, 1));
}

TEST(RumbleMotorLifetime, DroppingAPlayingMotorSilencesThePad) {
    // Declared outside the inner block so that it outlives the motor and can still be read after
    // the motor's destructor has run.
    PadState pad;
    {
        RumbleMotor motor(std::make_unique<RecordingPad>(pad));
        motor.run(motor.load(Constant(5000, kMotorEndless)), 1);
    }
    EXPECT_EQ(pad.Commands.back(), (RumbleCommand{0, 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// Effect objects.

// A motor that records what it is asked.
struct MotorLog {
    // Holds what is loaded at the moment: unload takes the entry out again, so an empty map means
    // that every slot was given back.
    std::map<int, MotorEffect> Loaded;
    std::vector<int> Runs;
    std::vector<int> Halts;
    std::map<int, bool> Running;
    int HaltAlls = 0;
    int NextSlot = 0;
};

// Writes each call to a MotorLog that the test owns and that has to outlive the motor. Loading
// always succeeds, and slot numbers count up without being used again, so a new load is never
// mistaken for an old one.
class RecordingMotor final : public ForceFeedbackMotor {
  public:
    RecordingMotor(MotorLog& Log, std::vector<MotorEffectKind> Kinds)
        : FLog(Log), FKinds(std::move(Kinds)) {}
    bool plays(MotorEffectKind Kind) const override {
        return std::ranges::find(FKinds, Kind) != FKinds.end();
    }
    int load(const MotorEffect& Effect) override {
        const int slot = FLog.NextSlot++;
        FLog.Loaded[slot] = Effect;
        return slot;
    }
    // Assigns into the existing map entry, so a reference got from OnlyLoaded shows the new values
    // after a reload.
    bool reload(int Slot, const MotorEffect& Effect) override {
        FLog.Loaded[Slot] = Effect;
        return true;
    }
    void unload(int Slot) override { FLog.Loaded.erase(Slot); }
    bool run(int Slot, std::uint32_t) override {
        FLog.Runs.push_back(Slot);
        FLog.Running[Slot] = true;
        return true;
    }
    bool halt(int Slot) override {
        FLog.Halts.push_back(Slot);
        FLog.Running[Slot] = false;
        return true;
    }
    // Only counted: the Running flags stay as they are.
    void haltAll() override { ++FLog.HaltAlls; }
    // A slot that has never run is added to the map by this lookup with the value false.
    bool running(int Slot) override { return FLog.Running[Slot]; }
    void refresh() override {}

  private:
    MotorLog& FLog;
    std::vector<MotorEffectKind> FKinds;
};

const std::vector<MotorEffectKind> kEveryKind = {MotorEffectKind::Constant, MotorEffectKind::Sine,
                                                 MotorEffectKind::Spring};

// The parameter blocks of one effect, filled the way the program fills them.
struct EffectBlock {
    // Offsets of X and Y in the joystick's data format, as AxisAtOffset knows them.
    std::array<DWORD, 2> Axes{0, 4};
    std::array<LONG, 2> Direction{};
    DIENVELOPE Envelope{sizeof(DIENVELOPE), 0, 0, 0, 0};
    DICONSTANTFORCE Constant{};
    DIPERIODIC Periodic{};
    DICONDITION Condition{};
    DIEFFECT Parameters{};

    // A complete one-second effect at full gain: DirectInput counts durations in microseconds, so
    // 1000000 is 1000 ms. The pointers lead into this object's own arrays, so a test can alter
    // Axes, Direction or Envelope afterwards and the parameters follow.
    EffectBlock(DWORD AxisCount, void* TypeSpecific, DWORD TypeSpecificSize) {
        Parameters.dwSize = kDIEffectSize;
        Parameters.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_CARTESIAN;
        Parameters.dwDuration = 1000000;
        Parameters.dwGain = DI_FFNOMINALMAX;
        Parameters.dwTriggerButton = DIEB_NOTRIGGER;
        Parameters.cAxes = AxisCount;
        Parameters.rgdwAxes = Axes.data();
        Parameters.rglDirection = Direction.data();
        Parameters.lpEnvelope = &Envelope;
        Parameters.cbTypeSpecificParams = TypeSpecificSize;
        Parameters.lpvTypeSpecificParams = TypeSpecific;
    }
    // A copied block's Parameters would still point into the arrays of the block it was copied
    // from.
    EffectBlock(const EffectBlock&) = delete;

    // Returned by pointer so that the block, and with it the addresses stored in Parameters, stays
    // where it is.
    static std::unique_ptr<EffectBlock> ConstantForce(LONG X, LONG Y, LONG Magnitude) {
        auto block = std::make_unique<EffectBlock>(2, nullptr, sizeof(DICONSTANTFORCE));
        // Set after construction, because the address of the block's own Constant member is not
        // known to the caller before the block exists.
        block->Parameters.lpvTypeSpecificParams = &block->Constant;
        // The direction is stored with its sign turned: a force given as (3000, 4000) is held as
        // (-3000, -4000), and that is what the tests expect on the motor's side.
        block->Direction = {-X, -Y};
        block->Constant.lMagnitude = Magnitude;
        return block;
    }
};

// The joystick's data format: X at offset 0, Y at 4, a slider at 24.
int AxisAtOffset(DWORD Offset) {
    // The slider is a real axis but neither X nor Y, while any other offset is no axis at all. The
    // bad-parameter test uses offsets 24 and 8 to reach both refusals.
    switch (Offset) {
    case 0:
        return 0;
    case 4:
        return 1;
    case 24:
        return 6;
    default:
        return -1;
    }
}

class EffectObjectTest : public ::testing::Test {
  protected:
    EffectObjectTest() : ForceFeedback(AxisAtOffset) { BindMotor(kEveryKind); }
    // Puts a new RecordingMotor in the place of the bound one; both write to the same Log, so its
    // earlier entries stay.
    void BindMotor(std::vector<MotorEffectKind> Kinds) {
        ForceFeedback.bind(std::make_shared<RecordingMotor>(Log, std::move(Kinds)));
    }
    // Checks the result code itself and gives back the effect, which is empty when creation was
    // refused.
    InterfaceRef<IDirectInputEffect> Create(const GUID& Guid, const DIEFFECT* Parameters,
                                            HRESULT Expected = DI_OK) {
        InterfaceRef<IDirectInputEffect> effect;
        EXPECT_EQ(ForceFeedback.createEffect(Guid, Parameters, effect.Put(), nullptr), Expected);
        return effect;
    }
    // Returns a reference into the log, not a copy. At least one effect has to be loaded: the
    // EXPECT reports a wrong count but does not stop the access to begin().
    const MotorEffect& OnlyLoaded() {
        EXPECT_EQ(Log.Loaded.size(), 1u);
        return Log.Loaded.begin()->second;
    }

    // Stands before ForceFeedback so that it is destroyed after it: the bound motor holds a
    // reference to this log.
    MotorLog Log;
    JoystickForceFeedback ForceFeedback;
};

TEST_F(EffectObjectTest, AConstantForceReachesTheMotorInItsUnits) {
    auto block = EffectBlock::ConstantForce(3000, 4000, 5000);
    block->Parameters.dwGain = 7500;
    // Attack level and time, then fade level and time. The times are in microseconds and reach the
    // motor as 1000 and 500 ms, while the levels go through unchanged.
    block->Envelope = {sizeof(DIENVELOPE), 2000, 1000000, 3000, 500000};
    auto effect = Create(GUID_ConstantForce, &block->Parameters);
    ASSERT_TRUE(effect);
    const MotorEffect& loaded = OnlyLoaded();
    EXPECT_EQ(loaded.kind, MotorEffectKind::Constant);
    EXPECT_EQ(loaded.level, 5000);
    EXPECT_FALSE(loaded.polar);
    EXPECT_EQ(loaded.direction, (std::array<LONG, 2>{-3000, -4000}));
    EXPECT_EQ(loaded.lengthMs, 1000u);
    EXPECT_EQ(loaded.gain, 7500u);
    EXPECT_EQ(loaded.attackLevel, 2000u);
    EXPECT_EQ(loaded.attackMs, 1000u);
    EXPECT_EQ(loaded.fadeLevel, 3000u);
    EXPECT_EQ(loaded.fadeMs, 500u);
    EXPECT_TRUE(Log.Runs.empty()) << "made, not started";
}

TEST_F(EffectObjectTest, StartStopAndStatus) {
    auto block = EffectBlock::ConstantForce(0, 100, 100);
    auto effect = Create(GUID_ConstantForce, &block->Parameters);
    // Starts from a value that is not a status, so the 0 read below must have been written by the
    // call.
    DWORD status = 0xFF;
    EXPECT_EQ(effect->GetEffectStatus(&status), DI_OK);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(effect->Start(1, 0), DI_OK);
    EXPECT_EQ(Log.Runs.size(), 1u);
    EXPECT_EQ(effect->GetEffectStatus(&status), DI_OK);
    EXPECT_EQ(status, DIEGES_PLAYING);
    EXPECT_EQ(effect->Stop(), DI_OK);
    EXPECT_EQ(effect->GetEffectStatus(&status), DI_OK);
    EXPECT_EQ(status, 0u);
    // A solo start halts everything on the motor before it runs. The plain start above did not, so
    // the count is exactly 1.
    EXPECT_EQ(effect->Start(1, DIES_SOLO), DI_OK);
    EXPECT_EQ(Log.HaltAlls, 1);
    // Zero iterations are refused, not taken as a play of no length.
    EXPECT_EQ(effect->Start(0, 0), DIERR_INVALIDPARAM);
    EXPECT_EQ(effect->GetEffectStatus(nullptr), DIERR_INVALIDPARAM);
}

TEST_F(EffectObjectTest, EndlessDurationAndPolarDirection) {
    auto block = EffectBlock::ConstantForce(0, 0, 100);
    // INFINITE is a marker, not a number of microseconds: it has to become kMotorEndless and must
    // not be divided by 1000 like other durations.
    block->Parameters.dwDuration = INFINITE;
    block->Parameters.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_POLAR;
    // A polar direction is an angle in hundredths of a degree, so 9000 is 90 degrees; it is passed
    // on unscaled with the polar flag set.
    block->Direction = {9000, 0};
    auto effect = Create(GUID_ConstantForce, &block->Parameters);
    const MotorEffect& loaded = OnlyLoaded();
    EXPECT_EQ(loaded.lengthMs, kMotorEndless);
    EXPECT_TRUE(loaded.polar);
    EXPECT_EQ(loaded.direction[0], 9000);
}

TEST_F(EffectObjectTest, ASineTakesItsPeriodInMilliseconds) {
    EffectBlock block(2, nullptr, sizeof(DIPERIODIC));
    block.Parameters.lpvTypeSpecificParams = &block.Periodic;
    // Magnitude, offset, phase and period. Only the period changes its unit: 50000 microseconds
    // become 50 ms.
    block.Periodic = {6000, -100, 9000, 50000};
    auto effect = Create(GUID_Sine, &block.Parameters);
    const MotorEffect& loaded = OnlyLoaded();
    EXPECT_EQ(loaded.kind, MotorEffectKind::Sine);
    EXPECT_EQ(loaded.magnitude, 6000u);
    EXPECT_EQ(loaded.offset, -100);
    EXPECT_EQ(loaded.phase, 9000u);
    EXPECT_EQ(loaded.periodMs, 50u);
}

TEST_F(EffectObjectTest, ASpringOnTheYAxisAlone) {
    EffectBlock block(1, nullptr, sizeof(DICONDITION));
    block.Parameters.lpvTypeSpecificParams = &block.Condition;
    // With one axis in use only the first entry counts. Offset 4 is axis 1, so the single
    // condition must land in place 1 of the motor's effect and leave place 0 unused.
    block.Axes = {4, 0};
    block.Condition = {-500, 3000, -3000, 0, 0, 0};
    auto effect = Create(GUID_Spring, &block.Parameters);
    const MotorEffect& loaded = OnlyLoaded();
    EXPECT_EQ(loaded.kind, MotorEffectKind::Spring);
    EXPECT_FALSE(loaded.conditionUsed[0]);
    ASSERT_TRUE(loaded.conditionUsed[1]);
    EXPECT_EQ(loaded.conditions[1].offset, -500);
    EXPECT_EQ(loaded.conditions[1].positiveCoefficient, 3000);
    EXPECT_EQ(loaded.conditions[1].negativeCoefficient, -3000);
}

TEST_F(EffectObjectTest, OutOfRangeForcesAreTruncated) {
    // 14142 is beyond the nominal maximum of 10000. The force is held to 10000 and loaded all the
    // same; DI_TRUNCATED is a success code that tells the caller so.
    auto block = EffectBlock::ConstantForce(10000, 10000, 14142);
    // Creating an effect without parameters is allowed; it gets its motor slot once SetParameters
    // has supplied them.
    auto effect = Create(GUID_ConstantForce, nullptr);
    ASSERT_TRUE(effect);
    EXPECT_TRUE(Log.Loaded.empty()) << "nothing to load without parameters";
    EXPECT_EQ(effect->SetParameters(&block->Parameters, DIEP_ALLPARAMS), DI_TRUNCATED);
    EXPECT_EQ(OnlyLoaded().level, 10000);
}

// Each case damages one field of an otherwise good block and tries it twice: as an update of a
// working effect, which must keep its old values, and as the parameters of a new effect, which
// must not come into being.
TEST_F(EffectObjectTest, BadParametersAreRefusedAndChangeNothing) {
    struct Case {
        const char* Name;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing.
        void (*Damage)(EffectBlock&);
        HRESULT Expected;
    };
    // Several values lie just past a limit: gain 10001 against a maximum of 10000, or three axes
    // where two are the most. The force size of 8 is twice that of DICONSTANTFORCE.
    const Case cases[] = {
        {"record size", [](EffectBlock& b) { b.Parameters.dwSize = 52; }, DIERR_INVALIDPARAM},
        {"gain", [](EffectBlock& b) { b.Parameters.dwGain = 10001; }, DIERR_INVALIDPARAM},
        {"trigger", [](EffectBlock& b) { b.Parameters.dwTriggerButton = 48; }, DIERR_UNSUPPORTED},
        {"no axes", [](EffectBlock& b) { b.Parameters.cAxes = 0; }, DIERR_INVALIDPARAM},
        {"three axes", [](EffectBlock& b) { b.Parameters.cAxes = 3; }, DIERR_INVALIDPARAM},
        {"unknown offset", [](EffectBlock& b) { b.Axes[1] = 8; }, DIERR_INVALIDPARAM},
        {"not an X or Y axis", [](EffectBlock& b) { b.Axes[1] = 24; }, DIERR_INVALIDPARAM},
        {"same axis twice", [](EffectBlock& b) { b.Axes[1] = 0; }, DIERR_INVALIDPARAM},
        {"axes by id",
         [](EffectBlock& b) { b.Parameters.dwFlags = DIEFF_OBJECTIDS | DIEFF_CARTESIAN; },
         DIERR_UNSUPPORTED},
        {"no coordinates", [](EffectBlock& b) { b.Parameters.dwFlags = DIEFF_OBJECTOFFSETS; },
         DIERR_INVALIDPARAM},
        {"no direction", [](EffectBlock& b) { b.Parameters.rglDirection = nullptr; },
         DIERR_INVALIDPARAM},
        {"envelope size", [](EffectBlock& b) { b.Envelope.dwSize = 16; }, DIERR_INVALIDPARAM},
        {"force size", [](EffectBlock& b) { b.Parameters.cbTypeSpecificParams = 8; },
         DIERR_INVALIDPARAM},
        {"no force", [](EffectBlock& b) { b.Parameters.lpvTypeSpecificParams = nullptr; },
         DIERR_INVALIDPARAM},
    };
    for (const Case& c : cases) {
        auto good = EffectBlock::ConstantForce(1, 2, 300);
        auto effect = Create(GUID_ConstantForce, &good->Parameters);
        // A copy on purpose: a reference would change along with the log and the comparison below
        // would always hold.
        const MotorEffect before = OnlyLoaded();

        // Its force and direction differ from the good block's, so a partly applied update would
        // show.
        auto bad = EffectBlock::ConstantForce(7, 8, 900);
        c.Damage(*bad);
        EXPECT_EQ(effect->SetParameters(&bad->Parameters, DIEP_ALLPARAMS), c.Expected) << c.Name;
        EXPECT_EQ(OnlyLoaded().level, before.level) << c.Name;
        EXPECT_EQ(OnlyLoaded().direction, before.direction) << c.Name;

        InterfaceRef<IDirectInputEffect> refused;
        EXPECT_EQ(ForceFeedback.createEffect(GUID_ConstantForce, &bad->Parameters, refused.Put(),
                                             nullptr),
                  c.Expected)
            << c.Name;
        EXPECT_FALSE(refused) << c.Name;
        // Released in every round, since OnlyLoaded in the next one expects a single loaded
        // effect.
        effect.Reset();
        EXPECT_TRUE(Log.Loaded.empty()) << "releasing the effect frees its slot";
    }
}

TEST_F(EffectObjectTest, UpdatesTakeOnlyTheNamedParts) {
    auto block = EffectBlock::ConstantForce(3000, 4000, 5000);
    auto effect = Create(GUID_ConstantForce, &block->Parameters);
    auto update = EffectBlock::ConstantForce(-1, -1, 100);
    update->Axes = {99, 99}; // not named below, so not looked at
    update->Parameters.dwGain = 1234;
    // The flags name gain and force only. The update block also carries another direction and two
    // unknown axis offsets; the direction must stay as it was and the offsets must not cause a
    // refusal.
    ASSERT_EQ(effect->SetParameters(&update->Parameters, DIEP_GAIN | DIEP_TYPESPECIFICPARAMS),
              DI_OK);
    const MotorEffect& loaded = OnlyLoaded();
    EXPECT_EQ(loaded.gain, 1234u);
    EXPECT_EQ(loaded.level, 100);
    EXPECT_EQ(loaded.direction, (std::array<LONG, 2>{-3000, -4000}));
    EXPECT_TRUE(Log.Runs.empty());

    // Without DIEP_START the update above ran nothing, so the one run counted here comes from the
    // flag.
    ASSERT_EQ(effect->SetParameters(&update->Parameters, DIEP_GAIN | DIEP_START), DI_OK);
    EXPECT_EQ(Log.Runs.size(), 1u) << "DIEP_START starts it";
}

TEST_F(EffectObjectTest, AnEffectWithoutItsForceCannotStart) {
    auto effect = Create(GUID_ConstantForce, nullptr);
    EXPECT_EQ(effect->Start(1, 0), DIERR_INCOMPLETEEFFECT);
    auto block = EffectBlock::ConstantForce(0, 1, 1);
    // A partial update is accepted while the effect is still incomplete; it is Start that refuses
    // until the force itself has been given.
    ASSERT_EQ(effect->SetParameters(&block->Parameters, DIEP_DURATION | DIEP_AXES), DI_OK);
    EXPECT_EQ(effect->Start(1, 0), DIERR_INCOMPLETEEFFECT);
    ASSERT_EQ(effect->SetParameters(&block->Parameters, DIEP_TYPESPECIFICPARAMS), DI_OK);
    EXPECT_EQ(effect->Start(1, 0), DI_OK);
}

TEST_F(EffectObjectTest, ParametersReadBack) {
    auto block = EffectBlock::ConstantForce(3000, 4000, 5000);
    auto effect = Create(GUID_ConstantForce, &block->Parameters);

    // Begins with too little room: one axis where two are needed and zero bytes for the force. The
    // values 77 and the zero flags are placeholders that a successful read has to replace.
    EffectBlock out(0, nullptr, 0);
    out.Axes = {77, 77};
    out.Parameters.dwFlags = 0;
    out.Parameters.cAxes = 1;
    out.Parameters.lpEnvelope = &out.Envelope;
    out.Parameters.lpvTypeSpecificParams = &out.Constant;
    EXPECT_EQ(effect->GetParameters(&out.Parameters, DIEP_AXES | DIEP_TYPESPECIFICPARAMS),
              DIERR_MOREDATA);
    EXPECT_EQ(out.Parameters.cAxes, 2u) << "the room it needs";
    EXPECT_EQ(out.Parameters.cbTypeSpecificParams, sizeof(DICONSTANTFORCE));
    // The first call wrote the needed sizes into the same block, so repeating it with that block
    // now succeeds. This is how a caller can find out the sizes.
    ASSERT_EQ(effect->GetParameters(&out.Parameters, DIEP_ALLPARAMS), DI_OK);
    EXPECT_EQ(out.Axes, (std::array<DWORD, 2>{0, 4}));
    EXPECT_EQ(out.Direction, (std::array<LONG, 2>{-3000, -4000}));
    EXPECT_EQ(out.Constant.lMagnitude, 5000);
    EXPECT_EQ(out.Parameters.dwDuration, 1000000u);
    EXPECT_EQ(out.Parameters.dwFlags, DIEFF_OBJECTOFFSETS | DIEFF_CARTESIAN);
    GUID guid{};
    EXPECT_EQ(effect->GetEffectGuid(&guid), DI_OK);
    EXPECT_EQ(guid, GUID_ConstantForce);
}

TEST_F(EffectObjectTest, CreationNeedsAKindTheMotorPlays) {
    auto block = EffectBlock::ConstantForce(0, 1, 1);
    // A square wave is refused even though the motor plays every kind it knows, because none of
    // these kinds stands for it.
    Create(GUID_Square, &block->Parameters, DIERR_DEVICENOTREG);
    BindMotor({MotorEffectKind::Sine});
    Create(GUID_ConstantForce, &block->Parameters, DIERR_DEVICENOTREG);
    // Without a motor the answer changes from an unregistered effect to DIERR_UNSUPPORTED.
    ForceFeedback.bind(nullptr);
    Create(GUID_ConstantForce, &block->Parameters, DIERR_UNSUPPORTED);
    EXPECT_FALSE(ForceFeedback.available());
    // Stands in for an outer object: any pointer that is not null asks for aggregation. Both
    // argument errors below are reported although no motor is bound.
    int outer = 0;
    InterfaceRef<IDirectInputEffect> effect;
    EXPECT_EQ(ForceFeedback.createEffect(GUID_Sine, nullptr, effect.Put(), &outer),
              DIERR_NOAGGREGATION);
    EXPECT_EQ(ForceFeedback.createEffect(GUID_Sine, nullptr, nullptr, nullptr), DIERR_INVALIDPARAM);
}

TEST_F(EffectObjectTest, EnumerationListsWhatTheMotorPlays) {
    struct Case {
        std::vector<MotorEffectKind> Kinds;
        DWORD Type;
        std::vector<GUID> Expected;
    };
    // The type narrows the list to one family, and a kind the motor does not play is left out even
    // when its family is asked for. The order expected is constant, sine, spring, since the
    // vectors are compared element by element.
    const Case cases[] = {
        {kEveryKind, DIEFT_ALL, {GUID_ConstantForce, GUID_Sine, GUID_Spring}},
        {kEveryKind, DIEFT_PERIODIC, {GUID_Sine}},
        {kEveryKind, DIEFT_CONDITION, {GUID_Spring}},
        {kEveryKind, DIEFT_RAMPFORCE, {}},
        {{MotorEffectKind::Constant, MotorEffectKind::Sine}, DIEFT_CONDITION, {}},
        {{MotorEffectKind::Constant, MotorEffectKind::Sine},
         DIEFT_ALL,
         {GUID_ConstantForce, GUID_Sine}},
    };
    for (const Case& c : cases) {
        BindMotor(c.Kinds);
        std::vector<GUID> listed;
        // The callback captures nothing, so the list it fills travels through the context pointer.
        auto collect = [](LPCDIEFFECTINFOA info, void* context) -> BOOL {
            static_cast<std::vector<GUID>*>(context)->push_back(info->guid);
            EXPECT_EQ(info->dwSize, sizeof(DIEFFECTINFOA));
            return DIENUM_CONTINUE;
        };
        EXPECT_EQ(ForceFeedback.enumEffects(collect, &listed, c.Type), DI_OK);
        EXPECT_EQ(listed, c.Expected) << "type " << c.Type;
    }
    std::vector<GUID> first;
    // Three or two effects could be listed, depending on the motor; a callback that returns
    // DIENUM_STOP must be called just once.
    auto stopAtFirst = [](LPCDIEFFECTINFOA info, void* context) -> BOOL {
        static_cast<std::vector<GUID>*>(context)->push_back(info->guid);
        return DIENUM_STOP;
    };
    ForceFeedback.enumEffects(stopAtFirst, &first, DIEFT_ALL);
    EXPECT_EQ(first.size(), 1u);

    // The motor bound by the last case is still in place. It plays constant and sine but no
    // spring, hence the refusal at the end.
    DIEFFECTINFOA info{};
    info.dwSize = sizeof(info);
    EXPECT_EQ(ForceFeedback.getEffectInfo(&info, GUID_Sine), DI_OK);
    EXPECT_EQ(info.dwEffType, DIEFT_PERIODIC);
    EXPECT_EQ(ForceFeedback.getEffectInfo(&info, GUID_Spring), DIERR_DEVICENOTREG);
}

TEST_F(EffectObjectTest, AnEffectFollowsItsDeviceToANewMotor) {
    MotorLog newLog; // outlives the effect, which gives its slot back when released
    auto block = EffectBlock::ConstantForce(0, 1, 1);
    auto effect = Create(GUID_ConstantForce, &block->Parameters);
    ASSERT_EQ(effect->Start(1, 0), DI_OK);

    // With the motor gone, starting fails as lost input, but asking for the status still succeeds
    // and reports that nothing plays, even though the effect was running.
    ForceFeedback.bind(nullptr); // pulled out
    EXPECT_EQ(effect->Start(1, 0), DIERR_INPUTLOST);
    DWORD status = DIEGES_PLAYING;
    EXPECT_EQ(effect->GetEffectStatus(&status), DI_OK);
    EXPECT_EQ(status, 0u);

    // The new motor knows nothing of the old slot. The effect keeps its parameters, so Start can
    // load them here first and then run.
    ForceFeedback.bind(std::make_shared<RecordingMotor>(newLog, kEveryKind)); // plugged back
    EXPECT_EQ(effect->Start(1, 0), DI_OK);
    ASSERT_EQ(newLog.Loaded.size(), 1u) << "loaded anew on the new motor";
    EXPECT_EQ(newLog.Runs.size(), 1u);
}

TEST(EffectObjectLifetime, EffectsOutlivingTheirDeviceFailCleanly) {
    // Declared before the effect, so that the log is still there when the effect is released at
    // the end of the test.
    MotorLog log;
    InterfaceRef<IDirectInputEffect> effect;
    {
        JoystickForceFeedback device(AxisAtOffset);
        device.bind(std::make_shared<RecordingMotor>(log, kEveryKind));
        auto block = EffectBlock::ConstantForce(0, 1, 1);
        ASSERT_EQ(
            device.createEffect(GUID_ConstantForce, &block->Parameters, effect.Put(), nullptr),
            DI_OK);
    }
    // The device is gone while the effect is still held. Its calls must return
    // DIERR_NOTINITIALIZED instead of reaching for the device.
    auto block = EffectBlock::ConstantForce(0, 1, 1);
    EXPECT_EQ(effect->Start(1, 0), DIERR_NOTINITIALIZED);
    EXPECT_EQ(effect->Stop(), DIERR_NOTINITIALIZED);
    EXPECT_EQ(effect->SetParameters(&block->Parameters, DIEP_ALLPARAMS), DIERR_NOTINITIALIZED);
    // Preset to playing to show that the status is cleared to 0 even though the call itself fails.
    DWORD status = DIEGES_PLAYING;
    EXPECT_EQ(effect->GetEffectStatus(&status), DIERR_NOTINITIALIZED);
    EXPECT_EQ(status, 0u);
}

} // namespace
