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

// Signed, so that its negative can serve as the lower end of a LONG range; the unsigned ranges use
// DI_FFNOMINALMAX itself.
constexpr LONG kMaxLevel = static_cast<LONG>(DI_FFNOMINALMAX);
constexpr DWORD kFullCircle = 36000; // hundredths of a degree
// The largest 64-bit time, so std::min picks a real time over it and no clock reading is expected
// to reach it.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// An endless command still in force is sent again once less than this is left of it.
constexpr std::uint64_t kRumbleRefreshMarginMs = 30000;

// What each effect kind is called, and what it takes.
struct EffectKindInfo {
    MotorEffectKind kind;
    const GUID* guid;
    DWORD type; // DIEFT_
    const char* name;
    // The size of one record. A spring's data may be this size times the number of axes, see
    // takeTypeSpecific.
    DWORD typeSpecificSize;
    bool hasEnvelope;
};
// GUID lookup, enumeration and size checks all read this table. A kind added here also needs its
// case in the switches of rumbleStrength, clampTypeSpecific and motorKindValues.
constexpr EffectKindInfo kEffectKinds[] = {
    {MotorEffectKind::Constant, &GUID_ConstantForce, DIEFT_CONSTANTFORCE, "Constant force",
     sizeof(DICONSTANTFORCE), true},
    {MotorEffectKind::Sine, &GUID_Sine, DIEFT_PERIODIC, "Sine", sizeof(DIPERIODIC), true},
    {MotorEffectKind::Spring, &GUID_Spring, DIEFT_CONDITION, "Spring", sizeof(DICONDITION), false},
};

// A kind without a row gets the first one, so the returned reference is valid for every argument.
const EffectKindInfo& infoOf(MotorEffectKind kind) {
    for (const EffectKindInfo& info : kEffectKinds) {
        if (info.kind == kind)
            return info;
    }
    return kEffectKinds[0];
}

constexpr DWORD kCoordinateFlags = DIEFF_CARTESIAN | DIEFF_POLAR | DIEFF_SPHERICAL;
constexpr DWORD kObjectFlags = DIEFF_OBJECTIDS | DIEFF_OBJECTOFFSETS;
// The parts of an effect plus the request bits that may come with them; apply refuses a call with
// a bit outside this set.
constexpr DWORD kKnownParameterFlags =
    DIEP_ALLPARAMS | DIEP_START | DIEP_NORESTART | DIEP_NODOWNLOAD;
// The parameters an effect cannot be played without.
constexpr DWORD kRequiredParameters = DIEP_DURATION | DIEP_AXES | DIEP_TYPESPECIFICPARAMS;
// The parameters the motors take while an effect plays.
constexpr DWORD kDynamicParameters = DIEP_DURATION | DIEP_GAIN | DIEP_DIRECTION | DIEP_ENVELOPE |
                                     DIEP_TYPESPECIFICPARAMS | DIEP_START;
// Axes the motors can push along: X and Y.
constexpr int kMotorAxes = 2;

// Examples: 0 stays 0, 1 becomes 1, 1500 becomes 2. The sum is done in 64 bits because adding 999
// to a value near the top of a DWORD would wrap to a tiny time.
std::uint32_t microsecondsToMs(DWORD microseconds) {
    if (microseconds == INFINITE)
        return kMotorEndless;
    // Rounded up, so a short effect does not vanish.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(microseconds) + 999) / 1000);
}

// Answers whether the value had to be moved. Callers OR this into `truncated`, so one clamped
// value is enough to make the whole call answer DI_TRUNCATED.
template <typename T> bool clampTo(T& value, T low, T high) {
    const T clamped = std::clamp(value, low, high);
    const bool changed = clamped != value;
    value = clamped;
    return changed;
}

} // namespace

// Leaves `kind` untouched when the GUID is unknown, so callers must look at the answer before they
// use it.
bool effectKindOfGuid(const GUID& guid, MotorEffectKind& kind) {
    for (const EffectKindInfo& info : kEffectKinds) {
        if (*info.guid == guid) {
            kind = info.kind;
            return true;
        }
    }
    return false;
}

// The force scaled by the gain, both capped at DI_FFNOMINALMAX (10000), so the result is 0 to
// 10000. A level of -5000 with a gain of 5000 gives 5000 * 5000 / 10000 = 2500: a rumble has no
// direction, so the sign is dropped. Envelope and offset do not count.
DWORD rumbleStrength(const MotorEffect& effect) {
    std::uint64_t force = 0;
    switch (effect.kind) {
    case MotorEffectKind::Constant:
        // Widened before std::abs, because the most negative LONG has no positive counterpart in
        // its own type.
        force = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(effect.level)));
        break;
    case MotorEffectKind::Sine:
        force = effect.magnitude;
        break;
    case MotorEffectKind::Spring:
        return 0;
    }
    force = std::min<std::uint64_t>(force, DI_FFNOMINALMAX);
    const std::uint64_t gain = std::min<std::uint64_t>(effect.gain, DI_FFNOMINALMAX);
    return static_cast<DWORD>(force * gain / DI_FFNOMINALMAX);
}

// ---------------------------------------------------------------------------------------------
// The rumble motor.

RumbleMotor::RumbleMotor(std::unique_ptr<RumbleOutput> output) : output_(std::move(output)) {}

// Silences the pad only while the last command can still be in force; one whose time is over has
// ended by itself.
RumbleMotor::~RumbleMotor() {
    if (sentStrength_ != 0 && output_->nowMs() < sentUntil_)
        output_->rumble(0, 0, 0);
}

// The gate for load and reload, and for InputEffect::download before it calls either. A kind let
// in here must have a strength in rumbleStrength, or it would play as silence.
bool RumbleMotor::plays(MotorEffectKind kind) const {
    return kind == MotorEffectKind::Constant || kind == MotorEffectKind::Sine;
}

// Null for a negative number, one past the end, and a slot that was unloaded, so each caller needs
// just one check for a bad slot number.
RumbleMotor::Slot* RumbleMotor::find(int slotNumber) {
    if (slotNumber < 0 || static_cast<std::size_t>(slotNumber) >= slots_.size())
        return nullptr;
    Slot& slot = slots_[static_cast<std::size_t>(slotNumber)];
    return slot.loaded ? &slot : nullptr;
}

// Puts the effect in the first free slot, or in a new one while there are fewer than kSlots.
// Answers -1 when the kind cannot be played or every slot is taken. The effect is loaded but not
// started, so nothing is sent yet.
int RumbleMotor::load(const MotorEffect& effect) {
    if (!plays(effect.kind))
        return -1;
    // Unloading empties a slot but does not erase it. The numbers held by other effects therefore
    // stay right, and the gaps are filled here first.
    auto free = std::ranges::find_if(slots_, [](const Slot& s) { return !s.loaded; });
    if (free == slots_.end()) {
        if (slots_.size() >= kSlots)
            return -1;
        slots_.emplace_back();
        free = slots_.end() - 1;
    }
    *free = Slot{true, effect, false, 0, 1};
    return static_cast<int>(free - slots_.begin());
}

// Swaps the effect in place and keeps its start time and iterations, so a playing effect goes on
// instead of starting over. If its new length is already over, mix ends it: cut to 1000 ms when
// 2000 ms have passed, a single run without delay stops at once.
bool RumbleMotor::reload(int slotNumber, const MotorEffect& effect) {
    Slot* slot = find(slotNumber);
    if (!slot || !plays(effect.kind))
        return false;
    slot->effect = effect;
    return !slot->started || mix();
}

void RumbleMotor::unload(int slotNumber) {
    if (Slot* slot = find(slotNumber)) {
        // Read before the slot is cleared, since clearing also wipes the started mark. The mix
        // afterwards lets the remaining effects set the strength, or silences the pad.
        const bool wasStarted = slot->started;
        *slot = Slot{};
        if (wasStarted)
            mix();
    }
}

// Starts the slot from now, also when it is already playing. Zero iterations are refused;
// kMotorEndless repeats without end.
bool RumbleMotor::run(int slotNumber, std::uint32_t iterations) {
    Slot* slot = find(slotNumber);
    if (!slot || iterations == 0)
        return false;
    // Marked as started before mixing, because mix passes over slots that are not.
    slot->started = true;
    slot->startMs = output_->nowMs();
    slot->iterations = iterations;
    if (mix())
        return true;
    // The output refused the command, so the mark is taken back; otherwise running would report an
    // effect that was never felt and a later mix would count it.
    slot->started = false;
    return false;
}

// Halting a loaded slot that is not playing succeeds and sends nothing. The effect stays loaded
// and can be run again.
bool RumbleMotor::halt(int slotNumber) {
    Slot* slot = find(slotNumber);
    if (!slot)
        return false;
    if (slot->started) {
        slot->started = false;
        mix();
    }
    return true;
}

// Clears every mark first and mixes once, so the pad gets at most one stop command rather than a
// new strength after each slot.
void RumbleMotor::haltAll() {
    for (Slot& slot : slots_)
        slot.started = false;
    mix();
}

// Also true during the start delay, when the effect is not felt yet. An effect whose time is over
// loses its mark here, without waiting for the next mix.
bool RumbleMotor::running(int slotNumber) {
    Slot* slot = find(slotNumber);
    if (!slot || !slot->started)
        return false;
    if (output_->nowMs() >= endMs(*slot))
        slot->started = false;
    return slot->started;
}

// Has to be called again and again while effects play. No timer is set here, so a delayed start,
// the next part of a long effect and the return to a weaker effect after a stronger one all wait
// for a mix.
void RumbleMotor::refresh() {
    mix();
}

// When the last iteration ends. The delay counts once, not per iteration: start 1000, delay 200,
// length 500 and 3 iterations end at 1000 + 200 + 1500 = 2700.
std::uint64_t RumbleMotor::endMs(const Slot& s) const {
    if (s.effect.lengthMs == kMotorEndless || s.iterations == kMotorEndless)
        return kNever;
    // The length is widened before the multiplication, as long lengths and many iterations do not
    // fit in 32 bits.
    return s.startMs + s.effect.delayMs +
           static_cast<std::uint64_t>(s.effect.lengthMs) * s.iterations;
}

// Works out what the pad should do now and sends a command only if the last one no longer fits.
// The strongest effect wins and forces are not added: a constant of 6000 and a sine of 4000, both
// at full gain, play as 6000. False means that the output refused a command.
bool RumbleMotor::mix() {
    const std::uint64_t now = output_->nowMs();
    if (sentUntil_ <= now)
        sentStrength_ = 0; // the pad has fallen silent by itself

    DWORD strongest = 0;
    // The earliest moment at which a slot begins or ends. No command may run past it, as the
    // strength may be different from then on.
    std::uint64_t nextChange = kNever;
    for (Slot& slot : slots_) {
        if (!slot.loaded || !slot.started)
            continue;
        const std::uint64_t end = endMs(slot);
        // The end itself no longer belongs to the effect. Ended slots lose their mark here, so
        // every end that goes into nextChange lies after `now`.
        if (now >= end) {
            slot.started = false;
            continue;
        }
        const std::uint64_t begin = slot.startMs + slot.effect.delayMs;
        // An effect still in its delay adds no strength, but its beginning limits how long the
        // present command may run.
        if (now < begin) {
            nextChange = std::min(nextChange, begin);
            continue;
        }
        strongest = std::max(strongest, rumbleStrength(slot.effect));
        nextChange = std::min(nextChange, end);
    }
    // Scales 0 to 10000 up to the 16-bit range of the output: 6000 becomes 6000 * 65535 / 10000 =
    // 39321. A strongest of 1 still gives 6, so the result is zero only when nothing is to be
    // felt.
    const auto strength = static_cast<std::uint16_t>(static_cast<std::uint64_t>(strongest) *
                                                     0xFFFF / DI_FFNOMINALMAX);

    if (strength == 0) {
        // The pad is silent already, so frequent calls of refresh without effects send nothing.
        if (sentStrength_ == 0)
            return true;
        sentStrength_ = 0;
        sentUntil_ = 0;
        return output_->rumble(0, 0, 0);
    }
    const bool wrongStrength = strength != sentStrength_;
    // The command in force would outlast the next change. For example, it was sent to last until
    // 5000 and an effect started since then begins at 3000; the same strength is then sent again
    // with the shorter time.
    const bool runsTooLong = sentUntil_ > nextChange;
    // The command ends before the next change, which happens when its length was cut to
    // kLongestCommandMs. With an endless effect, a command until 65000 is renewed at 40000, since
    // 65000 is less than 40000 + 30000. One that ends exactly at the next change is left to run
    // out.
    const bool runsOutSoon = sentUntil_ < nextChange && sentUntil_ < now + kRumbleRefreshMarginMs;
    if (!wrongStrength && !runsTooLong && !runsOutSoon)
        return true;
    // nextChange is later than `now` here, so the subtraction cannot wrap and the length is at
    // least 1 ms. With kNever the limit decides.
    const auto duration =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(nextChange - now, kLongestCommandMs));
    if (!output_->rumble(strength, strength, duration)) {
        // With the sent state back at zero, the next mix sees a wrong strength and tries again.
        sentStrength_ = 0;
        sentUntil_ = 0;
        return false;
    }
    sentStrength_ = strength;
    // The pad is not asked how long it will rumble; this reckoned time is what later mixes and the
    // destructor go by.
    sentUntil_ = now + duration;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Effect objects.

namespace {

// The parameters of one effect as the program gave them, checked.
struct EffectParameters {
    // Start and download go by these bits, not by the values. A part that no longer fits new axes
    // loses its bit again.
    DWORD given = 0; // DIEP_ flags of the parts set so far
    DWORD duration = 0;
    // Kept only for GetParameters to hand back, like the trigger fields below; toMotorEffect does
    // not pass them to the motor.
    DWORD samplePeriod = 0;
    DWORD gain = DI_FFNOMINALMAX;
    DWORD triggerButton = DIEB_NOTRIGGER;
    DWORD triggerRepeatInterval = 0;
    std::vector<DWORD> axisOffsets;
    // Runs parallel to axisOffsets. The entries are distinct and lie in 0 to kMotorAxes - 1, so
    // they can index the motor effect's arrays unchecked.
    std::vector<int> axisIndexes; // the motor axis of each entry of AxisOffsets
    DWORD coordinates = DIEFF_CARTESIAN;
    // As long as axisOffsets. GetParameters relies on this, since it checks the caller's room by
    // the number of axes alone.
    std::vector<LONG> direction;
    bool hasEnvelope = false;
    DIENVELOPE envelope{};
    // A copy of the caller's record with its levels in range. It is empty until given; for a
    // spring it holds one condition, or one per axis.
    std::vector<BYTE> typeSpecific;
    // Taken when the effect is created with parameters; SetParameters leaves it as it is.
    DWORD startDelay = 0;
};

// The steps of setting an effect's parameters. Each reads its part of `given` (the parts named in
// `flags`) into `next`, and answers DI_OK or why the whole call fails; `truncated` is set when a
// value had to be brought into its range.

// Duration, sample period, gain and the trigger button with its repeat interval.
HRESULT takeTiming(const DIEFFECT& given, DWORD flags, EffectParameters& next) {
    if (flags & DIEP_DURATION)
        next.duration = given.dwDuration;
    if (flags & DIEP_SAMPLEPERIOD)
        next.samplePeriod = given.dwSamplePeriod;
    // Too high a gain fails the call, whereas levels that are too high are clamped and reported as
    // truncated.
    if (flags & DIEP_GAIN) {
        if (given.dwGain > DI_FFNOMINALMAX)
            return DIERR_INVALIDPARAM;
        next.gain = given.dwGain;
    }
    if (flags & DIEP_TRIGGERBUTTON) {
        // No joystick of this back end fires effects from its buttons.
        if (given.dwTriggerButton != DIEB_NOTRIGGER)
            return DIERR_UNSUPPORTED;
        next.triggerButton = given.dwTriggerButton;
    }
    if (flags & DIEP_TRIGGERREPEATINTERVAL)
        next.triggerRepeatInterval = given.dwTriggerRepeatInterval;
    return DI_OK;
}

// The axes, named by their data-format offsets, each a different motor axis.
HRESULT takeAxes(const DIEFFECT& given, DWORD flags, const EffectLink& link,
                 EffectParameters& next) {
    if (!(flags & DIEP_AXES))
        return DI_OK;
    // One or two axes are accepted, so the read of rgdwAxes below stays within kMotorAxes entries.
    if (given.cAxes == 0 || given.cAxes > static_cast<DWORD>(kMotorAxes) || !given.rgdwAxes)
        return DIERR_INVALIDPARAM;
    const DWORD objects = given.dwFlags & kObjectFlags;
    if (objects == DIEFF_OBJECTIDS)
        return DIERR_UNSUPPORTED; // axes are named by their data-format offsets only
    // Reached when neither naming flag is set or both are.
    if (objects != DIEFF_OBJECTOFFSETS)
        return DIERR_INVALIDPARAM;
    next.axisOffsets.assign(given.rgdwAxes, given.rgdwAxes + given.cAxes);
    // `next` began as a copy of the present parameters; without the clearing, naming the same axes
    // again would look like a duplicate.
    next.axisIndexes.clear();
    for (DWORD offset : next.axisOffsets) {
        const int axis = link.axisAtOffset ? link.axisAtOffset(offset) : -1;
        if (axis < 0 || axis >= kMotorAxes ||
            std::ranges::find(next.axisIndexes, axis) != next.axisIndexes.end())
            return DIERR_INVALIDPARAM;
        next.axisIndexes.push_back(axis);
    }
    // Directions and conditions given before are for the old axes.
    if (next.direction.size() != next.axisOffsets.size()) {
        // Going from one axis to two leaves the direction {0, 0} until a new one is given,
        // possibly by takeDirection in this same call.
        next.direction.assign(next.axisOffsets.size(), 0);
        next.given &= ~DIEP_DIRECTION;
    }
    return DI_OK;
}

// The direction, one value per axis, in the coordinates the flags name.
HRESULT takeDirection(const DIEFFECT& given, DWORD flags, EffectParameters& next) {
    if (!(flags & DIEP_DIRECTION))
        return DI_OK;
    const DWORD coordinates = given.dwFlags & kCoordinateFlags;
    const DWORD axes = static_cast<DWORD>(next.axisOffsets.size());
    // Exactly one coordinate flag must be set, and the count must match the axes already in
    // `next`, which is why takeAxes runs first. Polar needs two axes because its angle lies in
    // their plane.
    if ((coordinates != DIEFF_CARTESIAN && coordinates != DIEFF_POLAR &&
         coordinates != DIEFF_SPHERICAL) ||
        axes == 0 || given.cAxes != axes || !given.rglDirection ||
        (coordinates == DIEFF_POLAR && axes != 2))
        return DIERR_INVALIDPARAM;
    next.coordinates = coordinates;
    next.direction.assign(given.rglDirection, given.rglDirection + axes);
    // Whatever the caller left in the unused last entry is not kept, so GetParameters hands back a
    // plain 0 there.
    if (coordinates == DIEFF_SPHERICAL)
        next.direction.back() = 0; // n axes take n - 1 angles
    return DI_OK;
}

// The envelope, or none when the record carries none.
HRESULT takeEnvelope(const DIEFFECT& given, DWORD flags, EffectParameters& next, bool& truncated) {
    if (!(flags & DIEP_ENVELOPE))
        return DI_OK;
    if (!given.lpEnvelope) {
        next.hasEnvelope = false;
        return DI_OK;
    }
    // Clamped in a copy, as the caller's record is const and must not change.
    DIENVELOPE envelope = *given.lpEnvelope;
    if (envelope.dwSize != sizeof(DIENVELOPE))
        return DIERR_INVALIDPARAM;
    truncated |= clampTo<DWORD>(envelope.dwAttackLevel, 0, DI_FFNOMINALMAX);
    truncated |= clampTo<DWORD>(envelope.dwFadeLevel, 0, DI_FFNOMINALMAX);
    next.envelope = envelope;
    next.hasEnvelope = true;
    return DI_OK;
}

// Brings the levels of a kind's own record (or, for a spring, of each axis's condition) into
// their ranges, in place.
HRESULT clampTypeSpecific(MotorEffectKind kind, std::vector<BYTE>& bytes, bool& truncated) {
    // Needs `bytes` to hold whole records of the kind, which takeTypeSpecific has checked. They
    // are copied out and back with memcpy because a byte buffer is not an object of these types. A
    // magnitude of 12000 becomes 10000 and sets `truncated`.
    switch (kind) {
    case MotorEffectKind::Constant: {
        DICONSTANTFORCE force;
        std::memcpy(&force, bytes.data(), sizeof(force));
        truncated |= clampTo<LONG>(force.lMagnitude, -kMaxLevel, kMaxLevel);
        std::memcpy(bytes.data(), &force, sizeof(force));
        break;
    }
    case MotorEffectKind::Sine: {
        DIPERIODIC periodic;
        std::memcpy(&periodic, bytes.data(), sizeof(periodic));
        // A phase is neither clamped nor wrapped: 35999 is the highest accepted and 36000 fails
        // the call.
        if (periodic.dwPhase >= kFullCircle)
            return DIERR_INVALIDPARAM;
        truncated |= clampTo<DWORD>(periodic.dwMagnitude, 0, DI_FFNOMINALMAX);
        truncated |= clampTo<LONG>(periodic.lOffset, -kMaxLevel, kMaxLevel);
        std::memcpy(bytes.data(), &periodic, sizeof(periodic));
        break;
    }
    case MotorEffectKind::Spring:
        // The size is an exact multiple of one condition, so the last step ends at the end of the
        // buffer.
        for (std::size_t at = 0; at < bytes.size(); at += sizeof(DICONDITION)) {
            DICONDITION condition;
            std::memcpy(&condition, bytes.data() + at, sizeof(condition));
            truncated |= clampTo<LONG>(condition.lOffset, -kMaxLevel, kMaxLevel);
            truncated |= clampTo<LONG>(condition.lPositiveCoefficient, -kMaxLevel, kMaxLevel);
            truncated |= clampTo<LONG>(condition.lNegativeCoefficient, -kMaxLevel, kMaxLevel);
            truncated |= clampTo<DWORD>(condition.dwPositiveSaturation, 0, DI_FFNOMINALMAX);
            truncated |= clampTo<DWORD>(condition.dwNegativeSaturation, 0, DI_FFNOMINALMAX);
            truncated |= clampTo<LONG>(condition.lDeadBand, 0, kMaxLevel);
            std::memcpy(bytes.data() + at, &condition, sizeof(condition));
        }
        break;
    }
    return DI_OK;
}

// The kind's own record: one of the kind's size (a spring may give one condition per axis).
// When the axes changed and the record was not given again, a spring's conditions for the old
// axes are forgotten.
HRESULT takeTypeSpecific(const DIEFFECT& given, DWORD flags, MotorEffectKind kind,
                         EffectParameters& next, bool& truncated) {
    if (!(flags & DIEP_TYPESPECIFICPARAMS)) {
        // Example: a spring with two conditions is moved to one axis. Two no longer match one, so
        // they are dropped and Start answers DIERR_INCOMPLETEEFFECT until new ones come. A single
        // condition is kept, as it serves every axis.
        if ((flags & DIEP_AXES) && kind == MotorEffectKind::Spring &&
            next.typeSpecific.size() > sizeof(DICONDITION) &&
            next.typeSpecific.size() != sizeof(DICONDITION) * next.axisOffsets.size()) {
            next.typeSpecific.clear();
            next.given &= ~DIEP_TYPESPECIFICPARAMS;
        }
        return DI_OK;
    }
    const EffectKindInfo& info = infoOf(kind);
    const DWORD size = given.cbTypeSpecificParams;
    const auto* bytes = static_cast<const BYTE*>(given.lpvTypeSpecificParams);
    // At least 1, so that a record can be given before the axes are.
    const DWORD axes = static_cast<DWORD>(std::max<std::size_t>(next.axisOffsets.size(), 1));
    // On two axes a spring may bring one condition or two; the other kinds bring exactly one
    // record.
    const bool sizeFits = size == info.typeSpecificSize ||
                          (kind == MotorEffectKind::Spring && size == info.typeSpecificSize * axes);
    if (!bytes || !sizeFits)
        return DIERR_INVALIDPARAM;
    // A failure while clamping leaves `next` half changed, which does no harm because apply then
    // throws it away.
    next.typeSpecific.assign(bytes, bytes + size);
    return clampTypeSpecific(kind, next.typeSpecific, truncated);
}

// The parts of an effect as the motor takes them. Times go from microseconds to milliseconds;
// one too long to count is taken as none.

// The direction, on the motor's X and Y axes.
void motorDirection(const EffectParameters& p, MotorEffect& effect) {
    // Only the first value is an angle in polar coordinates. The polar mark tells the motor to
    // read direction[0] as that angle and not as a push along X.
    if (p.coordinates == DIEFF_POLAR && p.direction.size() == 2) {
        effect.polar = true;
        effect.direction[0] = p.direction[0];
    } else if (p.coordinates == DIEFF_SPHERICAL && p.direction.size() == 2) {
        // The angle runs from the first axis toward the second.
        const double angle =
            static_cast<double>(p.direction[0]) / kFullCircle * 2 * std::numbers::pi;
        // 9000 is a quarter turn: the cosine gives 0 for the first axis and the sine 10000 for the
        // second. Going through axisIndexes keeps this right when the program names Y before X.
        effect.direction[static_cast<std::size_t>(p.axisIndexes[0])] =
            static_cast<LONG>(std::lround(std::cos(angle) * kMaxLevel));
        effect.direction[static_cast<std::size_t>(p.axisIndexes[1])] =
            static_cast<LONG>(std::lround(std::sin(angle) * kMaxLevel));
    } else {
        // Cartesian values go to their axes as given. A spherical direction on one axis also ends
        // here: takeDirection made its only entry 0, which becomes 1 below, so that the axis still
        // has a direction.
        for (std::size_t i = 0; i < p.direction.size() && i < p.axisIndexes.size(); ++i)
            effect.direction[static_cast<std::size_t>(p.axisIndexes[i])] = p.direction[i];
        // A single axis pushes along itself.
        if (p.direction.size() == 1 && p.direction[0] == 0)
            effect.direction[static_cast<std::size_t>(p.axisIndexes[0])] = 1;
    }
}

// The levels are in range already, see takeEnvelope. An INFINITE time arrives as kMotorEndless,
// which is a marker and not a time, so it is replaced by 0.
void motorEnvelope(const DIENVELOPE& envelope, MotorEffect& effect) {
    effect.attackLevel = envelope.dwAttackLevel;
    effect.attackMs = microsecondsToMs(envelope.dwAttackTime);
    effect.fadeLevel = envelope.dwFadeLevel;
    effect.fadeMs = microsecondsToMs(envelope.dwFadeTime);
    if (effect.attackMs == kMotorEndless)
        effect.attackMs = 0;
    if (effect.fadeMs == kMotorEndless)
        effect.fadeMs = 0;
}

// The kind's own values: a constant's level, a sine's wave, a spring's condition per axis.
void motorKindValues(const EffectParameters& p, MotorEffectKind kind, MotorEffect& effect) {
    // Reads a whole record without checking its size. That holds because effects are turned into
    // motor form only once DIEP_TYPESPECIFICPARAMS is among the parts given.
    switch (kind) {
    case MotorEffectKind::Constant: {
        DICONSTANTFORCE force;
        std::memcpy(&force, p.typeSpecific.data(), sizeof(force));
        effect.level = force.lMagnitude;
        break;
    }
    case MotorEffectKind::Sine: {
        DIPERIODIC periodic;
        std::memcpy(&periodic, p.typeSpecific.data(), sizeof(periodic));
        effect.magnitude = periodic.dwMagnitude;
        effect.offset = periodic.lOffset;
        effect.phase = periodic.dwPhase;
        effect.periodMs = microsecondsToMs(periodic.dwPeriod);
        if (effect.periodMs == kMotorEndless)
            effect.periodMs = 0;
        break;
    }
    case MotorEffectKind::Spring: {
        const std::size_t conditions = p.typeSpecific.size() / sizeof(DICONDITION);
        for (std::size_t i = 0; i < p.axisIndexes.size(); ++i) {
            // One condition for every axis, or one per axis.
            const std::size_t from = conditions == 1 ? 0 : i;
            MotorCondition& target = effect.conditions[static_cast<std::size_t>(p.axisIndexes[i])];
            DICONDITION condition;
            std::memcpy(&condition, p.typeSpecific.data() + from * sizeof(DICONDITION),
                        sizeof(condition));
            target = MotorCondition{condition.lOffset,
                                    condition.lPositiveCoefficient,
                                    condition.lNegativeCoefficient,
                                    condition.dwPositiveSaturation,
                                    condition.dwNegativeSaturation,
                                    condition.lDeadBand};
            effect.conditionUsed[static_cast<std::size_t>(p.axisIndexes[i])] = true;
        }
        break;
    }
    }
}

// The effect object a program holds. It keeps the checked parameters, and puts them into a motor
// slot once they are complete. It shares its link with the device and may outlive it, so the calls
// that need the device look at deviceGone first. The motor may be replaced meanwhile, so a slot
// number counts only together with the motor it came from.
class InputEffect final : public CountedObject<IDirectInputEffect, IID_IDirectInputEffect> {
  public:
    InputEffect(const GUID& guid, MotorEffectKind kind, std::shared_ptr<EffectLink> link)
        : guid_(guid), kind_(kind), link_(std::move(link)) {}

    HRESULT GetEffectGuid(GUID* guid) override {
        if (!guid)
            return DIERR_INVALIDPARAM;
        *guid = guid_;
        return DI_OK;
    }

    HRESULT GetParameters(LPDIEFFECT parameters, DWORD flags) override;
    HRESULT SetParameters(LPCDIEFFECT parameters, DWORD flags) override;

    // Every parameter of the record, as CreateEffect hands them over.
    HRESULT setInitialParameters(LPCDIEFFECT parameters) {
        // The last argument makes apply take the start delay too.
        return apply(parameters, DIEP_ALLPARAMS, true);
    }

    // Downloads on each start, so an effect whose motor was replaced gets a slot on the new one
    // here. An effect that lacks duration, axes or its kind's record is refused before the motor
    // is touched.
    HRESULT Start(DWORD iterations, DWORD flags) override {
        if (iterations == 0 || (flags & ~(DIES_SOLO | DIES_NODOWNLOAD)) != 0)
            return DIERR_INVALIDPARAM;
        if (link_->deviceGone)
            return DIERR_NOTINITIALIZED;
        if ((parameters_.given & kRequiredParameters) != kRequiredParameters)
            return DIERR_INCOMPLETEEFFECT;
        // A reference of its own keeps this motor alive to the end of the call, even if another is
        // bound meanwhile.
        const std::shared_ptr<ForceFeedbackMotor> motor = link_->motor;
        if (!motor)
            return DIERR_INPUTLOST;
        const HRESULT loaded = download(*motor);
        if (FAILED(loaded))
            return loaded;
        // The others are halted after the download, so a failed download leaves them playing, and
        // before the run, so this effect is not halted with them.
        if (flags & DIES_SOLO)
            motor->haltAll();
        return motor->run(slot_, iterations == INFINITE ? kMotorEndless : iterations)
                   ? DI_OK
                   : DIERR_INPUTLOST;
    }

    // An effect that is on no motor counts as stopped, so this succeeds.
    HRESULT Stop() override {
        if (link_->deviceGone)
            return DIERR_NOTINITIALIZED;
        if (ForceFeedbackMotor* motor = loadedOn())
            motor->halt(slot_);
        return DI_OK;
    }

    // The status is zeroed before the device is checked, so the caller finds 0 there even when the
    // call answers that the device is gone.
    HRESULT GetEffectStatus(DWORD* flags) override {
        if (!flags)
            return DIERR_INVALIDPARAM;
        *flags = 0;
        if (link_->deviceGone)
            return DIERR_NOTINITIALIZED;
        if (ForceFeedbackMotor* motor = loadedOn(); motor && motor->running(slot_))
            *flags = DIEGES_PLAYING;
        return DI_OK;
    }

  private:
    // Gives the slot back only when its motor is still the bound one. After a rebind or the end of
    // the device, loadedOn answers null and nothing is called.
    ~InputEffect() {
        if (ForceFeedbackMotor* motor = loadedOn())
            motor->unload(slot_);
    }

    // Takes the parts of `parameters` that `flags` names, all or none, then downloads the
    // effect when it is complete (and starts it when asked).
    HRESULT apply(LPCDIEFFECT parameters, DWORD flags, bool initial);
    // After a change: downloads a complete effect unless told not to; `result` is what the
    // change itself answers.
    HRESULT downloadChanged(DWORD flags, HRESULT result);
    // Puts the effect on `motor`: into its slot there, or a new slot when it has none on it.
    HRESULT download(ForceFeedbackMotor& motor);
    MotorEffect toMotorEffect() const;
    // The motor the effect's slot is on, when that is still the device's motor.
    ForceFeedbackMotor* loadedOn() const {
        // The local reference ends with this call, yet the raw pointer stays valid because
        // link_->motor owns the same motor. It must not be kept beyond a bind.
        const std::shared_ptr<ForceFeedbackMotor> loaded = slotMotor_.lock();
        return loaded && loaded == link_->motor && slot_ >= 0 ? loaded.get() : nullptr;
    }

    GUID guid_;
    MotorEffectKind kind_;
    std::shared_ptr<EffectLink> link_;
    EffectParameters parameters_;
    // Weak, so that a loaded effect does not keep a replaced motor alive.
    std::weak_ptr<ForceFeedbackMotor> slotMotor_;
    // Means something only together with slotMotor_; -1 until the first download.
    int slot_ = -1;
};

HRESULT InputEffect::SetParameters(LPCDIEFFECT parameters, DWORD flags) {
    return apply(parameters, flags, false);
}

HRESULT InputEffect::apply(LPCDIEFFECT parameters, DWORD flags, bool initial) {
    if (!parameters || parameters->dwSize != kDIEffectSize || (flags & ~kKnownParameterFlags) != 0)
        return DIERR_INVALIDPARAM;
    if (link_->deviceGone)
        return DIERR_NOTINITIALIZED;
    const DIEFFECT& given = *parameters;
    // The steps work on this copy, and the effect takes it over only after all of them have
    // succeeded.
    EffectParameters next = parameters_;
    bool truncated = false;
    // Each step runs only when those before it succeeded: a failed call changes nothing.
    HRESULT step = takeTiming(given, flags, next);
    // Must come before the direction and the kind's record, since both are checked against the
    // number of axes in `next`.
    if (SUCCEEDED(step))
        step = takeAxes(given, flags, *link_, next);
    if (SUCCEEDED(step))
        step = takeDirection(given, flags, next);
    if (SUCCEEDED(step))
        step = takeEnvelope(given, flags, next, truncated);
    if (SUCCEEDED(step))
        step = takeTypeSpecific(given, flags, kind_, next, truncated);
    if (FAILED(step))
        return step;
    if (initial)
        next.startDelay = given.dwStartDelay;
    // Only bits that name parts are remembered. DIEP_START, DIEP_NORESTART and DIEP_NODOWNLOAD
    // concern this one call.
    next.given |= flags & DIEP_ALLPARAMS;
    // Stored before the download, because toMotorEffect reads parameters_.
    parameters_ = std::move(next);
    return downloadChanged(flags, truncated ? DI_TRUNCATED : DI_OK);
}

HRESULT InputEffect::downloadChanged(DWORD flags, HRESULT result) {
    // An incomplete effect is no error here: a program may give the parts over several calls, and
    // the call that completes them downloads the effect.
    if ((parameters_.given & kRequiredParameters) != kRequiredParameters ||
        (flags & DIEP_NODOWNLOAD))
        return result;
    const std::shared_ptr<ForceFeedbackMotor> motor = link_->motor;
    // A success code: the parameters are kept, and a later Start downloads them once a motor is
    // bound.
    if (!motor)
        return DI_DOWNLOADSKIPPED;
    const HRESULT loaded = download(*motor);
    if (FAILED(loaded))
        return loaded;
    // Plays one iteration. Since this comes after the early returns, DIEP_START has no effect
    // together with DIEP_NODOWNLOAD or on an incomplete effect.
    if (flags & DIEP_START) {
        // Running a slot starts it from the beginning, playing or not.
        if (!motor->run(slot_, 1))
            return DIERR_INPUTLOST;
    }
    return result;
}

// `motor` must be the one in the link, because that is the one remembered as the slot's owner. A
// slot on it is reloaded in place and keeps playing; otherwise the effect gets a new slot, and
// slot_ changes only when that succeeds.
HRESULT InputEffect::download(ForceFeedbackMotor& motor) {
    if (!motor.plays(kind_))
        return DIERR_UNSUPPORTED;
    const MotorEffect effect = toMotorEffect();
    if (ForceFeedbackMotor* loaded = loadedOn(); loaded == &motor)
        return motor.reload(slot_, effect) ? DI_OK : DIERR_INPUTLOST;
    const int slot = motor.load(effect);
    // The kind was checked above, so a refusal here is taken to mean that no slot is free.
    if (slot < 0)
        return DIERR_DEVICEFULL;
    slot_ = slot;
    slotMotor_ = link_->motor;
    return DI_OK;
}

// Needs complete parameters. An INFINITE duration stays endless, while an INFINITE delay becomes
// 0, as the effect would otherwise never begin.
MotorEffect InputEffect::toMotorEffect() const {
    const EffectParameters& p = parameters_;
    MotorEffect effect;
    effect.kind = kind_;
    effect.lengthMs = microsecondsToMs(p.duration);
    effect.delayMs = microsecondsToMs(p.startDelay);
    if (effect.delayMs == kMotorEndless)
        effect.delayMs = 0;
    effect.gain = p.gain;
    motorDirection(p, effect);
    // An envelope given for a spring is kept for GetParameters but not passed to the motor.
    if (p.hasEnvelope && infoOf(kind_).hasEnvelope)
        motorEnvelope(p.envelope, effect);
    motorKindValues(p, kind_, effect);
    return effect;
}

// The steps of InputEffect::GetParameters, each for the `flags` it answers. A step that
// finds the caller's buffer too small says DIERR_MOREDATA and the others still run; one that
// finds a buffer missing says DIERR_INVALIDPARAM and the call ends there.
void copyScalarParameters(const EffectParameters& p, DIEFFECT& out, DWORD flags) {
    // Parts that were never given are answered with their defaults, such as a gain of
    // DI_FFNOMINALMAX.
    if (flags & DIEP_DURATION)
        out.dwDuration = p.duration;
    if (flags & DIEP_SAMPLEPERIOD)
        out.dwSamplePeriod = p.samplePeriod;
    if (flags & DIEP_GAIN)
        out.dwGain = p.gain;
    if (flags & DIEP_TRIGGERBUTTON)
        out.dwTriggerButton = p.triggerButton;
    if (flags & DIEP_TRIGGERREPEATINTERVAL)
        out.dwTriggerRepeatInterval = p.triggerRepeatInterval;
}

HRESULT copyAxesAndDirection(const EffectParameters& p, DIEFFECT& out, DWORD flags) {
    if (!(flags & (DIEP_AXES | DIEP_DIRECTION)))
        return DI_OK;
    const DWORD axes = static_cast<DWORD>(p.axisOffsets.size());
    // Writes the needed count and no arrays, so the caller can make room and ask again.
    if (out.cAxes < axes) {
        out.cAxes = axes;
        return DIERR_MOREDATA;
    }
    if (((flags & DIEP_AXES) && axes > 0 && !out.rgdwAxes) ||
        ((flags & DIEP_DIRECTION) && axes > 0 && !out.rglDirection))
        return DIERR_INVALIDPARAM;
    out.cAxes = axes;
    if (flags & DIEP_AXES) {
        std::ranges::copy(p.axisOffsets, out.rgdwAxes);
        // Replaces only the bits that say how axes are named; the coordinate bits are handled
        // apart, with the direction.
        out.dwFlags = (out.dwFlags & ~kObjectFlags) | DIEFF_OBJECTOFFSETS;
    }
    if (flags & DIEP_DIRECTION) {
        std::ranges::copy(p.direction, out.rglDirection);
        // The direction goes back in the coordinates it was given in, without conversion.
        out.dwFlags = (out.dwFlags & ~kCoordinateFlags) | p.coordinates;
    }
    return DI_OK;
}

HRESULT copyEnvelope(const EffectParameters& p, DIEFFECT& out, DWORD flags) {
    if (!(flags & DIEP_ENVELOPE))
        return DI_OK;
    // A null pointer in the caller's record is how "no envelope" is told, so here the caller's own
    // pointer is overwritten.
    if (!p.hasEnvelope)
        out.lpEnvelope = nullptr;
    else if (out.lpEnvelope)
        *out.lpEnvelope = p.envelope;
    else
        return DIERR_INVALIDPARAM;
    return DI_OK;
}

HRESULT copyTypeSpecific(const EffectParameters& p, DIEFFECT& out, DWORD flags) {
    if (!(flags & DIEP_TYPESPECIFICPARAMS))
        return DI_OK;
    const auto size = static_cast<DWORD>(p.typeSpecific.size());
    // The size is 0 while no record is held. In that case no buffer is needed and nothing is
    // copied.
    if (out.cbTypeSpecificParams < size) {
        out.cbTypeSpecificParams = size;
        return DIERR_MOREDATA;
    }
    if (size > 0 && !out.lpvTypeSpecificParams)
        return DIERR_INVALIDPARAM;
    out.cbTypeSpecificParams = size;
    if (size > 0)
        std::memcpy(out.lpvTypeSpecificParams, p.typeSpecific.data(), size);
    return DI_OK;
}

HRESULT InputEffect::GetParameters(LPDIEFFECT parameters, DWORD flags) {
    if (!parameters || parameters->dwSize != kDIEffectSize || (flags & ~DIEP_ALLPARAMS) != 0)
        return DIERR_INVALIDPARAM;
    copyScalarParameters(parameters_, *parameters, flags);
    HRESULT result = DI_OK;
    // Going on after DIERR_MOREDATA lets one call report every missing size: a caller with cAxes
    // and cbTypeSpecificParams both 0 gets both needed values back and needs only one more call.
    for (const auto step : {copyAxesAndDirection, copyEnvelope, copyTypeSpecific}) {
        const HRESULT stepResult = step(parameters_, *parameters, flags);
        if (stepResult == DIERR_INVALIDPARAM)
            return stepResult;
        if (stepResult == DIERR_MOREDATA)
            result = stepResult;
    }
    return result;
}

// Overwrites the whole record, its size included, so the caller's earlier contents do not matter.
void fillEffectInfo(DIEFFECTINFOA& info, const EffectKindInfo& kind) {
    info = DIEFFECTINFOA{};
    info.dwSize = sizeof(DIEFFECTINFOA);
    info.guid = *kind.guid;
    info.dwEffType = kind.type;
    info.dwStaticParams = DIEP_DURATION | DIEP_GAIN | DIEP_AXES | DIEP_DIRECTION |
                          DIEP_TYPESPECIFICPARAMS | (kind.hasEnvelope ? DIEP_ENVELOPE : 0);
    // Of the static parts only the axes drop out: they cannot be changed while the effect plays.
    info.dwDynamicParams = info.dwStaticParams & kDynamicParameters;
    std::snprintf(info.tszName, sizeof(info.tszName), "%s", kind.name);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The force-feedback part of a joystick device.

JoystickForceFeedback::JoystickForceFeedback(std::function<int(DWORD offset)> axisAtOffset)
    : link_(std::make_shared<EffectLink>()) {
    link_->axisAtOffset = std::move(axisAtOffset);
}

// Effects may still hold the link, so it is emptied rather than just let go. They then find no
// motor, and deviceGone makes their calls answer DIERR_NOTINITIALIZED. The axis lookup is dropped
// so that nothing it captured is used after the device.
JoystickForceFeedback::~JoystickForceFeedback() {
    link_->motor.reset();
    link_->axisAtOffset = nullptr;
    link_->deviceGone = true;
}

// Null stands for a joystick that is away. Binding moves no effects: each one sees that its slot
// is on another motor and loads itself anew at its next download.
void JoystickForceFeedback::bind(std::shared_ptr<ForceFeedbackMotor> motor) {
    link_->motor = std::move(motor);
}

// A motor that can play none of the known kinds counts as no force feedback.
bool JoystickForceFeedback::available() const {
    if (!link_->motor)
        return false;
    return std::ranges::any_of(kEffectKinds, [this](const EffectKindInfo& kind) {
        return link_->motor->plays(kind.kind);
    });
}

// Without parameters the new effect is empty and has to be filled through SetParameters before it
// can start. The output pointer is nulled first, so it stays null on every later failure.
HRESULT JoystickForceFeedback::createEffect(REFGUID effect, LPCDIEFFECT parameters,
                                            LPDIRECTINPUTEFFECT* created, void* outer) {
    if (!created)
        return DIERR_INVALIDPARAM;
    *created = nullptr;
    if (outer)
        return DIERR_NOAGGREGATION;
    MotorEffectKind kind;
    if (!effectKindOfGuid(effect, kind))
        return DIERR_DEVICENOTREG;
    if (!link_->motor)
        return DIERR_UNSUPPORTED; // no force feedback (or not now: the joystick is away)
    if (!link_->motor->plays(kind))
        return DIERR_DEVICENOTREG;
    auto* made = new InputEffect(effect, kind, link_);
    if (parameters) {
        const HRESULT result = made->setInitialParameters(parameters);
        if (FAILED(result)) {
            // The destructor is private, so the object is given up through its reference count;
            // this also frees a slot it may have taken.
            made->Release();
            return result;
        }
    }
    *created = made;
    return DI_OK;
}

HRESULT JoystickForceFeedback::enumEffects(LPDIENUMEFFECTSCALLBACKA callback, void* context,
                                           DWORD effectType) {
    if (!callback)
        return DIERR_INVALIDPARAM;
    // Held for the whole loop, because the program's callback may do anything in between, even
    // cause another motor to be bound. Without a motor there is nothing to list, which is a
    // success.
    const std::shared_ptr<ForceFeedbackMotor> motor = link_->motor;
    if (!motor)
        return DI_OK;
    // Keeps the effect type and drops the flag bits that may be combined with it.
    const DWORD wanted = DIEFT_GETTYPE(effectType);
    for (const EffectKindInfo& kind : kEffectKinds) {
        if ((wanted != DIEFT_ALL && wanted != kind.type) || !motor->plays(kind.kind))
            continue;
        // Filled anew for each kind, so changes the callback makes to its record do not reach the
        // next one.
        DIEFFECTINFOA info;
        fillEffectInfo(info, kind);
        if (callback(&info, context) == DIENUM_STOP)
            break;
    }
    return DI_OK;
}

HRESULT JoystickForceFeedback::getEffectInfo(LPDIEFFECTINFOA info, REFGUID effect) {
    // The caller must set dwSize beforehand; a record of another size is refused before anything
    // is written.
    if (!info || info->dwSize != sizeof(DIEFFECTINFOA))
        return DIERR_INVALIDPARAM;
    MotorEffectKind kind;
    if (!link_->motor || !effectKindOfGuid(effect, kind) || !link_->motor->plays(kind))
        return DIERR_DEVICENOTREG;
    fillEffectInfo(*info, infoOf(kind));
    return DI_OK;
}

HRESULT JoystickForceFeedback::sendForceFeedbackCommand(DWORD command) {
    const std::shared_ptr<ForceFeedbackMotor> motor = link_->motor;
    if (!motor)
        return DIERR_UNSUPPORTED;
    // Both commands halt whatever plays; others, such as DISFFC_PAUSE, are refused.
    switch (command) {
    case DISFFC_RESET:
    case DISFFC_STOPALL:
        motor->haltAll();
        return DI_OK;
    default:
        return DIERR_UNSUPPORTED;
    }
}

// Passes the owner's regular call on to the motor, whose timing depends on it; does nothing while
// no motor is bound.
void JoystickForceFeedback::refresh() {
    if (const std::shared_ptr<ForceFeedbackMotor> motor = link_->motor)
        motor->refresh();
}

} // namespace input_backend
