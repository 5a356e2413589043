// Force-feedback effect descriptions: the tree every input device owns and stores as its
// "Effects" byte block.
//
// PLACEHOLDER, to be completed by the force-feedback work: the tree keeps its descriptions and
// copies them, but makes no platform effects yet (CreateObjects, Start, Stop and the parameter
// blocks do nothing), and the stored "Effects" block is kept byte for byte as it was read and
// written back unchanged (a tree that read nothing writes the block of a default root). Nothing
// here changes anything the devices observe, which is all they need while force feedback is off.
// The public operations below are the ones the devices and the finished tree share.
#pragma once

#include "platform/input/DInput.h"
#include "toolkit/Classes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TCustomInput;
class TForceFeedbackEffects;

enum TForceFeedbackEffectType : std::uint8_t { etNone, etConstantForce, etPeriodic, etCondition };

// An (X, Y) pair of an effect.
struct TForceFeedbackPoint {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    friend bool operator==(const TForceFeedbackPoint&, const TForceFeedbackPoint&) = default;
};

// One platform effect and the parameter blocks it is made from.
class TForceFeedbackEffectObject {
  public:
    std::array<DWORD, 2> Axes{};
    DWORD AxisCount = 0;
    DIEFFECT Parameters{};
    std::array<LONG, 2> Direction{};
    DIENVELOPE Envelope{};
    DICONSTANTFORCE ConstantForceParams{};
    DICONDITION ConditionParams{};
    DIPERIODIC PeriodicParams{};
    InterfaceRef<IDirectInputEffect> Effect;
};

// One node of a device's effect tree.
class TForceFeedbackEffect : public tk::TPersistent {
  public:
    // With a parent: appended to the parent's children, sharing its root. Without one: a root
    // named "Effects" (which must be a TForceFeedbackEffects).
    explicit TForceFeedbackEffect(TForceFeedbackEffect* Parent);
    ~TForceFeedbackEffect() override;
    TForceFeedbackEffect(const TForceFeedbackEffect&) = delete;
    TForceFeedbackEffect& operator=(const TForceFeedbackEffect&) = delete;

    TK_CLASS_NAME("TForceFeedbackEffect")

    // Copies another effect's description and children (this effect's children go first); any
    // other class fails with the toolkit's assignment error.
    void Assign(const tk::TPersistent* Source) override;
    tk::TPersistent* GetOwner() const override;

    // Frees the children, the last one first.
    void Clear();
    int Count() const { return static_cast<int>(FChildren.size()); }
    TForceFeedbackEffect* Children(int Index) const;
    TForceFeedbackEffect* Parent() const { return FParent; }
    TForceFeedbackEffects* Root() const { return FRoot; }

    // Setters clamp to the ranges of the description (levels 0 .. 10000, X and Y of Condition
    // and Constant -10000 .. 10000, times 0 or more, Time also -1 for endless).
    std::int32_t AttackLevel() const { return FAttackLevel; }
    void SetAttackLevel(std::int32_t Value);
    std::int32_t AttackTime() const { return FAttackTime; }
    void SetAttackTime(std::int32_t Value);
    TForceFeedbackPoint Condition() const { return FCondition; }
    void SetCondition(TForceFeedbackPoint Value);
    TForceFeedbackPoint Constant() const { return FConstant; }
    void SetConstant(TForceFeedbackPoint Value);
    TForceFeedbackEffectType EffectType() const { return FEffectType; }
    void SetEffectType(TForceFeedbackEffectType Value);
    std::int32_t FadeLevel() const { return FFadeLevel; }
    void SetFadeLevel(std::int32_t Value);
    std::int32_t FadeTime() const { return FFadeTime; }
    void SetFadeTime(std::int32_t Value);
    std::int32_t Period() const { return FPeriod; }
    void SetPeriod(std::int32_t Value);
    std::int32_t Power() const { return FPower; }
    void SetPower(std::int32_t Value);
    std::int32_t Time() const { return FTime; }
    void SetTime(std::int32_t Value);
    std::int32_t StartDelayTime() const { return FStartDelayTime; }
    void SetStartDelayTime(std::int32_t Value);
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    bool Started() const { return FStarted; }

    void Start();
    void Stop();
    bool Playing();
    bool IsCreated() const;
    void CreateObjects();
    void BuildParameters();
    void UpdateParameters();
    // The device opened, closed, or was acquired again.
    void InitializeTree();
    void FinalizeTree();
    void ResumeTree();

  protected:
    TForceFeedbackEffects* FRoot = nullptr;
    TForceFeedbackEffect* FParent = nullptr;
    std::vector<TForceFeedbackEffect*> FChildren; // owned
    std::int32_t FAttackLevel = 0;
    std::int32_t FAttackTime = 0;
    TForceFeedbackPoint FCondition;
    TForceFeedbackPoint FConstant;
    TForceFeedbackEffectType FEffectType = etNone;
    std::int32_t FFadeLevel = 0;
    std::int32_t FFadeTime = 0;
    std::string FName;
    std::int32_t FPeriod = 0;
    bool FStarted = false;
    std::int32_t FPower = 0;
    std::int32_t FTime = 0;
    std::int32_t FStartDelayTime = 0;
    std::array<std::unique_ptr<TForceFeedbackEffectObject>, 2> FEffectObjects;
    bool FEffectFound = false;
    GUID FEffectGUID{};
};

// The root of a device's tree; stores the tree as the byte block "Effects".
class TForceFeedbackEffects : public TForceFeedbackEffect {
  public:
    explicit TForceFeedbackEffects(TCustomInput* Input);
    ~TForceFeedbackEffects() override;

    TK_CLASS_NAME("TForceFeedbackEffects")

    void Assign(const tk::TPersistent* Source) override;
    void DefineProperties(tk::TFiler& Filer) override;
    TCustomInput* Input() const { return FInput; }

    // The stored block of a root with default values and no children.
    static std::vector<std::uint8_t> DefaultStoredEffects();

  private:
    void ReadEffects(tk::TStream& Stream);
    void WriteEffects(tk::TStream& Stream);

    TCustomInput* FInput;
    std::vector<std::uint8_t> FStoredEffects; // as read; empty until something was read
};
