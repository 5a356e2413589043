// Force-feedback effects of the input back end.
#include "platform/input/Effects.h"

#include "platform/input/CountedObject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>

namespace input_backend {

namespace {

constexpr LONG kMaxLevel = static_cast<LONG>(DI_FFNOMINALMAX);
constexpr DWORD kFullCircle = 36000; // hundredths of a degree
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// An endless command still in force is sent again once less than this is left of it.
constexpr std::uint64_t kRumbleRefreshMarginMs = 30000;

// What each effect kind is called, and what it takes.
struct EffectKindInfo {
    MotorEffectKind Kind;
    const GUID* Guid;
    DWORD Type; // DIEFT_
    const char* Name;
    DWORD TypeSpecificSize;
    bool HasEnvelope;
};
constexpr EffectKindInfo kEffectKinds[] = {
    {MotorEffectKind::Constant, &GUID_ConstantForce, DIEFT_CONSTANTFORCE, "Constant force",
     sizeof(DICONSTANTFORCE), true},
    {MotorEffectKind::Sine, &GUID_Sine, DIEFT_PERIODIC, "Sine", sizeof(DIPERIODIC), true},
    {MotorEffectKind::Spring, &GUID_Spring, DIEFT_CONDITION, "Spring", sizeof(DICONDITION), false},
};

const EffectKindInfo& InfoOf(MotorEffectKind Kind) {
    for (const EffectKindInfo& info : kEffectKinds) {
        if (info.Kind == Kind)
            return info;
    }
    return kEffectKinds[0];
}

constexpr DWORD kCoordinateFlags = DIEFF_CARTESIAN | DIEFF_POLAR | DIEFF_SPHERICAL;
constexpr DWORD kObjectFlags = DIEFF_OBJECTIDS | DIEFF_OBJECTOFFSETS;
constexpr DWORD kKnownParameterFlags =
    DIEP_ALLPARAMS | DIEP_START | DIEP_NORESTART | DIEP_NODOWNLOAD;
// The parameters an effect cannot be played without.
constexpr DWORD kRequiredParameters = DIEP_DURATION | DIEP_AXES | DIEP_TYPESPECIFICPARAMS;
// The parameters the motors take while an effect plays.
constexpr DWORD kDynamicParameters = DIEP_DURATION | DIEP_GAIN | DIEP_DIRECTION | DIEP_ENVELOPE |
                                     DIEP_TYPESPECIFICPARAMS | DIEP_START;
// Axes the motors can push along: X and Y.
constexpr int kMotorAxes = 2;

std::uint32_t MicrosecondsToMs(DWORD Microseconds) {
    if (Microseconds == INFINITE)
        return kMotorEndless;
    // Rounded up, so a short effect does not vanish.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(Microseconds) + 999) / 1000);
}

template <typename T> bool ClampTo(T& Value, T Low, T High) {
    const T clamped = std::clamp(Value, Low, High);
    const bool changed = clamped != Value;
    Value = clamped;
    return changed;
}

} // namespace

bool EffectKindOfGuid(const GUID& Guid, MotorEffectKind& Kind) {
    for (const EffectKindInfo& info : kEffectKinds) {
        if (*info.Guid == Guid) {
            Kind = info.Kind;
            return true;
        }
    }
    return false;
}

DWORD RumbleStrength(const MotorEffect& Effect) {
    std::uint64_t force = 0;
    switch (Effect.Kind) {
    case MotorEffectKind::Constant:
        force = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(Effect.Level)));
        break;
    case MotorEffectKind::Sine:
        force = Effect.Magnitude;
        break;
    case MotorEffectKind::Spring:
        return 0;
    }
    force = std::min<std::uint64_t>(force, DI_FFNOMINALMAX);
    const std::uint64_t gain = std::min<std::uint64_t>(Effect.Gain, DI_FFNOMINALMAX);
    return static_cast<DWORD>(force * gain / DI_FFNOMINALMAX);
}

// ---------------------------------------------------------------------------------------------
// The rumble motor.

RumbleMotor::RumbleMotor(std::unique_ptr<RumbleOutput> Output) : FOutput(std::move(Output)) {}

RumbleMotor::~RumbleMotor() {
    if (FSentStrength != 0 && FOutput->NowMs() < FSentUntil)
        FOutput->Rumble(0, 0, 0);
}

bool RumbleMotor::Plays(MotorEffectKind Kind) const {
    return Kind == MotorEffectKind::Constant || Kind == MotorEffectKind::Sine;
}

RumbleMotor::Slot* RumbleMotor::Find(int SlotNumber) {
    if (SlotNumber < 0 || static_cast<std::size_t>(SlotNumber) >= FSlots.size())
        return nullptr;
    Slot& slot = FSlots[static_cast<std::size_t>(SlotNumber)];
    return slot.Loaded ? &slot : nullptr;
}

int RumbleMotor::Load(const MotorEffect& Effect) {
    if (!Plays(Effect.Kind))
        return -1;
    auto free = std::ranges::find_if(FSlots, [](const Slot& s) { return !s.Loaded; });
    if (free == FSlots.end()) {
        if (FSlots.size() >= kSlots)
            return -1;
        FSlots.emplace_back();
        free = FSlots.end() - 1;
    }
    *free = Slot{true, Effect, false, 0, 1};
    return static_cast<int>(free - FSlots.begin());
}

bool RumbleMotor::Reload(int SlotNumber, const MotorEffect& Effect) {
    Slot* slot = Find(SlotNumber);
    if (!slot || !Plays(Effect.Kind))
        return false;
    slot->Effect = Effect;
    return !slot->Started || Mix();
}

void RumbleMotor::Unload(int SlotNumber) {
    if (Slot* slot = Find(SlotNumber)) {
        const bool wasStarted = slot->Started;
        *slot = Slot{};
        if (wasStarted)
            Mix();
    }
}

bool RumbleMotor::Run(int SlotNumber, std::uint32_t Iterations) {
    Slot* slot = Find(SlotNumber);
    if (!slot || Iterations == 0)
        return false;
    slot->Started = true;
    slot->StartMs = FOutput->NowMs();
    slot->Iterations = Iterations;
    if (Mix())
        return true;
    slot->Started = false;
    return false;
}

bool RumbleMotor::Halt(int SlotNumber) {
    Slot* slot = Find(SlotNumber);
    if (!slot)
        return false;
    if (slot->Started) {
        slot->Started = false;
        Mix();
    }
    return true;
}

void RumbleMotor::HaltAll() {
    for (Slot& slot : FSlots)
        slot.Started = false;
    Mix();
}

bool RumbleMotor::Running(int SlotNumber) {
    Slot* slot = Find(SlotNumber);
    if (!slot || !slot->Started)
        return false;
    if (FOutput->NowMs() >= EndMs(*slot))
        slot->Started = false;
    return slot->Started;
}

void RumbleMotor::Refresh() {
    Mix();
}

std::uint64_t RumbleMotor::EndMs(const Slot& S) const {
    if (S.Effect.LengthMs == kMotorEndless || S.Iterations == kMotorEndless)
        return kNever;
    return S.StartMs + S.Effect.DelayMs +
           static_cast<std::uint64_t>(S.Effect.LengthMs) * S.Iterations;
}

bool RumbleMotor::Mix() {
    const std::uint64_t now = FOutput->NowMs();
    if (FSentUntil <= now)
        FSentStrength = 0; // the pad has fallen silent by itself

    DWORD strongest = 0;
    std::uint64_t nextChange = kNever;
    for (Slot& slot : FSlots) {
        if (!slot.Loaded || !slot.Started)
            continue;
        const std::uint64_t end = EndMs(slot);
        if (now >= end) {
            slot.Started = false;
            continue;
        }
        const std::uint64_t begin = slot.StartMs + slot.Effect.DelayMs;
        if (now < begin) {
            nextChange = std::min(nextChange, begin);
            continue;
        }
        strongest = std::max(strongest, RumbleStrength(slot.Effect));
        nextChange = std::min(nextChange, end);
    }
    const auto strength = static_cast<std::uint16_t>(static_cast<std::uint64_t>(strongest) *
                                                     0xFFFF / DI_FFNOMINALMAX);

    if (strength == 0) {
        if (FSentStrength == 0)
            return true;
        FSentStrength = 0;
        FSentUntil = 0;
        return FOutput->Rumble(0, 0, 0);
    }
    const bool wrongStrength = strength != FSentStrength;
    const bool runsTooLong = FSentUntil > nextChange;
    const bool runsOutSoon = FSentUntil < nextChange && FSentUntil < now + kRumbleRefreshMarginMs;
    if (!wrongStrength && !runsTooLong && !runsOutSoon)
        return true;
    const auto duration =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(nextChange - now, kLongestCommandMs));
    if (!FOutput->Rumble(strength, strength, duration)) {
        FSentStrength = 0;
        FSentUntil = 0;
        return false;
    }
    FSentStrength = strength;
    FSentUntil = now + duration;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Effect objects.

namespace {

// The parameters of one effect as the program gave them, checked.
struct EffectParameters {
    DWORD Given = 0; // DIEP_ flags of the parts set so far
    DWORD Duration = 0;
    DWORD SamplePeriod = 0;
    DWORD Gain = DI_FFNOMINALMAX;
    DWORD TriggerButton = DIEB_NOTRIGGER;
    DWORD TriggerRepeatInterval = 0;
    std::vector<DWORD> AxisOffsets;
    std::vector<int> AxisIndexes; // the motor axis of each entry of AxisOffsets
    DWORD Coordinates = DIEFF_CARTESIAN;
    std::vector<LONG> Direction;
    bool HasEnvelope = false;
    DIENVELOPE Envelope{};
    std::vector<BYTE> TypeSpecific;
    DWORD StartDelay = 0;
};

class InputEffect final : public CountedObject<IDirectInputEffect, IID_IDirectInputEffect> {
  public:
    InputEffect(const GUID& Guid, MotorEffectKind Kind, std::shared_ptr<EffectLink> Link)
        : FGuid(Guid), FKind(Kind), FLink(std::move(Link)) {}

    HRESULT GetEffectGuid(GUID* guid) override {
        if (!guid)
            return DIERR_INVALIDPARAM;
        *guid = FGuid;
        return DI_OK;
    }

    HRESULT GetParameters(LPDIEFFECT parameters, DWORD flags) override;
    HRESULT SetParameters(LPCDIEFFECT parameters, DWORD flags) override;

    // Every parameter of the record, as CreateEffect hands them over.
    HRESULT SetInitialParameters(LPCDIEFFECT parameters) {
        return Apply(parameters, DIEP_ALLPARAMS, true);
    }

    HRESULT Start(DWORD iterations, DWORD flags) override {
        if (iterations == 0 || (flags & ~(DIES_SOLO | DIES_NODOWNLOAD)) != 0)
            return DIERR_INVALIDPARAM;
        if (FLink->DeviceGone)
            return DIERR_NOTINITIALIZED;
        if ((FParameters.Given & kRequiredParameters) != kRequiredParameters)
            return DIERR_INCOMPLETEEFFECT;
        const std::shared_ptr<ForceFeedbackMotor> motor = FLink->Motor;
        if (!motor)
            return DIERR_INPUTLOST;
        const HRESULT loaded = Download(*motor);
        if (FAILED(loaded))
            return loaded;
        if (flags & DIES_SOLO)
            motor->HaltAll();
        return motor->Run(FSlot, iterations == INFINITE ? kMotorEndless : iterations)
                   ? DI_OK
                   : DIERR_INPUTLOST;
    }

    HRESULT Stop() override {
        if (FLink->DeviceGone)
            return DIERR_NOTINITIALIZED;
        if (ForceFeedbackMotor* motor = LoadedOn())
            motor->Halt(FSlot);
        return DI_OK;
    }

    HRESULT GetEffectStatus(DWORD* flags) override {
        if (!flags)
            return DIERR_INVALIDPARAM;
        *flags = 0;
        if (FLink->DeviceGone)
            return DIERR_NOTINITIALIZED;
        if (ForceFeedbackMotor* motor = LoadedOn(); motor && motor->Running(FSlot))
            *flags = DIEGES_PLAYING;
        return DI_OK;
    }

  private:
    ~InputEffect() {
        if (ForceFeedbackMotor* motor = LoadedOn())
            motor->Unload(FSlot);
    }

    HRESULT Apply(LPCDIEFFECT parameters, DWORD flags, bool initial);
    // Puts the effect on Motor: into its slot there, or a new slot when it has none on it.
    HRESULT Download(ForceFeedbackMotor& Motor);
    MotorEffect ToMotorEffect() const;
    // The motor the effect's slot is on, when that is still the device's motor.
    ForceFeedbackMotor* LoadedOn() const {
        const std::shared_ptr<ForceFeedbackMotor> loaded = FSlotMotor.lock();
        return loaded && loaded == FLink->Motor && FSlot >= 0 ? loaded.get() : nullptr;
    }

    GUID FGuid;
    MotorEffectKind FKind;
    std::shared_ptr<EffectLink> FLink;
    EffectParameters FParameters;
    std::weak_ptr<ForceFeedbackMotor> FSlotMotor;
    int FSlot = -1;
};

HRESULT InputEffect::SetParameters(LPCDIEFFECT parameters, DWORD flags) {
    return Apply(parameters, flags, false);
}

HRESULT InputEffect::Apply(LPCDIEFFECT parameters, DWORD flags, bool initial) {
    if (!parameters || parameters->dwSize != kDIEffectSize || (flags & ~kKnownParameterFlags) != 0)
        return DIERR_INVALIDPARAM;
    if (FLink->DeviceGone)
        return DIERR_NOTINITIALIZED;
    EffectParameters next = FParameters;
    bool truncated = false;

    if (flags & DIEP_DURATION)
        next.Duration = parameters->dwDuration;
    if (flags & DIEP_SAMPLEPERIOD)
        next.SamplePeriod = parameters->dwSamplePeriod;
    if (flags & DIEP_GAIN) {
        if (parameters->dwGain > DI_FFNOMINALMAX)
            return DIERR_INVALIDPARAM;
        next.Gain = parameters->dwGain;
    }
    if (flags & DIEP_TRIGGERBUTTON) {
        // No joystick of this back end fires effects from its buttons.
        if (parameters->dwTriggerButton != DIEB_NOTRIGGER)
            return DIERR_UNSUPPORTED;
        next.TriggerButton = parameters->dwTriggerButton;
    }
    if (flags & DIEP_TRIGGERREPEATINTERVAL)
        next.TriggerRepeatInterval = parameters->dwTriggerRepeatInterval;

    if (flags & DIEP_AXES) {
        if (parameters->cAxes == 0 || parameters->cAxes > static_cast<DWORD>(kMotorAxes) ||
            !parameters->rgdwAxes)
            return DIERR_INVALIDPARAM;
        const DWORD objects = parameters->dwFlags & kObjectFlags;
        if (objects == DIEFF_OBJECTIDS)
            return DIERR_UNSUPPORTED; // axes are named by their data-format offsets only
        if (objects != DIEFF_OBJECTOFFSETS)
            return DIERR_INVALIDPARAM;
        next.AxisOffsets.assign(parameters->rgdwAxes, parameters->rgdwAxes + parameters->cAxes);
        next.AxisIndexes.clear();
        for (DWORD offset : next.AxisOffsets) {
            const int axis = FLink->AxisAtOffset ? FLink->AxisAtOffset(offset) : -1;
            if (axis < 0 || axis >= kMotorAxes ||
                std::ranges::find(next.AxisIndexes, axis) != next.AxisIndexes.end())
                return DIERR_INVALIDPARAM;
            next.AxisIndexes.push_back(axis);
        }
        // Directions and conditions given before are for the old axes.
        if (next.Direction.size() != next.AxisOffsets.size()) {
            next.Direction.assign(next.AxisOffsets.size(), 0);
            next.Given &= ~DIEP_DIRECTION;
        }
    }

    if (flags & DIEP_DIRECTION) {
        const DWORD coordinates = parameters->dwFlags & kCoordinateFlags;
        const DWORD axes = static_cast<DWORD>(next.AxisOffsets.size());
        if ((coordinates != DIEFF_CARTESIAN && coordinates != DIEFF_POLAR &&
             coordinates != DIEFF_SPHERICAL) ||
            axes == 0 || parameters->cAxes != axes || !parameters->rglDirection ||
            (coordinates == DIEFF_POLAR && axes != 2))
            return DIERR_INVALIDPARAM;
        next.Coordinates = coordinates;
        next.Direction.assign(parameters->rglDirection, parameters->rglDirection + axes);
        if (coordinates == DIEFF_SPHERICAL)
            next.Direction.back() = 0; // n axes take n - 1 angles
    }

    if (flags & DIEP_ENVELOPE) {
        if (parameters->lpEnvelope) {
            DIENVELOPE envelope = *parameters->lpEnvelope;
            if (envelope.dwSize != sizeof(DIENVELOPE))
                return DIERR_INVALIDPARAM;
            truncated |= ClampTo<DWORD>(envelope.dwAttackLevel, 0, DI_FFNOMINALMAX);
            truncated |= ClampTo<DWORD>(envelope.dwFadeLevel, 0, DI_FFNOMINALMAX);
            next.Envelope = envelope;
            next.HasEnvelope = true;
        } else {
            next.HasEnvelope = false;
        }
    }

    if (flags & DIEP_TYPESPECIFICPARAMS) {
        const EffectKindInfo& info = InfoOf(FKind);
        const DWORD size = parameters->cbTypeSpecificParams;
        const auto* bytes = static_cast<const BYTE*>(parameters->lpvTypeSpecificParams);
        const DWORD axes = static_cast<DWORD>(std::max<std::size_t>(next.AxisOffsets.size(), 1));
        const bool sizeFits =
            size == info.TypeSpecificSize ||
            (FKind == MotorEffectKind::Spring && size == info.TypeSpecificSize * axes);
        if (!bytes || !sizeFits)
            return DIERR_INVALIDPARAM;
        next.TypeSpecific.assign(bytes, bytes + size);
        switch (FKind) {
        case MotorEffectKind::Constant: {
            DICONSTANTFORCE force;
            std::memcpy(&force, next.TypeSpecific.data(), sizeof(force));
            truncated |= ClampTo<LONG>(force.lMagnitude, -kMaxLevel, kMaxLevel);
            std::memcpy(next.TypeSpecific.data(), &force, sizeof(force));
            break;
        }
        case MotorEffectKind::Sine: {
            DIPERIODIC periodic;
            std::memcpy(&periodic, next.TypeSpecific.data(), sizeof(periodic));
            if (periodic.dwPhase >= kFullCircle)
                return DIERR_INVALIDPARAM;
            truncated |= ClampTo<DWORD>(periodic.dwMagnitude, 0, DI_FFNOMINALMAX);
            truncated |= ClampTo<LONG>(periodic.lOffset, -kMaxLevel, kMaxLevel);
            std::memcpy(next.TypeSpecific.data(), &periodic, sizeof(periodic));
            break;
        }
        case MotorEffectKind::Spring:
            for (DWORD at = 0; at < size; at += sizeof(DICONDITION)) {
                DICONDITION condition;
                std::memcpy(&condition, next.TypeSpecific.data() + at, sizeof(condition));
                truncated |= ClampTo<LONG>(condition.lOffset, -kMaxLevel, kMaxLevel);
                truncated |= ClampTo<LONG>(condition.lPositiveCoefficient, -kMaxLevel, kMaxLevel);
                truncated |= ClampTo<LONG>(condition.lNegativeCoefficient, -kMaxLevel, kMaxLevel);
                truncated |= ClampTo<DWORD>(condition.dwPositiveSaturation, 0, DI_FFNOMINALMAX);
                truncated |= ClampTo<DWORD>(condition.dwNegativeSaturation, 0, DI_FFNOMINALMAX);
                truncated |= ClampTo<LONG>(condition.lDeadBand, 0, kMaxLevel);
                std::memcpy(next.TypeSpecific.data() + at, &condition, sizeof(condition));
            }
            break;
        }
    } else if ((flags & DIEP_AXES) && FKind == MotorEffectKind::Spring &&
               next.TypeSpecific.size() > sizeof(DICONDITION) &&
               next.TypeSpecific.size() != sizeof(DICONDITION) * next.AxisOffsets.size()) {
        // One condition per axis no longer matches the axes.
        next.TypeSpecific.clear();
        next.Given &= ~DIEP_TYPESPECIFICPARAMS;
    }

    if (initial)
        next.StartDelay = parameters->dwStartDelay;
    next.Given |= flags & DIEP_ALLPARAMS;
    FParameters = std::move(next);

    HRESULT result = truncated ? DI_TRUNCATED : DI_OK;
    if ((FParameters.Given & kRequiredParameters) != kRequiredParameters ||
        (flags & DIEP_NODOWNLOAD))
        return result;
    const std::shared_ptr<ForceFeedbackMotor> motor = FLink->Motor;
    if (!motor)
        return DI_DOWNLOADSKIPPED;
    const HRESULT loaded = Download(*motor);
    if (FAILED(loaded))
        return loaded;
    if (flags & DIEP_START) {
        // Running a slot starts it from the beginning, playing or not.
        if (!motor->Run(FSlot, 1))
            return DIERR_INPUTLOST;
    }
    return result;
}

HRESULT InputEffect::Download(ForceFeedbackMotor& Motor) {
    if (!Motor.Plays(FKind))
        return DIERR_UNSUPPORTED;
    const MotorEffect effect = ToMotorEffect();
    if (ForceFeedbackMotor* loaded = LoadedOn(); loaded == &Motor)
        return Motor.Reload(FSlot, effect) ? DI_OK : DIERR_INPUTLOST;
    const int slot = Motor.Load(effect);
    if (slot < 0)
        return DIERR_DEVICEFULL;
    FSlot = slot;
    FSlotMotor = FLink->Motor;
    return DI_OK;
}

MotorEffect InputEffect::ToMotorEffect() const {
    const EffectParameters& p = FParameters;
    MotorEffect effect;
    effect.Kind = FKind;
    effect.LengthMs = MicrosecondsToMs(p.Duration);
    effect.DelayMs = MicrosecondsToMs(p.StartDelay);
    if (effect.DelayMs == kMotorEndless)
        effect.DelayMs = 0;
    effect.Gain = p.Gain;

    // The direction, on the motor's X and Y axes.
    if (p.Coordinates == DIEFF_POLAR && p.Direction.size() == 2) {
        effect.Polar = true;
        effect.Direction[0] = p.Direction[0];
    } else if (p.Coordinates == DIEFF_SPHERICAL && p.Direction.size() == 2) {
        // The angle runs from the first axis toward the second.
        const double angle =
            static_cast<double>(p.Direction[0]) / kFullCircle * 2 * std::numbers::pi;
        effect.Direction[static_cast<std::size_t>(p.AxisIndexes[0])] =
            static_cast<LONG>(std::lround(std::cos(angle) * kMaxLevel));
        effect.Direction[static_cast<std::size_t>(p.AxisIndexes[1])] =
            static_cast<LONG>(std::lround(std::sin(angle) * kMaxLevel));
    } else {
        for (std::size_t i = 0; i < p.Direction.size() && i < p.AxisIndexes.size(); ++i)
            effect.Direction[static_cast<std::size_t>(p.AxisIndexes[i])] = p.Direction[i];
        // A single axis pushes along itself.
        if (p.Direction.size() == 1 && p.Direction[0] == 0)
            effect.Direction[static_cast<std::size_t>(p.AxisIndexes[0])] = 1;
    }

    if (p.HasEnvelope && InfoOf(FKind).HasEnvelope) {
        effect.AttackLevel = p.Envelope.dwAttackLevel;
        effect.AttackMs = MicrosecondsToMs(p.Envelope.dwAttackTime);
        effect.FadeLevel = p.Envelope.dwFadeLevel;
        effect.FadeMs = MicrosecondsToMs(p.Envelope.dwFadeTime);
        if (effect.AttackMs == kMotorEndless)
            effect.AttackMs = 0;
        if (effect.FadeMs == kMotorEndless)
            effect.FadeMs = 0;
    }

    switch (FKind) {
    case MotorEffectKind::Constant: {
        DICONSTANTFORCE force;
        std::memcpy(&force, p.TypeSpecific.data(), sizeof(force));
        effect.Level = force.lMagnitude;
        break;
    }
    case MotorEffectKind::Sine: {
        DIPERIODIC periodic;
        std::memcpy(&periodic, p.TypeSpecific.data(), sizeof(periodic));
        effect.Magnitude = periodic.dwMagnitude;
        effect.Offset = periodic.lOffset;
        effect.Phase = periodic.dwPhase;
        effect.PeriodMs = MicrosecondsToMs(periodic.dwPeriod);
        if (effect.PeriodMs == kMotorEndless)
            effect.PeriodMs = 0;
        break;
    }
    case MotorEffectKind::Spring: {
        const std::size_t conditions = p.TypeSpecific.size() / sizeof(DICONDITION);
        for (std::size_t i = 0; i < p.AxisIndexes.size(); ++i) {
            // One condition for every axis, or one per axis.
            const std::size_t from = conditions == 1 ? 0 : i;
            MotorCondition& target = effect.Conditions[static_cast<std::size_t>(p.AxisIndexes[i])];
            DICONDITION condition;
            std::memcpy(&condition, p.TypeSpecific.data() + from * sizeof(DICONDITION),
                        sizeof(condition));
            target = MotorCondition{condition.lOffset,
                                    condition.lPositiveCoefficient,
                                    condition.lNegativeCoefficient,
                                    condition.dwPositiveSaturation,
                                    condition.dwNegativeSaturation,
                                    condition.lDeadBand};
            effect.ConditionUsed[static_cast<std::size_t>(p.AxisIndexes[i])] = true;
        }
        break;
    }
    }
    return effect;
}

HRESULT InputEffect::GetParameters(LPDIEFFECT parameters, DWORD flags) {
    if (!parameters || parameters->dwSize != kDIEffectSize || (flags & ~DIEP_ALLPARAMS) != 0)
        return DIERR_INVALIDPARAM;
    const EffectParameters& p = FParameters;
    HRESULT result = DI_OK;
    if (flags & DIEP_DURATION)
        parameters->dwDuration = p.Duration;
    if (flags & DIEP_SAMPLEPERIOD)
        parameters->dwSamplePeriod = p.SamplePeriod;
    if (flags & DIEP_GAIN)
        parameters->dwGain = p.Gain;
    if (flags & DIEP_TRIGGERBUTTON)
        parameters->dwTriggerButton = p.TriggerButton;
    if (flags & DIEP_TRIGGERREPEATINTERVAL)
        parameters->dwTriggerRepeatInterval = p.TriggerRepeatInterval;
    const DWORD axes = static_cast<DWORD>(p.AxisOffsets.size());
    if (flags & (DIEP_AXES | DIEP_DIRECTION)) {
        if (parameters->cAxes < axes) {
            parameters->cAxes = axes;
            result = DIERR_MOREDATA;
        } else {
            if (((flags & DIEP_AXES) && axes > 0 && !parameters->rgdwAxes) ||
                ((flags & DIEP_DIRECTION) && axes > 0 && !parameters->rglDirection))
                return DIERR_INVALIDPARAM;
            parameters->cAxes = axes;
            if (flags & DIEP_AXES) {
                std::ranges::copy(p.AxisOffsets, parameters->rgdwAxes);
                parameters->dwFlags = (parameters->dwFlags & ~kObjectFlags) | DIEFF_OBJECTOFFSETS;
            }
            if (flags & DIEP_DIRECTION) {
                std::ranges::copy(p.Direction, parameters->rglDirection);
                parameters->dwFlags = (parameters->dwFlags & ~kCoordinateFlags) | p.Coordinates;
            }
        }
    }
    if (flags & DIEP_ENVELOPE) {
        if (!p.HasEnvelope)
            parameters->lpEnvelope = nullptr;
        else if (parameters->lpEnvelope)
            *parameters->lpEnvelope = p.Envelope;
        else
            return DIERR_INVALIDPARAM;
    }
    if (flags & DIEP_TYPESPECIFICPARAMS) {
        const auto size = static_cast<DWORD>(p.TypeSpecific.size());
        if (parameters->cbTypeSpecificParams < size) {
            parameters->cbTypeSpecificParams = size;
            result = DIERR_MOREDATA;
        } else if (size > 0 && !parameters->lpvTypeSpecificParams) {
            return DIERR_INVALIDPARAM;
        } else {
            parameters->cbTypeSpecificParams = size;
            if (size > 0)
                std::memcpy(parameters->lpvTypeSpecificParams, p.TypeSpecific.data(), size);
        }
    }
    return result;
}

void FillEffectInfo(DIEFFECTINFOA& Info, const EffectKindInfo& Kind) {
    Info = DIEFFECTINFOA{};
    Info.dwSize = sizeof(DIEFFECTINFOA);
    Info.guid = *Kind.Guid;
    Info.dwEffType = Kind.Type;
    Info.dwStaticParams = DIEP_DURATION | DIEP_GAIN | DIEP_AXES | DIEP_DIRECTION |
                          DIEP_TYPESPECIFICPARAMS | (Kind.HasEnvelope ? DIEP_ENVELOPE : 0);
    Info.dwDynamicParams = Info.dwStaticParams & kDynamicParameters;
    std::snprintf(Info.tszName, sizeof(Info.tszName), "%s", Kind.Name);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The force-feedback part of a joystick device.

JoystickForceFeedback::JoystickForceFeedback(std::function<int(DWORD Offset)> AxisAtOffset)
    : FLink(std::make_shared<EffectLink>()) {
    FLink->AxisAtOffset = std::move(AxisAtOffset);
}

JoystickForceFeedback::~JoystickForceFeedback() {
    FLink->Motor.reset();
    FLink->AxisAtOffset = nullptr;
    FLink->DeviceGone = true;
}

void JoystickForceFeedback::Bind(std::shared_ptr<ForceFeedbackMotor> Motor) {
    FLink->Motor = std::move(Motor);
}

bool JoystickForceFeedback::Available() const {
    if (!FLink->Motor)
        return false;
    return std::ranges::any_of(kEffectKinds, [this](const EffectKindInfo& kind) {
        return FLink->Motor->Plays(kind.Kind);
    });
}

HRESULT JoystickForceFeedback::CreateEffect(REFGUID Effect, LPCDIEFFECT Parameters,
                                            LPDIRECTINPUTEFFECT* Created, void* Outer) {
    if (!Created)
        return DIERR_INVALIDPARAM;
    *Created = nullptr;
    if (Outer)
        return DIERR_NOAGGREGATION;
    MotorEffectKind kind;
    if (!EffectKindOfGuid(Effect, kind))
        return DIERR_DEVICENOTREG;
    if (!FLink->Motor)
        return DIERR_UNSUPPORTED; // no force feedback (or not now: the joystick is away)
    if (!FLink->Motor->Plays(kind))
        return DIERR_DEVICENOTREG;
    auto* effect = new InputEffect(Effect, kind, FLink);
    if (Parameters) {
        const HRESULT result = effect->SetInitialParameters(Parameters);
        if (FAILED(result)) {
            effect->Release();
            return result;
        }
    }
    *Created = effect;
    return DI_OK;
}

HRESULT JoystickForceFeedback::EnumEffects(LPDIENUMEFFECTSCALLBACKA Callback, void* Context,
                                           DWORD EffectType) {
    if (!Callback)
        return DIERR_INVALIDPARAM;
    const std::shared_ptr<ForceFeedbackMotor> motor = FLink->Motor;
    if (!motor)
        return DI_OK;
    const DWORD wanted = DIEFT_GETTYPE(EffectType);
    for (const EffectKindInfo& kind : kEffectKinds) {
        if ((wanted != DIEFT_ALL && wanted != kind.Type) || !motor->Plays(kind.Kind))
            continue;
        DIEFFECTINFOA info;
        FillEffectInfo(info, kind);
        if (Callback(&info, Context) == DIENUM_STOP)
            break;
    }
    return DI_OK;
}

HRESULT JoystickForceFeedback::GetEffectInfo(LPDIEFFECTINFOA Info, REFGUID Effect) {
    if (!Info || Info->dwSize != sizeof(DIEFFECTINFOA))
        return DIERR_INVALIDPARAM;
    MotorEffectKind kind;
    if (!FLink->Motor || !EffectKindOfGuid(Effect, kind) || !FLink->Motor->Plays(kind))
        return DIERR_DEVICENOTREG;
    FillEffectInfo(*Info, InfoOf(kind));
    return DI_OK;
}

HRESULT JoystickForceFeedback::SendForceFeedbackCommand(DWORD Command) {
    const std::shared_ptr<ForceFeedbackMotor> motor = FLink->Motor;
    if (!motor)
        return DIERR_UNSUPPORTED;
    switch (Command) {
    case DISFFC_RESET:
    case DISFFC_STOPALL:
        motor->HaltAll();
        return DI_OK;
    default:
        return DIERR_UNSUPPORTED;
    }
}

void JoystickForceFeedback::Refresh() {
    if (const std::shared_ptr<ForceFeedbackMotor> motor = FLink->Motor)
        motor->Refresh();
}

} // namespace input_backend
