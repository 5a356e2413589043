// Force-feedback effect descriptions, their platform effects and their stored form.
#include "input/ForceFeedback.h"

#include "input/CustomInput.h"
#include "toolkit/Streaming.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>

namespace {

// DirectInput's nominal maximum for gains, envelope levels and force magnitudes.
constexpr std::int32_t kMaxLevel = 10000;
// The one negative value FTime may hold. It becomes INFINITE in the parameter block, and Playing
// and FillCommonParameters treat it specially.
constexpr std::int32_t kEndless = -1;
const char* const kResourceName = "QuibrixForceFeedbackEffect";
const std::vector<std::string> kEffectTypeNames = {"etNone", "etConstantForce", "etPeriodic",
                                                   "etCondition"};

// DIEP_ALLPARAMS without DIEP_AXES: the axes of an effect are fixed when it is made.
constexpr DWORD kUpdateFlags = DIEP_ALLPARAMS & ~DIEP_AXES;
// Axes are named by data-format offsets, directions in X/Y coordinates.
constexpr DWORD kEffectFlags = DIEFF_OBJECTOFFSETS | DIEFF_CARTESIAN;
// Byte offsets of the X and Y axes in the joystick data format, as DIEFF_OBJECTOFFSETS requires.
constexpr DWORD kXAxisOffset = 0;
constexpr DWORD kYAxisOffset = 4;

std::int32_t ClampLevel(std::int32_t Value) {
    return std::clamp(Value, 0, kMaxLevel);
}
// There is no upper bound here; Microseconds caps long times when the block is filled.
std::int32_t ClampTime(std::int32_t Value) {
    return std::max(Value, 0);
}
// X and Y are limited separately and keep their signs: (12000, -20) becomes (10000, -20).
TForceFeedbackPoint ClampPoint(TForceFeedbackPoint Value) {
    return {std::clamp(Value.X, -kMaxLevel, kMaxLevel), std::clamp(Value.Y, -kMaxLevel, kMaxLevel)};
}

// Milliseconds as the microseconds the platform takes. Times too long for 32 bits stop just
// short of INFINITE instead of wrapping round to a short time.
DWORD Microseconds(std::int64_t Milliseconds) {
    // 1000 ms gives 1,000,000, while 5,000,000 ms would give 5,000,000,000 and stops at
    // 4,294,967,294. INFINITE itself has to stay free, because it means an endless effect. The
    // 64-bit product cannot overflow for a 32-bit count of milliseconds.
    constexpr std::int64_t kLongest = static_cast<std::int64_t>(INFINITE) - 1;
    return static_cast<DWORD>(std::clamp<std::int64_t>(Milliseconds * 1000, 0, kLongest));
}

// The length of an (X, Y) force, truncated toward zero.
LONG Magnitude(TForceFeedbackPoint Force) {
    const auto x = static_cast<std::int64_t>(Force.X);
    const auto y = static_cast<std::int64_t>(Force.Y);
    // A force of (300, 400) gives 500, and (1, 1) gives 1. The sign is lost here, so the direction
    // has to be passed on separately.
    return static_cast<LONG>(std::sqrt(static_cast<double>(x * x + y * y)));
}

// Sets a flag for as long as it lives.
class Reacquiring {
  public:
    explicit Reacquiring(bool& Flag) : FFlag(Flag) { FFlag = true; }
    // Clears the flag instead of restoring its former value, so guards on one flag must not nest.
    // Start tests the flag before making a guard.
    ~Reacquiring() { FFlag = false; }
    Reacquiring(const Reacquiring&) = delete;
    Reacquiring& operator=(const Reacquiring&) = delete;

  private:
    bool& FFlag;
};

// Shared by the stored item's Assign and AssignTo for an object that is not an effect, null
// included.
[[noreturn]] void InvalidCast() {
    throw tk::EInvalidCast("Invalid class typecast");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The effect tree.

TForceFeedbackEffect::TForceFeedbackEffect(TForceFeedbackEffect* Parent) : FParent(Parent) {
    // A child hands itself to its parent, whose FChildren then owns it. That is why new
    // TForceFeedbackEffect(parent) appears elsewhere without its result being kept.
    if (FParent) {
        FRoot = FParent->FRoot;
        FParent->FChildren.emplace_back(this);
    } else {
        // The root's own constructor points FRoot at itself once it is whole.
        FName = "Effects";
    }
    // The objects live as long as the effect; only the platform effect inside them comes and goes.
    // Other methods dereference them without a null check.
    for (auto& object : FEffectObjects)
        object = std::make_unique<TForceFeedbackEffectObject>();
    // With no effect type the setters below just store the defaults: a 50 ms period, full power
    // and a length of one second.
    SetEffectType(etNone);
    SetPeriod(50);
    SetPower(10000);
    SetTime(1000);
}

TForceFeedbackEffect::~TForceFeedbackEffect() {
    // The children go first, while the parent they refer to in their destructors is still whole.
    Clear();
    if (!FParent)
        return;
    // When the parent is clearing its children it has let go of this one already; when the
    // effect is destroyed on its own, it leaves the parent's list without being freed twice.
    auto& siblings = FParent->FChildren;
    const auto self =
        std::ranges::find_if(siblings, [this](const auto& c) { return c.get() == this; });
    if (self != siblings.end()) {
        (void)self->release();
        siblings.erase(self);
    }
}

tk::TPersistent* TForceFeedbackEffect::GetOwner() const {
    return FParent;
}

void TForceFeedbackEffect::Clear() {
    while (!FChildren.empty()) {
        // The child is moved out and its slot removed before it dies at the end of the pass. Its
        // destructor then does not find itself in FChildren, so nothing is erased or freed twice.
        // The newest child goes first.
        std::unique_ptr<TForceFeedbackEffect> last = std::move(FChildren.back());
        FChildren.pop_back();
    }
}

TForceFeedbackEffect* TForceFeedbackEffect::Children(int Index) const {
    if (Index < 0 || Index >= Count())
        throw tk::EListError("List index out of bounds (" + std::to_string(Index) + ")");
    return FChildren[static_cast<std::size_t>(Index)].get();
}

TForceFeedbackEffectObject& TForceFeedbackEffect::EffectObjects(int Index) const {
    if (Index < 0 || Index >= static_cast<int>(FEffectObjects.size()))
        throw tk::EListError("List index out of bounds (" + std::to_string(Index) + ")");
    return *FEffectObjects[static_cast<std::size_t>(Index)];
}

void TForceFeedbackEffect::Assign(const tk::TPersistent* Source) {
    if (Source == this)
        return;
    // A null source or one of another class is left to the base class.
    const auto* source = dynamic_cast<const TForceFeedbackEffect*>(Source);
    if (!source) {
        tk::TPersistent::Assign(Source);
        return;
    }
    if (IsAncestorOf(source) || source->IsAncestorOf(this)) {
        // Clearing would free a descendant source, and copying an ancestor would copy the copy
        // as it grows: go through a copy standing apart.
        TForceFeedbackEffect apart(nullptr);
        // The copy has no parent and no children yet, so neither of the two calls takes this
        // branch again. It has no root either, so no platform effects are made for it.
        apart.Assign(source);
        Assign(&apart);
        return;
    }
    Clear();
    // Stops the effect and releases its platform effects, so the setters that follow work on a
    // bare description until a type is set again.
    SetEffectType(etNone);
    FName = source->FName;
    SetAttackLevel(source->FAttackLevel);
    SetAttackTime(source->FAttackTime);
    SetConstant(source->FConstant);
    SetCondition(source->FCondition);
    SetEffectType(source->FEffectType);
    SetFadeLevel(source->FFadeLevel);
    SetFadeTime(source->FFadeTime);
    SetPeriod(source->FPeriod);
    SetPower(source->FPower);
    SetTime(source->FTime);
    SetStartDelayTime(source->FStartDelayTime);
    SetEffectType(source->FEffectType);
    // The constructor attaches the new child to this effect, and Assign then copies its subtree in
    // the same way, keeping the order of the children.
    for (const auto& child : source->FChildren)
        (new TForceFeedbackEffect(this))->Assign(child.get());
}

bool TForceFeedbackEffect::IsAncestorOf(const TForceFeedbackEffect* Effect) const {
    // The walk begins at the parent, so an effect is not its own ancestor; Assign deals with that
    // case before it asks. Effect must not be null.
    for (const TForceFeedbackEffect* above = Effect->FParent; above; above = above->FParent) {
        if (above == this)
            return true;
    }
    return false;
}

// --- Setters ---------------------------------------------------------------------------------

void TForceFeedbackEffect::SetAttackLevel(std::int32_t Value) {
    // Limiting before comparing means that 12000 on top of a stored 10000 counts as no change and
    // does not reach the device. The other setters follow the same order.
    Value = ClampLevel(Value);
    if (Value == FAttackLevel)
        return;
    FAttackLevel = Value;
    // Does nothing while no platform effect exists; the stored value is then picked up when
    // CreateObjects builds the block.
    UpdateParameters();
}

void TForceFeedbackEffect::SetAttackTime(std::int32_t Value) {
    Value = ClampTime(Value);
    if (Value == FAttackTime)
        return;
    FAttackTime = Value;
    UpdateParameters();
}

void TForceFeedbackEffect::SetCondition(TForceFeedbackPoint Value) {
    Value = ClampPoint(Value);
    if (Value == FCondition)
        return;
    FCondition = Value;
    if (IsCreated())
        UpdateParameters();
}

void TForceFeedbackEffect::SetConstant(TForceFeedbackPoint Value) {
    Value = ClampPoint(Value);
    if (Value == FConstant)
        return;
    // Serves two purposes: for constant and periodic effects it is the force, giving direction and
    // magnitude; for conditions it is the offset on each axis.
    FConstant = Value;
    if (IsCreated())
        UpdateParameters();
}

void TForceFeedbackEffect::SetEffectType(TForceFeedbackEffectType Value) {
    if (Value == FEffectType)
        return;
    FEffectType = Value;
    // Stops the old platform effects while they still exist, since CreateObjects releases them.
    // Stop also leaves FStarted false, so the new effect stays silent until Start, and it stops
    // the children as well.
    Stop();
    CreateObjects();
}

void TForceFeedbackEffect::SetFadeLevel(std::int32_t Value) {
    Value = ClampLevel(Value);
    if (Value == FFadeLevel)
        return;
    FFadeLevel = Value;
    UpdateParameters();
}

void TForceFeedbackEffect::SetFadeTime(std::int32_t Value) {
    Value = ClampTime(Value);
    if (Value == FFadeTime)
        return;
    FFadeTime = Value;
    UpdateParameters();
}

void TForceFeedbackEffect::SetPeriod(std::int32_t Value) {
    Value = ClampTime(Value);
    if (Value == FPeriod)
        return;
    FPeriod = Value;
    UpdateParameters();
}

void TForceFeedbackEffect::SetPower(std::int32_t Value) {
    Value = ClampLevel(Value);
    if (Value == FPower)
        return;
    FPower = Value;
    UpdateParameters();
}

void TForceFeedbackEffect::SetTime(std::int32_t Value) {
    // -1 passes through as endless; any other negative value becomes 0, so -5 gives a length of 0.
    if (Value != kEndless)
        Value = ClampTime(Value);
    if (Value == FTime)
        return;
    FTime = Value;
    // Stopping first keeps DIEP_START out of the update below: the new length is sent, but the
    // effect waits for the next Start.
    Stop();
    UpdateParameters();
}

void TForceFeedbackEffect::SetStartDelayTime(std::int32_t Value) {
    Value = ClampTime(Value);
    if (Value == FStartDelayTime)
        return;
    FStartDelayTime = Value;
    Stop();
    UpdateParameters();
}

// --- Parameter blocks ------------------------------------------------------------------------

void TForceFeedbackEffect::FillCommonParameters(TForceFeedbackEffectObject& Object) const {
    DIENVELOPE& envelope = Object.Envelope;
    envelope.dwSize = sizeof(DIENVELOPE);
    envelope.dwAttackLevel = static_cast<DWORD>(FAttackLevel);
    if (FTime == kEndless) {
        // An endless effect never fades.
        envelope.dwAttackTime = Microseconds(FAttackTime);
        envelope.dwFadeLevel = 0;
        envelope.dwFadeTime = 0;
    } else {
        // The attack and fade times may not outlast the effect: with a length of 1000 ms, an
        // attack of 1500 ms is sent as 1,000,000 microseconds. The stored value is unchanged, so a
        // longer length brings it back.
        envelope.dwAttackTime = Microseconds(std::min(FAttackTime, FTime));
        envelope.dwFadeLevel = static_cast<DWORD>(FFadeLevel);
        envelope.dwFadeTime = Microseconds(std::min(FFadeTime, FTime));
    }

    DIEFFECT& parameters = Object.Parameters;
    // A nonzero size also marks the block as filled; CreateEffect skips objects where it is still
    // 0.
    parameters.dwSize = kDIEffectSize;
    parameters.dwFlags = kEffectFlags;
    parameters.dwDuration = FTime == kEndless ? INFINITE : Microseconds(FTime);
    parameters.dwSamplePeriod = 0;
    // Gain scales the whole effect, so FPower acts on top of the magnitude and the envelope.
    parameters.dwGain = static_cast<DWORD>(FPower);
    // No button starts the effect; it plays through Start or through DIEP_START in
    // UpdateParameters.
    parameters.dwTriggerButton = DIEB_NOTRIGGER;
    parameters.dwTriggerRepeatInterval = 0;
    // The axis count is copied, so callers must set it before this call. Axes, direction and
    // envelope are passed as pointers into Object, which has to stay in place while the block is
    // in use.
    parameters.cAxes = Object.AxisCount;
    parameters.rgdwAxes = Object.Axes.data();
    parameters.rglDirection = Object.Direction.data();
    parameters.lpEnvelope = &Object.Envelope;
}

void TForceFeedbackEffect::BuildParameters() {
    // Emptying every block first leaves objects the current type does not use with a size of 0.
    // For a constant force that is the second object.
    for (auto& object : FEffectObjects)
        object->Parameters = DIEFFECT{};
    TForceFeedbackEffectObject& first = *FEffectObjects[0];
    TForceFeedbackEffectObject& second = *FEffectObjects[1];

    switch (FEffectType) {
    case etConstantForce:
        // DirectInput takes the direction a force comes from, not the one it pushes toward, hence
        // the signs. An FConstant of (300, 400) is sent as direction (-300, -400) with magnitude
        // 500.
        first.Direction = {-FConstant.X, -FConstant.Y};
        first.AxisCount = 2;
        first.Axes = {kXAxisOffset, kYAxisOffset};
        first.ConstantForceParams.lMagnitude = Magnitude(FConstant);
        FillCommonParameters(first);
        first.Parameters.cbTypeSpecificParams = sizeof(DICONSTANTFORCE);
        first.Parameters.lpvTypeSpecificParams = &first.ConstantForceParams;
        break;
    case etPeriodic:
        first.Direction = {-FConstant.X, -FConstant.Y};
        first.AxisCount = 2;
        first.Axes = {kXAxisOffset, kYAxisOffset};
        first.PeriodicParams.dwMagnitude = static_cast<DWORD>(Magnitude(FConstant));
        // With no offset the wave swings around zero, and with no phase it starts at the beginning
        // of its cycle.
        first.PeriodicParams.lOffset = 0;
        first.PeriodicParams.dwPhase = 0;
        // The default period of 50 ms is sent as 50,000 microseconds.
        first.PeriodicParams.dwPeriod = Microseconds(FPeriod);
        FillCommonParameters(first);
        first.Parameters.cbTypeSpecificParams = sizeof(DIPERIODIC);
        first.Parameters.lpvTypeSpecificParams = &first.PeriodicParams;
        break;
    case etCondition: {
        // One single-axis effect per axis: X on the first object, Y on the second.
        auto fill = [this](TForceFeedbackEffectObject& object, DWORD axis, std::int32_t offset,
                           std::int32_t coefficient) {
            object.Direction = {0, 0};
            object.AxisCount = 1;
            // Just the first entry is set, because with an axis count of 1 the second is not read.
            object.Axes[0] = axis;
            object.ConditionParams = DICONDITION{offset, coefficient, -coefficient, 0, 0, 0};
            FillCommonParameters(object);
            object.Parameters.cbTypeSpecificParams = sizeof(DICONDITION);
            object.Parameters.lpvTypeSpecificParams = &object.ConditionParams;
        };
        // FConstant is the offset here and not a force; FCondition supplies the coefficients.
        fill(first, kXAxisOffset, FConstant.X, FCondition.X);
        fill(second, kYAxisOffset, FConstant.Y, FCondition.Y);
        break;
    }
    case etNone:
        break;
    }
}

// --- Platform effects ------------------------------------------------------------------------

IDirectInputDevice2A* TForceFeedbackEffect::EffectDevice() const {
    // FRoot is null in an effect standing apart from a tree and in a root still under
    // construction. Such effects, like those whose input fails one of the next tests, remain
    // descriptions without platform effects.
    const TCustomInput* input = FRoot ? FRoot->Input() : nullptr;
    if (!input || !input->Device2() || !input->ForceFeedbackDevice() || !input->ForceFeedback())
        return nullptr;
    return input->Device2();
}

void TForceFeedbackEffect::ReleaseEffects() {
    // FStarted is left alone, so CreateObjects can tell that an endless effect was playing and
    // start its replacement.
    for (auto& object : FEffectObjects)
        object->Effect.Reset();
}

void TForceFeedbackEffect::CreateEffect(TForceFeedbackEffectObject& Object,
                                        const GUID& EffectGuid) {
    IDirectInputDevice2A* device = FRoot && FRoot->Input() ? FRoot->Input()->Device2() : nullptr;
    if (Object.Parameters.dwSize == 0 || !device)
        return;
    // A refusal leaves Effect null: the effect stays described only.
    device->CreateEffect(EffectGuid, &Object.Parameters, Object.Effect.Put(), nullptr);
}

BOOL TForceFeedbackEffect::EnumEffectsCallback(LPCDIEFFECTINFOA Info, void* Context) {
    // The callback is a plain function; Context is the effect that CreateEnumeratedEffect passed
    // as this.
    auto* self = static_cast<TForceFeedbackEffect*>(Context);
    self->FEffectFound = true;
    self->FEffectGUID = Info->guid;
    return DIENUM_STOP; // only the first effect the device lists counts
}

void TForceFeedbackEffect::CreateEnumeratedEffect(TForceFeedbackEffectObject& Object,
                                                  DWORD EffectType) {
    IDirectInputDevice2A* device = FRoot && FRoot->Input() ? FRoot->Input()->Device2() : nullptr;
    if (!device)
        return;
    // Cleared on each call, or a device listing nothing would be answered with the GUID found by
    // an earlier search.
    FEffectFound = false;
    // The callback runs before EnumEffects returns, so the result can be used right away.
    device->EnumEffects(EnumEffectsCallback, this, EffectType);
    if (FEffectFound)
        CreateEffect(Object, FEffectGUID);
}

void TForceFeedbackEffect::CreateObjects() {
    // Released before any early return, so no platform effect of a former type or device stays
    // behind.
    ReleaseEffects();
    if (!EffectDevice() || FEffectType == etNone)
        return;
    // The blocks must be filled first, since creating an effect passes them to the device.
    BuildParameters();
    switch (FEffectType) {
    case etConstantForce:
        CreateEffect(*FEffectObjects[0], GUID_ConstantForce);
        break;
    case etPeriodic:
        CreateEnumeratedEffect(*FEffectObjects[0], DIEFT_PERIODIC);
        break;
    case etCondition:
        // Each call searches anew; the two effects differ in their parameter blocks, one for X and
        // one for Y.
        CreateEnumeratedEffect(*FEffectObjects[0], DIEFT_CONDITION);
        CreateEnumeratedEffect(*FEffectObjects[1], DIEFT_CONDITION);
        break;
    case etNone:
        break;
    }
    // An endless effect that was playing plays on. Only when something was made: restarting
    // an effect the device refused would try to make it again, and again.
    if (IsCreated() && Playing() && FTime == kEndless)
        Start();
}

bool TForceFeedbackEffect::IsCreated() const {
    if (FEffectType == etNone)
        return false;
    // One platform effect is enough: a condition whose second axis was refused still counts as
    // created.
    return std::ranges::any_of(
        FEffectObjects, [](const auto& object) { return static_cast<bool>(object->Effect); });
}

void TForceFeedbackEffect::UpdateParameters() {
    if (!IsCreated())
        return;
    BuildParameters();
    // DIEP_START starts or restarts the effect with the new values, so it is added just for one
    // that is playing. A silent effect takes the values and stays silent.
    const DWORD flags = kUpdateFlags | (Playing() ? DIEP_START : 0);
    for (auto& object : FEffectObjects) {
        // Objects the type does not use, or the device refused, have no platform effect.
        if (object->Effect)
            object->Effect->SetParameters(&object->Parameters, flags);
    }
}

bool TForceFeedbackEffect::Playing() {
    if (!FStarted)
        return false;
    // Answered from FStarted without asking the device, so an endless effect still counts as
    // playing after its platform effect was released. CreateObjects relies on this to restart it.
    if (FTime == kEndless)
        return true;
    for (auto& object : FEffectObjects) {
        if (!object->Effect)
            continue;
        // Preset to 0, so a status call that fails without writing a value reads as not playing.
        DWORD status = 0;
        object->Effect->GetEffectStatus(&status);
        if (status & DIEGES_PLAYING)
            return true;
    }
    // This query is where a finite effect that has run out is noticed, so calling Playing can
    // change the state.
    FStarted = false;
    return false;
}

void TForceFeedbackEffect::Start() {
    // The children start whatever becomes of this effect. One of type etNone therefore works as a
    // group: it passes the call on and returns below.
    for (const auto& child : FChildren)
        child->Start();
    if (!IsCreated())
        CreateObjects();
    if (!IsCreated())
        return;
    for (auto& object : FEffectObjects) {
        if (!object->Effect)
            continue;
        // One iteration, with no flags; the length comes from the parameter block.
        const HRESULT result = object->Effect->Start(1, 0);
        // The flag sits in the root, so a re-acquisition begun by one effect holds for the whole
        // tree.
        if ((result == DIERR_INPUTLOST || result == DIERR_NOTACQUIRED) && FRoot && FRoot->Input() &&
            !FRoot->FReacquiring) {
            // Acquiring resumes the tree, which may start this and other effects again; those
            // starts do not re-acquire in turn.
            {
                Reacquiring guard(FRoot->FReacquiring);
                FRoot->Input()->Acquire();
            }
            // Checked again because acquiring may have rebuilt the platform effects, and the new
            // attempt may have been refused.
            if (object->Effect)
                object->Effect->Start(1, 0);
        }
    }
    // Set whatever Start returned. For a finite effect Playing corrects it from the device status;
    // an endless one stays marked, so it can be started again later.
    FStarted = true;
}

void TForceFeedbackEffect::Stop() {
    if (Playing()) {
        // Cleared before the device calls, so the effect counts as stopped even if one of them
        // fails.
        FStarted = false;
        for (auto& object : FEffectObjects) {
            if (object->Effect)
                object->Effect->Stop();
        }
    }
    // Children are stopped even when this effect was silent, since they can be started on their
    // own.
    for (const auto& child : FChildren)
        child->Stop();
}

void TForceFeedbackEffect::InitializeTree() {
    CreateObjects();
    for (const auto& child : FChildren)
        child->InitializeTree();
}

void TForceFeedbackEffect::FinalizeTree() {
    std::exception_ptr failure;
    try {
        Stop();
    } catch (...) {
        // A failure in Stop is held back until the platform effects here and below have been
        // released, then passed on.
        failure = std::current_exception();
    }
    ReleaseEffects();
    for (const auto& child : FChildren)
        child->FinalizeTree();
    if (failure)
        std::rethrow_exception(failure);
}

void TForceFeedbackEffect::ResumeTree() {
    // Brings back an endless effect that was started; Stop would have cleared FStarted.
    if (Playing() && FTime == kEndless)
        Start();
    for (const auto& child : FChildren)
        child->InitializeTree();
}

// ---------------------------------------------------------------------------------------------
// The root.

TForceFeedbackEffects::TForceFeedbackEffects(TCustomInput* Input)
    : TForceFeedbackEffect(nullptr), FInput(Input),
      FComponent(std::make_unique<TForceFeedbackEffectComponent>(nullptr)) {
    // While the base constructor ran, FRoot was null, so its setters could not reach the device.
    // From here on the children take this pointer from their parent.
    FRoot = this;
}

TForceFeedbackEffects::~TForceFeedbackEffects() {
    // The children reach the root (and through it the device) as they go.
    Clear();
}

void TForceFeedbackEffects::DefineProperties(tk::TFiler& Filer) {
    TForceFeedbackEffect::DefineProperties(Filer);
    // The whole tree is stored as one binary property, whose content is a component resource of
    // its own.
    Filer.DefineBinaryProperty(
        "Effects", [this](tk::TStream& Stream) { ReadEffects(Stream); },
        [this](tk::TStream& Stream) { WriteEffects(Stream); }, true);
}

namespace {

// Lends Items to the component for as long as it lives, also when reading or writing fails.
class LentItems {
  public:
    LentItems(TForceFeedbackEffectComponent& Component)
        : FComponent(Component), FItems(NewForceFeedbackEffectItems()) {
        // The component gets a plain pointer; this object keeps ownership of the collection.
        FComponent.SetEffects(FItems.get());
    }
    // Runs before FItems is destroyed, so the component is not left pointing at a freed
    // collection.
    ~LentItems() { FComponent.SetEffects(nullptr); }
    LentItems(const LentItems&) = delete;
    LentItems& operator=(const LentItems&) = delete;
    tk::TCollection& Items() { return *FItems; }

  private:
    TForceFeedbackEffectComponent& FComponent;
    std::unique_ptr<tk::TCollection> FItems;
};

} // namespace

void TForceFeedbackEffects::WriteEffects(tk::TStream& Stream) {
    LentItems items(*FComponent);
    // The list gets a single item, the root; the item's Assign nests all the descendants inside
    // it.
    items.Items().Add()->Assign(this);
    tk::WriteComponentResource(Stream, kResourceName, FComponent.get());
}

void TForceFeedbackEffects::ReadEffects(tk::TStream& Stream) {
    // AssignTo adds children without removing old ones, so the tree has to be emptied first. If
    // reading then fails, it stays empty.
    Clear();
    LentItems items(*FComponent);
    tk::ReadComponentResource(Stream, FComponent.get());
    // Takes the first item as the root, matching what WriteEffects stores, and must run while the
    // lent items still exist.
    static_cast<const TForceFeedbackEffectItem*>(items.Items().Items(0))->AssignTo(this);
}

std::vector<std::uint8_t> TForceFeedbackEffects::DefaultStoredEffects() {
    // With no input behind it, this root cannot make platform effects; the bytes describe a tree
    // with the constructor's defaults.
    TForceFeedbackEffects root(nullptr);
    tk::TMemoryStream stream;
    root.WriteEffects(stream);
    return stream.Bytes();
}

// ---------------------------------------------------------------------------------------------
// The stored form.

std::unique_ptr<tk::TCollection> NewForceFeedbackEffectItems() {
    // Used for the outer list and for the list inside each item, which lets the stored tree nest
    // to any depth.
    return std::make_unique<tk::TCollection>("TForceFeedbackEffectItem",
                                             tk::MakeItemFactory<TForceFeedbackEffectItem>());
}

TForceFeedbackEffectItem::TForceFeedbackEffectItem(tk::TCollection* Collection)
    : tk::TCollectionItem(Collection), FEffects(NewForceFeedbackEffectItems()) {
    FEffects->SetOwner(this);
}

void TForceFeedbackEffectItem::PublishProperties(tk::TPropertyList& List) {
    tk::TCollectionItem::PublishProperties(List);
    using Item = TForceFeedbackEffectItem;
    // These names are part of the stored form: renaming one breaks the reading of data written
    // before.
    List.String("Name", &Item::Name);
    List.Enum("EffectType", kEffectTypeNames, &Item::EffectType);
    List.Integer("AttackLevel", &Item::AttackLevel).WithDefault(0);
    List.Integer("AttackTime", &Item::AttackTime).WithDefault(0);
    List.Integer("ConditionX", &Item::ConditionX).WithDefault(0);
    List.Integer("ConditionY", &Item::ConditionY).WithDefault(0);
    List.Integer("ConstantX", &Item::ConstantX).WithDefault(0);
    List.Integer("ConstantY", &Item::ConstantY).WithDefault(0);
    List.Integer("FadeLevel", &Item::FadeLevel).WithDefault(0);
    List.Integer("FadeTime", &Item::FadeTime).WithDefault(0);
    List.Integer("Period", &Item::Period);
    List.Integer("Power", &Item::Power);
    List.Integer("Time", &Item::Time);
    List.Integer("StartDelayTime", &Item::StartDelayTime);
    // The nested list is stored only when it has items, which also ends the nesting at effects
    // without children.
    List.Collection("Effects", &Item::Effects).StoredWhen([](const tk::TPersistent& Object) {
        return static_cast<const Item&>(Object).Effects()->Count() > 0;
    });
}

void TForceFeedbackEffectItem::Assign(const tk::TPersistent* Source) {
    // Accepts an effect, not another item; a null or foreign source raises EInvalidCast before any
    // field changes.
    const auto* effect = dynamic_cast<const TForceFeedbackEffect*>(Source);
    if (!effect)
        InvalidCast();
    Name = effect->Name();
    EffectType = effect->EffectType();
    AttackLevel = effect->AttackLevel();
    AttackTime = effect->AttackTime();
    ConditionX = effect->Condition().X;
    ConditionY = effect->Condition().Y;
    ConstantX = effect->Constant().X;
    ConstantY = effect->Constant().Y;
    FadeLevel = effect->FadeLevel();
    FadeTime = effect->FadeTime();
    Period = effect->Period();
    Power = effect->Power();
    Time = effect->Time();
    StartDelayTime = effect->StartDelayTime();
    // Children are added to whatever the list already holds, so the item should be fresh, as it is
    // in WriteEffects and in this recursion.
    for (int i = 0; i < effect->Count(); ++i)
        FEffects->Add()->Assign(effect->Children(i));
}

void TForceFeedbackEffectItem::AssignTo(tk::TPersistent* Dest) const {
    auto* effect = dynamic_cast<TForceFeedbackEffect*>(Dest);
    if (!effect)
        InvalidCast();
    // Without a type the setters below store values and leave the device alone.
    effect->SetEffectType(etNone);
    effect->SetName(Name);
    // Stored numbers pass through the setters and their limits: a Power of 20000 read from a
    // stream arrives as 10000.
    effect->SetAttackLevel(AttackLevel);
    effect->SetAttackTime(AttackTime);
    effect->SetCondition({ConditionX, ConditionY});
    effect->SetConstant({ConstantX, ConstantY});
    effect->SetFadeLevel(FadeLevel);
    effect->SetFadeTime(FadeTime);
    effect->SetPeriod(Period);
    effect->SetPower(Power);
    effect->SetTime(Time);
    effect->SetStartDelayTime(StartDelayTime);
    // Last, so the platform effects are made once, with every parameter in place.
    effect->SetEffectType(EffectType);
    // Each new effect attaches itself to its parent, which owns it from then on, and the recursion
    // fills in its subtree.
    for (int i = 0; i < FEffects->Count(); ++i)
        static_cast<const TForceFeedbackEffectItem*>(FEffects->Items(i))
            ->AssignTo(new TForceFeedbackEffect(effect));
}

void TForceFeedbackEffectComponent::PublishProperties(tk::TPropertyList& List) {
    tk::TComponent::PublishProperties(List);
    // The collection is the one lent by LentItems, so this property has content only during a read
    // or a write.
    List.Collection("Effects", &TForceFeedbackEffectComponent::Effects);
}

void RegisterForceFeedbackClasses() {
    tk::RegisterComponentClass<TForceFeedbackEffectComponent>("TForceFeedbackEffectComponent");
}

namespace {
// Registered at start-up, so the class is known by name before effects are read from a stream.
[[maybe_unused]] const bool ForceFeedbackClassesRegistered = (RegisterForceFeedbackClasses(), true);
} // namespace
