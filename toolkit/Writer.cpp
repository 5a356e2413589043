// The component writer: stores a root component, its published and defined properties and the
// components it owns in the binary "TPF0" form.
#include "toolkit/Streaming.h"

#include <limits>

namespace tk {

namespace {

// Turns a component tree into a byte stream of names, type-tagged values and end marks. Writing
// starts at the root, which sets the signature and starting depth; each component then gives its
// header, its properties and a child list that only the root fills. Published properties pass
// through one dispatcher to a method for their kind, which settles whether there is anything to
// store before it writes the name. The state shared along the way is the dotted name prefix,
// replaced or extended around nested parts, and the depth counters that bound the recursion.
bool IsPlainAscii(const std::string& Text) {
    for (char c : Text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

TWriter::TWriter(TStream& Stream, TComponent* Root) : FStream(Stream), FRoot(Root) {}

void TWriter::WriteValueType(TValueType Type) {
    const auto byte = static_cast<std::uint8_t>(Type);
    FStream.WriteBuffer(&byte, 1);
}

namespace {

// Stores the low byte first whatever the machine's byte order: 0x1234 in two bytes becomes 34 12.
// Bytes must be from 1 to 8, the size of the buffer; higher bytes of Value are dropped, so callers
// choose a width that fits.
void WriteLittleEndian(TStream& Stream, std::uint64_t Value, int Bytes) {
    std::uint8_t buffer[8];
    for (int i = 0; i < Bytes; ++i)
        buffer[i] = static_cast<std::uint8_t>(Value >> (8 * i));
    Stream.WriteBuffer(buffer, Bytes);
}

} // namespace

void TWriter::WriteShortString(const std::string& Text) {
    // The length is stored in a single byte, so 255 is the longest text that fits. The error
    // quotes just the first 64 bytes.
    if (Text.size() > 255)
        throw EWriteError(FormatMessage("Name too long to store: %s", Text.substr(0, 64)));
    const auto length = static_cast<std::uint8_t>(Text.size());
    FStream.WriteBuffer(&length, 1);
    FStream.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
}

void TWriter::WritePropName(const std::string& Name) {
    // The 255-byte limit applies to prefix and name together, so a long chain of sub-objects can
    // reach it even with short names.
    WriteShortString(FPropPath + Name);
}

void TWriter::WriteInteger(std::int64_t Value) {
    // Takes the narrowest signed width that holds the value. 200 is above 127, so it goes out as
    // vaInt16 with bytes C8 00, while -1 fits vaInt8 as FF.
    if (Value >= std::numeric_limits<std::int8_t>::min() &&
        Value <= std::numeric_limits<std::int8_t>::max()) {
        WriteValueType(TValueType::vaInt8);
        WriteLittleEndian(FStream, static_cast<std::uint64_t>(Value), 1);
    } else if (Value >= std::numeric_limits<std::int16_t>::min() &&
               Value <= std::numeric_limits<std::int16_t>::max()) {
        WriteValueType(TValueType::vaInt16);
        WriteLittleEndian(FStream, static_cast<std::uint64_t>(Value), 2);
    } else if (Value >= std::numeric_limits<std::int32_t>::min() &&
               Value <= std::numeric_limits<std::int32_t>::max()) {
        WriteValueType(TValueType::vaInt32);
        WriteLittleEndian(FStream, static_cast<std::uint64_t>(Value), 4);
    } else {
        WriteValueType(TValueType::vaInt64);
        WriteLittleEndian(FStream, static_cast<std::uint64_t>(Value), 8);
    }
}

void TWriter::WriteBoolean(bool Value) {
    WriteValueType(Value ? TValueType::vaTrue : TValueType::vaFalse);
}

void TWriter::WriteString(const std::string& Value) {
    if (Value.size() > std::numeric_limits<std::uint32_t>::max())
        throw EWriteError("String too long to store");
    // Tested before the length, because non-ASCII text gets its own tag and a four-byte length
    // even when it is short. The length counts bytes, not characters.
    if (!IsPlainAscii(Value)) {
        WriteValueType(TValueType::vaUTF8String);
        WriteLittleEndian(FStream, Value.size(), 4);
    } else if (Value.size() <= 255) {
        WriteValueType(TValueType::vaString);
        WriteLittleEndian(FStream, Value.size(), 1);
    } else {
        WriteValueType(TValueType::vaLString);
        WriteLittleEndian(FStream, Value.size(), 4);
    }
    FStream.WriteBuffer(Value.data(), static_cast<std::int64_t>(Value.size()));
}

void TWriter::WriteIdent(const std::string& Value) {
    // The four reserved identifiers have value types of their own.
    if (SameText(Value, "False")) {
        WriteValueType(TValueType::vaFalse);
    } else if (SameText(Value, "True")) {
        WriteValueType(TValueType::vaTrue);
    } else if (SameText(Value, "Null")) {
        WriteValueType(TValueType::vaNull);
    } else if (SameText(Value, "nil")) {
        WriteValueType(TValueType::vaNil);
    } else {
        WriteValueType(TValueType::vaIdent);
        WriteShortString(Value);
    }
}

void TWriter::WriteBinary(const std::vector<std::uint8_t>& Bytes) {
    if (Bytes.size() > std::numeric_limits<std::uint32_t>::max())
        throw EWriteError("Byte block too long to store");
    WriteValueType(TValueType::vaBinary);
    WriteLittleEndian(FStream, Bytes.size(), 4);
    FStream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
}

void TWriter::WriteListBegin() {
    WriteValueType(TValueType::vaList);
}

void TWriter::WriteListEnd() {
    // The same tag that WriteIdent uses for "Null" closes property lists, child lists, collection
    // items and collections, so a reader tells them apart by position alone.
    WriteValueType(TValueType::vaNull);
}

void TWriter::WriteRootComponent(TComponent* Root) {
    // Must be set before WriteComponent runs: the root test there and the ownership test for
    // component references both compare against FRoot.
    FRoot = Root;
    // A stream written into a byte block of another stream continues that stream's nesting.
    if (const auto* block = dynamic_cast<const TDefinitionBlockStream*>(&FStream)) {
        FDepth = block->Nesting();
        // Checked before the signature goes out, so a block that is already too deep gets no
        // partial component stream.
        if (FDepth >= MaxNesting)
            throw EWriteError("Stored data nested too deeply");
    }
    FStream.WriteBuffer("TPF0", 4);
    WriteComponent(Root);
}

void TWriter::WriteComponent(TComponent* Instance) {
    WriteShortString(Instance->ClassName());
    WriteShortString(Instance->Name());
    {
        RestoreOnExit restorePath(FPropPath);
        // Names inside a component start afresh at that component, whatever prefix was in force
        // outside.
        FPropPath.clear();
        WriteProperties(Instance);
    }
    // Ends the property list; the mark at the bottom of this method ends the child list. Both are
    // written even when the lists are empty, so a component with neither consists of its two names
    // and two marks.
    WriteListEnd();
    // The root carries every component it owns; those carry none of their own.
    if (Instance == FRoot)
        for (int i = 0; i < Instance->ComponentCount(); ++i) {
            NestingGuard guard(FDepth, [] { return EWriteError("Components nested too deeply"); });
            WriteComponent(Instance->Components(i));
        }
    WriteListEnd();
}

void TWriter::WriteProperties(TPersistent* Instance) {
    TPropertyList list;
    Instance->PublishProperties(list);
    for (const TPropInfo& prop : list.Items())
        WriteProperty(Instance, prop);
    // Custom data follows the published properties and uses the same prefix, so data defined by a
    // sub-object is also named by its dotted path.
    Instance->DefineProperties(*this);
}

void TWriter::WriteProperty(TPersistent* Instance, const TPropInfo& Prop) {
    // A property without an IsStored callback counts as stored, though its own method may still
    // leave it out, for example when it equals its default.
    if (Prop.IsStored && !Prop.IsStored(*Instance))
        return;
    switch (Prop.Kind) {
    case TPropKind::Integer:
    case TPropKind::Boolean:
        WriteOrdinalProperty(Instance, Prop);
        return;
    case TPropKind::Enum:
        WriteEnumProperty(Instance, Prop);
        return;
    case TPropKind::Set:
        WriteSetProperty(Instance, Prop);
        return;
    case TPropKind::String:
        if (!Prop.GetString)
            throw CannotRead(Prop);
        WritePropName(Prop.Name);
        WriteString(Prop.GetString(*Instance));
        return;
    case TPropKind::Class:
    case TPropKind::Collection:
        WriteObjectProperty(Instance, Prop);
        return;
    case TPropKind::Event:
        WriteEventProperty(Instance, Prop);
        return;
    case TPropKind::Component:
        WriteComponentProperty(Instance, Prop);
        return;
    }
}

EWriteError TWriter::CannotRead(const TPropInfo& Prop) const {
    return EWriteError(FormatMessage("Property %s cannot be read", FPropPath + Prop.Name));
}

// Fetches the value and tells whether it has to be written. A value equal to a declared default is
// left out; a property with no declared default is written even when it is zero. Value is filled
// in both cases.
bool TWriter::OrdinalToStore(TPersistent* Instance, const TPropInfo& Prop, std::int64_t& Value) {
    if (!Prop.GetOrdinal)
        throw CannotRead(Prop);
    Value = Prop.GetOrdinal(*Instance);
    return !(Prop.HasDefault && Value == Prop.Default);
}

void TWriter::WriteOrdinalProperty(TPersistent* Instance, const TPropInfo& Prop) {
    std::int64_t value = 0;
    if (!OrdinalToStore(Instance, Prop, value))
        return;
    WritePropName(Prop.Name);
    if (Prop.Kind == TPropKind::Integer)
        WriteInteger(value);
    else
        WriteBoolean(value != 0);
}

void TWriter::WriteEnumProperty(TPersistent* Instance, const TPropInfo& Prop) {
    std::int64_t value = 0;
    if (!OrdinalToStore(Instance, Prop, value))
        return;
    // Checked before the name is written, so a value outside the list does not leave a name in the
    // stream with no value after it.
    if (value < 0 || value >= static_cast<std::int64_t>(Prop.ValueNames.size()))
        throw EWriteError(
            FormatMessage("Property %s holds a value without a name", FPropPath + Prop.Name));
    WritePropName(Prop.Name);
    WriteIdent(Prop.ValueNames[static_cast<std::size_t>(value)]);
}

void TWriter::WriteSetProperty(TPersistent* Instance, const TPropInfo& Prop) {
    std::int64_t value = 0;
    if (!OrdinalToStore(Instance, Prop, value))
        return;
    const auto bits = static_cast<std::uint64_t>(value);
    // Each bit beyond the named members must be clear: with three names, bits 3 to 63 are tested
    // and a value of 8 is refused. With 64 or more names the loop does not run, and the shift
    // stays below 64.
    for (std::size_t i = Prop.ValueNames.size(); i < 64; ++i)
        if (bits & (std::uint64_t{1} << i))
            throw EWriteError(
                FormatMessage("Property %s holds a member without a name", FPropPath + Prop.Name));
    WritePropName(Prop.Name);
    WriteValueType(TValueType::vaSet);
    // Bit i stands for ValueNames[i], so value 5 with three names stores the first and the third.
    for (std::size_t i = 0; i < Prop.ValueNames.size() && i < 64; ++i)
        if (bits & (std::uint64_t{1} << i))
            WriteShortString(Prop.ValueNames[i]);
    // An empty name, a single zero byte, ends the set. An empty set is therefore the vaSet tag
    // followed by that byte.
    WriteShortString(std::string());
}

void TWriter::WriteObjectProperty(TPersistent* Instance, const TPropInfo& Prop) {
    if (!Prop.GetObject)
        throw CannotRead(Prop);
    TPersistent* object = Prop.GetObject(*Instance);
    if (!object)
        return;
    // The object's actual type decides, not the declared kind: a Class property that holds a
    // collection is written as one, while a Collection property holding anything else is an error.
    if (auto* collection = dynamic_cast<TCollection*>(object)) {
        WritePropName(Prop.Name);
        WriteCollection(collection);
        return;
    }
    if (Prop.Kind == TPropKind::Collection)
        throw EWriteError(FormatMessage("Property %s is not a collection", FPropPath + Prop.Name));
    // A sub-object's own properties follow under the dotted path. The reader meets them as
    // plain properties, so they do not count as nesting; a chain this long is a cycle.
    NestingGuard guard(FSubObjectDepth, [&] {
        return EWriteError(
            FormatMessage("Sub-objects nested too deeply at %s", FPropPath + Prop.Name));
    });
    RestoreOnExit restorePath(FPropPath);
    // Nested calls keep extending the prefix, so property C of sub-object B of A is stored as
    // "A.B.C". The sub-object itself gets no entry or end mark.
    FPropPath += Prop.Name + ".";
    WriteProperties(object);
}

void TWriter::WriteEventProperty(TPersistent* Instance, const TPropInfo& Prop) {
    if (!Prop.GetMethodName)
        throw CannotRead(Prop);
    const std::string method = Prop.GetMethodName(*Instance);
    // An event with no handler name is left out instead of being stored as an empty identifier.
    if (method.empty())
        return;
    WritePropName(Prop.Name);
    WriteIdent(method);
}

void TWriter::WriteComponentProperty(TPersistent* Instance, const TPropInfo& Prop) {
    if (!Prop.GetComponent)
        throw CannotRead(Prop);
    // A target that is null, unnamed or neither the root nor owned by it is left out without an
    // error, so the reference is simply absent from the stream.
    const TComponent* target = Prop.GetComponent(*Instance);
    // Only components of the stream's own root can be found again by name.
    if (!target || target->Name().empty() ||
        (target != FRoot && (!FRoot || target->Owner() != FRoot)))
        return;
    WritePropName(Prop.Name);
    WriteIdent(target->Name());
}

void TWriter::WriteCollection(TCollection* Collection) {
    // Counts on the same FDepth as nested components, so the two kinds of nesting share one limit.
    NestingGuard guard(FDepth, [] { return EWriteError("Collections nested too deeply"); });
    WriteValueType(TValueType::vaCollection);
    {
        // Item properties are named relative to the item.
        RestoreOnExit restorePath(FPropPath);
        FPropPath.clear();
        for (int i = 0; i < Collection->Count(); ++i) {
            // Each item is a property list between its own begin and end marks. The mark after the
            // loop closes the collection, so an empty one is just vaCollection and that mark.
            WriteListBegin();
            WriteProperties(Collection->Items(i));
            WriteListEnd();
        }
    }
    WriteListEnd();
}

void TWriter::DefineProperty(const std::string& Name, ReaderProc, WriterProc WriteData,
                             bool HasData) {
    if (!HasData || !WriteData)
        return;
    WritePropName(Name);
    // The name is already out, so WriteData has to supply the value that belongs to it, through
    // this same writer.
    WriteData(*this);
}

void TWriter::DefineBinaryProperty(const std::string& Name, StreamProc, StreamProc WriteData,
                                   bool HasData) {
    if (!HasData || !WriteData)
        return;
    // One more level for a component stream written into the block, as the reader counts it.
    TDefinitionBlockStream block({}, FDepth + 1);
    // The block is filled in memory first because WriteBinary stores the size ahead of the bytes.
    // It also means that a WriteData that throws leaves no name behind.
    WriteData(block);
    WritePropName(Name);
    WriteBinary(block.Bytes());
}

} // namespace tk
