// Nesting bounds of the reader and the writer. Component streams inside byte blocks inside
// component streams (the way an input device keeps its effect tree) read back, and the nesting
// is bounded across the streams, so a stored definition that nests them without end fails with a
// read error instead of exhausting the stack. Items nested as deep as the reader accepts can be
// written again, while a sub-object cycle is still refused by the writer.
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

class TNestItem : public TCollectionItem {
  public:
    explicit TNestItem(TCollection* Collection)
        : TCollectionItem(Collection), Children("TNestItem", MakeItemFactory<TNestItem>()) {}
    TK_CLASS_NAME("TNestItem")
    void PublishProperties(TPropertyList& List) override {
        List.Collection("Children", &TNestItem::GetChildren).StoredWhen([](const TPersistent& o) {
            return static_cast<const TNestItem&>(o).Children.Count() > 0;
        });
    }
    TCollection* GetChildren() const { return const_cast<TCollection*>(&Children); }
    TCollection Children;
};

class TNestRoot : public TComponent {
  public:
    TNestRoot() : TComponent(nullptr), Items("TNestItem", MakeItemFactory<TNestItem>()) {}
    TK_CLASS_NAME("TNestRoot")
    void PublishProperties(TPropertyList& List) override {
        List.Collection("Items", &TNestRoot::GetItems).StoredWhen([](const TPersistent& o) {
            return static_cast<const TNestRoot&>(o).Items.Count() > 0;
        });
    }
    TCollection* GetItems() const { return const_cast<TCollection*>(&Items); }
    TCollection Items;
};

// A sub-object that answers itself as its own sub-object: an object graph with a cycle.
class TSelfLoop : public TPersistent {
  public:
    TK_CLASS_NAME("TSelfLoop")
    void PublishProperties(TPropertyList& List) override {
        List.Object<TSelfLoop, TSelfLoop>("Again", &TSelfLoop::GetAgain);
    }
    TSelfLoop* GetAgain() const { return const_cast<TSelfLoop*>(this); }
};

class TLoopHolder : public TComponent {
  public:
    TLoopHolder() : TComponent(nullptr) {}
    TK_CLASS_NAME("TLoopHolder")
    void PublishProperties(TPropertyList& List) override {
        List.Object<TLoopHolder, TSelfLoop>("Loop", &TLoopHolder::GetLoop);
    }
    TSelfLoop* GetLoop() const { return const_cast<TSelfLoop*>(&Loop); }
    TSelfLoop Loop;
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

// A definition whose root holds items nested Levels deep.
Data NestedItems(int Levels) {
    Data d = {'T', 'P', 'F', '0'};
    AppendShort(d, "TNestRoot");
    AppendShort(d, "Root");
    AppendShort(d, "Items");
    for (int i = 0; i < Levels; ++i) {
        d.push_back(0x0E); // collection
        d.push_back(0x01); // its one item
        if (i + 1 < Levels)
            AppendShort(d, "Children");
    }
    for (int i = 0; i < Levels; ++i) {
        d.push_back(0); // end of the item
        d.push_back(0); // end of the collection
    }
    d.push_back(0); // end of the root's properties
    d.push_back(0); // end of its children
    return d;
}

int ItemDepth(const TCollection& Items) {
    int depth = 0;
    for (const TCollection* c = &Items; c->Count() > 0;
         c = &static_cast<const TNestItem*>(c->Items(0))->Children)
        ++depth;
    return depth;
}

TEST(NestingBounds, ItemsAsDeepAsTheReaderTakesAreWrittenAgain) {
    TNestRoot root;
    Read(NestedItems(60), root);
    ASSERT_EQ(ItemDepth(root.Items), 60);

    TMemoryStream written;
    WriteComponentStream(written, &root);
    EXPECT_EQ(written.Bytes(), NestedItems(60));

    TNestRoot again;
    Read(written.Bytes(), again);
    EXPECT_EQ(ItemDepth(again.Items), 60);
}

TEST(NestingBounds, ItemsDeeperThanTheReaderTakesAreRefused) {
    TNestRoot root;
    EXPECT_THROW(Read(NestedItems(65), root), EReadError);
}

TEST(NestingBounds, TheWriterStillRefusesASubObjectCycle) {
    TLoopHolder holder;
    TMemoryStream stream;
    try {
        WriteComponentStream(stream, &holder);
        FAIL() << "a cycle was written";
    } catch (const EWriteError& e) {
        EXPECT_NE(std::string(e.what()).find("nested too deeply"), std::string::npos) << e.what();
    }
}

} // namespace

// Streams in blocks in streams, built in memory Levels deep below the root's widget.
void BuildNested(TNestRoot& Root, int Levels) {
    TComponent* owner = &Root;
    for (int i = 0; i <= Levels; ++i) {
        auto* widget = new TNestingWidget(owner);
        widget->SetName("W");
        if (i == Levels)
            break;
        widget->Holder = std::make_unique<TNestHolder>();
        owner = widget->Holder.get();
    }
}

int StreamLevels(const TComponent& Root) {
    int levels = 0;
    const TComponent* holder = &Root;
    while (holder->ComponentCount() == 1) {
        const auto* widget = dynamic_cast<const TNestingWidget*>(holder->Components(0));
        if (!widget || !widget->Holder)
            break;
        holder = widget->Holder.get();
        ++levels;
    }
    return levels;
}

TEST(NestingBounds, TheWriterStoresStreamsInBlocksExactlyAsDeepAsTheReaderTakes) {
    // Each level is a child component and a block; the writer once counted each stream from 0
    // and stored trees the reader refused.
    RegisterNestingClasses();
    int deepestWritten = -1;
    for (int levels = 28; levels <= 34; ++levels) {
        TNestRoot root;
        BuildNested(root, levels);
        TMemoryStream written;
        bool writes = true;
        try {
            WriteComponentStream(written, &root);
        } catch (const EWriteError& e) {
            writes = false;
            EXPECT_NE(std::string(e.what()).find("nested too deeply"), std::string::npos)
                << e.what();
        }
        bool reads = true;
        try {
            TNestRoot again;
            Read(NestedDefinition(levels), again);
        } catch (const EReadError&) {
            reads = false;
        }
        EXPECT_EQ(writes, reads) << levels << " levels";
        if (writes) {
            deepestWritten = levels;
            TNestRoot again;
            Read(written.Bytes(), again);
            EXPECT_EQ(StreamLevels(again), levels);
        }
    }
    EXPECT_GT(deepestWritten, 28) << "the limit lies within the levels tried";
    EXPECT_LT(deepestWritten, 34) << "the limit lies within the levels tried";
}
