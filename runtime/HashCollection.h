// Collection items with a name, kept in 256 buckets chosen by a hash of the name so that every
// rename, move and removal keeps its bucket chain intact.
#pragma once

#include "toolkit/Classes.h"

#include <array>
#include <string>
#include <string_view>

// Bucket of a name, 0 ... 255: from the bytes of the lower-cased (UTF-8) name, only its length,
// its first and its last-but-one byte count, so names that differ elsewhere share a bucket.
int NameHash(std::string_view Name);

class THashCollection;

// An item with a Name. It sits at the head of its bucket's chain from the moment it gets its
// current name; it leaves the chain when renamed or destroyed.
class THashCollectionItem : public tk::TCollectionItem {
  public:
    // Collection must be a THashCollection (tk::EInvalidCast otherwise). The item is appended
    // with an empty name, so it starts in bucket 0.
    explicit THashCollectionItem(tk::TCollection* Collection);
    ~THashCollectionItem() override;
    THashCollectionItem(const THashCollectionItem&) = delete;
    THashCollectionItem& operator=(const THashCollectionItem&) = delete;

    TK_CLASS_NAME("THashCollectionItem")
    void PublishProperties(tk::TPropertyList& List) override;

    // Copies the name of another named item (and nothing else; derived items copy their own
    // data). Any other source goes to the toolkit's assignment, which refuses it.
    void Assign(const tk::TPersistent* Source) override;
    // The name, or the toolkit's default display name while the name is empty.
    std::string GetDisplayName() const override;
    // Moves the item; every item's CachedIndex follows its new position.
    void SetIndex(int Value) override;

    const std::string& Name() const { return FName; }
    // An exactly equal name changes nothing; any other (a change of case included) re-inserts
    // the item at the head of its new bucket.
    void SetName(const std::string& Value);

    int HashIndex() const { return FHashIndex; }
    int CachedIndex() const { return FCachedIndex; }
    THashCollectionItem* PrevInBucket() const { return FPrevInBucket; }
    THashCollectionItem* NextInBucket() const { return FNextInBucket; }

  private:
    void AddToBucket();
    void RemoveFromBucket();
    // Sets the CachedIndex of the items at positions From ... Count - 1 to position + Shift.
    void RenumberItemsFrom(int From, int Shift) const;

    THashCollection* FHashCollection;
    int FHashIndex = 0;
    int FCachedIndex = 0;
    std::string FName;
    THashCollectionItem* FPrevInBucket = nullptr;
    THashCollectionItem* FNextInBucket = nullptr;
};

// A collection whose items are all THashCollectionItem objects (or derived). It owns the items;
// the buckets only refer to them.
class THashCollection : public tk::TCollection {
  public:
    static constexpr int BucketCount = 256;

    using tk::TCollection::TCollection;
    THashCollection(const THashCollection&) = delete;
    THashCollection& operator=(const THashCollection&) = delete;
    // Destroys the items while the buckets they unlink themselves from still exist.
    ~THashCollection() override;

    // Head of a bucket's chain (the item most recently inserted there), or nullptr when empty.
    THashCollectionItem* Buckets(int Index) const { return FBuckets.at(Index); }

  private:
    friend class THashCollectionItem;
    std::array<THashCollectionItem*, BucketCount> FBuckets{};
};
