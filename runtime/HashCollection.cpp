// Named collection items and their bucket chains.
#include "runtime/HashCollection.h"

#include "toolkit/SysUtils.h"

namespace {

// Links each named item into one of its collection's 256 doubly linked chains, chosen by a hash of
// the name. Construction files the item under its empty name, a rename unlinks and refiles it, and
// destruction unlinks it. The collection holds the chain heads and the items hold the links, so
// the owner's type is checked before an item touches a bucket. Cached positions are kept apart
// from the chains and renumbered after moves and removals.
THashCollection* RequireHashCollection(tk::TCollection* Collection) {
    auto* hashCollection = dynamic_cast<THashCollection*>(Collection);
    if (!hashCollection)
        throw tk::EInvalidCast("A THashCollectionItem must belong to a THashCollection");
    return hashCollection;
}

} // namespace

int NameHash(std::string_view Name) {
    const std::string lowered = tk::AnsiLowerCase(Name);
    const std::size_t length = lowered.size();
    auto byteAt = [&](std::size_t i) -> std::size_t {
        return static_cast<unsigned char>(lowered[i]);
    };
    // "Explosion" gives 9 * 16 + 111 ('o') + 101 ('e') = 356, which is bucket 100. Names shorter
    // than two bytes count by length alone: 0 or 16.
    std::size_t hash = length * 16;
    if (length >= 2)
        hash += byteAt(length - 2) + byteAt(0);
    return static_cast<int>(hash % THashCollection::BucketCount);
}

THashCollectionItem::THashCollectionItem(tk::TCollection* Collection)
    : tk::TCollectionItem(Collection), FHashCollection(RequireHashCollection(Collection)) {
    FCachedIndex = Index();
    AddToBucket();
}

THashCollectionItem::~THashCollectionItem() {
    // The toolkit's destructor takes the item out of the collection; the items behind it move
    // up by one.
    RenumberItemsFrom(Index() + 1, -1);
    RemoveFromBucket();
}

void THashCollectionItem::PublishProperties(tk::TPropertyList& List) {
    tk::TCollectionItem::PublishProperties(List);
    List.String<THashCollectionItem>("Name", &THashCollectionItem::Name,
                                     &THashCollectionItem::SetName);
}

void THashCollectionItem::Assign(const tk::TPersistent* Source) {
    if (const auto* named = dynamic_cast<const THashCollectionItem*>(Source)) {
        SetName(named->Name());
        return;
    }
    tk::TCollectionItem::Assign(Source);
}

std::string THashCollectionItem::GetDisplayName() const {
    return FName.empty() ? tk::TCollectionItem::GetDisplayName() : FName;
}

void THashCollectionItem::SetIndex(int Value) {
    if (Value == FCachedIndex)
        return;
    tk::TCollectionItem::SetIndex(Value);
    // A move shifts every item between the old and the new position; keeping all of them in
    // step means a later move or removal never works from a stale position.
    RenumberItemsFrom(0, 0);
}

void THashCollectionItem::SetName(const std::string& Value) {
    if (Value == FName)
        return;
    FName = Value;
    // FHashIndex still names the old bucket, because only AddToBucket recomputes it; the removal
    // must therefore come first.
    RemoveFromBucket();
    AddToBucket();
}

void THashCollectionItem::AddToBucket() {
    FHashIndex = NameHash(FName);
    THashCollectionItem*& head = FHashCollection->FBuckets[FHashIndex];
    // Relies on both links being null on entry, as after construction or RemoveFromBucket; an
    // empty bucket leaves them so.
    if (head) {
        head->FPrevInBucket = this;
        FNextInBucket = head;
    }
    head = this;
}

void THashCollectionItem::RemoveFromBucket() {
    if (FPrevInBucket) {
        FPrevInBucket->FNextInBucket = FNextInBucket;
        if (FNextInBucket)
            FNextInBucket->FPrevInBucket = FPrevInBucket;
    } else {
        // No predecessor means this item is the head, so the bucket must pass to its successor.
        FHashCollection->FBuckets[FHashIndex] = FNextInBucket;
        if (FNextInBucket)
            FNextInBucket->FPrevInBucket = nullptr;
    }
    FPrevInBucket = nullptr;
    FNextInBucket = nullptr;
}

void THashCollectionItem::RenumberItemsFrom(int From, int Shift) const {
    // When the item at position 4 is being destroyed it still occupies its place, so position 5 is
    // stored as 5 - 1 = 4.
    for (int i = From; i < FHashCollection->Count(); ++i) {
        if (auto* item = dynamic_cast<THashCollectionItem*>(FHashCollection->Items(i)))
            item->FCachedIndex = i + Shift;
    }
}

THashCollection::~THashCollection() {
    Clear();
}
