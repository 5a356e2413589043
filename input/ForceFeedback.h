// Force-feedback effect descriptions: the tree every input device owns, the platform effects its
// nodes make on a force-feedback joystick, and the stored form of the tree, the "Effects" byte
// block (a resource-framed component stream of TForceFeedbackEffectItem collections).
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

// One platform effect and the parameter blocks it is made from. Parameters points into the
// object's own members, so the object stays where it was made.
class TForceFeedbackEffectObject {
  public:
    TForceFeedbackEffectObject() = default;
    TForceFeedbackEffectObject(const TForceFeedbackEffectObject&) = delete;
    TForceFeedbackEffectObject& operator=(const TForceFeedbackEffectObject&) = delete;

    std::array<DWORD, 2> Axes{}; // data-format offsets: 0 = X axis, 4 = Y axis
    DWORD AxisCount = 0;
    DIEFFECT Parameters{};
    std::array<LONG, 2> Direction{};
    DIENVELOPE Envelope{};
    DICONSTANTFORCE ConstantForceParams{};
    DICONDITION ConditionParams{};
    DIPERIODIC PeriodicParams{};
    InterfaceRef<IDirectInputEffect> Effect; // released with the object
};

// One node of a device's effect tree: a description (type, levels, times, two X/Y pairs) and,
// on a device that allows it, up to two platform effects made from it.
class TForceFeedbackEffect : public tk::TPersistent {
  public:
    // With a parent: appended to the parent's children, sharing its root. Without one: a root
    // named "Effects"; only a TForceFeedbackEffects is a working root (a bare effect without a
    // parent has no device and makes no platform effects).
    explicit TForceFeedbackEffect(TForceFeedbackEffect* Parent);
    // Frees the children and takes itself out of its parent's children.
    ~TForceFeedbackEffect() override;
    TForceFeedbackEffect(const TForceFeedbackEffect&) = delete;
    TForceFeedbackEffect& operator=(const TForceFeedbackEffect&) = delete;

    TK_CLASS_NAME("TForceFeedbackEffect")

    // From another effect: its description and, as new children, copies of its children (this
    // effect's own children go first). Other classes go through the toolkit's assignment.
    void Assign(const tk::TPersistent* Source) override;
    tk::TPersistent* GetOwner() const override;

    // Frees the children, the last one first.
    void Clear();
    int Count() const { return static_cast<int>(FChildren.size()); }
    // The child at Index in creation order; tk::EListError outside 0 .. Count - 1.
    TForceFeedbackEffect* Children(int Index) const;
    TForceFeedbackEffect* Parent() const { return FParent; }
    TForceFeedbackEffects* Root() const { return FRoot; }

    // Each setter clamps (levels 0 .. 10000; X and Y of Condition and Constant -10000 .. 10000;
    // times 0 or more, Time also -1 for an endless effect), does nothing when the value stays,
    // and otherwise brings the platform effects up to date.
    std::int32_t AttackLevel() const { return FAttackLevel; }
    void SetAttackLevel(std::int32_t Value);
    std::int32_t AttackTime() const { return FAttackTime; } // milliseconds
    void SetAttackTime(std::int32_t Value);
    TForceFeedbackPoint Condition() const { return FCondition; }
    void SetCondition(TForceFeedbackPoint Value);
    TForceFeedbackPoint Constant() const { return FConstant; }
    void SetConstant(TForceFeedbackPoint Value);
    TForceFeedbackEffectType EffectType() const { return FEffectType; }
    // Stops the effect and makes its platform effects anew for the new type.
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
    // Kept, copied and stored; it does not reach the device (the parameter block's start delay
    // stays 0), but changing it stops the effect and sends the parameters again.
    std::int32_t StartDelayTime() const { return FStartDelayTime; }
    void SetStartDelayTime(std::int32_t Value);
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    bool Started() const { return FStarted; }
    bool EffectFound() const { return FEffectFound; }
    const GUID& EffectGUID() const { return FEffectGUID; }
    // 0: the object that serves every type; 1: the Y axis of a condition.
    TForceFeedbackEffectObject& EffectObjects(int Index) const;

    // Starts the children, then this effect (making its platform effects first when it has
    // none); an effect that has none afterwards stays not started.
    void Start();
    // Stops this effect when it plays, then every child.
    void Stop();
    // Started and, for a timed effect, still reported playing by the device.
    bool Playing();
    // The effect has a type and holds at least one platform effect.
    bool IsCreated() const;
    // Releases the platform effects and makes them anew when the device allows it (a
    // force-feedback device with ForceFeedback on) and the type is not etNone.
    void CreateObjects();
    // Fills the parameter blocks of both effect objects from the description.
    void BuildParameters();
    // Sends the parameters to the platform effects that exist (and restarts them when playing).
    void UpdateParameters();
    // The device opened: make the platform effects of this effect and every descendant.
    void InitializeTree();
    // The device closes: stop and release the platform effects of the whole tree.
    void FinalizeTree();
    // The device was acquired again: restart this effect when it is an endless one that was
    // playing, and make every descendant's platform effects anew.
    void ResumeTree();

  protected:
    TForceFeedbackEffects* FRoot = nullptr;

  private:
    // Effect is a child of this one, or a child of a child, and so on.
    bool IsAncestorOf(const TForceFeedbackEffect* Effect) const;
    // Creates one object's platform effect of the given type.
    void CreateEffect(TForceFeedbackEffectObject& Object, const GUID& EffectGuid);
    // Creates one object's platform effect from the first effect the device lists for a type.
    void CreateEnumeratedEffect(TForceFeedbackEffectObject& Object, DWORD EffectType);
    static BOOL EnumEffectsCallback(LPCDIEFFECTINFOA Info, void* Context);
    // Envelope and parameter block of one object, common to every type.
    void FillCommonParameters(TForceFeedbackEffectObject& Object) const;
    void ReleaseEffects();
    // The device's force-feedback interface, when the device allows platform effects now.
    IDirectInputDevice2A* EffectDevice() const;

    TForceFeedbackEffect* FParent = nullptr;
    std::vector<std::unique_ptr<TForceFeedbackEffect>> FChildren;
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

class TForceFeedbackEffectComponent;

// The root of a device's tree; stores the tree as the byte block "Effects".
class TForceFeedbackEffects : public TForceFeedbackEffect {
  public:
    // Input is the owning device (may be null for a tree of no device).
    explicit TForceFeedbackEffects(TCustomInput* Input);
    ~TForceFeedbackEffects() override;

    TK_CLASS_NAME("TForceFeedbackEffects")

    void DefineProperties(tk::TFiler& Filer) override;
    TCustomInput* Input() const { return FInput; }
    TForceFeedbackEffectComponent* Component() const { return FComponent.get(); }

    // The stored block: writes the tree / clears the tree and reads it from Stream. A bad block
    // fails with the toolkit's stream errors (tk::EInvalidImage for a wrong frame, tk::EReadError
    // for a truncated one, tk::EFilerError for a malformed component stream) or, when it holds
    // no item, tk::EListError; the tree is cleared in every case.
    void ReadEffects(tk::TStream& Stream);
    void WriteEffects(tk::TStream& Stream);

    // The stored block of a root with default values and no children (161 bytes).
    static std::vector<std::uint8_t> DefaultStoredEffects();

  private:
    friend class TForceFeedbackEffect;

    TCustomInput* FInput;
    std::unique_ptr<TForceFeedbackEffectComponent> FComponent;
    // Set while a start that found the device lost re-acquires it, so that effects the
    // re-acquisition starts again do not re-acquire in turn.
    bool FReacquiring = false;
};

// The stored form of one effect and, in Effects, of its children.
class TForceFeedbackEffectItem : public tk::TCollectionItem {
  public:
    explicit TForceFeedbackEffectItem(tk::TCollection* Collection);
    TK_CLASS_NAME("TForceFeedbackEffectItem")

    // Name, EffectType, AttackLevel, AttackTime, ConditionX, ConditionY, ConstantX, ConstantY,
    // FadeLevel, FadeTime (these eight only when not 0), Period, Power, Time, StartDelayTime,
    // Effects (only when it holds an item).
    void PublishProperties(tk::TPropertyList& List) override;

    // From a TForceFeedbackEffect: its values as they are and, as new items, its children.
    // Anything else fails with tk::EInvalidCast.
    void Assign(const tk::TPersistent* Source) override;
    // Onto a TForceFeedbackEffect: its values through the effect's setters (the type last, so
    // platform effects are made once) and, as new children, the items of Effects; the effect's
    // own children stay. Anything else fails with tk::EInvalidCast.
    void AssignTo(tk::TPersistent* Dest) const override;

    tk::TCollection* Effects() const { return FEffects.get(); }

    std::string Name;
    TForceFeedbackEffectType EffectType = etNone;
    std::int32_t AttackLevel = 0;
    std::int32_t AttackTime = 0;
    std::int32_t ConditionX = 0;
    std::int32_t ConditionY = 0;
    std::int32_t ConstantX = 0;
    std::int32_t ConstantY = 0;
    std::int32_t FadeLevel = 0;
    std::int32_t FadeTime = 0;
    std::int32_t Period = 0;
    std::int32_t Power = 0;
    std::int32_t Time = 0;
    std::int32_t StartDelayTime = 0;

  private:
    std::unique_ptr<tk::TCollection> FEffects;
};

// The component a tree is stored as: its one property is the collection of the root's item.
// Effects is set only while the tree is read or written.
class TForceFeedbackEffectComponent : public tk::TComponent {
  public:
    using tk::TComponent::TComponent;
    TK_CLASS_NAME("TForceFeedbackEffectComponent")

    void PublishProperties(tk::TPropertyList& List) override;
    tk::TCollection* Effects() const { return FEffects; }
    void SetEffects(tk::TCollection* Value) { FEffects = Value; }

  private:
    tk::TCollection* FEffects = nullptr;
};

// A new, empty collection of TForceFeedbackEffectItem.
std::unique_ptr<tk::TCollection> NewForceFeedbackEffectItems();

// Makes "TForceFeedbackEffectComponent" known to the component reader. Runs by itself when the
// program starts; calling it again does no harm.
void RegisterForceFeedbackClasses();
