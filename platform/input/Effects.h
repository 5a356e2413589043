// Force-feedback effects of the input back end: the effect objects a joystick device hands out
// (IDirectInputEffect), the motor they play on, and the rumble motor that mixes effects into the
// single strength a rumbling gamepad understands. The motors of real joysticks (haptic devices
// and rumble pads) come from the host, see sdl/EffectsSdl.h.
#pragma once

#include "platform/input/DInput.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace input_backend {

// The effect kinds a motor may play, one per effect type of the interface.
enum class MotorEffectKind { Constant, Sine, Spring };

constexpr std::uint32_t kMotorEndless = 0xFFFFFFFF;

// The force of one condition axis, in the interface's units (levels -10000 .. 10000, saturations
// and dead band 0 .. 10000).
struct MotorCondition {
    LONG offset = 0;
    LONG positiveCoefficient = 0;
    LONG negativeCoefficient = 0;
    DWORD positiveSaturation = 0;
    DWORD negativeSaturation = 0;
    LONG deadBand = 0;
};

// One effect in the terms every motor takes: levels in the interface's units, times in
// milliseconds, the gain not yet applied.
struct MotorEffect {
    MotorEffectKind kind = MotorEffectKind::Constant;
    std::uint32_t lengthMs = 0; // kMotorEndless for an effect that plays until stopped
    std::uint32_t delayMs = 0;
    DWORD gain = DI_FFNOMINALMAX;
    // Where the force comes from: cartesian X (east) and Y (south), or a polar angle in
    // hundredths of a degree clockwise from north.
    bool polar = false;
    std::array<LONG, 2> direction{};
    DWORD attackLevel = 0;
    std::uint32_t attackMs = 0;
    DWORD fadeLevel = 0;
    std::uint32_t fadeMs = 0;
    LONG level = 0; // Constant: signed along the direction
    // Sine.
    DWORD magnitude = 0;
    LONG offset = 0;
    DWORD phase = 0; // hundredths of a degree
    std::uint32_t periodMs = 0;
    // Spring: the conditions of the X and Y axes; an axis that is not used has none.
    std::array<bool, 2> conditionUsed{};
    std::array<MotorCondition, 2> conditions{};
};

// The strength of an effect on a motor that only knows "how hard", 0 .. 10000: the force of a
// constant or the amplitude of a sine, scaled by the effect's gain. Springs have none.
DWORD rumbleStrength(const MotorEffect& effect);

// What plays effects on one joystick. Effects live in numbered slots; a slot is loaded once and
// may be reloaded with new values, also while it runs.
class ForceFeedbackMotor {
  public:
    virtual ~ForceFeedbackMotor() = default;

    virtual bool plays(MotorEffectKind kind) const = 0;
    // A new slot holding `effect`; -1 when the motor has no room left or refuses it.
    virtual int load(const MotorEffect& effect) = 0;
    virtual bool reload(int slot, const MotorEffect& effect) = 0;
    virtual void unload(int slot) = 0;
    // Plays the slot `iterations` times over (kMotorEndless: until stopped), from the start.
    virtual bool run(int slot, std::uint32_t iterations) = 0;
    virtual bool halt(int slot) = 0;
    virtual void haltAll() = 0;
    virtual bool running(int slot) = 0;
    // Lets the motor follow the clock; the device calls it at every poll.
    virtual void refresh() = 0;
};

// What a rumble motor drives: a pair of rumble motors and a millisecond clock.
class RumbleOutput {
  public:
    virtual ~RumbleOutput() = default;
    // Sets both motors (0 .. 0xFFFF) for DurationMs milliseconds (0 with strength 0: off); false
    // when the pad refuses (it was pulled out).
    virtual bool rumble(std::uint16_t low, std::uint16_t high, std::uint32_t durationMs) = 0;
    virtual std::uint64_t nowMs() = 0;
};

// A motor over a pad that can only rumble. It plays constants and sines by their strength (the
// direction, period and envelope are lost on such a pad); of the effects running at one moment
// the strongest is felt. Each change is sent with the time until the next one, so the pad falls
// silent by itself when nobody polls any more; endless effects are sent again before the pad's
// own limit runs out.
class RumbleMotor final : public ForceFeedbackMotor {
  public:
    explicit RumbleMotor(std::unique_ptr<RumbleOutput> output);
    ~RumbleMotor() override;

    bool plays(MotorEffectKind kind) const override;
    int load(const MotorEffect& effect) override;
    bool reload(int slot, const MotorEffect& effect) override;
    void unload(int slot) override;
    bool run(int slot, std::uint32_t iterations) override;
    bool halt(int slot) override;
    void haltAll() override;
    bool running(int slot) override;
    void refresh() override;

    // The longest time one rumble command may ask for; longer ones are sent again.
    static constexpr std::uint32_t kLongestCommandMs = 0xFFFF;
    static constexpr std::size_t kSlots = 64;

  private:
    struct Slot {
        bool loaded = false;
        MotorEffect effect;
        bool started = false;
        std::uint64_t startMs = 0;
        std::uint32_t iterations = 1;
    };
    Slot* find(int slotNumber);
    // When the slot stops playing (UINT64_MAX: never).
    std::uint64_t endMs(const Slot& s) const;
    // Works out what the pad must do now and tells it when that differs from what it does.
    bool mix();

    std::unique_ptr<RumbleOutput> output_;
    std::vector<Slot> slots_;
    std::uint16_t sentStrength_ = 0;
    std::uint64_t sentUntil_ = 0; // when the last command runs out
};

// ---------------------------------------------------------------------------------------------
// The effects of one joystick device.

// What a device shares with the effects it made: the motor of the joystick it is bound to now,
// and how its data format names axes. The effects outlive neither the motor (they keep only a
// weak reference to it) nor the device's data (the device drops it when it goes).
struct EffectLink {
    std::shared_ptr<ForceFeedbackMotor> motor;
    // The axis (0 = X, 1 = Y, ...) at a data-format offset, -1 when none.
    std::function<int(DWORD offset)> axisAtOffset;
    bool deviceGone = false;
};

// The force-feedback part of a joystick device: it answers the device's effect calls.
class JoystickForceFeedback {
  public:
    explicit JoystickForceFeedback(std::function<int(DWORD offset)> axisAtOffset);
    // Effects still held by the program stop, and fail from then on.
    ~JoystickForceFeedback();
    JoystickForceFeedback(const JoystickForceFeedback&) = delete;
    JoystickForceFeedback& operator=(const JoystickForceFeedback&) = delete;

    // The motor of the joystick the device is bound to now (null: none, or pulled out). Effects
    // made before move to the new motor when they are next started.
    void bind(std::shared_ptr<ForceFeedbackMotor> motor);
    // The joystick can play at least one kind of effect.
    bool available() const;

    HRESULT createEffect(REFGUID effect, LPCDIEFFECT parameters, LPDIRECTINPUTEFFECT* created,
                         void* outer);
    HRESULT enumEffects(LPDIENUMEFFECTSCALLBACKA callback, void* context, DWORD effectType);
    HRESULT getEffectInfo(LPDIEFFECTINFOA info, REFGUID effect);
    HRESULT sendForceFeedbackCommand(DWORD command);
    void refresh();

  private:
    std::shared_ptr<EffectLink> link_;
};

// The effect types the back end knows: GUID_ConstantForce, GUID_Sine, GUID_Spring.
bool effectKindOfGuid(const GUID& guid, MotorEffectKind& kind);

} // namespace input_backend
