// Component streams inside byte blocks inside component streams, the way an input device keeps
// its effect tree: they read back, and the nesting is bounded across the streams, so a stored
// definition that nests them without end fails with a read error instead of exhausting the stack.
#include "toolkit/Streaming.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tk;
using Data = std::vector<std::uint8_t>;

// The root of a framed stream kept in a byte block.
class TNestHolder : public TComponent {
  public:
    TNestHolder() : TComponent(nullptr) {}
    TK_CLASS_NAME("TNestHolder")
};

// A component whose byte block "Inner" holds a framed stream of a holder, whose components are
// read from that stream and may hold blocks of their own.
class TNestingWidget : public TComponent {
  public:
    using TComponent::TComponent;
    TK_CLASS_NAME("TNestingWidget")
    void DefineProperties(TFiler& Filer) override {
        Filer.DefineBinaryProperty(
            "Inner",
            [this](TStream& s) {
                Holder = std::make_unique<TNestHolder>();
                ReadComponentResource(s, Holder.get());
            },
            [this](TStream& s) { WriteComponentResource(s, "Nest", Holder.get()); },
            Holder != nullptr);
    }
    std::unique_ptr<TNestHolder> Holder;
};

class TNestRoot : public TComponent {
  public:
    TNestRoot() : TComponent(nullptr) {}
    TK_CLASS_NAME("TNestRoot")
};

void RegisterNestingClasses() {
    static const bool registered = [] {
        RegisterComponentClass<TNestingWidget>("TNestingWidget");
        return true;
    }();
    (void)registered;
}

void AppendShort(Data& D, const std::string& Text) {
    D.push_back(static_cast<std::uint8_t>(Text.size()));
    D.insert(D.end(), Text.begin(), Text.end());
}

void AppendLE(Data& D, std::uint64_t Value, int Bytes) {
    for (int i = 0; i < Bytes; ++i)
        D.push_back(static_cast<std::uint8_t>(Value >> (8 * i)));
}

// One widget record: class, name, the "Inner" block when there is one, no children.
Data Widget(const Data* Inner) {
    Data d;
    AppendShort(d, "TNestingWidget");
    AppendShort(d, "W");
    if (Inner) {
        AppendShort(d, "Inner");
        d.push_back(0x0A);
        AppendLE(d, Inner->size(), 4);
        d.insert(d.end(), Inner->begin(), Inner->end());
    }
    d.push_back(0);
    d.push_back(0);
    return d;
}

// A root holding one widget whose block holds a holder with one widget, and so on, Levels deep.
Data NestedDefinition(int Levels) {
    Data inner;
    bool innermost = true;
    for (int i = 0; i < Levels; ++i) {
        Data stream = {'T', 'P', 'F', '0'};
        AppendShort(stream, "TNestHolder");
        stream.push_back(0); // no name
        stream.push_back(0); // no properties
        const Data widget = Widget(innermost ? nullptr : &inner);
        stream.insert(stream.end(), widget.begin(), widget.end());
        stream.push_back(0); // end of children
        innermost = false;

        inner = {0xFF};
        AppendLE(inner, 10, 2);
        inner.insert(inner.end(), {'N', 'E', 'S', 'T', 0});
        AppendLE(inner, 0x1030, 2);
        AppendLE(inner, stream.size(), 4);
        inner.insert(inner.end(), stream.begin(), stream.end());
    }
    Data root = {'T', 'P', 'F', '0'};
    AppendShort(root, "TNestRoot");
    AppendShort(root, "Root");
    root.push_back(0);
    const Data widget = Widget(Levels > 0 ? &inner : nullptr);
    root.insert(root.end(), widget.begin(), widget.end());
    root.push_back(0);
    return root;
}

void Read(const Data& Bytes, TComponent& Root) {
    TReadOnlyMemoryStream stream(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
    ReadComponentStream(stream, &Root);
}

TEST(NestedStreams, AFewLevelsReadBack) {
    RegisterNestingClasses();
    TNestRoot root;
    Read(NestedDefinition(3), root);
    int levels = 0;
    TComponent* holder = &root;
    while (holder && holder->ComponentCount() == 1) {
        auto* widget = dynamic_cast<TNestingWidget*>(holder->Components(0));
        ASSERT_NE(widget, nullptr);
        holder = widget->Holder.get();
        ++levels;
    }
    EXPECT_EQ(levels, 4); // the root's widget and one in each of the three streams
}

TEST(NestedStreams, NestingWithoutEndIsARefusedDefinition) {
    RegisterNestingClasses();
    for (int levels : {100, 800}) {
        TNestRoot root;
        try {
            Read(NestedDefinition(levels), root);
            ADD_FAILURE() << levels << " levels were read";
        } catch (const EReadError& e) {
            EXPECT_NE(std::string(e.what()).find("nested too deeply"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(root.ComponentState().Bits, 0);
    }
}

} // namespace
