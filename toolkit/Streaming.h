// Component streaming in the binary "TPF0" form: the writer that stores a component with its
// published properties, defined properties and owned children, and the reader that rebuilds it.
// Also the resource-framed variant (0xFF, type 10, upper-cased name, 0, flags 0x1030, length).
//
// Layout of one component: class name, component name (each a length byte and the bytes), its
// properties (name, value-type byte, value) ended by 0, then its child components ended by 0.
// Nested sub-object properties are stored with dotted names ("Joystick.DeadZoneX").
#pragma once

#include "toolkit/Classes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tk {

// How deeply stored data may nest, counted alike by the writer and the reader: one level for each
// collection, each child component and each skipped list, and one for each byte block that holds
// a component stream of its own, added to the level of the stream around it. So whatever the
// writer stores, the reader takes back.
inline constexpr int MaxNesting = 64;

// Counts one level of nesting for as long as it lives. A level past MaxNesting counts nothing
// and throws what TooDeep() returns (the reader's and the writer's errors differ).
class NestingGuard {
  public:
    template <typename MakeError> NestingGuard(int& Depth, MakeError TooDeep) : FDepth(Depth) {
        if (FDepth >= MaxNesting)
            throw TooDeep();
        ++FDepth;
    }
    ~NestingGuard() { --FDepth; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

  private:
    int& FDepth;
};

// Restores a string member when the scope ends, also when it ends by an exception.
class RestoreOnExit {
  public:
    explicit RestoreOnExit(std::string& Target) : FTarget(Target), FSaved(Target) {}
    ~RestoreOnExit() { FTarget = std::move(FSaved); }
    RestoreOnExit(const RestoreOnExit&) = delete;
    RestoreOnExit& operator=(const RestoreOnExit&) = delete;

  private:
    std::string& FTarget;
    std::string FSaved;
};

// Value-type bytes of stored values.
enum class TValueType : std::uint8_t {
    vaNull = 0x00,
    vaList = 0x01,
    vaInt8 = 0x02,
    vaInt16 = 0x03,
    vaInt32 = 0x04,
    vaExtended = 0x05,
    vaString = 0x06,
    vaIdent = 0x07,
    vaFalse = 0x08,
    vaTrue = 0x09,
    vaBinary = 0x0A,
    vaSet = 0x0B,
    vaLString = 0x0C,
    vaNil = 0x0D,
    vaCollection = 0x0E,
    vaSingle = 0x0F,
    vaCurrency = 0x10,
    vaDate = 0x11,
    vaWString = 0x12,
    vaInt64 = 0x13,
    vaUTF8String = 0x14,
};

// Writes values of a stored definition. DefineProperty writers receive one of these.
class TWriter : public TFiler {
  public:
    TWriter(TStream& Stream, TComponent* Root);

    void WriteInteger(std::int64_t Value); // the smallest of vaInt8/16/32 (vaInt64 beyond)
    void WriteBoolean(bool Value);
    void WriteString(const std::string& Value); // vaString/vaLString, vaUTF8String for non-ASCII
    void WriteIdent(const std::string& Value);
    void WriteBinary(const std::vector<std::uint8_t>& Bytes);
    void WriteListBegin();
    void WriteListEnd();

    // Writes Instance's class and name, its properties and its owned children (those whose
    // owner is Root are written under Root).
    void WriteComponent(TComponent* Instance);
    // Writes the whole root: "TPF0" and the root component.
    void WriteRootComponent(TComponent* Root);

    void DefineProperty(const std::string& Name, ReaderProc ReadData, WriterProc WriteData,
                        bool HasData) override;
    void DefineBinaryProperty(const std::string& Name, StreamProc ReadData, StreamProc WriteData,
                              bool HasData) override;
    TComponent* Root() const override { return FRoot; }

  private:
    void WriteProperties(TPersistent* Instance);
    void WriteProperty(TPersistent* Instance, const TPropInfo& Prop);
    // One step per kind of property; each writes nothing for a value the reader would default.
    void WriteOrdinalProperty(TPersistent* Instance, const TPropInfo& Prop);
    void WriteEnumProperty(TPersistent* Instance, const TPropInfo& Prop);
    void WriteSetProperty(TPersistent* Instance, const TPropInfo& Prop);
    void WriteObjectProperty(TPersistent* Instance, const TPropInfo& Prop);
    void WriteEventProperty(TPersistent* Instance, const TPropInfo& Prop);
    void WriteComponentProperty(TPersistent* Instance, const TPropInfo& Prop);
    // Gets an ordinal property's value; false when it holds its default, which is not stored.
    bool OrdinalToStore(TPersistent* Instance, const TPropInfo& Prop, std::int64_t& Value);
    EWriteError CannotRead(const TPropInfo& Prop) const;
    void WriteCollection(TCollection* Collection);
    void WritePropName(const std::string& Name);
    void WriteValueType(TValueType Type);
    void WriteShortString(const std::string& Text);

    TStream& FStream;
    TComponent* FRoot;
    std::string FPropPath;   // prefix for nested sub-object properties ("Joystick.")
    int FDepth = 0;          // nesting as the reader counts it (see MaxNesting)
    int FSubObjectDepth = 0; // sub-objects within sub-objects, bounded against cycles
};

// Reads values of a stored definition. DefineProperty readers receive one of these.
// Every read checks the value type and the remaining bytes: bad or truncated data fails with
// EReadError or EFilerError, and nothing is read past the end of the stream.
class TReader : public TFiler {
  public:
    TReader(TStream& Stream, TComponent* Root);

    TValueType NextValue(); // peeks
    TValueType ReadValue();
    std::int64_t ReadInteger();
    bool ReadBoolean();
    std::string ReadString();
    std::string ReadIdent();
    std::vector<std::uint8_t> ReadBinary();
    void ReadListBegin();
    void ReadListEnd();
    bool EndOfList(); // the next byte is 0 (does not consume it)

    // Reads properties and children into an existing root (a form whose constructor reads its
    // own definition). Checks the "TPF0" signature and that the stored class name matches.
    // Sets csLoading on the root and on every component created, and when everything has been
    // read calls Loaded on each of them in creation order (the root last), then clears csLoading.
    void ReadRootComponent(TComponent* Root);

    void DefineProperty(const std::string& Name, ReaderProc ReadData, WriterProc WriteData,
                        bool HasData) override;
    void DefineBinaryProperty(const std::string& Name, StreamProc ReadData, StreamProc WriteData,
                              bool HasData) override;
    TComponent* Root() const override { return FRoot; }

  private:
    void ReadComponentBody(TComponent* Instance);
    void ReadChildComponent(TComponent* Parent);
    void ReadProperty(TPersistent* Instance);
    void ReadPropValue(TPersistent* Instance, const TPropInfo& Prop);
    // One step of ReadPropValue per kind of value that takes more than a read and a set.
    void ReadEnumValue(TPersistent* Instance, const TPropInfo& Prop);
    void ReadSetValue(TPersistent* Instance, const TPropInfo& Prop);
    void ReadCollectionValue(TPersistent* Instance, const TPropInfo& Prop);
    void ReadEventValue(TPersistent* Instance, const TPropInfo& Prop);
    void ReadComponentValue(TPersistent* Instance, const TPropInfo& Prop);
    // The property's ordinal setter; EFilerError when it has none.
    const std::function<void(TPersistent&, std::int64_t)>&
    WritableOrdinal(const TPropInfo& Prop) const;
    [[noreturn]] void CannotWrite(const TPropInfo& Prop) const;
    void ReadCollection(TCollection* Collection);
    std::string ReadShortString();
    void SkipValue();
    void Need(std::int64_t Bytes); // EReadError when fewer bytes remain
    void ReadBytes(void* Buffer, std::int64_t Count);
    std::uint64_t ReadLittleEndian(int Bytes);
    void SetComponentName(TComponent* Instance, const std::string& Name);
    std::string ReadCountedString(int LengthBytes);

    TStream& FStream;
    TComponent* FRoot;
    std::vector<TComponent*> FLoaded; // creation order
    // Set while DefineProperties runs for a property name the reader has just met.
    std::string FPendingName;
    bool FPendingHandled = false;
    struct Fixup {
        TPersistent* Instance;
        TPropInfo Prop; // a copy: the property lists are gone by the time fixups run
        std::string Name;
        std::string Context;                   // for the error message
        std::vector<TCollection*> Collections; // collections the instance lives in
    };
    std::vector<Fixup> FFixups; // component references resolved at the end
    void ResolveFixups();
    void DropFixupsInside(TCollection* Collection);
    [[noreturn]] void Fail(const std::string& Problem) const; // EFilerError with context
    [[noreturn]] void Truncated() const;                      // EReadError with context
    [[noreturn]] void WrongValue(TValueType Found) const;     // EFilerError with context

    std::string FContext;                   // "Name.Prop" being read, for messages
    std::vector<TCollection*> FCollections; // collections being read, innermost last
    int FDepth = 0;                         // nesting, bounded against hostile input
};

// A byte block as a defined property's reader or writer receives it: exactly the block's bytes,
// plus how deeply nested the reader or writer that met it was. A component stream read from or
// written into such a block (plainly or through its resource frame) goes on counting from there,
// so that streams in blocks in streams cannot nest without bound, and the writer stores no deeper
// than the reader reads.
class TDefinitionBlockStream : public TMemoryStream {
  public:
    TDefinitionBlockStream(std::vector<std::uint8_t> Bytes, int Nesting)
        : TMemoryStream(std::move(Bytes)), FNesting(Nesting) {}
    int Nesting() const { return FNesting; }

  private:
    int FNesting;
};

// Convenience: store a component as "TPF0" bytes and read them back into an existing root.
void WriteComponentStream(TStream& Stream, TComponent* Root);
void ReadComponentStream(TStream& Stream, TComponent* Root);

// The resource-framed variant: 0xFF, resource type 10 (16-bit), the name upper-cased and ended
// by 0, flags 0x1030 (16-bit), the 32-bit length of the component stream, then the stream.
void WriteComponentResource(TStream& Stream, const std::string& ResourceName, TComponent* Root);
// Checks the frame (EInvalidImage when it does not begin with 0xFF and type 10) and reads the
// framed component stream into Root.
void ReadComponentResource(TStream& Stream, TComponent* Root);

} // namespace tk
