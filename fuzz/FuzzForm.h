// The form-like tree of components the component reader is fuzzed with. It is made of the
// toolkit tests' components (tests/toolkit/TestComponents.h), which between them hold a property
// of every stored kind (integer, string, boolean, enumeration, set, nested sub-objects,
// collections of nested items, component references, events, typed and byte-block defined
// values), and adds what the fuzzer needs on top: a count of the Loaded calls each component
// gets, a plain byte block, a byte block holding a resource-framed component stream of its own
// (the way an input device stores its effect tree), a value only older definitions carry, and a
// second, simpler child class.
#pragma once

#include "tests/toolkit/TestComponents.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kerolin_fuzz {

using namespace kerolin_test;

inline const std::vector<std::string> EffectTypeNames = {"etNone", "etConstantForce", "etPeriodic",
                                                         "etCondition"};

// Counts the Loaded calls a component gets and whether its stored definition was still being
// loaded at the time, as it must be.
struct LoadRecord {
    int Calls = 0;
    bool LoadingEachTime = true;

    void Note(const TComponent& Component) {
        ++Calls;
        LoadingEachTime =
            LoadingEachTime && Component.ComponentState().Contains(TComponentStateFlag::csLoading);
    }
};

// One stored effect description, with the child effects nested in the same form.
class TFuzzEffectItem : public TCollectionItem {
  public:
    explicit TFuzzEffectItem(TCollection* Collection)
        : TCollectionItem(Collection),
          Effects("TFuzzEffectItem", MakeItemFactory<TFuzzEffectItem>()) {
        Effects.SetOwner(this);
    }
    TK_CLASS_NAME("TFuzzEffectItem")
    void PublishProperties(TPropertyList& List) override {
        List.String("Name", &TFuzzEffectItem::Name);
        List.Enum("EffectType", EffectTypeNames, &TFuzzEffectItem::EffectType);
        List.Integer("Period", &TFuzzEffectItem::Period);
        List.Integer("Power", &TFuzzEffectItem::Power);
        List.Integer("Time", &TFuzzEffectItem::Time);
        List.Collection("Effects", &TFuzzEffectItem::GetEffects)
            .StoredWhen([](const TPersistent& o) {
                return static_cast<const TFuzzEffectItem&>(o).Effects.Count() > 0;
            });
    }
    TCollection* GetEffects() const { return const_cast<TCollection*>(&Effects); }

    std::string Name;
    std::uint8_t EffectType = 0;
    std::int32_t Period = 50, Power = 10000, Time = 1000;
    TCollection Effects;
};

// The component an effect tree is stored and read through; its collection is lent to it only
// for the time of one read or write.
class TFuzzEffects : public TComponent {
  public:
    explicit TFuzzEffects(TCollection* Items) : TComponent(nullptr), Effects(Items) {}
    TK_CLASS_NAME("TFuzzEffects")
    void PublishProperties(TPropertyList& List) override {
        List.Collection("Effects", &TFuzzEffects::GetEffects);
    }
    TCollection* GetEffects() const { return Effects; }
    TCollection* Effects;
};

inline constexpr const char* EffectResourceName = "FuzzForceFeedbackEffect";

// The tests' widget with a byte block, an effect tree and a value read past.
class TFuzzWidget : public TTestWidget {
  public:
    explicit TFuzzWidget(TComponent* AOwner)
        : TTestWidget(AOwner), Effects("TFuzzEffectItem", MakeItemFactory<TFuzzEffectItem>()) {}
    TK_CLASS_NAME("TFuzzWidget")

    void DefineProperties(TFiler& Filer) override {
        TTestWidget::DefineProperties(Filer);
        Filer.DefineBinaryProperty(
            "Data",
            [this](TStream& s) {
                Data.assign(static_cast<std::size_t>(s.Size()), 0);
                s.ReadBuffer(Data.data(), s.Size());
            },
            [this](TStream& s) {
                s.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
            },
            !Data.empty());
        Filer.DefineBinaryProperty(
            "Effects",
            [this](TStream& s) {
                Effects.Clear();
                TFuzzEffects component(&Effects);
                ReadComponentResource(s, &component);
            },
            [this](TStream& s) {
                TFuzzEffects component(&Effects);
                WriteComponentResource(s, EffectResourceName, &component);
            },
            Effects.Count() > 0);
        // A value older definitions carried: read past, never written.
        Filer.DefineProperty("Legacy", nullptr, nullptr, false);
    }

    void Loaded() override {
        Loads.Note(*this); // before the base, which ends the loading state
        TTestWidget::Loaded();
    }

    std::vector<std::uint8_t> Data;
    TCollection Effects;
    LoadRecord Loads;
};

// A second, simpler child class that links to any component of the root.
class TFuzzLabel : public TComponent {
  public:
    using TComponent::TComponent;
    TK_CLASS_NAME("TFuzzLabel")
    void PublishProperties(TPropertyList& List) override {
        List.String("Caption", &TFuzzLabel::Caption);
        List.Boolean("AutoSize", &TFuzzLabel::AutoSize).WithDefault(0);
        List.Component<TFuzzLabel, TComponent>("FocusControl", &TFuzzLabel::GetFocusControl,
                                               &TFuzzLabel::SetFocusControl);
    }
    void Loaded() override {
        Loads.Note(*this); // before the base, which ends the loading state
        TComponent::Loaded();
    }
    TComponent* GetFocusControl() const { return FocusControl; }
    void SetFocusControl(TComponent* Value) { FocusControl = Value; }

    std::string Caption;
    bool AutoSize = false;
    TComponent* FocusControl = nullptr;
    LoadRecord Loads;
};

// The root: the tests' root with a few more properties and the handlers events are bound to by
// name.
class TFuzzForm : public TTestRoot {
  public:
    TFuzzForm() {
        PublishMethod("FormCreate", TNotifyEvent::Function([](TObject*) {}));
        PublishMethod("WidgetClick", TNotifyEvent::Function([](TObject*) {}));
    }
    TK_CLASS_NAME("TFuzzForm")

    void PublishProperties(TPropertyList& List) override {
        TTestRoot::PublishProperties(List);
        List.String("Caption", &TFuzzForm::Caption);
        List.Integer("Left", &TFuzzForm::Left).WithDefault(0);
        List.Event<TFuzzForm, TNotifyEvent>("OnCreate", &TFuzzForm::OnCreate);
    }
    void Loaded() override {
        Loads.Note(*this); // before the base, which ends the loading state
        TTestRoot::Loaded();
    }

    std::string Caption;
    int Left = 0;
    TNotifyEvent OnCreate;
    LoadRecord Loads;
};

// Registers the child classes with the class registry once.
inline void RegisterFuzzClasses() {
    static const bool registered = [] {
        RegisterComponentClass<TFuzzWidget>("TFuzzWidget");
        RegisterComponentClass<TFuzzLabel>("TFuzzLabel");
        return true;
    }();
    (void)registered;
}

} // namespace kerolin_fuzz
