// Force-feedback effect descriptions (placeholder: descriptions and the stored block only).
#include "input/ForceFeedback.h"

#include "toolkit/Streaming.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr std::int32_t kMaxLevel = 10000;

std::int32_t ClampLevel(std::int32_t Value) {
    return std::clamp(Value, 0, kMaxLevel);
}
std::int32_t ClampTime(std::int32_t Value) {
    return std::max(Value, 0);
}
TForceFeedbackPoint ClampPoint(TForceFeedbackPoint Value) {
    return {std::clamp(Value.X, -kMaxLevel, kMaxLevel), std::clamp(Value.Y, -kMaxLevel, kMaxLevel)};
}

} // namespace

TForceFeedbackEffect::TForceFeedbackEffect(TForceFeedbackEffect* Parent) : FParent(Parent) {
    if (FParent) {
        FRoot = FParent->FRoot;
        FParent->FChildren.push_back(this);
    } else {
        // The root's own constructor points FRoot at itself.
        FName = "Effects";
    }
    for (auto& object : FEffectObjects)
        object = std::make_unique<TForceFeedbackEffectObject>();
    SetPeriod(50);
    SetPower(10000);
    SetTime(1000);
}

TForceFeedbackEffect::~TForceFeedbackEffect() {
    Clear();
    if (FParent)
        std::erase(FParent->FChildren, this);
}

tk::TPersistent* TForceFeedbackEffect::GetOwner() const {
    return FParent;
}

void TForceFeedbackEffect::Clear() {
    while (!FChildren.empty())
        delete FChildren.back(); // takes itself out of FChildren
}

TForceFeedbackEffect* TForceFeedbackEffect::Children(int Index) const {
    if (Index < 0 || Index >= Count())
        throw tk::EListError("List index out of bounds (" + std::to_string(Index) + ")");
    return FChildren[static_cast<std::size_t>(Index)];
}

void TForceFeedbackEffect::Assign(const tk::TPersistent* Source) {
    if (Source == this)
        return;
    const auto* source = dynamic_cast<const TForceFeedbackEffect*>(Source);
    if (!source) {
        tk::TPersistent::Assign(Source);
        return;
    }
    Clear();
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
    for (const TForceFeedbackEffect* child : source->FChildren)
        (new TForceFeedbackEffect(this))->Assign(child);
}

void TForceFeedbackEffect::SetAttackLevel(std::int32_t Value) {
    Value = ClampLevel(Value);
    if (Value == FAttackLevel)
        return;
    FAttackLevel = Value;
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
    FConstant = Value;
    if (IsCreated())
        UpdateParameters();
}

void TForceFeedbackEffect::SetEffectType(TForceFeedbackEffectType Value) {
    if (Value == FEffectType)
        return;
    FEffectType = Value;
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
    if (Value != -1)
        Value = ClampTime(Value);
    if (Value == FTime)
        return;
    FTime = Value;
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

// --- Platform effects: not made yet (force feedback is off throughout the program). -----------

bool TForceFeedbackEffect::IsCreated() const {
    if (FEffectType == etNone)
        return false;
    return std::ranges::any_of(
        FEffectObjects, [](const auto& object) { return static_cast<bool>(object->Effect); });
}

void TForceFeedbackEffect::CreateObjects() {
    for (auto& object : FEffectObjects)
        object->Effect.Reset();
}

void TForceFeedbackEffect::BuildParameters() {
    for (auto& object : FEffectObjects)
        object->Parameters = DIEFFECT{};
}

void TForceFeedbackEffect::UpdateParameters() {}

bool TForceFeedbackEffect::Playing() {
    if (!FStarted)
        return false;
    if (FTime == -1)
        return true;
    FStarted = false;
    return false;
}

void TForceFeedbackEffect::Start() {
    for (TForceFeedbackEffect* child : FChildren)
        child->Start();
    if (!IsCreated())
        CreateObjects();
    if (!IsCreated())
        return;
    FStarted = true;
}

void TForceFeedbackEffect::Stop() {
    if (Playing())
        FStarted = false;
    for (TForceFeedbackEffect* child : FChildren)
        child->Stop();
}

void TForceFeedbackEffect::InitializeTree() {
    CreateObjects();
    for (TForceFeedbackEffect* child : FChildren)
        child->InitializeTree();
}

void TForceFeedbackEffect::FinalizeTree() {
    Stop();
    for (auto& object : FEffectObjects)
        object->Effect.Reset();
    for (TForceFeedbackEffect* child : FChildren)
        child->FinalizeTree();
}

void TForceFeedbackEffect::ResumeTree() {
    if (Playing() && FTime == -1)
        Start();
    for (TForceFeedbackEffect* child : FChildren)
        child->InitializeTree();
}

// --- The root -----------------------------------------------------------------------------------

TForceFeedbackEffects::TForceFeedbackEffects(TCustomInput* Input)
    : TForceFeedbackEffect(nullptr), FInput(Input) {
    FRoot = this;
}

TForceFeedbackEffects::~TForceFeedbackEffects() = default;

void TForceFeedbackEffects::Assign(const tk::TPersistent* Source) {
    TForceFeedbackEffect::Assign(Source);
    if (const auto* root = dynamic_cast<const TForceFeedbackEffects*>(Source))
        FStoredEffects = root->FStoredEffects;
}

void TForceFeedbackEffects::DefineProperties(tk::TFiler& Filer) {
    TForceFeedbackEffect::DefineProperties(Filer);
    Filer.DefineBinaryProperty(
        "Effects", [this](tk::TStream& Stream) { ReadEffects(Stream); },
        [this](tk::TStream& Stream) { WriteEffects(Stream); }, true);
}

void TForceFeedbackEffects::ReadEffects(tk::TStream& Stream) {
    Clear();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Stream.Size()));
    Stream.SetPosition(0);
    Stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // The block is a resource frame around a component stream: 0xFF and resource type 10 first.
    if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 10 || bytes[2] != 0)
        throw tk::EInvalidImage("Invalid stream format");
    FStoredEffects = std::move(bytes);
}

void TForceFeedbackEffects::WriteEffects(tk::TStream& Stream) {
    const std::vector<std::uint8_t> bytes =
        FStoredEffects.empty() ? DefaultStoredEffects() : FStoredEffects;
    Stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

std::vector<std::uint8_t> TForceFeedbackEffects::DefaultStoredEffects() {
    std::vector<std::uint8_t> stream;
    auto bytes = [&](std::initializer_list<std::uint8_t> values) {
        stream.insert(stream.end(), values);
    };
    auto name = [&](const std::string& text) {
        stream.push_back(static_cast<std::uint8_t>(text.size()));
        stream.insert(stream.end(), text.begin(), text.end());
    };
    stream.insert(stream.end(), {'T', 'P', 'F', '0'});
    name("TForceFeedbackEffectComponent");
    bytes({0});
    name("Effects");
    bytes({0x0E, 0x01});
    name("Name");
    bytes({0x06});
    name("Effects");
    name("EffectType");
    bytes({0x07});
    name("etNone");
    name("Period");
    bytes({0x02, 50});
    name("Power");
    bytes({0x03, 10000 & 0xFF, 10000 >> 8});
    name("Time");
    bytes({0x03, 1000 & 0xFF, 1000 >> 8});
    name("StartDelayTime");
    bytes({0x02, 0});
    bytes({0, 0, 0, 0});

    std::vector<std::uint8_t> block = {0xFF, 10, 0};
    const std::string resourceName = "QUIBRIXFORCEFEEDBACKEFFECT";
    block.insert(block.end(), resourceName.begin(), resourceName.end());
    block.push_back(0);
    block.insert(block.end(), {0x30, 0x10});
    const auto length = static_cast<std::uint32_t>(stream.size());
    for (int shift = 0; shift < 32; shift += 8)
        block.push_back(static_cast<std::uint8_t>(length >> shift));
    block.insert(block.end(), stream.begin(), stream.end());
    return block;
}
