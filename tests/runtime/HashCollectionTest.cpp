// Named collection items: the name hash and the bucket chains through renames, moves, removal
// and assignment.
#include "runtime/HashCollection.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// Drives a collection of named items through its public calls and then walks the bucket chains to
// see where each item ended up. MakeCollection and AddNamed build the state, ChainOf follows one
// chain while checking its links, and NonEmptyBuckets gathers the chains into a map that can be
// compared whole. Each item is tracked in two ways at once: by its position in the collection,
// mirrored in CachedIndex, and by its place in a bucket chain, which depends on the hash of its
// name and on when it was last linked. The fixtures supply small known layouts for the rename,
// removal and move cases.
THashCollection MakeCollection() {
    return THashCollection("THashCollectionItem", tk::MakeItemFactory<THashCollectionItem>());
}

// The unchecked cast holds because the collections here come from MakeCollection, whose factory
// creates THashCollectionItem objects.
THashCollectionItem* ItemAt(const THashCollection& collection, int index) {
    return static_cast<THashCollectionItem*>(collection.Items(index));
}

// Adds an item the way the definition reader does: created with an empty name, then named.
THashCollectionItem* AddNamed(THashCollection& collection, const std::string& name) {
    // Add links the still unnamed item into bucket 0; SetName then has to take it out of there and
    // link it into the bucket of its real name.
    auto* item = static_cast<THashCollectionItem*>(collection.Add());
    item->SetName(name);
    return item;
}

// The names along a bucket's chain, head first, checking the links both ways as it goes.
std::vector<std::string> ChainOf(const THashCollection& collection, int bucket) {
    std::vector<std::string> names;
    // Starting from null makes the first pass check that the head has no predecessor; after that
    // each back link must name the item just visited.
    const THashCollectionItem* previous = nullptr;
    for (const THashCollectionItem* item = collection.Buckets(bucket); item;
         item = item->NextInBucket()) {
        EXPECT_EQ(item->PrevInBucket(), previous) << "broken back link at " << item->Name();
        EXPECT_EQ(item->HashIndex(), bucket) << item->Name();
        names.push_back(item->Name());
        previous = item;
    }
    return names;
}

// Scans the whole bucket range, so an item left behind in a wrong bucket shows up as an extra map
// entry and fails a comparison. Empty buckets are left out to keep the expected maps short.
std::map<int, std::vector<std::string>> NonEmptyBuckets(const THashCollection& collection) {
    std::map<int, std::vector<std::string>> buckets;
    for (int bucket = 0; bucket < THashCollection::BucketCount; ++bucket) {
        auto chain = ChainOf(collection, bucket);
        if (!chain.empty())
            buckets[bucket] = std::move(chain);
    }
    return buckets;
}

// The twelve drum samples in the order the main window's definition stores them.
const std::vector<std::string> SampleNames = {
    "Symbal3", "Hi-Hat_Open", "Hi-Hat_Close", "Snare2",     "Snare",     "Bass2",
    "Bass",    "Snare3",      "Highest_Tom",  "Middle_Tom", "Lower_Tom", "Symbal2",
};

// The expected value is (16 * length + first byte + last but one byte) mod 256. For "Symbal3",
// lower-cased, that is 112 + 115 ('s') + 108 ('l') = 335, so bucket 79. The last byte does not
// count, which is why Symbal2 and Symbal3 collide. A one-byte name has only its length part: "a"
// gives 16.
TEST(NameHash, FollowsLengthFirstAndLastButOneByteOfTheLowerCasedName) {
    struct Case {
        std::string Name;
        int Bucket;
    };
    const Case cases[] = {
        {"", 0},
        {"a", 16},
        {"A", 16},
        {"AB", 226},
        {"ab", 226},
        {"Symbal3", 79},
        {"Hi-Hat_Open", 125},
        {"Hi-Hat_Close", 155},
        {"Snare2", 56},
        {"Snare", 53},
        {"Bass2", 37},
        {"Bass", 21},
        {"Snare3", 56},
        {"Highest_Tom", 135},
        {"Middle_Tom", 124},
        {"Lower_Tom", 107},
        {"Symbal2", 79},
        // UTF-8: two bytes C3 A4 once lower-cased, the first byte counted twice.
        {"\xC3\x84", (2 * 16 + 2 * 0xC3) % 256},
        {"\xC3\xA4", (2 * 16 + 2 * 0xC3) % 256},
        // Sixteen bytes wrap the length part around to 0.
        {"abcdefghijklmnop", ('o' + 'a') % 256},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NameHash(c.Name), c.Bucket) << '"' << c.Name << '"';
}

TEST(HashCollection, SampleBankLandsInItsBucketsNewestFirst) {
    THashCollection collection = MakeCollection();
    for (const std::string& name : SampleNames)
        AddNamed(collection, name);

    // Snare2 is added before Snare3 and Symbal3 before Symbal2, so the later one heads each shared
    // chain. Bucket 0 must be absent: all the items passed through it before they were named.
    const std::map<int, std::vector<std::string>> expected = {
        {21, {"Bass"}},
        {37, {"Bass2"}},
        {53, {"Snare"}},
        {56, {"Snare3", "Snare2"}},
        {79, {"Symbal2", "Symbal3"}},
        {107, {"Lower_Tom"}},
        {124, {"Middle_Tom"}},
        {125, {"Hi-Hat_Open"}},
        {135, {"Highest_Tom"}},
        {155, {"Hi-Hat_Close"}},
    };
    EXPECT_EQ(NonEmptyBuckets(collection), expected);
    for (int i = 0; i < collection.Count(); ++i)
        EXPECT_EQ(ItemAt(collection, i)->CachedIndex(), i);
}

TEST(HashCollection, NewItemStartsAtTheHeadOfBucketZero) {
    THashCollection collection = MakeCollection();
    // The named item takes position 0 but leaves bucket 0, so the chain checked below holds just
    // the two unnamed items while the second of them has index 2.
    AddNamed(collection, "Snare");
    auto* first = static_cast<THashCollectionItem*>(collection.Add());
    auto* second = static_cast<THashCollectionItem*>(collection.Add());
    EXPECT_EQ(collection.Buckets(0), second);
    EXPECT_EQ(second->NextInBucket(), first);
    EXPECT_EQ(ChainOf(collection, 0), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(second->CachedIndex(), 2);
}

// Two items sharing bucket 79, as after loading: Symbal2 at the head, Symbal3 behind it.
class SharedBucket : public ::testing::Test {
  protected:
    // Must be declared before the item pointers: members are initialised in declaration order, and
    // AddNamed already uses the collection.
    THashCollection Collection = MakeCollection();
    THashCollectionItem* Symbal3 = AddNamed(Collection, "Symbal3");
    THashCollectionItem* Symbal2 = AddNamed(Collection, "Symbal2");
};

TEST_F(SharedBucket, RenamingTheHeadLeavesTheOtherItemAsSoleHead) {
    // "crash" hashes to 80 + 99 + 115 = 294, so bucket 38, away from the remaining item.
    Symbal2->SetName("Crash");
    EXPECT_EQ(Collection.Buckets(79), Symbal3);
    EXPECT_EQ(Symbal3->PrevInBucket(), nullptr);
    EXPECT_EQ(Symbal3->NextInBucket(), nullptr);
    EXPECT_EQ(ChainOf(Collection, 79), (std::vector<std::string>{"Symbal3"}));
    EXPECT_EQ(ChainOf(Collection, NameHash("Crash")), (std::vector<std::string>{"Crash"}));
    EXPECT_EQ(Symbal2->HashIndex(), NameHash("Crash"));
}

TEST_F(SharedBucket, RenamingTheTailLeavesTheHeadWithoutSuccessor) {
    Symbal3->SetName("Ride");
    EXPECT_EQ(Collection.Buckets(79), Symbal2);
    EXPECT_EQ(Symbal2->NextInBucket(), nullptr);
    EXPECT_EQ(ChainOf(Collection, NameHash("Ride")), (std::vector<std::string>{"Ride"}));
}

TEST_F(SharedBucket, ChangingOnlyTheCaseMovesTheItemToTheHead) {
    // Lower-casing gives the same hash, so the bucket stays 79, but the text differs and the item
    // is unlinked and linked again, this time at the head.
    Symbal3->SetName("SYMBAL3");
    EXPECT_EQ(ChainOf(Collection, 79), (std::vector<std::string>{"SYMBAL3", "Symbal2"}));
}

TEST_F(SharedBucket, TheSameNameAgainChangesNothing) {
    // An identical name must return early: linking again would move Symbal3 from the tail to the
    // head and change the order.
    Symbal3->SetName("Symbal3");
    EXPECT_EQ(ChainOf(Collection, 79), (std::vector<std::string>{"Symbal2", "Symbal3"}));
}

TEST_F(SharedBucket, RenamingToEmptyReturnsTheItemToBucketZero) {
    Symbal2->SetName("");
    EXPECT_EQ(Collection.Buckets(0), Symbal2);
    EXPECT_EQ(ChainOf(Collection, 79), (std::vector<std::string>{"Symbal3"}));
}

TEST_F(SharedBucket, DestroyingAnItemUnlinksItFromItsChain) {
    auto* Symbal1 = AddNamed(Collection, "Symbal1"); // 79 as well: Symbal1, Symbal2, Symbal3
    ASSERT_EQ(ChainOf(Collection, 79), (std::vector<std::string>{"Symbal1", "Symbal2", "Symbal3"}));
    // Positions follow the order of adding (Symbal3, Symbal2, Symbal1) while the chain runs the
    // other way; index 1 is the middle of both.
    Collection.Delete(1); // Symbal2, the middle of the chain
    EXPECT_EQ(ChainOf(Collection, 79), (std::vector<std::string>{"Symbal1", "Symbal3"}));
    // Deleting the item directly must have the same effect as Delete on the collection: out of the
    // chain, and out of the count checked below.
    delete Symbal1; // the head
    EXPECT_EQ(ChainOf(Collection, 79), (std::vector<std::string>{"Symbal3"}));
    EXPECT_EQ(Collection.Count(), 1);
}

class ThreeItems : public ::testing::Test {
  protected:
    THashCollection Collection = MakeCollection();
    THashCollectionItem* A = AddNamed(Collection, "Bass");
    THashCollectionItem* B = AddNamed(Collection, "Snare");
    THashCollectionItem* C = AddNamed(Collection, "Lower_Tom");

    void ExpectOrder(const std::vector<THashCollectionItem*>& order) {
        // A fatal check, since a collection longer than the list would make order[i] read past its
        // end. It only leaves this helper, not the calling test.
        ASSERT_EQ(Collection.Count(), static_cast<int>(order.size()));
        for (int i = 0; i < Collection.Count(); ++i) {
            EXPECT_EQ(ItemAt(Collection, i), order[i]) << "position " << i;
            EXPECT_EQ(ItemAt(Collection, i)->CachedIndex(), i) << "position " << i;
        }
    }
};

TEST_F(ThreeItems, DestroyingTheFirstRenumbersTheOthers) {
    delete A;
    ExpectOrder({B, C});
    // Bass was alone in bucket 21, so its removal must leave a null head and no pointer to the
    // deleted item.
    EXPECT_EQ(Collection.Buckets(NameHash("Bass")), nullptr);
}

TEST_F(ThreeItems, DestroyingTheMiddleRenumbersOnlyTheItemsBehindIt) {
    // Position 1 is B: A keeps index 0 and C drops from 2 to 1.
    Collection.Delete(1);
    ExpectOrder({A, C});
}

TEST_F(ThreeItems, MovingKeepsEveryCachedIndexInStep) {
    // A goes from 0 to 2, so B and C each shift down by one: B from 1 to 0, C from 2 to 1.
    A->SetIndex(2);
    ExpectOrder({B, C, A});
    // C now stands at 1; moving it to 2 must really move it even though A's move shifted it.
    C->SetIndex(2);
    ExpectOrder({B, A, C});
    // And a removal after the moves renumbers from the true positions.
    delete B;
    ExpectOrder({A, C});
}

TEST_F(ThreeItems, MovingToTheCurrentPositionChangesNothing) {
    B->SetIndex(1);
    ExpectOrder({A, B, C});
}

TEST(HashCollectionAssign, CopiesTheNameAndRehashes) {
    THashCollection collection = MakeCollection();
    auto* source = AddNamed(collection, "Highest_Tom");
    auto* target = AddNamed(collection, "Bass");
    target->Assign(source);
    EXPECT_EQ(target->Name(), "Highest_Tom");
    EXPECT_EQ(target->HashIndex(), 135);
    // Both entries carry the same text, so this shows that the two items share the chain, not
    // which of them is the head.
    EXPECT_EQ(ChainOf(collection, 135), (std::vector<std::string>{"Highest_Tom", "Highest_Tom"}));
    EXPECT_EQ(collection.Buckets(21), nullptr);
}

TEST(HashCollectionAssign, CollectionCopyRebuildsTheBucketsOfTheCopy) {
    THashCollection source = MakeCollection();
    for (const std::string& name : SampleNames)
        AddNamed(source, name);
    THashCollection copy = MakeCollection();
    // "Stale" hashes to bucket 47, which no sample uses; if Assign kept the old item, the maps
    // below would differ.
    AddNamed(copy, "Stale");
    copy.Assign(&source);
    // Compares chain order as well as membership: bucket 56 must read Snare3, Snare2 in the copy
    // too, as it does when items are added in source order.
    EXPECT_EQ(NonEmptyBuckets(copy), NonEmptyBuckets(source));
}

// Any persistent object that is not a named item.
class Unrelated : public tk::TPersistent {
  public:
    TK_CLASS_NAME("TUnrelated")
};

TEST(HashCollectionAssign, RefusesOtherSourcesAndKeepsTheName) {
    THashCollection collection = MakeCollection();
    auto* target = AddNamed(collection, "Snare");
    Unrelated other;
    EXPECT_THROW(target->Assign(&other), tk::EConvertError);
    // The refusal must come before any change: the item keeps its name and also its place at the
    // head of bucket 53.
    EXPECT_EQ(target->Name(), "Snare");
    EXPECT_EQ(collection.Buckets(53), target);
}

TEST(HashCollectionItem, DisplayNameIsTheNameOrTheDefault) {
    THashCollection collection = MakeCollection();
    auto* item = static_cast<THashCollectionItem*>(collection.Add());
    // The qualified call bypasses virtual dispatch and so yields the base class's text for this
    // item.
    EXPECT_EQ(item->DisplayName(), item->tk::TCollectionItem::GetDisplayName());
    // Without this, two empty strings would satisfy the comparison above.
    EXPECT_FALSE(item->DisplayName().empty());
    item->SetName("Snare");
    EXPECT_EQ(item->DisplayName(), "Snare");
}

TEST(HashCollectionItem, PublishesNameThroughSetName) {
    THashCollection collection = MakeCollection();
    auto* item = static_cast<THashCollectionItem*>(collection.Add());
    tk::TPropertyList properties;
    item->PublishProperties(properties);
    const tk::TPropInfo* name = properties.Find("Name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->Kind, tk::TPropKind::String);
    name->SetString(*item, "Snare2");
    EXPECT_EQ(name->GetString(*item), "Snare2");
    // The bucket tells a write through SetName from one that merely stores the text: the latter
    // would leave the item in bucket 0.
    EXPECT_EQ(collection.Buckets(56), item);
    EXPECT_EQ(collection.Buckets(0), nullptr);
}

TEST(HashCollectionItem, RefusesACollectionWithoutBuckets) {
    // The item factory is the usual one; only the collection type differs, so the refusal has to
    // come from the item being placed in a plain TCollection.
    tk::TCollection plain("THashCollectionItem", tk::MakeItemFactory<THashCollectionItem>());
    EXPECT_THROW(plain.Add(), tk::EInvalidCast);
    // The failed item must not stay behind in the collection.
    EXPECT_EQ(plain.Count(), 0);
}

} // namespace
