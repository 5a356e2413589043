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

// The tests' widget with a byte block, an effect tree and a value read past.
class TFuzzWidget : public TTestWidget {
  public:
    explicit TFuzzWidget(TComponent* AOwner)
        : TTestWidget(AOwner), Effects("TTestEffectItem", MakeItemFactory<TTestEffectItem>()) {}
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
                TTestEffects component(&Effects);
                ReadComponentResource(s, &component);
            },
            [this](TStream& s) {
                TTestEffects component(&Effects);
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
