// The toolkit's object model: persistent objects, components with owners, collections, byte
// streams, events as method references, published-property tables and the class registry.
// Component streaming (the binary "TPF0" form) lives in Streaming.h.
#pragma once

#include "toolkit/SysUtils.h"

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tk {

class TPersistent;
class TComponent;
class TCollection;
class TCollectionItem;
class TStream;
class TFiler;
class TPropertyList;

// ---------------------------------------------------------------------------------------------
// Errors of streams and of component streaming.

class EStreamError : public Exception {
    using Exception::Exception;
};
class EReadError : public EStreamError { // "Stream read error", bad or truncated stored data
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError { // "Stream write error"
    using EStreamError::EStreamError;
};
class EFilerError : public EStreamError { // unknown class or property, wrong value type
    using EStreamError::EStreamError;
};
class EClassNotFound : public EFilerError {
    using EFilerError::EFilerError;
};
class EInvalidImage : public EFilerError { // not a component stream / not a resource frame
    using EFilerError::EFilerError;
};

// ---------------------------------------------------------------------------------------------
// Events: a method reference. Besides the code to call it remembers the name of the published
// method it was bound to, so the component writer can store it and the reader can bind it again.

template <typename... Args> class TEvent {
  public:
    using Function = std::function<void(Args...)>;

    TEvent() = default;
    TEvent(Function code, std::string methodName = {})
        : Code(std::move(code)), MethodName(std::move(methodName)) {}

    explicit operator bool() const { return static_cast<bool>(Code); }
    void operator()(Args... args) const { Code(std::forward<Args>(args)...); }

    Function Code;
    std::string MethodName;
};

class TObject;
using TNotifyEvent = TEvent<TObject*>;

// ---------------------------------------------------------------------------------------------
// TObject: the root of every toolkit class. ClassName is the name used in stored definitions.

class TObject {
  public:
    virtual ~TObject() = default;
    virtual std::string ClassName() const = 0;
};

// Declares ClassName for a class in one line.
#define TK_CLASS_NAME(name)                                                                        \
    std::string ClassName() const override {                                                       \
        return name;                                                                               \
    }

// ---------------------------------------------------------------------------------------------
// TPersistent: objects that can copy themselves and store extra (non-published) data.

class TPersistent : public TObject {
  public:
    // Copies Source into this object. The default asks Source to AssignTo this object, and fails
    // with EConvertError "Cannot assign a <Source class> to a <this class>" when nobody can.
    virtual void Assign(const TPersistent* Source);

    // The owner query used for display names and nested property paths; none by default.
    virtual TPersistent* GetOwner() const { return nullptr; }

    // Published properties of this class, in declaration order. Each class calls its base first
    // and then adds its own; see TPropertyList.
    virtual void PublishProperties(TPropertyList& List);

    // Extra stored data (byte blocks and the like) through TFiler::DefineProperty and
    // DefineBinaryProperty. Nothing by default.
    virtual void DefineProperties(TFiler& Filer);

  protected:
    virtual void AssignTo(TPersistent* Dest) const;
    [[noreturn]] void AssignError(const TPersistent* Source) const;
};

// ---------------------------------------------------------------------------------------------
// TComponent: a persistent object with a name and an owner. The owner destroys its components
// in reverse creation order and tells every owned component when another is inserted or removed.

enum class TComponentStateFlag : std::uint8_t {
    csLoading = 1 << 0,    // the component's stored definition is being read
    csReading = 1 << 1,    // its properties are being read right now
    csDesigning = 1 << 2,  // it is being edited, not run (the definition writer uses this)
    csDestroying = 1 << 3, // its destructor has begun
};
class TComponentState {
  public:
    bool Contains(TComponentStateFlag f) const {
        return (Bits & static_cast<std::uint8_t>(f)) != 0;
    }
    void Include(TComponentStateFlag f) { Bits |= static_cast<std::uint8_t>(f); }
    void Exclude(TComponentStateFlag f) {
        Bits &= static_cast<std::uint8_t>(~static_cast<std::uint8_t>(f));
    }
    std::uint8_t Bits = 0;
};

enum class TOperation { opInsert, opRemove };

class TComponent : public TPersistent {
  public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::string& Name() const { return FName; }
    virtual void SetName(const std::string& NewName);

    TComponent* Owner() const { return FOwner; }
    TPersistent* GetOwner() const override;

    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int Index) const;
    TComponent* FindComponent(const std::string& AName) const; // case-insensitive

    const TComponentState& ComponentState() const { return FComponentState; }
    void SetDesigning(bool Value);

    // Called once after the whole stored definition of the component's root has been read.
    virtual void Loaded();

    // A component owned by the same owner (or the owner itself) was inserted or is about to be
    // removed; components that keep links to others clear them on opRemove.
    virtual void Notification(TComponent* AComponent, TOperation Operation);

    // Ask to be told (through Notification) when AComponent goes, even though it has another
    // owner. Undone automatically when either side is destroyed. The link works both ways: each
    // side hears of the other's destruction.
    void FreeNotification(TComponent* AComponent);
    // Drops a link made by FreeNotification (a component that stops referring to another).
    void RemoveFreeNotification(TComponent* AComponent);

    // Marks this component and everything it owns with csDestroying. The destructor does it;
    // a derived destructor that wants its components to know early may call it first.
    void Destroying();

    // Published methods that event properties of stored children can be bound to by name. A form
    // registers its handlers here; see PublishMethod.
    const std::any* FindMethod(const std::string& MethodName) const;

    // Takes ownership of a component created with this owner; the constructor does this.
    void InsertComponent(TComponent* AComponent);
    // Gives up ownership without destroying (the caller becomes the owner of AComponent).
    void RemoveComponent(TComponent* AComponent);

    // State changes used by the component reader.
    void SetLoading(bool Value);
    void SetReading(bool Value);

  protected:
    // Registers a published method under its name. Function must be the exact event function
    // type of the properties that may be bound to it (for instance TNotifyEvent::Function).
    template <typename Function> void PublishMethod(const std::string& MethodName, Function Code) {
        FMethods.push_back({MethodName, std::any(std::move(Code))});
    }

    virtual void ValidateRename(TComponent* AComponent, const std::string& CurName,
                                const std::string& NewName);

  private:
    std::string FName;
    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents; // owned, in creation order
    std::vector<TComponent*> FFreeNotifies;
    TComponentState FComponentState;
    struct PublishedMethod {
        std::string Name;
        std::any Code;
    };
    std::vector<PublishedMethod> FMethods;
};

// ---------------------------------------------------------------------------------------------
// Collections: an owned, ordered list of items of one class.

class TCollectionItem : public TPersistent {
  public:
    explicit TCollectionItem(TCollection* Collection); // appends itself to Collection
    ~TCollectionItem() override;                       // takes itself out of its collection

    TCollection* Collection() const { return FCollection; }
    int ID() const { return FID; }
    virtual int Index() const;
    virtual void SetIndex(int Value);           // moves the item to position Value
    virtual std::string GetDisplayName() const; // ClassName() by default
    std::string DisplayName() const { return GetDisplayName(); }
    TPersistent* GetOwner() const override;

  private:
    friend class TCollection;
    TCollection* FCollection = nullptr;
    int FID = 0;
};

class TCollection : public TPersistent {
  public:
    using ItemFactory = std::function<TCollectionItem*(TCollection*)>;

    // ItemFactory creates one item of the collection's item class (the item appends itself).
    TCollection(std::string ItemClassName, ItemFactory Factory);
    // Destroys the items, last first. A derived collection whose items reach back into the
    // derived part while they are destroyed must call Clear() in its own destructor.
    ~TCollection() override;

    int Count() const { return static_cast<int>(FItems.size()); }
    TCollectionItem* Items(int Index) const; // EListError "List index out of bounds (n)"
    TCollectionItem* Add();                  // EComponentError when the factory makes no item
    void Clear();
    void Delete(int Index);
    const std::string& ItemClassName() const { return FItemClassName; }

    // Replaces every item with a copy of Source's items, assigned one by one.
    void Assign(const TPersistent* Source) override;
    TPersistent* GetOwner() const override { return FOwner; }
    void SetOwner(TPersistent* Owner) { FOwner = Owner; }

    // Collections of different classes share this one streamed class name.
    TK_CLASS_NAME("TCollection")

  private:
    friend class TCollectionItem;
    void InsertItem(TCollectionItem* Item);
    void RemoveItem(TCollectionItem* Item);
    void MoveItem(int CurIndex, int NewIndex);

    std::string FItemClassName;
    ItemFactory FFactory;
    std::vector<TCollectionItem*> FItems; // owned
    TPersistent* FOwner = nullptr;
    int FNextID = 0;
};

// A collection of items of class Item, created by Item(TCollection*).
template <typename Item> TCollection::ItemFactory MakeItemFactory() {
    return [](TCollection* c) -> TCollectionItem* { return new Item(c); };
}

// ---------------------------------------------------------------------------------------------
// Byte streams.

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
  public:
    // Reads or writes up to Count bytes and returns how many were moved.
    virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
    virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
    // Moves the position and returns the new one. A position before 0 is refused with
    // EStreamError; one past the end is allowed (writes there extend the stream).
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }
    virtual std::int64_t Size();
    virtual void SetSize(std::int64_t NewSize);

    // Read or write exactly Count bytes, or fail with EReadError "Stream read error" /
    // EWriteError "Stream write error".
    void ReadBuffer(void* Buffer, std::int64_t Count);
    void WriteBuffer(const void* Buffer, std::int64_t Count);

    // Copies Count bytes from Source at its position (the whole of Source from 0 when Count is 0).
    std::int64_t CopyFrom(TStream& Source, std::int64_t Count);
};

// A stream over bytes in memory that it owns and grows as it is written.
class TMemoryStream : public TStream {
  public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> bytes) : FData(std::move(bytes)) {}

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
    void SetSize(std::int64_t NewSize) override;
    void Clear();

    const std::vector<std::uint8_t>& Bytes() const { return FData; }
    std::uint8_t* Memory() { return FData.data(); }
    TK_CLASS_NAME("TMemoryStream")

  private:
    std::vector<std::uint8_t> FData;
    std::int64_t FPosition = 0;
};

// A read-only stream over bytes someone else owns (for embedded data).
class TReadOnlyMemoryStream : public TStream {
  public:
    TReadOnlyMemoryStream(const void* Data, std::int64_t Size)
        : FData(static_cast<const std::uint8_t*>(Data)), FSize(Size < 0 ? 0 : Size) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override; // always fails: 0
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return FSize; }
    TK_CLASS_NAME("TReadOnlyMemoryStream")

  private:
    const std::uint8_t* FData;
    std::int64_t FSize;
    std::int64_t FPosition = 0;
};

// ---------------------------------------------------------------------------------------------
// TFiler: what DefineProperties sees. The reader and the writer both implement it; a class
// declares its extra stored values once and they are read or written by the same code.

class TReader;
class TWriter;

class TFiler {
  public:
    virtual ~TFiler() = default;
    using ReaderProc = std::function<void(TReader&)>;
    using WriterProc = std::function<void(TWriter&)>;
    using StreamProc = std::function<void(TStream&)>;

    // A value stored with the reader's and writer's own typed calls.
    virtual void DefineProperty(const std::string& Name, ReaderProc ReadData, WriterProc WriteData,
                                bool HasData) = 0;
    // A byte block (value type 0x0A, 32-bit length, the bytes). The reader is handed a stream over
    // exactly those bytes at position 0; the writer an empty stream whose whole content is stored.
    virtual void DefineBinaryProperty(const std::string& Name, StreamProc ReadData,
                                      StreamProc WriteData, bool HasData) = 0;
    // The component being written or read (the root of the stream).
    virtual TComponent* Root() const = 0;
};

// ---------------------------------------------------------------------------------------------
// Published properties. Each class lists its own once, in order, in PublishProperties:
//
//     void TDXTimer::PublishProperties(TPropertyList& List) {
//         TCustomDXTimer::PublishProperties(List);
//         List.Boolean<TDXTimer>("ActiveOnly", &TDXTimer::ActiveOnly, &TDXTimer::SetActiveOnly);
//         List.Integer<TDXTimer>("Interval", &TDXTimer::Interval, &TDXTimer::SetInterval);
//         List.Event<TDXTimer, TDXTimerEvent>("OnTimer", &TDXTimer::OnTimer);
//     }
//
// Getters and setters are member functions; events are member fields. A property with a default
// is written only when its value differs; without one it is always written. The streamer walks
// these entries in order.

enum class TPropKind {
    Integer,    // int64 value; stored in the smallest of 8, 16, 32 bits (0x02/0x03/0x04)
    Boolean,    // 0x08 false, 0x09 true
    String,     // 0x06 (plain ASCII; 0x0C beyond 255 bytes) or 0x14 UTF-8 for other text
    Enum,       // 0x07 identifier: the name of the value
    Set,        // 0x0B: the names of the members, an empty name ends it
    Class,      // a TPersistent sub-object; its own properties are stored with dotted names
    Collection, // 0x0E: items, each 0x01 then its properties then 0; 0 ends the list
    Event,      // 0x07 identifier: the name of the published method of the root
    Component,  // 0x07 identifier: the name of another component of the same root
};

struct TPropInfo {
    std::string Name;
    TPropKind Kind = TPropKind::Integer;
    bool HasDefault = false;
    std::int64_t Default = 0;            // for Integer, Boolean, Enum, Set (as bits)
    std::vector<std::string> ValueNames; // Enum and Set: name of value/bit 0, 1, ...

    std::function<std::int64_t(const TPersistent&)> GetOrdinal; // Integer, Boolean, Enum, Set
    std::function<void(TPersistent&, std::int64_t)> SetOrdinal;
    std::function<std::string(const TPersistent&)> GetString;
    std::function<void(TPersistent&, const std::string&)> SetString;
    std::function<TPersistent*(TPersistent&)> GetObject; // Class and Collection
    // Event: the bound method's name ("" when none), and binding by name to a published method
    // of the root (the std::any holds the event's Function type).
    std::function<std::string(const TPersistent&)> GetMethodName;
    std::function<void(TPersistent&, const std::string&, const std::any*)> SetMethod;
    // Component reference: get the referenced component, set it (nullptr clears).
    std::function<TComponent*(const TPersistent&)> GetComponent;
    std::function<void(TPersistent&, TComponent*)> SetComponent;
    // When set, the writer stores the property only while this answers true (for instance a
    // collection stored only when it has items). Checked before the default value.
    std::function<bool(const TPersistent&)> IsStored;

    // Chainable settings for entries made by TPropertyList's helpers.
    TPropInfo& WithDefault(std::int64_t Value) {
        HasDefault = true;
        Default = Value;
        return *this;
    }
    TPropInfo& StoredWhen(std::function<bool(const TPersistent&)> Predicate) {
        IsStored = std::move(Predicate);
        return *this;
    }
};

class TPropertyList {
  public:
    const std::vector<TPropInfo>& Items() const { return FItems; }
    const TPropInfo* Find(const std::string& Name) const; // case-insensitive
    TPropInfo& Add(TPropInfo Info);

    template <typename C, typename V>
    TPropInfo& Integer(const std::string& Name, V (C::*Get)() const, void (C::*Set)(V)) {
        TPropInfo p;
        p.Name = Name;
        p.Kind = TPropKind::Integer;
        p.GetOrdinal = [Get](const TPersistent& o) {
            return static_cast<std::int64_t>((static_cast<const C&>(o).*Get)());
        };
        p.SetOrdinal = [Set](TPersistent& o, std::int64_t v) {
            (static_cast<C&>(o).*Set)(static_cast<V>(v));
        };
        return Add(std::move(p));
    }

    template <typename C>
    TPropInfo& Boolean(const std::string& Name, bool (C::*Get)() const, void (C::*Set)(bool)) {
        TPropInfo p;
        p.Name = Name;
        p.Kind = TPropKind::Boolean;
        p.GetOrdinal = [Get](const TPersistent& o) {
            return static_cast<std::int64_t>((static_cast<const C&>(o).*Get)());
        };
        p.SetOrdinal = [Set](TPersistent& o, std::int64_t v) { (static_cast<C&>(o).*Set)(v != 0); };
        return Add(std::move(p));
    }

    template <typename C, typename S>
    TPropInfo& String(const std::string& Name, S (C::*Get)() const,
                      void (C::*Set)(const std::string&)) {
        TPropInfo p;
        p.Name = Name;
        p.Kind = TPropKind::String;
        p.GetString = [Get](const TPersistent& o) {
            return std::string((static_cast<const C&>(o).*Get)());
        };
        p.SetString = [Set](TPersistent& o, const std::string& v) { (static_cast<C&>(o).*Set)(v); };
        return Add(std::move(p));
    }

    // An enumeration stored by the names of its values (Names[i] is the name of value i).
    template <typename C, typename E>
    TPropInfo& Enum(const std::string& Name, std::vector<std::string> Names, E (C::*Get)() const,
                    void (C::*Set)(E)) {
        TPropInfo p;
        p.Name = Name;
        p.Kind = TPropKind::Enum;
        p.ValueNames = std::move(Names);
        p.GetOrdinal = [Get](const TPersistent& o) {
            return static_cast<std::int64_t>((static_cast<const C&>(o).*Get)());
        };
        p.SetOrdinal = [Set](TPersistent& o, std::int64_t v) {
            (static_cast<C&>(o).*Set)(static_cast<E>(v));
        };
        return Add(std::move(p));
    }

    // A set stored by the names of its members; the value is a bit mask (bit i = Names[i]).
    template <typename C, typename S>
    TPropInfo& Set(const std::string& Name, std::vector<std::string> Names, S (C::*Get)() const,
                   void (C::*Setter)(S)) {
        TPropInfo p;
        p.Name = Name;
        p.Kind = TPropKind::Set;
        p.ValueNames = std::move(Names);
        p.GetOrdinal = [Get](const TPersistent& o) {
            return static_cast<std::int64_t>((static_cast<const C&>(o).*Get)());
        };
        p.SetOrdinal = [Setter](TPersistent& o, std::int64_t v) {
            (static_cast<C&>(o).*Setter)(static_cast<S>(v));
        };
        return Add(std::move(p));
    }

    // Plain data members published without getter and setter.
    template <typename C, typename V> TPropInfo& Integer(const std::string& Name, V C::*Field) {
        TPropInfo p;
        p.Name = Name;
        p.Kind = TPropKind::Integer;
        p.GetOrdinal = [Field](const TPersistent& o) {
            return static_cast<std::int64_t>(static_cast<const C&>(o).*Field);
        };
        p.SetOrdinal = [Field](TPersistent& o, std::int64_t v) {
            static_cast<C&>(o).*Field = static_cast<V>(v);
        };
        return Add(std::move(p));
    }

    template <typename C> TPropInfo& Boolean(const std::string& Name, bool C::*Field) {
        TPropInfo p;
        p.Name = Name;
        p.Kind = TPropKind::Boolean;
        p.GetOrdinal = [Field](const TPersistent& o) {
            return static_cast<std::int64_t>(static_cast<const C&>(o).*Field);
        };
        p.SetOrdinal = [Field](TPersistent& o, std::int64_t v) {
            static_cast<C&>(o).*Field = v != 0;
        };
        return Add(std::move(p));
    }

    template <typename C> TPropInfo& String(const std::string& Name, std::string C::*Field) {
        TPropInfo p;
        p.Name = Name;
        p.Kind = TPropKind::String;
        p.GetString = [Field](const TPersistent& o) { return static_cast<const C&>(o).*Field; };
        p.SetString = [Field](TPersistent& o, const std::string& v) {
            static_cast<C&>(o).*Field = v;
        };
        return Add(std::move(p));
    }

    template <typename C, typename E>
    TPropInfo& Enum(const std::string& Name, std::vector<std::string> Names, E C::*Field) {
        TPropInfo p;
        p.Name = Name;
        p.Kind = TPropKind::Enum;
        p.ValueNames = std::move(Names);
        p.GetOrdinal = [Field](const TPersistent& o) {
            return static_cast<std::int64_t>(static_cast<const C&>(o).*Field);
        };
        p.SetOrdinal = [Field](TPersistent& o, std::int64_t v) {
            static_cast<C&>(o).*Field = static_cast<E>(v);
        };
        return Add(std::move(p));
    }

    // A sub-object owned by the instance (a TPersistent, not a component).
    template <typename C, typename T>
    TPropInfo& Object(const std::string& Name, T* (C::*Get)() const) {
        TPropInfo p;
        p.Name = Name;
        p.Kind = TPropKind::Class;
        p.GetObject = [Get](TPersistent& o) -> TPersistent* {
            return (static_cast<const C&>(o).*Get)();
        };
        return Add(std::move(p));
    }

    template <typename C>
    TPropInfo& Collection(const std::string& Name, TCollection* (C::*Get)() const) {
        TPropInfo p;
        p.Name = Name;
        p.Kind = TPropKind::Collection;
        p.GetObject = [Get](TPersistent& o) -> TPersistent* {
            return (static_cast<const C&>(o).*Get)();
        };
        return Add(std::move(p));
    }

    // An event field of type Ev (a TEvent<...>) bound by method name.
    template <typename C, typename Ev> TPropInfo& Event(const std::string& Name, Ev C::*Field) {
        TPropInfo p;
        p.Name = Name;
        p.Kind = TPropKind::Event;
        p.GetMethodName = [Field](const TPersistent& o) {
            const Ev& ev = static_cast<const C&>(o).*Field;
            return ev ? ev.MethodName : std::string();
        };
        p.SetMethod = [Field, Name](TPersistent& o, const std::string& MethodName,
                                    const std::any* Code) {
            Ev& ev = static_cast<C&>(o).*Field;
            if (!Code) {
                ev = Ev();
                return;
            }
            auto* fn = std::any_cast<typename Ev::Function>(Code);
            if (!fn)
                throw EFilerError("Invalid property value: method " + MethodName +
                                  " does not match event " + Name);
            ev = Ev(*fn, MethodName);
        };
        return Add(std::move(p));
    }

    // A link to another component of the same root, stored by its name.
    template <typename C, typename T>
    TPropInfo& Component(const std::string& Name, T* (C::*Get)() const, void (C::*Set)(T*)) {
        TPropInfo p;
        p.Name = Name;
        p.Kind = TPropKind::Component;
        p.GetComponent = [Get](const TPersistent& o) -> TComponent* {
            return (static_cast<const C&>(o).*Get)();
        };
        p.SetComponent = [Set, Name](TPersistent& o, TComponent* c) {
            T* typed = c ? dynamic_cast<T*>(c) : nullptr;
            if (c && !typed)
                throw EFilerError("Invalid property value: " + c->Name() + " for " + Name);
            (static_cast<C&>(o).*Set)(typed);
        };
        return Add(std::move(p));
    }

  private:
    std::vector<TPropInfo> FItems;
};

// ---------------------------------------------------------------------------------------------
// The class registry: the component reader creates components by class name.

using TComponentFactory = std::function<TComponent*(TComponent* Owner)>;

void RegisterComponentClass(const std::string& ClassName, TComponentFactory Factory);
const TComponentFactory* FindComponentClass(const std::string& ClassName);

template <typename T> void RegisterComponentClass(const std::string& ClassName) {
    RegisterComponentClass(ClassName,
                           [](TComponent* Owner) -> TComponent* { return new T(Owner); });
}

} // namespace tk
