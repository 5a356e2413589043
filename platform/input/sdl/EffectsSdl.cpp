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
// Longer times are cut to this, which also keeps them within the 16-bit fields.
constexpr std::uint32_t kSdlTimeMax = 32767;

// A level of the interface (-10000 .. 10000) with the effect's gain applied, on SDL's scale.
Sint16 level(std::int64_t value, DWORD gain) {
    // The products are taken in 64 bits, before each division, to keep precision without overflow.
    // Level 5000 at gain 5000 becomes 2500, then 2500 * 32767 / 10000 = 8191.
    const std::int64_t scaled = value * gain / DI_FFNOMINALMAX * kSdlLevelMax / DI_FFNOMINALMAX;
    return static_cast<Sint16>(std::clamp(scaled, -kSdlLevelMax, kSdlLevelMax));
}
// Same scaling as level() for fields without a sign: max picks the target scale, and a negative
// value becomes 0 instead of wrapping to a large one.
Uint16 unsignedLevel(std::int64_t value, DWORD gain, std::int64_t max) {
    const std::int64_t scaled = value * gain / DI_FFNOMINALMAX * max / DI_FFNOMINALMAX;
    return static_cast<Uint16>(std::clamp<std::int64_t>(scaled, 0, max));
}
Uint16 time16(std::uint32_t milliseconds) {
    return static_cast<Uint16>(std::min(milliseconds, kSdlTimeMax));
}
// Endless is tested before the cap, which would otherwise turn it into a finite length. Any other
// length is cut to 32767 ms, so 40000 ms plays as 32767.
Uint32 length(std::uint32_t milliseconds) {
    return milliseconds == kMotorEndless ? SDL_HAPTIC_INFINITY
                                         : std::min(milliseconds, kSdlTimeMax);
}

// A polar direction is a single angle in the first element; a cartesian one is a vector of two
// components. Elements not set here stay 0.
SDL_HapticDirection directionOf(const MotorEffect& effect) {
    SDL_HapticDirection direction{};
    if (effect.polar) {
        direction.type = SDL_HAPTIC_POLAR;
        direction.dir[0] = effect.direction[0];
    } else {
        direction.type = SDL_HAPTIC_CARTESIAN;
        direction.dir[0] = effect.direction[0];
        direction.dir[1] = effect.direction[1];
    }
    return direction;
}

// A template because SDL's constant and periodic records are unrelated types that share these
// field names. The envelope levels take the effect's gain just as the main level does, so the
// shape keeps its proportions when the gain changes.
template <typename Record> void fillEnvelope(Record& target, const MotorEffect& effect) {
    target.attack_length = time16(effect.attackMs);
    target.attack_level = unsignedLevel(effect.attackLevel, effect.gain, kSdlLevelMax);
    target.fade_length = time16(effect.fadeMs);
    target.fade_level = unsignedLevel(effect.fadeLevel, effect.gain, kSdlLevelMax);
}

SDL_HapticEffect toSdlEffect(const MotorEffect& effect) {
    // SDL_HapticEffect is a union: each case fills only the member that its type field announces,
    // and whatever it leaves alone stays zero.
    SDL_HapticEffect sdl{};
    switch (effect.kind) {
    case MotorEffectKind::Constant: {
        SDL_HapticConstant& constant = sdl.constant;
        constant.type = SDL_HAPTIC_CONSTANT;
        constant.direction = directionOf(effect);
        constant.length = length(effect.lengthMs);
        constant.delay = time16(effect.delayMs);
        constant.level = level(effect.level, effect.gain);
        fillEnvelope(constant, effect);
        break;
    }
    case MotorEffectKind::Sine: {
        SDL_HapticPeriodic& periodic = sdl.periodic;
        periodic.type = SDL_HAPTIC_SINE;
        periodic.direction = directionOf(effect);
        periodic.length = length(effect.lengthMs);
        periodic.delay = time16(effect.delayMs);
        periodic.period = time16(effect.periodMs);
        periodic.magnitude = level(effect.magnitude, effect.gain);
        periodic.offset = level(effect.offset, effect.gain);
        periodic.phase = static_cast<Uint16>(effect.phase);
        fillEnvelope(periodic, effect);
        break;
    }
    case MotorEffectKind::Spring: {
        SDL_HapticCondition& condition = sdl.condition;
        condition.type = SDL_HAPTIC_SPRING;
        condition.direction.type = SDL_HAPTIC_POLAR; // not used by springs
        condition.length = length(effect.lengthMs);
        condition.delay = time16(effect.delayMs);
        // The condition arrays have one element per axis. An axis the effect does not use keeps
        // zero coefficients and saturations, so it exerts no force.
        for (std::size_t axis = 0; axis < effect.conditions.size(); ++axis) {
            if (!effect.conditionUsed[axis])
                continue;
            const MotorCondition& c = effect.conditions[axis];
            // Positive goes to SDL's right side and negative to its left. Gain weakens the force,
            // so it scales the saturations and coefficients.
            condition.right_sat[axis] =
                unsignedLevel(c.positiveSaturation, effect.gain, kSdlUnsignedMax);
            condition.left_sat[axis] =
                unsignedLevel(c.negativeSaturation, effect.gain, kSdlUnsignedMax);
            condition.right_coeff[axis] = level(c.positiveCoefficient, effect.gain);
            condition.left_coeff[axis] = level(c.negativeCoefficient, effect.gain);
            // Dead band and centre are positions on the axis, not forces, so they are converted at
            // full gain: a dead band of 2500 gives 2500 * 65535 / 10000 = 16383 whatever the
            // effect's gain.
            condition.deadband[axis] = unsignedLevel(c.deadBand, DI_FFNOMINALMAX, kSdlUnsignedMax);
            condition.center[axis] = level(c.offset, DI_FFNOMINALMAX);
        }
        break;
    }
    }
    return sdl;
}

// An SDL joystick reference of our own, closed when dropped (unless SDL has shut down and
// closed everything itself).
struct JoystickCloser {
    void operator()(SDL_Joystick* joystick) const {
        if (SDL_WasInit(SDL_INIT_JOYSTICK))
            SDL_JoystickClose(joystick);
    }
};
using JoystickHandle = std::unique_ptr<SDL_Joystick, JoystickCloser>;

// Looks the joystick up by instance id on every call, because SDL opens by index and indices shift
// as joysticks come and go. SDL counts opens, so this reference can exist beside one held by the
// input host, and each is closed separately. Gives null when the id is not attached or the open
// fails.
JoystickHandle openJoystickReference(std::int32_t instanceId) {
    if (!SDL_WasInit(SDL_INIT_JOYSTICK))
        return nullptr;
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) == instanceId)
            return JoystickHandle(SDL_JoystickOpen(index));
    }
    return nullptr;
}

// SDL's haptic subsystem, started for as long as one of these lives.
class HapticSubsystem {
  public:
    // SDL counts subsystem starts, so each successful start must be matched by exactly one quit.
    // That is why copying is forbidden and a failed start is remembered and never quit.
    HapticSubsystem() : started_(SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0) {}
    ~HapticSubsystem() {
        if (started_ && SDL_WasInit(SDL_INIT_HAPTIC))
            SDL_QuitSubSystem(SDL_INIT_HAPTIC);
    }
    HapticSubsystem(const HapticSubsystem&) = delete;
    HapticSubsystem& operator=(const HapticSubsystem&) = delete;
    bool started() const { return started_; }

  private:
    bool started_;
};

// SDL_QuitSubSystem or SDL_Quit may already have ended haptics; the handle is then simply dropped,
// because closing it would touch a device SDL has released.
struct HapticCloser {
    void operator()(SDL_Haptic* haptic) const {
        if (SDL_WasInit(SDL_INIT_HAPTIC))
            SDL_HapticClose(haptic);
    }
};
using HapticHandle = std::unique_ptr<SDL_Haptic, HapticCloser>;

// A haptic device that offers none of these is not used as a haptic motor, though it may still
// rumble.
constexpr unsigned kPlayableHapticEffects =
    SDL_HAPTIC_CONSTANT | SDL_HAPTIC_SINE | SDL_HAPTIC_SPRING;

// A joystick that is an SDL haptic device. Slots are SDL's effect ids. Where the device cannot
// report whether an effect plays, the motor reckons it from the effect's times.
class SdlHapticMotor final : public ForceFeedbackMotor {
  public:
    SdlHapticMotor(JoystickHandle joystick, std::unique_ptr<HapticSubsystem> subsystem,
                   HapticHandle haptic, unsigned features)
        : joystick_(std::move(joystick)), subsystem_(std::move(subsystem)),
          haptic_(std::move(haptic)), features_(features) {}

    // Answers from the feature bits SDL gave when the device was opened. load() and reload() both
    // ask it first, so an unsupported kind never reaches SDL.
    bool plays(MotorEffectKind kind) const override {
        switch (kind) {
        case MotorEffectKind::Constant:
            return (features_ & SDL_HAPTIC_CONSTANT) != 0;
        case MotorEffectKind::Sine:
            return (features_ & SDL_HAPTIC_SINE) != 0;
        case MotorEffectKind::Spring:
            return (features_ & SDL_HAPTIC_SPRING) != 0;
        }
        return false;
    }

    int load(const MotorEffect& effect) override {
        if (!plays(effect.kind))
            return -1;
        SDL_HapticEffect sdl = toSdlEffect(effect);
        // A negative id means that SDL refused the effect, for example because the device has no
        // room. Only ids that succeed enter times_, which is therefore the list of valid slots for
        // the other methods.
        const int id = SDL_HapticNewEffect(haptic_.get(), &sdl);
        if (id >= 0)
            times_[id] = Timing{effect.delayMs, effect.lengthMs, false, 0, 1};
        return id;
    }

    // Changes the effect in place, so the slot stays valid. On failure the recorded times keep
    // their old values. On success the start time and iterations are kept: a running effect whose
    // length goes from 1000 to 3000 ms is then reckoned to last 3000 ms from its original start,
    // plus its delay.
    bool reload(int slot, const MotorEffect& effect) override {
        const auto found = times_.find(slot);
        if (found == times_.end() || !plays(effect.kind))
            return false;
        SDL_HapticEffect sdl = toSdlEffect(effect);
        if (SDL_HapticUpdateEffect(haptic_.get(), slot, &sdl) < 0)
            return false;
        found->second.delayMs = effect.delayMs;
        found->second.lengthMs = effect.lengthMs;
        return true;
    }

    void unload(int slot) override {
        // Erasing first makes a second unload of the same slot, or one of an unknown slot, do
        // nothing, so SDL is asked to destroy an id only once.
        if (times_.erase(slot) > 0)
            SDL_HapticDestroyEffect(haptic_.get(), slot);
    }

    // Zero iterations are refused rather than passed on. The start is recorded only after SDL
    // accepts the run, so a failed call leaves the earlier timing untouched; a successful rerun
    // restarts the clock.
    bool run(int slot, std::uint32_t iterations) override {
        const auto found = times_.find(slot);
        if (found == times_.end() || iterations == 0)
            return false;
        const Uint32 sdlIterations = iterations == kMotorEndless ? SDL_HAPTIC_INFINITY : iterations;
        if (SDL_HapticRunEffect(haptic_.get(), slot, sdlIterations) < 0)
            return false;
        found->second.started = true;
        found->second.startMs = SDL_GetTicks64();
        found->second.iterations = iterations;
        return true;
    }

    bool halt(int slot) override {
        const auto found = times_.find(slot);
        if (found == times_.end())
            return false;
        // Cleared before SDL answers, so on devices without status reports the effect counts as
        // stopped even if the stop call fails.
        found->second.started = false;
        return SDL_HapticStopEffect(haptic_.get(), slot) == 0;
    }

    void haltAll() override {
        for (auto& [slot, timing] : times_)
            timing.started = false;
        SDL_HapticStopAll(haptic_.get());
    }

    // Asks the device where it can report status; a negative answer, SDL's error, counts as not
    // running. Otherwise the end is reckoned from the recorded times: started at 10000 with delay
    // 100, length 500 and 3 iterations, the effect ends at 10000 + 100 + 1500 = 11600. The delay
    // is counted once, not per iteration. An endless length or endless iterations never run out
    // and need halt() or haltAll().
    bool running(int slot) override {
        const auto found = times_.find(slot);
        if (found == times_.end())
            return false;
        if (features_ & SDL_HAPTIC_STATUS)
            return SDL_HapticGetEffectStatus(haptic_.get(), slot) == 1;
        Timing& timing = found->second;
        if (timing.started && timing.lengthMs != kMotorEndless &&
            timing.iterations != kMotorEndless &&
            SDL_GetTicks64() >= timing.startMs + timing.delayMs +
                                    static_cast<std::uint64_t>(timing.lengthMs) * timing.iterations)
            timing.started = false;
        return timing.started;
    }

    // Nothing to step here: SDL plays a started effect by itself, and running() works out its end
    // when asked.
    void refresh() override {}

  private:
    // What running() needs for its reckoning. startMs means something only after a successful
    // run(), which sets it together with started.
    struct Timing {
        std::uint32_t delayMs;
        std::uint32_t lengthMs;
        bool started;
        std::uint64_t startMs;
        std::uint32_t iterations;
    };

    // Closed in reverse order: the haptic device (which stops and destroys its effects) before
    // the subsystem and the joystick.
    JoystickHandle joystick_;
    std::unique_ptr<HapticSubsystem> subsystem_;
    HapticHandle haptic_;
    unsigned features_;
    std::map<int, Timing> times_; // by slot
};

// The rumble of an SDL joystick.
class SdlRumbleOutput final : public RumbleOutput {
  public:
    explicit SdlRumbleOutput(JoystickHandle joystick) : joystick_(std::move(joystick)) {}

    // The check comes first so that the joystick pointer is not used after SDL has shut down. SDL
    // returns 0 on success, and a new rumble replaces the one still going.
    bool rumble(std::uint16_t low, std::uint16_t high, std::uint32_t durationMs) override {
        return SDL_WasInit(SDL_INIT_JOYSTICK) &&
               SDL_JoystickRumble(joystick_.get(), low, high, durationMs) == 0;
    }
    std::uint64_t nowMs() override { return SDL_GetTicks64(); }

  private:
    JoystickHandle joystick_;
};

} // namespace

// Prefers real haptic effects and falls back to rumble. The joystick reference is moved into a
// motor only once that motor is certain, so a haptic attempt that fails leaves it usable for the
// rumble check.
std::shared_ptr<ForceFeedbackMotor> openSdlForceFeedback(std::int32_t instanceId) {
    JoystickHandle joystick = openJoystickReference(instanceId);
    if (!joystick)
        return nullptr;
    // Compared with 1 because SDL answers -1 on error, which would otherwise pass as true.
    if (SDL_JoystickIsHaptic(joystick.get()) == 1) {
        auto subsystem = std::make_unique<HapticSubsystem>();
        if (subsystem->started()) {
            // Declared after the subsystem, so when the features do not suffice the device is
            // closed before its subsystem stops.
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
std::shared_ptr<ForceFeedbackMotor> SdlInputHost::openForceFeedback(std::int32_t instanceId) {
    return openSdlForceFeedback(instanceId);
}

} // namespace input_backend
