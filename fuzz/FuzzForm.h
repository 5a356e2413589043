// A small form-like tree of components for fuzzing the component reader: a root with published
// handlers, child components with a property of every stored kind (integer, string, boolean,
// enumeration, set, nested sub-objects, collections of nested items, component references,
// events, typed and byte-block defined values) and a byte block that holds a resource-framed
// component stream of its own, the way an input device stores its effect tree.
#pragma once

#include "toolkit/Streaming.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kerolin_fuzz {

using namespace tk;

enum class TFuzzShade : std::uint8_t { shLight, shMedium, shDark };
inline const std::vector<std::string> ShadeNames = {"shLight", "shMedium", "shDark"};
inline const std::vector<std::string> FlavourNames = {"flSweet", "flSour",  "flBitter", "flSalty",
                                                      "flUmami", "flSpicy", "flCool",   "flDry"};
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

class TFuzzOutline : public TPersistent {
  public:
    TK_CLASS_NAME("TFuzzOutline")
    void PublishProperties(TPropertyList& List) override {
        List.Integer("Width", &TFuzzOutline::Width).WithDefault(1);
    }
    int Width = 1;
};

class TFuzzFont : public TPersistent {
  public:
    TK_CLASS_NAME("TFuzzFont")
    void PublishProperties(TPropertyList& List) override {
        List.String("Name", &TFuzzFont::Name);
        List.Integer("Size", &TFuzzFont::Size).WithDefault(8);
        List.Set("Style", FlavourNames, &TFuzzFont::GetStyle, &TFuzzFont::SetStyle).WithDefault(0);
        List.Object<TFuzzFont, TFuzzOutline>("Outline", &TFuzzFont::GetOutline);
    }
    TFuzzOutline* GetOutline() const { return const_cast<TFuzzOutline*>(&Outline); }
    std::uint8_t GetStyle() const { return Style; }
    void SetStyle(std::uint8_t Value) { Style = Value; }

    std::string Name = "Sans";
    int Size = 8;
    std::uint8_t Style = 0;
    TFuzzOutline Outline;
};

// A collection item that links to a component and nests items of its own class.
class TFuzzItem : public TCollectionItem {
  public:
    explicit TFuzzItem(TCollection* Collection)
        : TCollectionItem(Collection), Children("TFuzzItem", MakeItemFactory<TFuzzItem>()) {
        Children.SetOwner(this);
    }
    TK_CLASS_NAME("TFuzzItem")
    void PublishProperties(TPropertyList& List) override {
        List.String("Name", &TFuzzItem::Name);
        List.Integer("Weight", &TFuzzItem::Weight).WithDefault(0);
        List.Enum("Shade", ShadeNames, &TFuzzItem::Shade);
        List.Component<TFuzzItem, TComponent>("Target", &TFuzzItem::GetTarget,
                                              &TFuzzItem::SetTarget);
        List.Collection("Children", &TFuzzItem::GetChildren).StoredWhen([](const TPersistent& o) {
            return static_cast<const TFuzzItem&>(o).Children.Count() > 0;
        });
    }
    TCollection* GetChildren() const { return const_cast<TCollection*>(&Children); }
    TComponent* GetTarget() const { return Target; }
    void SetTarget(TComponent* Value) { Target = Value; }

    std::string Name;
    std::int64_t Weight = 0;
    TFuzzShade Shade = TFuzzShade::shLight;
    TComponent* Target = nullptr; // components of one root all live as long as the root
    TCollection Children;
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

// A child component with one property of every kind.
class TFuzzWidget : public TComponent {
  public:
    explicit TFuzzWidget(TComponent* AOwner)
        : TComponent(AOwner), Items("TFuzzItem", MakeItemFactory<TFuzzItem>()),
          Effects("TFuzzEffectItem", MakeItemFactory<TFuzzEffectItem>()) {
        Items.SetOwner(this);
    }
    TK_CLASS_NAME("TFuzzWidget")

    void PublishProperties(TPropertyList& List) override {
        List.String("Caption", &TFuzzWidget::Caption);
        List.Integer("Count", &TFuzzWidget::Count);
        List.Integer("Big", &TFuzzWidget::Big).WithDefault(0);
        List.Boolean("Enabled", &TFuzzWidget::Enabled).WithDefault(1);
        List.Enum("Shade", ShadeNames, &TFuzzWidget::Shade).WithDefault(1);
        List.Set("Flavours", FlavourNames, &TFuzzWidget::GetFlavours, &TFuzzWidget::SetFlavours);
        List.Object<TFuzzWidget, TFuzzFont>("Font", &TFuzzWidget::GetFont);
        List.Collection("Items", &TFuzzWidget::GetItems);
        List.Component<TFuzzWidget, TFuzzWidget>("Buddy", &TFuzzWidget::GetBuddy,
                                                 &TFuzzWidget::SetBuddy);
        List.Event<TFuzzWidget, TNotifyEvent>("OnClick", &TFuzzWidget::OnClick);
    }

    void DefineProperties(TFiler& Filer) override {
        Filer.DefineProperty(
            "Notes",
            [this](TReader& r) {
                Notes.clear();
                r.ReadListBegin();
                while (!r.EndOfList())
                    Notes.push_back(r.ReadString());
                r.ReadListEnd();
            },
            [this](TWriter& w) {
                w.WriteListBegin();
                for (const auto& note : Notes)
                    w.WriteString(note);
                w.WriteListEnd();
            },
            !Notes.empty());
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
        TComponent::Loaded();
    }

    TFuzzFont* GetFont() const { return const_cast<TFuzzFont*>(&Font); }
    TCollection* GetItems() const { return const_cast<TCollection*>(&Items); }
    std::uint8_t GetFlavours() const { return Flavours; }
    void SetFlavours(std::uint8_t Value) { Flavours = Value; }
    TFuzzWidget* GetBuddy() const { return Buddy; }
    void SetBuddy(TFuzzWidget* Value) { Buddy = Value; }

    std::string Caption;
    std::int32_t Count = 0;
    std::int64_t Big = 0;
    bool Enabled = true;
    TFuzzShade Shade = TFuzzShade::shMedium;
    std::uint8_t Flavours = 0;
    TFuzzFont Font;
    TCollection Items;
    TFuzzWidget* Buddy = nullptr; // components of one root all live as long as the root
    TNotifyEvent OnClick;
    std::vector<std::string> Notes;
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

// The root, like a form: its own properties and the handlers events are bound to by name.
class TFuzzForm : public TComponent {
  public:
    TFuzzForm() : TComponent(nullptr), Items("TFuzzItem", MakeItemFactory<TFuzzItem>()) {
        Items.SetOwner(this);
        PublishMethod("FormCreate", TNotifyEvent::Function([](TObject*) {}));
        PublishMethod("WidgetClick", TNotifyEvent::Function([](TObject*) {}));
        PublishMethod("WrongShape", std::function<void(int)>([](int) {}));
    }
    TK_CLASS_NAME("TFuzzForm")

    void PublishProperties(TPropertyList& List) override {
        List.String("Caption", &TFuzzForm::Caption);
        List.Integer("Left", &TFuzzForm::Left).WithDefault(0);
        List.Object<TFuzzForm, TFuzzFont>("Font", &TFuzzForm::GetFont);
        List.Collection("Items", &TFuzzForm::GetItems).StoredWhen([](const TPersistent& o) {
            return static_cast<const TFuzzForm&>(o).Items.Count() > 0;
        });
        List.Event<TFuzzForm, TNotifyEvent>("OnCreate", &TFuzzForm::OnCreate);
    }
    void Loaded() override {
        Loads.Note(*this); // before the base, which ends the loading state
        TComponent::Loaded();
    }
    TFuzzFont* GetFont() const { return const_cast<TFuzzFont*>(&Font); }
    TCollection* GetItems() const { return const_cast<TCollection*>(&Items); }

    std::string Caption;
    int Left = 0;
    TFuzzFont Font;
    TCollection Items;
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
