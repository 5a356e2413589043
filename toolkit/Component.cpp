// Persistent objects, components with owners and notifications, published-property tables and
// the class registry.
#include "toolkit/Classes.h"

#include <algorithm>
#include <map>

namespace tk {

// ---------------------------------------------------------------------------------------------
// TPersistent

void TPersistent::Assign(const TPersistent* Source) {
    // Copying is tried from both sides: a class overrides Assign for the sources it knows and
    // calls this for the rest, which lets the source try through AssignTo. The base AssignTo
    // throws, so a pair that neither side supports ends in EConvertError.
    if (Source)
        Source->AssignTo(this);
    else
        AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) const {
    // Nobody knows how to copy this object into Dest: the error names both classes.
    throw EConvertError("Cannot assign a " + ClassName() + " to a " + Dest->ClassName());
}

void TPersistent::AssignError(const TPersistent* Source) const {
    const std::string sourceName = Source ? Source->ClassName() : std::string("nil");
    throw EConvertError("Cannot assign a " + sourceName + " to a " + ClassName());
}

void TPersistent::PublishProperties(TPropertyList&) {}

void TPersistent::DefineProperties(TFiler&) {}

// ---------------------------------------------------------------------------------------------
// TComponent

namespace {

// Accepts ASCII letters, digits and underscores, with no digit in front: "Label1" passes, "1Label"
// and "My Label" fail. The empty name is turned down first, because Name[0] and begin() + 1 need a
// character.
bool IsValidIdent(const std::string& Name) {
    const auto isAlpha = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (Name.empty() || !isAlpha(Name[0]))
        return false;
    return std::all_of(Name.begin() + 1, Name.end(),
                       [&](char c) { return isAlpha(c) || isDigit(c); });
}

[[noreturn]] void ListIndexError(int Index) {
    throw EListError(FormatMessage("List index out of bounds (%s)", std::to_string(Index)));
}

void EraseOne(std::vector<TComponent*>& list, TComponent* item) {
    const auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end())
        list.erase(it);
}

} // namespace

TComponent::TComponent(TComponent* AOwner) {
    if (AOwner)
        AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    // Marks the whole owned tree before any link is cut or child deleted, so handlers called below
    // can see csDestroying on it.
    Destroying();

    // Components that asked to hear about this one (or that this one listened to) drop their
    // link first; after this nothing outside the owner tree points here.
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        // Both lists lose the link before the call, so the loop has one entry less each round and
        // the other component's own destructor has no entry left that leads to this one.
        FFreeNotifies.pop_back();
        EraseOne(other->FFreeNotifies, this);
        other->Notification(this, TOperation::opRemove);
    }

    // Owned components go last-created first. Each is unhooked before its destructor runs, and
    // the remaining ones hear of its removal so that no sibling keeps a dangling link.
    while (!FComponents.empty()) {
        TComponent* child = FComponents.back();
        FComponents.pop_back();
        // With FOwner cleared, the child's destructor skips RemoveComponent and does not announce
        // its removal a second time.
        child->FOwner = nullptr;
        Notification(child, TOperation::opRemove);
        delete child;
    }

    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::Destroying() {
    if (FComponentState.Contains(TComponentStateFlag::csDestroying))
        return;
    FComponentState.Include(TComponentStateFlag::csDestroying);
    for (TComponent* child : FComponents)
        child->Destroying();
}

void TComponent::SetName(const std::string& NewName) {
    if (FName == NewName)
        return;
    if (!NewName.empty() && !IsValidIdent(NewName))
        throw EComponentError(FormatMessage("'%s' is not a valid component name", NewName));
    // The owner looks among its components, the siblings of this one. Without an owner the check
    // runs over this component's own children, and the null argument makes any match a clash.
    if (FOwner)
        FOwner->ValidateRename(this, FName, NewName);
    else
        ValidateRename(nullptr, FName, NewName);
    FName = NewName;
}

void TComponent::ValidateRename(TComponent* AComponent, const std::string&,
                                const std::string& NewName) {
    if (NewName.empty())
        return;
    TComponent* existing = FindComponent(NewName);
    // Finding the component itself is no clash. InsertComponent calls this before AComponent is on
    // the list, so there a match is another component.
    if (existing && existing != AComponent)
        throw EComponentError(FormatMessage("A component named %s already exists", NewName));
}

TPersistent* TComponent::GetOwner() const {
    return FOwner;
}

TComponent* TComponent::Components(int Index) const {
    if (Index < 0 || Index >= ComponentCount())
        ListIndexError(Index);
    return FComponents[static_cast<std::size_t>(Index)];
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
    if (AName.empty())
        return nullptr;
    for (TComponent* c : FComponents)
        if (SameText(c->FName, AName))
            return c;
    return nullptr;
}

void TComponent::SetDesigning(bool Value) {
    if (Value)
        FComponentState.Include(TComponentStateFlag::csDesigning);
    else
        FComponentState.Exclude(TComponentStateFlag::csDesigning);
    // The design state spreads to the whole owned tree, unlike loading and reading, which are set
    // on this component alone.
    for (TComponent* child : FComponents)
        child->SetDesigning(Value);
}

void TComponent::SetLoading(bool Value) {
    if (Value)
        FComponentState.Include(TComponentStateFlag::csLoading);
    else
        FComponentState.Exclude(TComponentStateFlag::csLoading);
}

void TComponent::SetReading(bool Value) {
    if (Value)
        FComponentState.Include(TComponentStateFlag::csReading);
    else
        FComponentState.Exclude(TComponentStateFlag::csReading);
}

void TComponent::Loaded() {
    FComponentState.Exclude(TComponentStateFlag::csLoading);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
    // Every owned component hears it; walk by index from the end because a handler may
    // destroy components and so shrink the list.
    std::size_t i = FComponents.size();
    while (i > 0) {
        --i;
        FComponents[i]->Notification(AComponent, Operation);
        // With five components, a handler called at index 4 that leaves only two makes i 2, so the
        // walk goes on at index 1 and not past the end.
        i = std::min(i, FComponents.size());
    }
}

void TComponent::FreeNotification(TComponent* AComponent) {
    if (!AComponent || AComponent == this)
        return;
    // Components of the same owner already hear of each other through the owner.
    if (FOwner && AComponent->FOwner == FOwner)
        return;
    // The link is kept on both sides, so whichever component is destroyed first tells the other
    // and is erased from its list; the searches keep a repeated call from adding a second entry.
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
        FFreeNotifies.push_back(AComponent);
    if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
        AComponent->FFreeNotifies.end())
        AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    if (!AComponent)
        return;
    EraseOne(FFreeNotifies, AComponent);
    EraseOne(AComponent->FFreeNotifies, this);
}

// The result points into FMethods, so it is good only while that entry stays there; null means no
// method of that name.
const std::any* TComponent::FindMethod(const std::string& MethodName) const {
    for (const PublishedMethod& m : FMethods)
        if (SameText(m.Name, MethodName))
            return &m.Code;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
    if (!AComponent || AComponent->FOwner == this)
        return;
    if (AComponent == this)
        throw EComponentError("A component cannot own itself");
    // The name check comes first: when it throws, AComponent still has its former owner and
    // neither list has changed.
    ValidateRename(AComponent, std::string(), AComponent->FName);
    if (AComponent->FOwner)
        AComponent->FOwner->RemoveComponent(AComponent);
    FComponents.push_back(AComponent);
    AComponent->FOwner = this;
    if (FComponentState.Contains(TComponentStateFlag::csDesigning))
        AComponent->SetDesigning(true);
    Notification(AComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
    if (!AComponent || AComponent->FOwner != this)
        return;
    // Sent while AComponent is still listed, so it is told of its own removal along with its
    // siblings. It is unlinked here, not deleted.
    Notification(AComponent, TOperation::opRemove);
    EraseOne(FComponents, AComponent);
    AComponent->FOwner = nullptr;
}

// ---------------------------------------------------------------------------------------------
// TPropertyList

const TPropInfo* TPropertyList::Find(const std::string& Name) const {
    // Add does not check for duplicates; of two entries with one name, the first is found.
    for (const TPropInfo& p : FItems)
        if (SameText(p.Name, Name))
            return &p;
    return nullptr;
}

TPropInfo& TPropertyList::Add(TPropInfo Info) {
    FItems.push_back(std::move(Info));
    return FItems.back();
}

// ---------------------------------------------------------------------------------------------
// Class registry

namespace {

// Orders names with A to Z folded to a to z (0x41 + 0x20 = 0x61), so "TLabel" and "tlabel" are one
// key. Bytes outside that range compare as they are.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                const auto fold = [](char c) {
                    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
                };
                return fold(x) < fold(y);
            });
    }
};

std::map<std::string, TComponentFactory, CaseInsensitiveLess>& ClassRegistry() {
    // Built on first use, so classes can register from static initialisers of other files,
    // whatever order those run in.
    static std::map<std::string, TComponentFactory, CaseInsensitiveLess> registry;
    return registry;
}

} // namespace

void RegisterComponentClass(const std::string& ClassName, TComponentFactory Factory) {
    ClassRegistry()[ClassName] = std::move(Factory);
}

const TComponentFactory* FindComponentClass(const std::string& ClassName) {
    auto& registry = ClassRegistry();
    const auto it = registry.find(ClassName);
    // The pointer stays good as more classes register, because map nodes do not move; registering
    // the same name again replaces the factory it points to.
    return it == registry.end() ? nullptr : &it->second;
}

} // namespace tk
