// Collections: positions, moves, copies, display names, owners and the order of destruction.
#include "toolkit/Classes.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace tk;

// An item that makes its life visible to the tests: its destructor writes its text to Log, if it
// has one, and AssignCount tells how often it was filled from another note.
class TNote : public TCollectionItem {
  public:
    explicit TNote(TCollection* Collection) : TCollectionItem(Collection) {}
    ~TNote() override {
        if (Log)
            Log->push_back("~" + Text);
    }
    TK_CLASS_NAME("TNote")
    void Assign(const TPersistent* Source) override {
        // Only the text is copied. Log stays as it was, so a copy made in a new item has none and
        // is destroyed without an entry.
        if (const auto* note = dynamic_cast<const TNote*>(Source)) {
            Text = note->Text;
            ++AssignCount;
            return;
        }
        TCollectionItem::Assign(Source);
    }
    std::string GetDisplayName() const override {
        return Text.empty() ? TCollectionItem::GetDisplayName() : Text;
    }
    std::string Text;
    int AssignCount = 0;
    std::vector<std::string>* Log = nullptr;
};

class Notes : public ::testing::Test {
  protected:
    TNote* Add(const std::string& text) {
        // The cast holds because List's factory makes nothing but TNote items.
        auto* note = static_cast<TNote*>(List.Add());
        note->Text = text;
        note->Log = &Log;
        return note;
    }
    std::string Order() const {
        std::string s;
        for (int i = 0; i < List.Count(); ++i)
            s += static_cast<TNote*>(List.Items(i))->Text;
        return s;
    }
    // Log is declared before List so that it outlives it. Members are destroyed in reverse order,
    // and the items that go with List still write here.
    std::vector<std::string> Log;
    TCollection List{"TNote", MakeItemFactory<TNote>()};
};

TEST_F(Notes, ItemsKnowTheirPositionAndCollection) {
    auto* a = Add("a");
    auto* b = Add("b");
    EXPECT_EQ(List.Count(), 2);
    EXPECT_EQ(a->Index(), 0);
    EXPECT_EQ(b->Index(), 1);
    EXPECT_EQ(b->Collection(), &List);
    EXPECT_NE(a->ID(), b->ID());
    try {
        List.Items(5);
        // Reached only when nothing was thrown. FAIL returns from the test instead of throwing, so
        // the handler below cannot swallow it.
        FAIL();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (5)");
    }
}

// From and To are zero-based positions, and To is where the item stands once the move is done, not
// a gap in the old order.
struct MoveCase {
    int From;
    int To;
    const char* Order;
};

class NoteMoves : public Notes, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(NoteMoves, SetIndexMovesTheItem) {
    for (const char* t : {"a", "b", "c", "d"})
        Add(t);
    const MoveCase& c = GetParam();
    auto* item = List.Items(c.From);
    item->SetIndex(c.To);
    EXPECT_EQ(Order(), c.Order);
    EXPECT_EQ(item->Index(), c.To);
}

// For {0, 2}, taking "a" out of "abcd" leaves "bcd", and putting it back at position 2 gives
// "bcad". {1, 1} is the move that changes nothing.
INSTANTIATE_TEST_SUITE_P(Moves, NoteMoves,
                         ::testing::Values(MoveCase{0, 2, "bcad"}, MoveCase{3, 0, "dabc"},
                                           MoveCase{1, 1, "abcd"}, MoveCase{0, 3, "bcda"},
                                           MoveCase{2, 1, "acbd"}));

TEST_F(Notes, MovingOutOfRangeChangesNothing) {
    for (const char* t : {"a", "b", "c"})
        Add(t);
    // With three items the last position is 2, so 3 is refused even though it would mean "after
    // the last".
    EXPECT_THROW(List.Items(0)->SetIndex(3), EListError);
    EXPECT_THROW(List.Items(0)->SetIndex(-1), EListError);
    EXPECT_EQ(Order(), "abc");
}

TEST_F(Notes, DeletingAnItemTakesItOut) {
    Add("a");
    auto* b = Add("b");
    auto* c = Add("c");
    // Deleting the item directly must also take it out of its collection, which moves "c" from
    // position 2 to 1. Delete(0) below goes the other way, from the collection to the item, and
    // destroys it too.
    delete b;
    EXPECT_EQ(Order(), "ac");
    EXPECT_EQ(c->Index(), 1);
    List.Delete(0);
    EXPECT_EQ(Order(), "c");
    EXPECT_EQ(Log, (std::vector<std::string>{"~b", "~a"}));
}

TEST_F(Notes, ClearAndDestructionGoLastFirst) {
    for (const char* t : {"a", "b", "c"})
        Add(t);
    List.Clear();
    EXPECT_EQ(Log, (std::vector<std::string>{"~c", "~b", "~a"}));
    EXPECT_EQ(List.Count(), 0);

    // This log stands outside the block because the items write to it while the collection is
    // being destroyed at the block's end.
    std::vector<std::string> log;
    {
        TCollection local("TNote", MakeItemFactory<TNote>());
        for (const char* t : {"x", "y"}) {
            auto* n = static_cast<TNote*>(local.Add());
            n->Text = t;
            n->Log = &log;
        }
    }
    EXPECT_EQ(log, (std::vector<std::string>{"~y", "~x"}));
}

TEST_F(Notes, AssignReplacesItemsWithCopies) {
    Add("old1");
    Add("old2");
    TCollection source("TNote", MakeItemFactory<TNote>());
    for (const char* t : {"p", "q", "r"})
        static_cast<TNote*>(source.Add())->Text = t;
    List.Assign(&source);
    EXPECT_EQ(Order(), "pqr");
    for (int i = 0; i < List.Count(); ++i) {
        // The list must hold new objects, each filled by exactly one Assign, rather than share the
        // items of source, which source still destroys itself.
        EXPECT_NE(List.Items(i), source.Items(i));
        EXPECT_EQ(static_cast<TNote*>(List.Items(i))->AssignCount, 1);
    }
    // Just the replaced items appear here, last first, since the new copies carry no log.
    EXPECT_EQ(Log, (std::vector<std::string>{"~old2", "~old1"}));

    List.Assign(&List); // assigning to itself keeps everything
    EXPECT_EQ(Order(), "pqr");
}

TEST_F(Notes, AssignFromAnotherClassFails) {
    class TOther : public TPersistent {
      public:
        TK_CLASS_NAME("TOther")
    };
    TOther other;
    try {
        List.Assign(&other);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TOther to a TCollection");
    }
}

TEST_F(Notes, DisplayNamesAndOwners) {
    auto* named = Add("Snare");
    auto* unnamed = Add("");
    EXPECT_EQ(named->DisplayName(), "Snare");
    EXPECT_EQ(unnamed->DisplayName(), "TNote");
    EXPECT_EQ(named->GetOwner(), &List);
    EXPECT_EQ(List.GetOwner(), nullptr);
    TNote ownerObject(nullptr);
    List.SetOwner(&ownerObject);
    EXPECT_EQ(List.GetOwner(), &ownerObject);
    EXPECT_EQ(ownerObject.Collection(), nullptr);
    EXPECT_EQ(ownerObject.Index(), -1);
}

TEST(CollectionFactory, AnItemMadeForNoCollectionStillJoins) {
    // This factory ignores the collection it is given, so Add itself has to make the item join. A
    // factory that returns null, as below, ends in an exception instead of an empty place in the
    // list.
    TCollection list("TNote", [](TCollection*) -> TCollectionItem* { return new TNote(nullptr); });
    auto* item = list.Add();
    EXPECT_EQ(item->Collection(), &list);
    EXPECT_EQ(list.Count(), 1);
    TCollection broken("TNote", [](TCollection*) -> TCollectionItem* { return nullptr; });
    EXPECT_THROW(broken.Add(), EComponentError);
}

} // namespace
