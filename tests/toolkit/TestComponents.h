// Small component classes that exercise every kind of stored property: a root like a form, a
// child widget, a nested sub-object with a defined byte block, and collection items that link to
// a component and nest collections of their own, and an effect tree kept in a resource frame. The
// toolkit's streaming tests use them, and the fuzzed form (fuzz/FuzzForm.h) is made of them.
#pragma once

#include "tests/support/StoredBytes.h"
#include "toolkit/Streaming.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kerolin_test {

using namespace tk;

enum class TShade : std::uint8_t { shLight, shMedium, shDark };
inline const std::vector<std::string> ShadeNames = {"shLight", "shMedium", "shDark"};
// A set of flavours: bit i = FlavourNames[i].
inline const std::vector<std::string> FlavourNames = {"flSweet", "flSour", "flBitter", "flSalty"};

// Nested sub-object of a sub-object ("Font.Outline.Width").
class TTestOutline : public TPersistent {
  public:
    TK_CLASS_NAME("TTestOutline")
    void PublishProperties(TPropertyList& List) override {
        List.Integer("Width", &TTestOutline::Width).WithDefault(1);
    }
    int Width = 1;
};

// A sub-object with published values, its own sub-object and a defined byte block "Glyph".
class TTestFont : public TPersistent {
  public:
    TK_CLASS_NAME("TTestFont")
    void PublishProperties(TPropertyList& List) override {
        List.String("Name", &TTestFont::Name);
        List.Integer("Size", &TTestFont::Size).WithDefault(8);
        List.Object<TTestFont, TTestOutline>("Outline", &TTestFont::GetOutline);
    }
    void DefineProperties(TFiler& Filer) override {
        Filer.DefineBinaryProperty(
            "Glyph",
            [this](TStream& s) {
                GlyphStartPosition = s.Position();
                Glyph.assign(static_cast<std::size_t>(s.Size()), 0);
                s.ReadBuffer(Glyph.data(), s.Size());
            },
            [this](TStream& s) {
                GlyphWriterSawEmptyStream = s.Size() == 0 && s.Position() == 0;
                s.WriteBuffer(Glyph.data(), static_cast<std::int64_t>(Glyph.size()));
            },
            !Glyph.empty());
    }
    TTestOutline* GetOutline() const { return const_cast<TTestOutline*>(&Outline); }

    std::string Name = "Sans";
    int Size = 8;
    TTestOutline Outline;
    std::vector<std::uint8_t> Glyph;
    std::int64_t GlyphStartPosition = -1;
    bool GlyphWriterSawEmptyStream = false;
};

// A collection item that links to a component of the root and whose own "Children" collection
// nests items of its class.
class TTestItem : public TCollectionItem {
  public:
    explicit TTestItem(TCollection* Collection)
        : TCollectionItem(Collection), Children("TTestItem", MakeItemFactory<TTestItem>()) {
        Children.SetOwner(this);
    }
    TK_CLASS_NAME("TTestItem")
    void PublishProperties(TPropertyList& List) override {
        List.String("Name", &TTestItem::Name);
        List.Integer("Weight", &TTestItem::Weight).WithDefault(0);
        List.Enum("Shade", ShadeNames, &TTestItem::Shade);
        List.Component<TTestItem, TComponent>("Target", &TTestItem::GetTarget,
                                              &TTestItem::SetTarget);
        List.Collection("Children", &TTestItem::GetChildren).StoredWhen([](const TPersistent& o) {
            return static_cast<const TTestItem&>(o).Children.Count() > 0;
        });
    }
    void Assign(const TPersistent* Source) override {
        if (const auto* item = dynamic_cast<const TTestItem*>(Source)) {
            Name = item->Name;
            Weight = item->Weight;
            Shade = item->Shade;
            Target = item->Target;
            Children.Assign(&item->Children);
            return;
        }
        TCollectionItem::Assign(Source);
    }
    std::string GetDisplayName() const override {
        return Name.empty() ? TCollectionItem::GetDisplayName() : Name;
    }
    TCollection* GetChildren() const { return const_cast<TCollection*>(&Children); }
    TComponent* GetTarget() const { return Target; }
    void SetTarget(TComponent* Value) { Target = Value; }

    std::string Name;
    int Weight = 0;
    TShade Shade = TShade::shLight;
    TComponent* Target = nullptr; // components of one root all live as long as the root
    TCollection Children;
};

class TTestRoot;

// A child component with one property of every kind.
class TTestWidget : public TComponent {
  public:
    explicit TTestWidget(TComponent* AOwner)
        : TComponent(AOwner), Items("TTestItem", MakeItemFactory<TTestItem>()) {
        Items.SetOwner(this);
    }
    TK_CLASS_NAME("TTestWidget")

    void PublishProperties(TPropertyList& List) override {
        TComponent::PublishProperties(List);
        List.String("Caption", &TTestWidget::Caption);
        List.Integer("Count", &TTestWidget::Count);
        List.Integer("Big", &TTestWidget::Big).WithDefault(0);
        List.Boolean("Enabled", &TTestWidget::Enabled).WithDefault(1);
        List.Enum("Shade", ShadeNames, &TTestWidget::Shade).WithDefault(1);
        List.Set("Flavours", FlavourNames, &TTestWidget::GetFlavours, &TTestWidget::SetFlavours);
        List.Object<TTestWidget, TTestFont>("Font", &TTestWidget::GetFont);
        List.Collection("Items", &TTestWidget::GetItems);
        List.Component<TTestWidget, TTestWidget>("Buddy", &TTestWidget::GetBuddy,
                                                 &TTestWidget::SetBuddy);
        List.Event<TTestWidget, TNotifyEvent>("OnClick", &TTestWidget::OnClick);
    }
    void DefineProperties(TFiler& Filer) override {
        TComponent::DefineProperties(Filer);
        // A typed defined value: a count and that many strings.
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
                for (const auto& n : Notes)
                    w.WriteString(n);
                w.WriteListEnd();
            },
            !Notes.empty());
    }
    void Notification(TComponent* AComponent, TOperation Operation) override {
        TComponent::Notification(AComponent, Operation);
        if (Operation == TOperation::opRemove && AComponent == Buddy)
            Buddy = nullptr;
    }
    void Loaded() override;

    TTestFont* GetFont() const { return const_cast<TTestFont*>(&Font); }
    TCollection* GetItems() const { return const_cast<TCollection*>(&Items); }
    std::uint8_t GetFlavours() const { return Flavours; }
    void SetFlavours(std::uint8_t Value) { Flavours = Value; }
    TTestWidget* GetBuddy() const { return Buddy; }
    void SetBuddy(TTestWidget* Value) {
        if (Buddy)
            RemoveFreeNotification(Buddy);
        Buddy = Value;
        if (Buddy)
            FreeNotification(Buddy);
    }

    std::string Caption;
    std::int64_t Count = 0;
    std::int64_t Big = 0;
    bool Enabled = true;
    TShade Shade = TShade::shMedium;
    std::uint8_t Flavours = 0;
    TTestFont Font;
    TCollection Items;
    TTestWidget* Buddy = nullptr;
    TNotifyEvent OnClick;
    std::vector<std::string> Notes;
    bool RootWasLoadingInLoaded = false;
    bool WasReadingInLoaded = true;
};

// The root of a stored tree, like a form: published handlers, its own sub-object and a log.
class TTestRoot : public TComponent {
  public:
    explicit TTestRoot(TComponent* AOwner = nullptr)
        : TComponent(AOwner), Items("TTestItem", MakeItemFactory<TTestItem>()) {
        Items.SetOwner(this);
        PublishMethod("ButtonClick",
                      TNotifyEvent::Function([this](TObject* Sender) { ClickedBy = Sender; }));
        PublishMethod("WrongShape", std::function<void(int)>([](int) {}));
    }
    TK_CLASS_NAME("TTestRoot")

    void PublishProperties(TPropertyList& List) override {
        List.String("Title", &TTestRoot::Title);
        List.Object<TTestRoot, TTestFont>("Font", &TTestRoot::GetFont);
        List.Collection("Items", &TTestRoot::GetItems);
    }
    void Loaded() override {
        TComponent::Loaded();
        Log.push_back(Name().empty() ? ClassName() : Name());
    }
    TTestFont* GetFont() const { return const_cast<TTestFont*>(&Font); }
    TCollection* GetItems() const { return const_cast<TCollection*>(&Items); }

    std::string Title;
    TTestFont Font;
    TCollection Items;
    TObject* ClickedBy = nullptr;
    std::vector<std::string> Log; // names of components as their Loaded runs
};

// An effect tree stored the way an input device keeps its effects: items whose child effects
// nest in the same form, written through a component that is lent the collection for one read or
// write, inside a resource frame named EffectResourceName.
enum class TEffectKind : std::uint8_t { etNone, etConstantForce, etPeriodic, etCondition };
inline constexpr const char* EffectResourceName = "QuibrixForceFeedbackEffect";

class TTestEffectItem : public TCollectionItem {
  public:
    explicit TTestEffectItem(TCollection* Collection)
        : TCollectionItem(Collection),
          Effects("TTestEffectItem", MakeItemFactory<TTestEffectItem>()) {
        Effects.SetOwner(this);
    }
    TK_CLASS_NAME("TForceFeedbackEffectItem")
    void PublishProperties(TPropertyList& List) override {
        List.String("Name", &TTestEffectItem::Name);
        List.Enum("EffectType", {"etNone", "etConstantForce", "etPeriodic", "etCondition"},
                  &TTestEffectItem::EffectType);
        List.Integer("AttackLevel", &TTestEffectItem::AttackLevel).WithDefault(0);
        List.Integer("AttackTime", &TTestEffectItem::AttackTime).WithDefault(0);
        List.Integer("ConditionX", &TTestEffectItem::ConditionX).WithDefault(0);
        List.Integer("ConditionY", &TTestEffectItem::ConditionY).WithDefault(0);
        List.Integer("ConstantX", &TTestEffectItem::ConstantX).WithDefault(0);
        List.Integer("ConstantY", &TTestEffectItem::ConstantY).WithDefault(0);
        List.Integer("FadeLevel", &TTestEffectItem::FadeLevel).WithDefault(0);
        List.Integer("FadeTime", &TTestEffectItem::FadeTime).WithDefault(0);
        List.Integer("Period", &TTestEffectItem::Period);
        List.Integer("Power", &TTestEffectItem::Power);
        List.Integer("Time", &TTestEffectItem::Time);
        List.Integer("StartDelayTime", &TTestEffectItem::StartDelayTime);
        List.Collection("Effects", &TTestEffectItem::GetEffects)
            .StoredWhen([](const TPersistent& o) {
                return static_cast<const TTestEffectItem&>(o).Effects.Count() > 0;
            });
    }
    TCollection* GetEffects() const { return const_cast<TCollection*>(&Effects); }

    std::string Name;
    TEffectKind EffectType = TEffectKind::etNone;
    std::int32_t AttackLevel = 0, AttackTime = 0, ConditionX = 0, ConditionY = 0;
    std::int32_t ConstantX = 0, ConstantY = 0, FadeLevel = 0, FadeTime = 0;
    std::int32_t Period = 50, Power = 10000, Time = 1000, StartDelayTime = 0;
    TCollection Effects;
};

class TTestEffects : public TComponent {
  public:
    explicit TTestEffects(TCollection* Items = nullptr) : TComponent(nullptr), Effects(Items) {}
    TK_CLASS_NAME("TForceFeedbackEffectComponent")
    void PublishProperties(TPropertyList& List) override {
        List.Collection("Effects", &TTestEffects::GetEffects);
    }
    TCollection* GetEffects() const { return Effects; }
    TCollection* Effects;
};

inline void TTestWidget::Loaded() {
    TComponent::Loaded();
    WasReadingInLoaded = ComponentState().Contains(TComponentStateFlag::csReading);
    if (auto* root = dynamic_cast<TTestRoot*>(Owner())) {
        RootWasLoadingInLoaded = root->ComponentState().Contains(TComponentStateFlag::csLoading);
        root->Log.push_back(Name());
    }
}

// Registers the test classes with the class registry once.
inline void RegisterTestClasses() {
    static const bool registered = [] {
        RegisterComponentClass<TTestWidget>("TTestWidget");
        return true;
    }();
    (void)registered;
}

// Builds byte sequences of stored data by hand.
using test_support::Bytes;

} // namespace kerolin_test
