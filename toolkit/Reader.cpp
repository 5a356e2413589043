// The component reader: rebuilds a root component, its properties and its owned components from
// the binary "TPF0" form. Stored data is untrusted: every length is checked against the bytes
// that remain before anything is allocated, and bad data fails with EReadError or EFilerError.
#include "toolkit/Streaming.h"

#include <algorithm>

namespace tk {

namespace {

// The high four bits pick the first digit and the low four the second, so 0x1F gives "0x1F" and 7
// gives "0x07".
std::string HexByte(std::uint8_t b) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 0x0F];
}

// Returns the exception instead of throwing it, because NestingGuard calls this function only once
// the limit is hit and does the throwing itself.
EReadError TooDeep() {
    return EReadError("Stored data nested too deeply");
}

// Picks the text that starts an error context: a component's own name, or the class name for an
// unnamed component or for an object that is no component, such as a collection item.
std::string Describe(const TPersistent* Instance) {
    if (const auto* component = dynamic_cast<const TComponent*>(Instance))
        if (!component->Name().empty())
            return component->Name();
    return Instance->ClassName();
}

bool IsIntegerType(TValueType Type) {
    return Type == TValueType::vaInt8 || Type == TValueType::vaInt16 ||
           Type == TValueType::vaInt32 || Type == TValueType::vaInt64;
}

} // namespace

TReader::TReader(TStream& Stream, TComponent* Root) : FStream(Stream), FRoot(Root) {}

// ---------------------------------------------------------------------------------------------
// Errors

void TReader::Fail(const std::string& Problem) const {
    // The context is empty before the root has been described and again after a finished read, so
    // the message then goes out without the "Error reading" prefix.
    if (FContext.empty())
        throw EFilerError(Problem);
    throw EFilerError("Error reading " + FContext + ": " + Problem);
}

void TReader::Truncated() const {
    if (FContext.empty())
        throw EReadError("Unexpected end of stream");
    throw EReadError("Error reading " + FContext + ": unexpected end of stream");
}

void TReader::WrongValue(TValueType Found) const {
    Fail("invalid property value (value type " + HexByte(static_cast<std::uint8_t>(Found)) + ")");
}

// ---------------------------------------------------------------------------------------------
// Raw input

void TReader::Need(std::int64_t Bytes) {
    // The remaining bytes are compared by subtraction because adding a large stored length to the
    // position could overflow. A position already past the end gives a negative remainder, so even
    // a request for 0 bytes fails there.
    if (Bytes < 0 || Bytes > FStream.Size() - FStream.Position())
        Truncated();
}

void TReader::ReadBytes(void* Buffer, std::int64_t Count) {
    Need(Count);
    // Need has already seen enough bytes, but a stream may still deliver fewer than it reported,
    // so a short read ends as truncation too.
    if (FStream.Read(Buffer, Count) != Count)
        Truncated();
}

// Bytes must be at most 8, the size of the buffer. The result is not sign-extended; ReadInteger
// does that with its casts.
std::uint64_t TReader::ReadLittleEndian(int Bytes) {
    std::uint8_t buffer[8] = {};
    ReadBytes(buffer, Bytes);
    std::uint64_t value = 0;
    // Goes from the last byte to the first, since the last one is the most significant: the stored
    // bytes 34 12 give 0x12, then 0x1234, whatever the byte order of the machine.
    for (int i = Bytes; i-- > 0;)
        value = (value << 8) | buffer[i];
    return value;
}

// LengthBytes is the width of the length field: 1 allows up to 255 bytes, 4 allows up to
// 4294967295. Held in 64 bits, neither can turn negative. The text is taken as raw bytes, with no
// conversion.
std::string TReader::ReadCountedString(int LengthBytes) {
    const auto length = static_cast<std::int64_t>(ReadLittleEndian(LengthBytes));
    Need(length); // before allocating: the length comes from the stored data
    std::string text(static_cast<std::size_t>(length), '\0');
    ReadBytes(text.data(), length);
    return text;
}

std::string TReader::ReadShortString() {
    return ReadCountedString(1);
}

// ---------------------------------------------------------------------------------------------
// Values

TValueType TReader::ReadValue() {
    return static_cast<TValueType>(ReadLittleEndian(1));
}

// Peeks by reading one byte and seeking back over it, so the stream must support seeking. At the
// end of the stream this fails as truncated rather than reporting an end of list.
TValueType TReader::NextValue() {
    const TValueType type = ReadValue();
    FStream.Seek(-1, TSeekOrigin::soCurrent);
    return type;
}

std::int64_t TReader::ReadInteger() {
    const TValueType type = ReadValue();
    switch (type) {
    case TValueType::vaInt8:
        // The cast to the stored width comes first so that the sign carries over: the byte 0xFF
        // becomes -1 here, not 255. The wider cases do the same with their own widths.
        return static_cast<std::int8_t>(ReadLittleEndian(1));
    case TValueType::vaInt16:
        return static_cast<std::int16_t>(ReadLittleEndian(2));
    case TValueType::vaInt32:
        return static_cast<std::int32_t>(ReadLittleEndian(4));
    case TValueType::vaInt64:
        return static_cast<std::int64_t>(ReadLittleEndian(8));
    default:
        WrongValue(type);
    }
}

bool TReader::ReadBoolean() {
    const TValueType type = ReadValue();
    if (type == TValueType::vaTrue)
        return true;
    if (type == TValueType::vaFalse)
        return false;
    WrongValue(type);
}

std::string TReader::ReadString() {
    const TValueType type = ReadValue();
    switch (type) {
    case TValueType::vaString:
        return ReadCountedString(1);
    case TValueType::vaLString:
    case TValueType::vaUTF8String:
        return ReadCountedString(4);
    default:
        WrongValue(type);
    }
}

// Some identifiers are stored as a bare type byte without text. They are turned back into words
// here, so that callers compare names alone; ReadEventValue and ReadComponentValue depend on
// getting "nil" this way.
std::string TReader::ReadIdent() {
    const TValueType type = ReadValue();
    switch (type) {
    case TValueType::vaIdent:
        return ReadShortString();
    case TValueType::vaFalse:
        return "False";
    case TValueType::vaTrue:
        return "True";
    case TValueType::vaNil:
        return "nil";
    case TValueType::vaNull:
        return "Null";
    default:
        WrongValue(type);
    }
}

std::vector<std::uint8_t> TReader::ReadBinary() {
    const TValueType type = ReadValue();
    if (type != TValueType::vaBinary)
        WrongValue(type);
    const auto length = static_cast<std::int64_t>(ReadLittleEndian(4));
    // Must come before the vector is made, so that a stored length of up to 4 GB cannot cause an
    // allocation larger than the data present.
    Need(length);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    ReadBytes(bytes.data(), length);
    return bytes;
}

void TReader::ReadListBegin() {
    const TValueType type = ReadValue();
    if (type != TValueType::vaList)
        WrongValue(type);
}

void TReader::ReadListEnd() {
    const TValueType type = ReadValue();
    if (type != TValueType::vaNull)
        WrongValue(type);
}

// Also serves where names are expected: a name starts with its length byte, so a 0 there reads as
// the end of the list. This is why ReadComponentBody can never meet an empty property name or an
// empty class name.
bool TReader::EndOfList() {
    return NextValue() == TValueType::vaNull;
}

// Consumes exactly one value, type byte included, without interpreting it. The sizes must match
// the stored form to the byte, because the next property name is read from wherever this stops.
void TReader::SkipValue() {
    const TValueType type = ReadValue();
    switch (type) {
    case TValueType::vaNull:
    case TValueType::vaFalse:
    case TValueType::vaTrue:
    case TValueType::vaNil:
        return;
    case TValueType::vaInt8:
        ReadLittleEndian(1);
        return;
    case TValueType::vaInt16:
        ReadLittleEndian(2);
        return;
    case TValueType::vaInt32:
    case TValueType::vaSingle:
        ReadLittleEndian(4);
        return;
    case TValueType::vaInt64:
    case TValueType::vaCurrency:
    case TValueType::vaDate:
        ReadLittleEndian(8);
        return;
    case TValueType::vaExtended: {
        std::uint8_t ignored[10];
        ReadBytes(ignored, 10);
        return;
    }
    case TValueType::vaString:
    case TValueType::vaIdent:
        ReadShortString();
        return;
    case TValueType::vaLString:
    case TValueType::vaUTF8String:
    case TValueType::vaBinary:
        ReadCountedString(4);
        return;
    case TValueType::vaWString: {
        const auto characters = static_cast<std::int64_t>(ReadLittleEndian(4));
        // A seek past the end is not refused by the memory streams, so the length is checked
        // before moving. The count is in two-byte characters: 5 characters skip 10 bytes, and a
        // 32-bit count doubled still fits in 64 bits.
        Need(characters * 2);
        FStream.Seek(characters * 2, TSeekOrigin::soCurrent);
        return;
    }
    case TValueType::vaSet:
        // Set members are short strings ended by an empty one, and reading that empty string also
        // consumes the terminator.
        while (!ReadShortString().empty()) {
        }
        return;
    case TValueType::vaList: {
        // Each level of list or collection recurses into SkipValue, so the guard bounds the call
        // stack as well as the data.
        NestingGuard guard(FDepth, TooDeep);
        while (!EndOfList())
            SkipValue();
        ReadListEnd();
        return;
    }
    case TValueType::vaCollection: {
        NestingGuard guard(FDepth, TooDeep);
        while (!EndOfList()) {
            // Mirrors ReadCollection: each item is an optional integer, then a list of name and
            // value pairs ended by 0. A change to the item layout has to be made in both places.
            if (IsIntegerType(NextValue()))
                ReadInteger();
            ReadListBegin();
            while (!EndOfList()) {
                ReadShortString();
                SkipValue();
            }
            ReadListEnd();
        }
        ReadListEnd();
        return;
    }
    }
    // Reached only by a type byte that has no case above. Its length is unknown, so there is no
    // way to find the next value.
    WrongValue(type);
}

// ---------------------------------------------------------------------------------------------
// Components

void TReader::SetComponentName(TComponent* Instance, const std::string& Name) {
    // A name the component refuses is a fault in the stored data at this point, so the component
    // error is passed on as a read error with the same message.
    try {
        Instance->SetName(Name);
    } catch (const EComponentError& e) {
        throw EReadError(e.Message());
    }
}

void TReader::ReadRootComponent(TComponent* Root) {
    FRoot = Root;
    FLoaded.clear();
    FFixups.clear();
    FContext.clear();
    // A stream read from a byte block of another stream continues that stream's nesting.
    if (const auto* block = dynamic_cast<const TDefinitionBlockStream*>(&FStream)) {
        // DefineBinaryProperty gives a block the level of its surroundings plus one. A block met
        // at level 62 carries 63 and is read; one met at level 63 carries 64 and is refused here.
        FDepth = block->Nesting();
        if (FDepth >= MaxNesting)
            throw TooDeep();
    }

    char signature[4] = {};
    // Checks the size itself instead of calling ReadBytes, so that a stream too short for a
    // signature is reported as an invalid image and not as a truncated one.
    if (FStream.Size() - FStream.Position() < 4 || FStream.Read(signature, 4) != 4 ||
        std::string_view(signature, 4) != "TPF0")
        throw EInvalidImage("Invalid stream format");
    const std::string className = ReadShortString();
    // The class must match before anything in Root is changed, since the properties that follow
    // were stored for that class.
    if (!SameText(className, Root->ClassName()))
        throw EFilerError("Invalid stream format: the stored class " + className + " is not " +
                          Root->ClassName());
    const std::string name = ReadShortString();

    const auto clearStates = [&] {
        for (TComponent* c : FLoaded) {
            c->SetReading(false);
            c->SetLoading(false);
        }
        Root->SetReading(false);
        Root->SetLoading(false);
    };

    Root->SetLoading(true);
    Root->SetReading(true);
    try {
        // An empty stored name leaves the root's present name alone. The context is taken after
        // this step, so messages use the name the root ends up with.
        if (!name.empty())
            SetComponentName(Root, name);
        FContext = Describe(Root);
        ReadComponentBody(Root);
        // Reading ends before the references are set, while loading lasts until after Loaded.
        // Setters called from ResolveFixups therefore see a root that is loading but no longer
        // reading, as its children already are.
        Root->SetReading(false);
        ResolveFixups();
        FContext.clear();
    } catch (...) {
        // The components made so far stay owned by the root, which destroys them with itself.
        FFixups.clear();
        clearStates();
        FLoaded.clear();
        throw;
    }

    // Loaded in creation order, the root last. A component that a handler destroyed on the
    // way is no longer among the root's components and is skipped.
    std::vector<TComponent*> loaded = std::move(FLoaded);
    FLoaded.clear();
    // Compares addresses only and never follows the pointer, because a component missing from the
    // root's list may already have been destroyed.
    const auto stillOwned = [&](TComponent* c) {
        for (int i = 0; i < Root->ComponentCount(); ++i)
            if (Root->Components(i) == c)
                return true;
        return false;
    };
    try {
        for (TComponent* c : loaded) {
            if (!stillOwned(c))
                continue;
            c->Loaded();
            c->SetLoading(false);
        }
        Root->Loaded();
        Root->SetLoading(false);
    } catch (...) {
        // If a Loaded call throws, the components not yet reached would stay in the loading state,
        // so the flag is cleared on those still owned before the exception goes on. Clearing it
        // again on finished ones changes nothing.
        for (TComponent* c : loaded)
            if (stillOwned(c))
                c->SetLoading(false);
        Root->SetLoading(false);
        throw;
    }
}

// A component body is two lists in a fixed order, properties and then children, each closed by its
// own 0. A component with neither is just two zero bytes. Children come back here through
// ReadChildComponent, which counts the nesting.
void TReader::ReadComponentBody(TComponent* Instance) {
    while (!EndOfList())
        ReadProperty(Instance);
    ReadListEnd();
    while (!EndOfList())
        ReadChildComponent(Instance);
    ReadListEnd();
}

// Whatever its depth in the stream, the new component is owned by FRoot and not by the component
// around it. One flat list of owned components is thus enough for name lookup and for the
// ownership check before Loaded.
void TReader::ReadChildComponent(TComponent*) {
    NestingGuard guard(FDepth, TooDeep);
    RestoreOnExit restoreContext(FContext);
    const std::string className = ReadShortString();
    const std::string name = ReadShortString();
    // The context starts afresh with the child's name instead of growing with each level; the
    // guard above puts the outer one back for the next sibling.
    FContext = name.empty() ? className : name;

    const TComponentFactory* factory = FindComponentClass(className);
    if (!factory || !*factory)
        throw EClassNotFound(FormatMessage("Class %s not found", className));
    // Held by a smart pointer until ownership is settled, so the object is freed if
    // InsertComponent throws.
    std::unique_ptr<TComponent> unowned((*factory)(FRoot));
    if (!unowned)
        throw EClassNotFound(FormatMessage("Class %s not found", className));
    // A factory may already have attached the component to the root it was given; inserting is
    // needed only when it has not.
    if (unowned->Owner() != FRoot)
        FRoot->InsertComponent(unowned.get());
    TComponent* child = unowned.release(); // the root owns it from here on

    // Recorded before the name is set or the body read, so a failure in either still finds the
    // child in FLoaded and clears its flags. It also puts a parent before its own children in the
    // Loaded order.
    FLoaded.push_back(child);
    child->SetLoading(true);
    child->SetReading(true);
    SetComponentName(child, name);
    ReadComponentBody(child);
    child->SetReading(false);
}

// ---------------------------------------------------------------------------------------------
// Properties

void TReader::ReadProperty(TPersistent* Instance) {
    const std::string path = ReadShortString();
    RestoreOnExit restoreContext(FContext);
    // Extends the surrounding context, so an item's property can read "Form1.Columns[2].Width" in
    // a message.
    FContext = (FContext.empty() ? Describe(Instance) : FContext) + "." + path;

    // Walk the dotted path through published sub-objects.
    TPersistent* target = Instance;
    std::size_t start = 0;
    std::size_t dot = 0;
    // For "Joystick.DeadZoneX" the dot is at 8: the loop steps into the object behind "Joystick",
    // start becomes 9 and "DeadZoneX" is left as the property to set. A path without a dot skips
    // the loop.
    while ((dot = path.find('.', start)) != std::string::npos) {
        const std::string segment = path.substr(start, dot - start);
        TPropertyList list;
        target->PublishProperties(list);
        const TPropInfo* prop = list.Find(segment);
        TPersistent* next = nullptr;
        // Only properties of kind Class can be stepped through. A missing name, another kind or a
        // getter that returns null all end in the same error.
        if (prop && prop->Kind == TPropKind::Class && prop->GetObject)
            next = prop->GetObject(*target);
        if (!next)
            Fail("property " + path + " does not exist");
        target = next;
        start = dot + 1;
    }
    const std::string last = path.substr(start);

    // The list must outlive the ReadPropValue call, because prop points into it.
    TPropertyList list;
    target->PublishProperties(list);
    if (const TPropInfo* prop = list.Find(last)) {
        ReadPropValue(target, *prop);
        return;
    }

    // Not published: the object may declare it through DefineProperties.
    FPendingName = last;
    FPendingHandled = false;
    // The object calls back into DefineProperty or DefineBinaryProperty for what it declares, and
    // those compare with FPendingName. A path that ends in a dot leaves the name empty, which
    // means nothing is pending, so the call is left out.
    if (!last.empty())
        target->DefineProperties(*this);
    const bool handled = FPendingHandled;
    FPendingName.clear();
    FPendingHandled = false;
    // Without a handler the value is still unread and its owner unknown, so reading stops here
    // instead of skipping it.
    if (!handled)
        Fail("property " + path + " does not exist");
}

void TReader::ReadPropValue(TPersistent* Instance, const TPropInfo& Prop) {
    switch (Prop.Kind) {
    case TPropKind::Integer: {
        // The value is read before the setter is looked up, so a wrong value type is reported
        // ahead of a property that cannot be written.
        const std::int64_t value = ReadInteger();
        WritableOrdinal(Prop)(*Instance, value);
        return;
    }
    case TPropKind::Boolean: {
        const bool value = ReadBoolean();
        WritableOrdinal(Prop)(*Instance, value ? 1 : 0);
        return;
    }
    case TPropKind::String: {
        const std::string value = ReadString();
        if (!Prop.SetString)
            CannotWrite(Prop);
        Prop.SetString(*Instance, value);
        return;
    }
    case TPropKind::Enum:
        ReadEnumValue(Instance, Prop);
        return;
    case TPropKind::Set:
        ReadSetValue(Instance, Prop);
        return;
    // Both kinds accept nothing but a stored collection. The fields of a plain sub-object arrive
    // under dotted names and are handled in ReadProperty.
    case TPropKind::Class:
    case TPropKind::Collection:
        ReadCollectionValue(Instance, Prop);
        return;
    case TPropKind::Event:
        ReadEventValue(Instance, Prop);
        return;
    case TPropKind::Component:
        ReadComponentValue(Instance, Prop);
        return;
    }
    Fail("property " + Prop.Name + " has an unknown kind");
}

void TReader::CannotWrite(const TPropInfo& Prop) const {
    Fail("property " + Prop.Name + " cannot be written");
}

const std::function<void(TPersistent&, std::int64_t)>&
TReader::WritableOrdinal(const TPropInfo& Prop) const {
    if (!Prop.SetOrdinal)
        CannotWrite(Prop);
    return Prop.SetOrdinal;
}

void TReader::ReadEnumValue(TPersistent* Instance, const TPropInfo& Prop) {
    const std::string ident = ReadIdent();
    const auto& names = Prop.ValueNames;
    const auto it = std::find_if(names.begin(), names.end(),
                                 [&](const std::string& n) { return SameText(n, ident); });
    if (it == names.end())
        Fail("invalid property value " + ident);
    // The position in ValueNames is the ordinal, so the third name sets 2. Reordering those names
    // changes what stored text means.
    WritableOrdinal(Prop)(*Instance, it - names.begin());
}

void TReader::ReadSetValue(TPersistent* Instance, const TPropInfo& Prop) {
    const TValueType type = ReadValue();
    if (type != TValueType::vaSet)
        WrongValue(type);
    std::uint64_t bits = 0;
    for (std::string member = ReadShortString(); !member.empty(); member = ReadShortString()) {
        const auto& names = Prop.ValueNames;
        const auto it = std::find_if(names.begin(), names.end(),
                                     [&](const std::string& n) { return SameText(n, member); });
        // The bits are kept in 64, and a shift by 64 or more is undefined, so a member beyond
        // index 63 is refused like an unknown one.
        if (it == names.end() || it - names.begin() >= 64)
            Fail("invalid set member " + member);
        // Members at indexes 0 and 3 give 1 | 8 = 9. A repeated member sets the same bit again,
        // and an empty set stays 0.
        bits |= std::uint64_t{1} << (it - names.begin());
    }
    WritableOrdinal(Prop)(*Instance, static_cast<std::int64_t>(bits));
}

void TReader::ReadCollectionValue(TPersistent* Instance, const TPropInfo& Prop) {
    const TValueType type = ReadValue();
    // The collection must already exist in the object; it is filled in place and never created or
    // replaced here.
    TPersistent* object = Prop.GetObject ? Prop.GetObject(*Instance) : nullptr;
    auto* collection = dynamic_cast<TCollection*>(object);
    if (type != TValueType::vaCollection || !collection)
        WrongValue(type);
    ReadCollection(collection);
}

void TReader::ReadEventValue(TPersistent* Instance, const TPropInfo& Prop) {
    const std::string method = ReadIdent();
    if (!Prop.SetMethod)
        CannotWrite(Prop);
    if (SameText(method, "nil")) {
        // An empty name together with a null code pointer is how the setter is told that there is
        // no handler.
        Prop.SetMethod(*Instance, std::string(), nullptr);
        return;
    }
    const std::any* code = FRoot ? FRoot->FindMethod(method) : nullptr;
    if (!code)
        Fail("method " + method + " not found");
    try {
        // The setter may refuse the method with an EFilerError, which is raised again through Fail
        // so that the message says which property was being read.
        Prop.SetMethod(*Instance, method, code);
    } catch (const EFilerError& e) {
        Fail(e.Message());
    }
}

void TReader::ReadComponentValue(TPersistent* Instance, const TPropInfo& Prop) {
    const std::string name = ReadIdent();
    if (!Prop.SetComponent)
        CannotWrite(Prop);
    if (SameText(name, "nil")) {
        Prop.SetComponent(*Instance, nullptr);
        return;
    }
    // The component may come later in the stream: resolved once everything is read.
    FFixups.push_back({Instance, Prop, name, FContext, FCollections});
}

void TReader::ReadCollection(TCollection* Collection) {
    NestingGuard guard(FDepth, TooDeep);
    // Stored items replace whatever the collection held, including items its owner made earlier or
    // an earlier copy of the same property in the stream.
    Collection->Clear();
    // Waiting references may point into the items just removed, so they must go before
    // ResolveFixups would write through them.
    DropFixupsInside(Collection);
    // Pushed before the items are read, so that each reference recorded inside them also lists
    // this collection.
    FCollections.push_back(Collection);
    const std::string outerContext = FContext;
    for (int index = 0; !EndOfList(); ++index) {
        FContext = outerContext + "[" + std::to_string(index) + "]";
        if (IsIntegerType(NextValue()))
            ReadInteger(); // an item order value; items are kept in stored order
        TCollectionItem* item = Collection->Add();
        ReadListBegin();
        while (!EndOfList())
            ReadProperty(item);
        ReadListEnd();
    }
    FContext = outerContext;
    ReadListEnd();
    FCollections.pop_back();
}

// A reference lists all the collections around it, so clearing an outer collection also drops
// those recorded in collections nested in its items.
void TReader::DropFixupsInside(TCollection* Collection) {
    std::erase_if(FFixups, [&](const Fixup& f) {
        return std::find(f.Collections.begin(), f.Collections.end(), Collection) !=
               f.Collections.end();
    });
}

void TReader::ResolveFixups() {
    // Every name is looked up before any link is set, so a missing one changes nothing.
    std::vector<TComponent*> targets;
    targets.reserve(FFixups.size());
    for (const Fixup& f : FFixups) {
        FContext = f.Context;
        TComponent* target = nullptr;
        // The root is tried by its own name first, since it is not one of its own components. An
        // unnamed root is left out, so that an empty stored name cannot match it.
        if (FRoot && !FRoot->Name().empty() && SameText(FRoot->Name(), f.Name))
            target = FRoot;
        else if (FRoot)
            target = FRoot->FindComponent(f.Name);
        if (!target)
            Fail("component " + f.Name + " not found");
        targets.push_back(target);
    }
    // targets[i] belongs to FFixups[i], so the two lists must keep the same order and length. The
    // context saved with each reference is put back first, because the property it names was read
    // long before.
    for (std::size_t i = 0; i < FFixups.size(); ++i) {
        FContext = FFixups[i].Context;
        try {
            FFixups[i].Prop.SetComponent(*FFixups[i].Instance, targets[i]);
        } catch (const EFilerError& e) {
            Fail(e.Message());
        }
    }
    FFixups.clear();
    FContext.clear();
}

// ---------------------------------------------------------------------------------------------
// Defined properties

void TReader::DefineProperty(const std::string& Name, ReaderProc ReadData, WriterProc, bool) {
    // Runs for each property the object declares. The first match takes the value and sets the
    // flag, so a second declaration of the same name cannot consume the data that follows.
    if (FPendingHandled || FPendingName.empty() || !SameText(Name, FPendingName))
        return;
    FPendingHandled = true;
    FPendingName.clear();
    // A property declared without a reader still has its value in the stream, which has to be
    // consumed to reach the next property name.
    if (ReadData)
        ReadData(*this);
    else
        SkipValue();
}

void TReader::DefineBinaryProperty(const std::string& Name, StreamProc ReadData, StreamProc, bool) {
    if (FPendingHandled || FPendingName.empty() || !SameText(Name, FPendingName))
        return;
    FPendingHandled = true;
    FPendingName.clear();
    // The block is handed over as a stream of exactly its bytes, at position 0; it counts as
    // one more level for any component stream read from it.
    TDefinitionBlockStream block(ReadBinary(), FDepth + 1);
    // ReadBinary has already taken the whole block from the outer stream. A missing reader, or one
    // that leaves bytes unread, does not shift what follows.
    if (ReadData)
        ReadData(block);
}

} // namespace tk
