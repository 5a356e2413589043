// The force-feedback motors of SDL joysticks.
#include "platform/input/sdl/EffectsSdl.h"

#include "platform/input/sdl/SdlInputHost.h"

#include <SDL.h>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>

namespace input_backend {

namespace {

// SDL's scales: signed levels up to 32767, envelope levels up to 32767, saturations and dead
// bands up to 0xFFFF, and times in milliseconds, most of them 16-bit.
constexpr std::int64_t kSdlLevelMax = 32767;
constexpr std::int64_t kSdlUnsignedMax = 0xFFFF;
constexpr std::uint32_t kSdlTimeMax = 32767;

// A level of the interface (-10000 .. 10000) with the effect's gain applied, on SDL's scale.
Sint16 Level(std::int64_t Value, DWORD Gain) {
    const std::int64_t scaled = Value * Gain / DI_FFNOMINALMAX * kSdlLevelMax / DI_FFNOMINALMAX;
    return static_cast<Sint16>(std::clamp(scaled, -kSdlLevelMax, kSdlLevelMax));
}
Uint16 UnsignedLevel(std::int64_t Value, DWORD Gain, std::int64_t Max) {
    const std::int64_t scaled = Value * Gain / DI_FFNOMINALMAX * Max / DI_FFNOMINALMAX;
    return static_cast<Uint16>(std::clamp<std::int64_t>(scaled, 0, Max));
}
Uint16 Time16(std::uint32_t Milliseconds) {
    return static_cast<Uint16>(std::min(Milliseconds, kSdlTimeMax));
}
Uint32 Length(std::uint32_t Milliseconds) {
    return Milliseconds == kMotorEndless ? SDL_HAPTIC_INFINITY
                                         : std::min(Milliseconds, kSdlTimeMax);
}

SDL_HapticDirection DirectionOf(const MotorEffect& Effect) {
    SDL_HapticDirection direction{};
    if (Effect.Polar) {
        direction.type = SDL_HAPTIC_POLAR;
        direction.dir[0] = Effect.Direction[0];
    } else {
        direction.type = SDL_HAPTIC_CARTESIAN;
        direction.dir[0] = Effect.Direction[0];
        direction.dir[1] = Effect.Direction[1];
    }
    return direction;
}

template <typename Record> void FillEnvelope(Record& Target, const MotorEffect& Effect) {
    Target.attack_length = Time16(Effect.AttackMs);
    Target.attack_level = UnsignedLevel(Effect.AttackLevel, Effect.Gain, kSdlLevelMax);
    Target.fade_length = Time16(Effect.FadeMs);
    Target.fade_level = UnsignedLevel(Effect.FadeLevel, Effect.Gain, kSdlLevelMax);
}

SDL_HapticEffect ToSdlEffect(const MotorEffect& Effect) {
    SDL_HapticEffect sdl{};
    switch (Effect.Kind) {
    case MotorEffectKind::Constant: {
        SDL_HapticConstant& constant = sdl.constant;
        constant.type = SDL_HAPTIC_CONSTANT;
        constant.direction = DirectionOf(Effect);
        constant.length = Length(Effect.LengthMs);
        constant.delay = Time16(Effect.DelayMs);
        constant.level = Level(Effect.Level, Effect.Gain);
        FillEnvelope(constant, Effect);
        break;
    }
    case MotorEffectKind::Sine: {
        SDL_HapticPeriodic& periodic = sdl.periodic;
        periodic.type = SDL_HAPTIC_SINE;
        periodic.direction = DirectionOf(Effect);
        periodic.length = Length(Effect.LengthMs);
        periodic.delay = Time16(Effect.DelayMs);
        periodic.period = Time16(Effect.PeriodMs);
        periodic.magnitude = Level(Effect.Magnitude, Effect.Gain);
        periodic.offset = Level(Effect.Offset, Effect.Gain);
        periodic.phase = static_cast<Uint16>(Effect.Phase);
        FillEnvelope(periodic, Effect);
        break;
    }
    case MotorEffectKind::Spring: {
        SDL_HapticCondition& condition = sdl.condition;
        condition.type = SDL_HAPTIC_SPRING;
        condition.direction.type = SDL_HAPTIC_POLAR; // not used by springs
        condition.length = Length(Effect.LengthMs);
        condition.delay = Time16(Effect.DelayMs);
        for (std::size_t axis = 0; axis < Effect.Conditions.size(); ++axis) {
            if (!Effect.ConditionUsed[axis])
                continue;
            const MotorCondition& c = Effect.Conditions[axis];
            condition.right_sat[axis] =
                UnsignedLevel(c.PositiveSaturation, Effect.Gain, kSdlUnsignedMax);
            condition.left_sat[axis] =
                UnsignedLevel(c.NegativeSaturation, Effect.Gain, kSdlUnsignedMax);
            condition.right_coeff[axis] = Level(c.PositiveCoefficient, Effect.Gain);
            condition.left_coeff[axis] = Level(c.NegativeCoefficient, Effect.Gain);
            condition.deadband[axis] = UnsignedLevel(c.DeadBand, DI_FFNOMINALMAX, kSdlUnsignedMax);
            condition.center[axis] = Level(c.Offset, DI_FFNOMINALMAX);
        }
        break;
    }
    }
    return sdl;
}

// An SDL joystick reference of our own, closed when dropped (unless SDL has shut down and
// closed everything itself).
struct JoystickCloser {
    void operator()(SDL_Joystick* Joystick) const {
        if (SDL_WasInit(SDL_INIT_JOYSTICK))
            SDL_JoystickClose(Joystick);
    }
};
using JoystickHandle = std::unique_ptr<SDL_Joystick, JoystickCloser>;

JoystickHandle OpenJoystickReference(std::int32_t InstanceId) {
    if (!SDL_WasInit(SDL_INIT_JOYSTICK))
        return nullptr;
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) == InstanceId)
            return JoystickHandle(SDL_JoystickOpen(index));
    }
    return nullptr;
}

// SDL's haptic subsystem, started for as long as one of these lives.
class HapticSubsystem {
  public:
    HapticSubsystem() : FStarted(SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0) {}
    ~HapticSubsystem() {
        if (FStarted && SDL_WasInit(SDL_INIT_HAPTIC))
            SDL_QuitSubSystem(SDL_INIT_HAPTIC);
    }
    HapticSubsystem(const HapticSubsystem&) = delete;
    HapticSubsystem& operator=(const HapticSubsystem&) = delete;
    bool Started() const { return FStarted; }

  private:
    bool FStarted;
};

struct HapticCloser {
    void operator()(SDL_Haptic* Haptic) const {
        if (SDL_WasInit(SDL_INIT_HAPTIC))
            SDL_HapticClose(Haptic);
    }
};
using HapticHandle = std::unique_ptr<SDL_Haptic, HapticCloser>;

constexpr unsigned kPlayableHapticEffects =
    SDL_HAPTIC_CONSTANT | SDL_HAPTIC_SINE | SDL_HAPTIC_SPRING;

// A joystick that is an SDL haptic device. Slots are SDL's effect ids. Where the device cannot
// report whether an effect plays, the motor reckons it from the effect's times.
class SdlHapticMotor final : public ForceFeedbackMotor {
  public:
    SdlHapticMotor(JoystickHandle Joystick, std::unique_ptr<HapticSubsystem> Subsystem,
                   HapticHandle Haptic, unsigned Features)
        : FJoystick(std::move(Joystick)), FSubsystem(std::move(Subsystem)),
          FHaptic(std::move(Haptic)), FFeatures(Features) {}

    bool Plays(MotorEffectKind Kind) const override {
        switch (Kind) {
        case MotorEffectKind::Constant:
            return (FFeatures & SDL_HAPTIC_CONSTANT) != 0;
        case MotorEffectKind::Sine:
            return (FFeatures & SDL_HAPTIC_SINE) != 0;
        case MotorEffectKind::Spring:
            return (FFeatures & SDL_HAPTIC_SPRING) != 0;
        }
        return false;
    }

    int Load(const MotorEffect& Effect) override {
        if (!Plays(Effect.Kind))
            return -1;
        SDL_HapticEffect sdl = ToSdlEffect(Effect);
        const int id = SDL_HapticNewEffect(FHaptic.get(), &sdl);
        if (id >= 0)
            FTimes[id] = Timing{Effect.DelayMs, Effect.LengthMs, false, 0, 1};
        return id;
    }

    bool Reload(int Slot, const MotorEffect& Effect) override {
        const auto found = FTimes.find(Slot);
        if (found == FTimes.end() || !Plays(Effect.Kind))
            return false;
        SDL_HapticEffect sdl = ToSdlEffect(Effect);
        if (SDL_HapticUpdateEffect(FHaptic.get(), Slot, &sdl) < 0)
            return false;
        found->second.DelayMs = Effect.DelayMs;
        found->second.LengthMs = Effect.LengthMs;
        return true;
    }

    void Unload(int Slot) override {
        if (FTimes.erase(Slot) > 0)
            SDL_HapticDestroyEffect(FHaptic.get(), Slot);
    }

    bool Run(int Slot, std::uint32_t Iterations) override {
        const auto found = FTimes.find(Slot);
        if (found == FTimes.end() || Iterations == 0)
            return false;
        const Uint32 sdlIterations = Iterations == kMotorEndless ? SDL_HAPTIC_INFINITY : Iterations;
        if (SDL_HapticRunEffect(FHaptic.get(), Slot, sdlIterations) < 0)
            return false;
        found->second.Started = true;
        found->second.StartMs = SDL_GetTicks64();
        found->second.Iterations = Iterations;
        return true;
    }

    bool Halt(int Slot) override {
        const auto found = FTimes.find(Slot);
        if (found == FTimes.end())
            return false;
        found->second.Started = false;
        return SDL_HapticStopEffect(FHaptic.get(), Slot) == 0;
    }

    void HaltAll() override {
        for (auto& [slot, timing] : FTimes)
            timing.Started = false;
        SDL_HapticStopAll(FHaptic.get());
    }

    bool Running(int Slot) override {
        const auto found = FTimes.find(Slot);
        if (found == FTimes.end())
            return false;
        if (FFeatures & SDL_HAPTIC_STATUS)
            return SDL_HapticGetEffectStatus(FHaptic.get(), Slot) == 1;
        Timing& timing = found->second;
        if (timing.Started && timing.LengthMs != kMotorEndless &&
            timing.Iterations != kMotorEndless &&
            SDL_GetTicks64() >= timing.StartMs + timing.DelayMs +
                                    static_cast<std::uint64_t>(timing.LengthMs) * timing.Iterations)
            timing.Started = false;
        return timing.Started;
    }

    void Refresh() override {}

  private:
    struct Timing {
        std::uint32_t DelayMs;
        std::uint32_t LengthMs;
        bool Started;
        std::uint64_t StartMs;
        std::uint32_t Iterations;
    };

    // Closed in reverse order: the haptic device (which stops and destroys its effects) before
    // the subsystem and the joystick.
    JoystickHandle FJoystick;
    std::unique_ptr<HapticSubsystem> FSubsystem;
    HapticHandle FHaptic;
    unsigned FFeatures;
    std::map<int, Timing> FTimes; // by slot
};

// The rumble of an SDL joystick.
class SdlRumbleOutput final : public RumbleOutput {
  public:
    explicit SdlRumbleOutput(JoystickHandle Joystick) : FJoystick(std::move(Joystick)) {}

    bool Rumble(std::uint16_t Low, std::uint16_t High, std::uint32_t DurationMs) override {
        return SDL_WasInit(SDL_INIT_JOYSTICK) &&
               SDL_JoystickRumble(FJoystick.get(), Low, High, DurationMs) == 0;
    }
    std::uint64_t NowMs() override { return SDL_GetTicks64(); }

  private:
    JoystickHandle FJoystick;
};

} // namespace

std::shared_ptr<ForceFeedbackMotor> OpenSdlForceFeedback(std::int32_t InstanceId) {
    JoystickHandle joystick = OpenJoystickReference(InstanceId);
    if (!joystick)
        return nullptr;
    if (SDL_JoystickIsHaptic(joystick.get()) == 1) {
        auto subsystem = std::make_unique<HapticSubsystem>();
        if (subsystem->Started()) {
            HapticHandle haptic(SDL_HapticOpenFromJoystick(joystick.get()));
            const unsigned features = haptic ? SDL_HapticQuery(haptic.get()) : 0;
            if (features & kPlayableHapticEffects)
                return std::make_shared<SdlHapticMotor>(std::move(joystick), std::move(subsystem),
                                                        std::move(haptic), features);
        }
    }
    if (SDL_JoystickHasRumble(joystick.get()))
        return std::make_shared<RumbleMotor>(
            std::make_unique<SdlRumbleOutput>(std::move(joystick)));
    return nullptr;
}

// Declared with the rest of the host in SdlInputHost.h.
std::shared_ptr<ForceFeedbackMotor> SdlInputHost::OpenForceFeedback(std::int32_t InstanceId) {
    return OpenSdlForceFeedback(InstanceId);
}

} // namespace input_backend
