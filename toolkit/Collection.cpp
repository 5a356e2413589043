// Collections and their items: ordered, owned, each item knowing its collection.
#include "toolkit/Classes.h"

#include <algorithm>

namespace tk {

namespace {

[[noreturn]] void ListIndexError(int Index) {
    throw EListError(FormatMessage("List index out of bounds (%s)", std::to_string(Index)));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TCollectionItem

TCollectionItem::TCollectionItem(TCollection* Collection) {
    // A null collection leaves the item free-standing; otherwise the collection takes it over and
    // gives it its ID here.
    if (Collection)
        Collection->InsertItem(this);
}

TCollectionItem::~TCollectionItem() {
    if (FCollection)
        FCollection->RemoveItem(this);
}

// Searches the list on each call, so there is no stored position that a move or removal would have
// to update; -1 means the item belongs to no collection.
int TCollectionItem::Index() const {
    if (!FCollection)
        return -1;
    const auto& items = FCollection->FItems;
    const auto it = std::find(items.begin(), items.end(), this);
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

// An item without a collection ignores the call; for one in a collection, a Value outside the list
// ends in EListError from MoveItem.
void TCollectionItem::SetIndex(int Value) {
    const int current = Index();
    if (current >= 0 && current != Value)
        FCollection->MoveItem(current, Value);
}

std::string TCollectionItem::GetDisplayName() const {
    return ClassName();
}

TPersistent* TCollectionItem::GetOwner() const {
    return FCollection;
}

// ---------------------------------------------------------------------------------------------
// TCollection

TCollection::TCollection(std::string ItemClassName, ItemFactory Factory)
    : FItemClassName(std::move(ItemClassName)), FFactory(std::move(Factory)) {}

TCollection::~TCollection() {
    Clear();
}

TCollectionItem* TCollection::Items(int Index) const {
    if (Index < 0 || Index >= Count())
        ListIndexError(Index);
    return FItems[static_cast<std::size_t>(Index)];
}

TCollectionItem* TCollection::Add() {
    TCollectionItem* item = FFactory ? FFactory(this) : nullptr;
    if (!item)
        throw EComponentError(FormatMessage("Cannot create an item of %s", FItemClassName));
    // A factory that forgot to pass the collection still yields an item of this collection.
    if (item->FCollection != this) {
        // Leaving the other collection first keeps the item from being listed, and later deleted,
        // by two owners.
        if (item->FCollection)
            item->FCollection->RemoveItem(item);
        InsertItem(item);
    }
    return item;
}

void TCollection::Clear() {
    // Items go last first; each takes itself out of the list as it is destroyed.
    while (!FItems.empty())
        delete FItems.back();
}

void TCollection::Delete(int Index) {
    delete Items(Index);
}

void TCollection::Assign(const TPersistent* Source) {
    if (const auto* source = dynamic_cast<const TCollection*>(Source)) {
        // Clear would destroy the very items about to be copied.
        if (source == this)
            return;
        Clear();
        // This collection's own factory makes the copies, which get new IDs; if an item's Assign
        // throws, the copies made so far stay in place.
        for (const TCollectionItem* item : source->FItems)
            Add()->Assign(item);
        return;
    }
    TPersistent::Assign(Source);
}

void TCollection::InsertItem(TCollectionItem* Item) {
    FItems.push_back(Item);
    Item->FCollection = this;
    // Removal does not wind the counter back, so a deleted item's ID is not handed to the next
    // one; a move changes the index but not the ID.
    Item->FID = FNextID++;
}

// Only unlinks: the item stays alive, and clearing FCollection keeps its destructor from calling
// here again.
void TCollection::RemoveItem(TCollectionItem* Item) {
    const auto it = std::find(FItems.begin(), FItems.end(), Item);
    if (it != FItems.end())
        FItems.erase(it);
    Item->FCollection = nullptr;
}

// NewIndex is the position after the move: with A, B, C, D, moving 0 to 2 first leaves B, C, D and
// then gives B, C, A, D.
void TCollection::MoveItem(int CurIndex, int NewIndex) {
    if (CurIndex < 0 || CurIndex >= Count())
        ListIndexError(CurIndex);
    if (NewIndex < 0 || NewIndex >= Count())
        ListIndexError(NewIndex);
    TCollectionItem* item = FItems[static_cast<std::size_t>(CurIndex)];
    FItems.erase(FItems.begin() + CurIndex);
    FItems.insert(FItems.begin() + NewIndex, item);
}

} // namespace tk
