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
    LONG Offset = 0;
    LONG PositiveCoefficient = 0;
    LONG NegativeCoefficient = 0;
    DWORD PositiveSaturation = 0;
    DWORD NegativeSaturation = 0;
    LONG DeadBand = 0;
};

// One effect in the terms every motor takes: levels in the interface's units, times in
// milliseconds, the gain not yet applied.
struct MotorEffect {
    MotorEffectKind Kind = MotorEffectKind::Constant;
    std::uint32_t LengthMs = 0; // kMotorEndless for an effect that plays until stopped
    std::uint32_t DelayMs = 0;
    DWORD Gain = DI_FFNOMINALMAX;
    // Where the force comes from: cartesian X (east) and Y (south), or a polar angle in
    // hundredths of a degree clockwise from north.
    bool Polar = false;
    std::array<LONG, 2> Direction{};
    DWORD AttackLevel = 0;
    std::uint32_t AttackMs = 0;
    DWORD FadeLevel = 0;
    std::uint32_t FadeMs = 0;
    LONG Level = 0; // Constant: signed along the direction
    // Sine.
    DWORD Magnitude = 0;
    LONG Offset = 0;
    DWORD Phase = 0; // hundredths of a degree
    std::uint32_t PeriodMs = 0;
    // Spring: the conditions of the X and Y axes; an axis that is not used has none.
    std::array<bool, 2> ConditionUsed{};
    std::array<MotorCondition, 2> Conditions{};
};

// The strength of an effect on a motor that only knows "how hard", 0 .. 10000: the force of a
// constant or the amplitude of a sine, scaled by the effect's gain. Springs have none.
DWORD RumbleStrength(const MotorEffect& Effect);

// What plays effects on one joystick. Effects live in numbered slots; a slot is loaded once and
// may be reloaded with new values, also while it runs.
class ForceFeedbackMotor {
  public:
    virtual ~ForceFeedbackMotor() = default;

    virtual bool Plays(MotorEffectKind Kind) const = 0;
    // A new slot holding Effect; -1 when the motor has no room left or refuses it.
    virtual int Load(const MotorEffect& Effect) = 0;
    virtual bool Reload(int Slot, const MotorEffect& Effect) = 0;
    virtual void Unload(int Slot) = 0;
    // Plays the slot Iterations times over (kMotorEndless: until stopped), from the start.
    virtual bool Run(int Slot, std::uint32_t Iterations) = 0;
    virtual bool Halt(int Slot) = 0;
    virtual void HaltAll() = 0;
    virtual bool Running(int Slot) = 0;
    // Lets the motor follow the clock; the device calls it at every poll.
    virtual void Refresh() = 0;
};

// What a rumble motor drives: a pair of rumble motors and a millisecond clock.
class RumbleOutput {
  public:
    virtual ~RumbleOutput() = default;
    // Sets both motors (0 .. 0xFFFF) for DurationMs milliseconds (0 with strength 0: off); false
    // when the pad refuses (it was pulled out).
    virtual bool Rumble(std::uint16_t Low, std::uint16_t High, std::uint32_t DurationMs) = 0;
    virtual std::uint64_t NowMs() = 0;
};

// A motor over a pad that can only rumble. It plays constants and sines by their strength (the
// direction, period and envelope are lost on such a pad); of the effects running at one moment
// the strongest is felt. Each change is sent with the time until the next one, so the pad falls
// silent by itself when nobody polls any more; endless effects are sent again before the pad's
// own limit runs out.
class RumbleMotor final : public ForceFeedbackMotor {
  public:
    explicit RumbleMotor(std::unique_ptr<RumbleOutput> Output);
    ~RumbleMotor() override;

    bool Plays(MotorEffectKind Kind) const override;
    int Load(const MotorEffect& Effect) override;
    bool Reload(int Slot, const MotorEffect& Effect) override;
    void Unload(int Slot) override;
    bool Run(int Slot, std::uint32_t Iterations) override;
    bool Halt(int Slot) override;
    void HaltAll() override;
    bool Running(int Slot) override;
    void Refresh() override;

    // The longest time one rumble command may ask for; longer ones are sent again.
    static constexpr std::uint32_t kLongestCommandMs = 0xFFFF;
    static constexpr std::size_t kSlots = 64;

  private:
    struct Slot {
        bool Loaded = false;
        MotorEffect Effect;
        bool Started = false;
        std::uint64_t StartMs = 0;
        std::uint32_t Iterations = 1;
    };
    Slot* Find(int SlotNumber);
    // When the slot stops playing (UINT64_MAX: never).
    std::uint64_t EndMs(const Slot& S) const;
    // Works out what the pad must do now and tells it when that differs from what it does.
    bool Mix();

    std::unique_ptr<RumbleOutput> FOutput;
    std::vector<Slot> FSlots;
    std::uint16_t FSentStrength = 0;
    std::uint64_t FSentUntil = 0; // when the last command runs out
};

// ---------------------------------------------------------------------------------------------
// The effects of one joystick device.

// What a device shares with the effects it made: the motor of the joystick it is bound to now,
// and how its data format names axes. The effects outlive neither the motor (they keep only a
// weak reference to it) nor the device's data (the device drops it when it goes).
struct EffectLink {
    std::shared_ptr<ForceFeedbackMotor> Motor;
    // The axis (0 = X, 1 = Y, ...) at a data-format offset, -1 when none.
    std::function<int(DWORD Offset)> AxisAtOffset;
    bool DeviceGone = false;
};

// The force-feedback part of a joystick device: it answers the device's effect calls.
class JoystickForceFeedback {
  public:
    explicit JoystickForceFeedback(std::function<int(DWORD Offset)> AxisAtOffset);
    // Effects still held by the program stop, and fail from then on.
    ~JoystickForceFeedback();
    JoystickForceFeedback(const JoystickForceFeedback&) = delete;
    JoystickForceFeedback& operator=(const JoystickForceFeedback&) = delete;

    // The motor of the joystick the device is bound to now (null: none, or pulled out). Effects
    // made before move to the new motor when they are next started.
    void Bind(std::shared_ptr<ForceFeedbackMotor> Motor);
    // The joystick can play at least one kind of effect.
    bool Available() const;

    HRESULT CreateEffect(REFGUID Effect, LPCDIEFFECT Parameters, LPDIRECTINPUTEFFECT* Created,
                         void* Outer);
    HRESULT EnumEffects(LPDIENUMEFFECTSCALLBACKA Callback, void* Context, DWORD EffectType);
    HRESULT GetEffectInfo(LPDIEFFECTINFOA Info, REFGUID Effect);
    HRESULT SendForceFeedbackCommand(DWORD Command);
    void Refresh();

  private:
    std::shared_ptr<EffectLink> FLink;
};

// The effect types the back end knows: GUID_ConstantForce, GUID_Sine, GUID_Spring.
bool EffectKindOfGuid(const GUID& Guid, MotorEffectKind& Kind);

} // namespace input_backend
