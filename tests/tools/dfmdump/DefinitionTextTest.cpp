// The definition walker: definitions written by the toolkit's own writer from small components
// dump to known text (one table of golden cases), byte blocks are summarised (RIFF WAVE images by
// their format, framed component streams walked in place), and bad input of every kind ends in
// a reported problem, never a crash, with text that stays clean.
#include "tools/dfmdump/DefinitionText.h"

#include "tests/support/StoredBytes.h"
#include "toolkit/Streaming.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tk;
using Data = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Small components with one property of every stored kind.

enum class TMood : std::uint8_t { mdCalm, mdBusy, mdLoud };
// Indexed by the enumerator's value, so the order must follow TMood: mdLoud is 2 and is stored
// under the third name.
const std::vector<std::string> MoodNames = {"mdCalm", "mdBusy", "mdLoud"};
// Bit i of a Sides value stands for entry i, so 0b1001 is written as sdTop and sdRight.
const std::vector<std::string> SideNames = {"sdTop", "sdLeft", "sdBottom", "sdRight"};

class TDumpFont : public TPersistent {
  public:
    TK_CLASS_NAME("TDumpFont")
    void PublishProperties(TPropertyList& List) override {
        List.String("Name", &TDumpFont::Name);
        // A value equal to its default is left out of the stream. Panel2 keeps size 8 and its
        // golden text has no Font.Size line, while Name has no default and is written even as
        // 'Sans'.
        List.Integer("Size", &TDumpFont::Size).WithDefault(8);
    }
    std::string Name = "Sans";
    int Size = 8;
};

class TDumpItem : public TCollectionItem {
  public:
    // Each item carries a collection of its own class. It starts empty, so building an item does
    // not recurse; depth grows through AddChild.
    explicit TDumpItem(TCollection* Collection)
        : TCollectionItem(Collection), Children("TDumpItem", MakeItemFactory<TDumpItem>()) {}
    TK_CLASS_NAME("TDumpItem")
    void PublishProperties(TPropertyList& List) override {
        List.String("Name", &TDumpItem::Name);
        List.Integer("Level", &TDumpItem::Level).WithDefault(0);
        // Without this condition each leaf item would store an empty collection and print
        // "Children = <>", as Panel2 does for Items.
        List.Collection("Children", &TDumpItem::GetChildren).StoredWhen([](const TPersistent& o) {
            return static_cast<const TDumpItem&>(o).Children.Count() > 0;
        });
    }
    TCollection* GetChildren() const { return const_cast<TCollection*>(&Children); }
    // The cast holds because the factory given to Children makes TDumpItem objects. The new child
    // is returned so that callers can go on filling it.
    TDumpItem* AddChild(const std::string& ChildName, int ChildLevel = 0) {
        auto* child = static_cast<TDumpItem*>(Children.Add());
        child->Name = ChildName;
        child->Level = ChildLevel;
        return child;
    }

    std::string Name;
    int Level = 0;
    TCollection Children;
};

// The payload of a framed byte block, the way a device stores its effect tree.
class TDumpEffects : public TComponent {
  public:
    // No name is set, so the golden text shows "object TDumpEffects" with no name and colon before
    // the class.
    TDumpEffects() : TComponent(nullptr), Items("TDumpItem", MakeItemFactory<TDumpItem>()) {}
    TK_CLASS_NAME("TDumpEffects")
    void PublishProperties(TPropertyList& List) override {
        List.Collection("Effects", &TDumpEffects::GetItems);
    }
    TCollection* GetItems() const { return const_cast<TCollection*>(&Items); }
    // Returns the new item, which lets EffectTree hang a child on it in the same expression.
    TDumpItem* Add(const std::string& ItemName) {
        auto* item = static_cast<TDumpItem*>(Items.Add());
        item->Name = ItemName;
        return item;
    }
    TCollection Items;
};

class TDumpPanel : public TComponent {
  public:
    // The owner decides where the panel is stored: panels made with a root as owner are written as
    // children of that root, in the order they were created.
    explicit TDumpPanel(TComponent* AOwner)
        : TComponent(AOwner), Items("TDumpItem", MakeItemFactory<TDumpItem>()) {}
    TK_CLASS_NAME("TDumpPanel")
    void PublishProperties(TPropertyList& List) override {
        List.String("Caption", &TDumpPanel::Caption);
        // Count has no default and Big has one, so a panel left untouched prints "Count = 0" but
        // has no line for Big.
        List.Integer("Count", &TDumpPanel::Count);
        List.Integer("Big", &TDumpPanel::Big).WithDefault(0);
        // The default is given as an ordinal, 1 for true, so Visible appears in the stream when it
        // is false.
        List.Boolean("Visible", &TDumpPanel::Visible).WithDefault(1);
        List.Enum("Mood", MoodNames, &TDumpPanel::Mood).WithDefault(0);
        // A set without a default is written even when empty, which gives "Sides = []" for Panel2.
        List.Set("Sides", SideNames, &TDumpPanel::GetSides, &TDumpPanel::SetSides);
        List.Object<TDumpPanel, TDumpFont>("Font", &TDumpPanel::GetFont);
        List.Collection("Items", &TDumpPanel::GetItems);
        // A link is stored as the name of the other component, so the target needs a name. A null
        // link is not written, and Panel2 has no Partner line.
        List.Component<TDumpPanel, TDumpPanel>("Partner", &TDumpPanel::GetPartner,
                                               &TDumpPanel::SetPartner);
        // What gets stored is the name given to the event, not the function. An event that was not
        // set leaves no line.
        List.Event<TDumpPanel, TNotifyEvent>("OnClick", &TDumpPanel::OnClick);
    }
    // The null reader makes this a write-only definition, which is enough because the tests take
    // the bytes and do not load them back. The last argument tells whether there is data: a panel
    // without notes stores no "Notes" at all.
    void DefineProperties(TFiler& Filer) override {
        Filer.DefineProperty(
            "Notes", nullptr,
            [this](TWriter& w) {
                // The list carries no count. The end marker alone tells the walker where the
                // strings stop, so begin and end must stay paired.
                w.WriteListBegin();
                for (const auto& note : Notes)
                    w.WriteString(note);
                w.WriteListEnd();
            },
            !Notes.empty());
    }
    TDumpFont* GetFont() const { return const_cast<TDumpFont*>(&Font); }
    TCollection* GetItems() const { return const_cast<TCollection*>(&Items); }
    std::uint8_t GetSides() const { return Sides; }
    void SetSides(std::uint8_t Value) { Sides = Value; }
    TDumpPanel* GetPartner() const { return Partner; }
    void SetPartner(TDumpPanel* Value) { Partner = Value; }

    std::string Caption;
    std::int64_t Count = 0;
    std::int64_t Big = 0;
    bool Visible = true;
    TMood Mood = TMood::mdCalm;
    std::uint8_t Sides = 0;
    TDumpFont Font;
    TCollection Items;
    // Must point to a named panel that still exists when the root is written, since its name is
    // read at that moment.
    TDumpPanel* Partner = nullptr;
    TNotifyEvent OnClick;
    std::vector<std::string> Notes;
};

class TDumpRoot : public TComponent {
  public:
    TDumpRoot() : TComponent(nullptr) {}
    TK_CLASS_NAME("TDumpRoot")
    void PublishProperties(TPropertyList& List) override {
        // WholeDefinition splices a block in directly after this value and relies on the end of
        // the properties following it. A property published after Title would break that splice.
        List.String("Title", &TDumpRoot::Title);
    }
    std::string Title;
};

// A component that stores only byte blocks, each under its own name, in order.
class TDumpHolder : public TComponent {
  public:
    // The name and the class name both count in the byte offsets expected by BlockProblems: with
    // their length bytes they take 7 and 12 bytes. Renaming either moves those offsets.
    TDumpHolder() : TComponent(nullptr) { SetName("Holder"); }
    TK_CLASS_NAME("TDumpHolder")
    void DefineProperties(TFiler& Filer) override {
        // Blocks are written in the order they were added. The init capture refers to the stored
        // vector without copying it, so Blocks must not change until the write is done. The data
        // flag is fixed at true, which is why an empty block still appears as "{0 bytes}".
        for (const auto& [name, bytes] : Blocks)
            Filer.DefineBinaryProperty(
                name, nullptr,
                [&bytes = bytes](TStream& s) {
                    s.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
                },
                true);
    }
    // Returns the holder itself so that a case can chain its blocks in the order the golden text
    // lists them.
    TDumpHolder& Block(std::string BlockName, Data Bytes) {
        Blocks.emplace_back(std::move(BlockName), std::move(Bytes));
        return *this;
    }
    // A vector of pairs keeps insertion order, which a map would replace by name order.
    std::vector<std::pair<std::string, Data>> Blocks;
};

// Gives the bare component stream, beginning with "TPF0" and without a resource header.
Data StreamOf(TComponent& Root) {
    TMemoryStream stream;
    WriteComponentStream(stream, &Root);
    return stream.Bytes();
}

// Puts a resource header before the stream: 0xFF, the type, the zero-terminated name, the flags
// and the length. For "DumpEffects" that is 1 + 2 + 12 + 2 + 4 = 21 bytes, so a stream of 76 bytes
// gives a block of 97.
Data FramedStreamOf(TComponent& Root, const std::string& ResourceName) {
    TMemoryStream stream;
    WriteComponentResource(stream, ResourceName, &Root);
    return stream.Bytes();
}

using test_support::Bytes;

// A RIFF WAVE image: RIFF header, an optional 16-byte PCM "fmt " chunk, a "data" chunk whose
// size field may claim more than the bytes that follow.
Data WaveImage(int Channels, int Rate, int Bits, std::size_t DataBytes, int FormatTag = 1,
               std::uint32_t ClaimedDataBytes = 0, bool WithFormat = true) {
    // Bytes for one sample across the channels: 2 channels of 16 bits give 4. Bits should be a
    // multiple of 8, since the division drops any remainder.
    const int align = Channels * Bits / 8;
    Bytes b;
    // The RIFF size stays 0 whatever follows, so the expected summaries hold only if the walker
    // goes by the chunks and not by this field.
    b.Raw("RIFF").LE(0, 4).Raw("WAVE");
    if (WithFormat) {
        // 16 is the size of the six fields below: 2 + 2 + 4 + 4 + 2 + 2. With the 12-byte RIFF
        // header and two 8-byte chunk headers, the image is 44 bytes plus its data, so 2205 data
        // bytes make 2249.
        b.Raw("fmt ").LE(16, 4);
        b.LE(static_cast<std::uint64_t>(FormatTag), 2).LE(static_cast<std::uint64_t>(Channels), 2);
        // The second value is the byte rate, the divisor for a duration: 44100 * 4 = 176400, and
        // 4000 data bytes last 22.7 ms.
        b.LE(static_cast<std::uint64_t>(Rate), 4).LE(static_cast<std::uint64_t>(Rate * align), 4);
        b.LE(static_cast<std::uint64_t>(align), 2).LE(static_cast<std::uint64_t>(Bits), 2);
    }
    // A claim of 0 means that the true size is written, so this helper cannot build a chunk that
    // falsely claims to be empty.
    b.Raw("data").LE(ClaimedDataBytes ? ClaimedDataBytes : DataBytes, 4);
    // The cast keeps the low 8 bits, so the pattern wraps: index 37 gives 259, stored as 3.
    for (std::size_t i = 0; i < DataBytes; ++i)
        b.U8(static_cast<std::uint8_t>(i * 7));
    return b.Data;
}

// A stored tree with every property kind, two components and nested items.
Data EveryValueKind() {
    TDumpRoot root;
    root.SetName("Form_Test");
    // Full-width letters and kana must reach the dump as readable text and not as escapes.
    root.Title = "Hello ＦＡ ぽぽる";
    auto* first = new TDumpPanel(&root);
    first->SetName("Panel1");
    // Panel2 stays at its initial values, so the golden text also shows which properties are left
    // out when nothing was set.
    auto* second = new TDumpPanel(&root);
    second->SetName("Panel2");
    // The dump quotes strings with single quotes, so the apostrophe, tab and line end come out
    // escaped while the double quotes stay as they are.
    first->Caption = "it's\ta \"test\"\n";
    // The integers in this tree differ widely in size: 300 does not fit in one byte, 70000 does
    // not fit in 16 bits, and 2 to the power 40 needs a 64-bit value.
    first->Count = 300;
    first->Big = std::int64_t{1} << 40;
    first->Visible = false;
    first->Mood = TMood::mdLoud;
    first->Sides = 0b1001;
    first->Font.Name = "Mono";
    first->Font.Size = 12;
    auto* item = static_cast<TDumpItem*>(first->Items.Add());
    item->Name = "First";
    item->Level = -5;
    item = static_cast<TDumpItem*>(first->Items.Add());
    item->Name = "Second";
    item->AddChild("Nested", 70000);
    // Panel2 comes later in the stream than this link, so the walker has to print the stored name
    // without looking the component up.
    first->SetPartner(second);
    first->OnClick = TNotifyEvent([](TObject*) {}, "PanelClick");
    first->Notes = {"one", "two"};
    return StreamOf(root);
}

Data EffectTree() {
    TDumpEffects effects;
    // Root keeps level 0, the default, and so has no Level line, while Child has one.
    effects.Add("Root")->AddChild("Child", 3);
    return FramedStreamOf(effects, "DumpEffects");
}

// ---------------------------------------------------------------------------------------------
// Golden text.

struct GoldenCase {
    std::string Name;
    // A function and not the bytes themselves, so that the data is built when the case runs and
    // not while the cases are registered.
    std::function<Data()> Make;
    std::string Text;
};

// googletest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// GoldenCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const GoldenCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, DumpsToTheKnownText) {
    const GoldenCase& c = GetParam();
    const dfmtext::DefinitionText dump = dfmtext::DescribeDefinition(c.Make());
    EXPECT_TRUE(dump.Ok()) << dump.Error;
    // An exact comparison: indentation, the order of properties and the last line end all count.
    EXPECT_EQ(dump.Text, c.Text);
}

// Each raw string begins directly after its opening parenthesis and ends with a line end, because
// the dump does too. Reindenting these literals would break the cases.
INSTANTIATE_TEST_SUITE_P(
    Definitions, Golden,
    ::testing::Values(
        GoldenCase{"EveryValueKind", EveryValueKind,
                   R"(object Form_Test: TDumpRoot
  Title = 'Hello ＦＡ ぽぽる'
  object Panel1: TDumpPanel
    Caption = 'it\'s\ta "test"\n'
    Count = 300
    Big = 1099511627776
    Visible = False
    Mood = mdLoud
    Sides = [sdTop, sdRight]
    Font.Name = 'Mono'
    Font.Size = 12
    Items = <
      item
        Name = 'First'
        Level = -5
      end
      item
        Name = 'Second'
        Children = <
          item
            Name = 'Nested'
            Level = 70000
          end
        >
      end
    >
    Partner = Panel2
    OnClick = PanelClick
    Notes = (
      'one'
      'two'
    )
  end
  object Panel2: TDumpPanel
    Caption = ''
    Count = 0
    Sides = []
    Font.Name = 'Sans'
    Items = <>
  end
end
)"},
        GoldenCase{"ByteBlocks",
                   [] {
                       Data twenty;
                       // Four bytes past the 16 that a byte summary shows, so the text must end in
                       // "...".
                       for (std::uint8_t i = 0; i < 20; ++i)
                           twenty.push_back(i);
                       TDumpHolder holder;
                       holder.Block("Short", {1, 2, 0xFF}).Block("Long", twenty).Block("Empty", {});
                       // 432 bytes: 36 rows of three 32-bit key codes.
                       Bytes keys;
                       // A row takes 12 bytes, so 36 rows make 432. The second row starts at byte
                       // 12 with 0x27, still inside the 16 bytes shown.
                       for (int row = 0; row < 36; ++row)
                           keys.LE(0x26u + static_cast<unsigned>(row), 4).LE(0, 4).LE(0, 4);
                       holder.Block("Keyboard.Assigns", keys.Data);
                       return StreamOf(holder);
                   },
                   R"(object Holder: TDumpHolder
  Short = {3 bytes: 01 02 FF}
  Long = {20 bytes: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ...}
  Empty = {0 bytes}
  Keyboard.Assigns = {432 bytes: 26 00 00 00 00 00 00 00 00 00 00 00 27 00 00 00 ...}
end
)"},
        GoldenCase{"WaveImages",
                   [] {
                       TDumpHolder holder;
                       // The duration comes from the data present, not from the size claimed:
                       // CutShort holds 16 bytes at 8000 bytes a second, which is 2.0 ms, although
                       // its chunk claims 4096. Float has format tag 3, which is shown as a number
                       // where tag 1 reads PCM.
                       holder.Block("Mono8", WaveImage(1, 22050, 8, 2205))
                           .Block("Stereo16", WaveImage(2, 44100, 16, 4000))
                           .Block("OddSize", WaveImage(1, 22050, 8, 52555))
                           .Block("CutShort", WaveImage(1, 8000, 8, 16, 1, 4096))
                           .Block("Float", WaveImage(1, 48000, 32, 192, 3))
                           .Block("NoFormat", WaveImage(1, 8000, 8, 10, 1, 0, false));
                       return StreamOf(holder);
                   },
                   R"(object Holder: TDumpHolder
  Mono8 = {2249 bytes: RIFF WAVE, PCM, 1 channel, 22050 Hz, 8 bits, 2205 data bytes, 100.0 ms}
  Stereo16 = {4044 bytes: RIFF WAVE, PCM, 2 channels, 44100 Hz, 16 bits, 4000 data bytes, 22.7 ms}
  OddSize = {52599 bytes: RIFF WAVE, PCM, 1 channel, 22050 Hz, 8 bits, 52555 data bytes, 2383.4 ms}
  CutShort = {60 bytes: RIFF WAVE, PCM, 1 channel, 8000 Hz, 8 bits, 16 data bytes (the chunk claims 4096), 2.0 ms}
  Float = {236 bytes: RIFF WAVE, format tag 3, 1 channel, 48000 Hz, 32 bits, 192 data bytes, 1.0 ms}
  NoFormat = {30 bytes: RIFF WAVE without a format chunk}
end
)"},
        GoldenCase{"FramedStreamInABlock",
                   [] {
                       TDumpHolder holder;
                       // The second block shows that the walk goes on at the right byte once the
                       // embedded stream is done.
                       holder.Block("Effects", EffectTree()).Block("After", {0x0A, 0x0B});
                       return StreamOf(holder);
                   },
                   R"(object Holder: TDumpHolder
  Effects = {97 bytes: resource DUMPEFFECTS, flags 0x1030, component stream of 76 bytes
    object TDumpEffects
      Effects = <
        item
          Name = 'Root'
          Children = <
            item
              Name = 'Child'
              Level = 3
            end
          >
        end
      >
    end
  }
  After = {2 bytes: 0A 0B}
end
)"},
        GoldenCase{"PlainStreamInABlock",
                   [] {
                       TDumpEffects effects;
                       TDumpHolder holder;
                       // The 30 bytes are 4 for "TPF0", 13 for the class, 1 for the empty name, 8
                       // for "Effects", 2 for the empty collection and 2 for the ends of
                       // properties and children.
                       holder.Block("Inner", StreamOf(effects));
                       return StreamOf(holder);
                   },
                   R"(object Holder: TDumpHolder
  Inner = {30 bytes: component stream
    object TDumpEffects
      Effects = <>
    end
  }
end
)"},
        GoldenCase{"FramedStreamAtTheTop", EffectTree,
                   R"(resource DUMPEFFECTS, flags 0x1030, component stream of 76 bytes
object TDumpEffects
  Effects = <
    item
      Name = 'Root'
      Children = <
        item
          Name = 'Child'
          Level = 3
        end
      >
    end
  >
end
)"},
        GoldenCase{"ValuesTheWriterNeverUses",
                   [] {
                       Bytes b;
                       b.Raw("TPF0").Short("TThing").Short("X");
                       // The length of a wide string counts 16-bit units, not bytes or characters.
                       // These four units are A, é and a surrogate pair that joins into one emoji.
                       b.Short("Wide").U8(0x12).LE(4, 4).LE(0x41, 2).LE(0xE9, 2);
                       b.LE(0xD83D, 2).LE(0xDE00, 2);
                       // Half a surrogate pair has no valid UTF-8 form, so it must come out as an
                       // escape.
                       b.Short("Lone").U8(0x12).LE(1, 4).LE(0xD800, 2);
                       b.Short("Ratio").U8(0x0F).LE(0x3FC00000, 4);                     // 1.5f
                       // Value type 0x10 is a 64-bit integer in ten-thousandths, so 123456 reads
                       // 12.3456 and the -5 of the next property reads -0.0005.
                       b.Short("Price").U8(0x10).LE(123456, 8);                         // 12.3456
                       b.Short("Refund").U8(0x10).LE(~std::uint64_t{4}, 8);             // -5
                       // A date is a double and is printed as that number, not as a calendar date.
                       b.Short("When").U8(0x11).LE(0x40E1D5D000000000, 8);              // 36526.5
                       // An 80-bit float with an explicit leading bit: the mantissa
                       // A000000000000000 is 1.25, and the exponent 16384 less the bias 16383 is
                       // 1, so the value is 1.25 * 2 = 2.5.
                       b.Short("Huge").U8(0x05).LE(0xA000000000000000, 8).LE(16384, 2); // 2.5
                       // Here 0 stands where a value type is expected and means Null. Inside a
                       // list the same byte ends the list.
                       b.Short("Nothing").U8(0x00);
                       b.Short("NoRef").U8(0x0D);
                       b.Short("Long").U8(0x0C).LE(3, 4).Raw("abc");
                       // A list holding 1 and an inner list with True. The first 0 closes the
                       // inner list and the second the outer one.
                       b.Short("Nested").U8(0x01).U8(0x02).U8(1).U8(0x01).U8(0x09).U8(0).U8(0);
                       // An item may carry an order number before its 0x01 marker. This one is 5
                       // and appears as "item [5]".
                       b.Short("Ordered").U8(0x0E).U8(0x02).U8(5).U8(0x01);
                       // The last two zeros end the item's properties and then the collection.
                       b.Short("Name").U8(0x06).Short("a").U8(0).U8(0);
                       // A space or control character in a name is escaped. ExpectCleanText relies
                       // on this when it takes a line that begins with "!! at byte " for a problem
                       // line.
                       b.Short("A b\x01").U8(0x02).U8(1);
                       b.Short("Bad").U8(0x06).U8(3).U8('a').U8(0xFF).U8(0xC3);
                       // C2 85 is valid UTF-8 for U+0085, but that is a control character, so the
                       // dump escapes it.
                       b.Short("C1").U8(0x14).LE(2, 4).U8(0xC2).U8(0x85);
                       b.U8(0).U8(0);
                       // Bytes after the root add a note at the end of the text but are no
                       // problem: the case still expects Ok.
                       b.Raw("xyz");
                       return b.Data;
                   },
                   R"(object X: TThing
  Wide = 'Aé😀'
  Lone = '\uD800'
  Ratio = 1.5
  Price = 12.3456
  Refund = -0.0005
  When = 36526.5
  Huge = 2.5
  Nothing = Null
  NoRef = nil
  Long = 'abc'
  Nested = (
    1
    (
      True
    )
  )
  Ordered = <
    item [5]
      Name = 'a'
    end
  >
  A\x20b\x01 = 1
  Bad = 'a\xFF\xC3'
  C1 = '\u0085'
end
(3 more bytes after the root component)
)"}),
    [](const auto& info) { return info.param.Name; });

// ---------------------------------------------------------------------------------------------
// Problems.

// Text that no input may break: valid UTF-8, no control characters but line ends, and a
// problem line exactly when a problem is reported.
void ExpectCleanText(const dfmtext::DefinitionText& Dump, const std::string& Label) {
    const std::string& text = Dump.Text;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        // Takes the sequence length from the lead byte. Stray continuation bytes fall through to 4
        // here, but the next check rejects them before the length is used.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
        // C0 and C1 could only begin overlong forms, and anything above F4 would lie beyond
        // U+10FFFF.
        ASSERT_FALSE(lead >= 0x80 && (lead < 0xC2 || lead > 0xF4)) << Label << " at " << i;
        // Must come before the loop below, which would otherwise read past the end of a cut
        // sequence.
        ASSERT_LE(i + length, text.size()) << Label;
        for (std::size_t k = 1; k < length; ++k)
            ASSERT_EQ(static_cast<std::uint8_t>(text[i + k]) & 0xC0, 0x80) << Label << " at " << i;
        // Testing the lead byte is enough for control characters, since continuation bytes are
        // 0x80 or higher.
        ASSERT_FALSE(lead < 0x20 && lead != '\n') << Label << " at " << i;
        ASSERT_NE(lead, 0x7F) << Label;
        i += length;
    }
    ASSERT_TRUE(text.empty() || text.back() == '\n') << Label;
    // Names cannot hold spaces, so only a problem line begins with "!! at byte ".
    bool problemLine = false;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        // The marker counts only as the first thing after the indentation. The same words inside a
        // quoted value follow a property name and are ignored.
        const std::size_t marker = line.find("!! at byte ");
        problemLine =
            problemLine || (marker != std::string::npos && marker == line.find_first_not_of(' '));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    // Checked both ways: an error missing from the text fails, and so does a problem line without
    // an error.
    EXPECT_EQ(problemLine, !Dump.Ok()) << Label << "\n" << text;
}

struct ProblemCase {
    std::string Name;
    Data Input;
    std::string Error; // the whole message, or a part of it when Exact is false
    // Cases that leave this out, such as the nesting ones, are matched by a part of the message.
    bool Exact = false;
};

void PrintTo(const ProblemCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class Problems : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(Problems, AreReportedInPlace) {
    const ProblemCase& c = GetParam();
    const dfmtext::DefinitionText dump = dfmtext::DescribeDefinition(c.Input);
    ASSERT_FALSE(dump.Ok()) << dump.Text;
    if (c.Exact)
        EXPECT_EQ(dump.Error, c.Error);
    else
        EXPECT_NE(dump.Error.find(c.Error), std::string::npos) << dump.Error;
    // The text must carry the whole message on its own line, even where the case names just a part
    // of it.
    EXPECT_NE(dump.Text.find("!! " + dump.Error + "\n"), std::string::npos) << dump.Text;
    ExpectCleanText(dump, c.Name);
}

// The component is left open. Callers add properties, then one 0 to end the properties and another
// to end the children; a bare one closed this way is 15 bytes.
Bytes Thing() {
    Bytes b;
    b.Raw("TPF0").Short("TThing").Short("X"); // properties begin at byte 13
    return b;
}

// Length is separate from the size of Stream so that a case can make the header lie. With the
// one-letter name the header takes 1 + 2 + 2 + 2 + 4 = 11 bytes.
Data Framed(const Data& Stream, std::uint32_t Length, std::uint16_t Type = 10) {
    return Bytes()
        .U8(0xFF)
        .LE(Type, 2)
        .Raw("N")
        .U8(0)
        .LE(0x1030, 2)
        .LE(Length, 4)
        .Append(Stream)
        .Data;
}

std::vector<ProblemCase> ProblemCases() {
    std::vector<ProblemCase> cases;
    cases.push_back({"Empty", {}, "at byte 0: not a component stream", false});
    cases.push_back({"WrongSignature", Bytes().Raw("TPF1").Short("T").U8(0).U8(0).U8(0).Data,
                     "at byte 0: not a component stream: it does not begin with \"TPF0\"", true});
    // The name takes 8 bytes after the 13 of Thing, so the value type is at byte 21.
    cases.push_back({"UnknownValueType", Thing().Short("Caption").U8(0x15).Data,
                     "at byte 21 in X.Caption: unknown value type 0x15", true});
    cases.push_back({"StringPastTheEnd", Thing().Short("Caption").U8(0x06).U8(200).Raw("abc").Data,
                     "at byte 23 in X.Caption: unexpected end of data: the string needs 200 "
                     "bytes, 3 left",
                     true});
    cases.push_back({"HugeLongString", Thing().Short("Caption").U8(0x0C).LE(0xFFFFFFFF, 4).Data,
                     "needs 4294967295 bytes, 0 left", false});
    // Twice 0xFFFFFFFF is 8589934590. In 32 bits the product would wrap, so the size has to be
    // worked out in a wider type before it is compared with what is left.
    cases.push_back({"HugeWideString", Thing().Short("Caption").U8(0x12).LE(0xFFFFFFFF, 4).Data,
                     "needs 8589934590 bytes, 0 left", false});
    cases.push_back({"HugeByteBlock",
                     Thing().Short("Glyph").U8(0x0A).LE(0xFFFFFFF0, 4).U8(1).U8(0).U8(0).Data,
                     "in X.Glyph: unexpected end of data: the byte block needs 4294967280 bytes, "
                     "3 left",
                     false});
    cases.push_back({"CutInsideAnInteger", Thing().Short("Count").U8(0x04).U8(1).U8(2).Data,
                     "the 32-bit integer needs 4 bytes, 2 left", false});
    cases.push_back({"NoEndOfProperties", Thing().Short("Count").U8(0x02).U8(1).Data,
                     "at byte 21 in X: unexpected end of data: expected a property name or the "
                     "end of the properties",
                     true});
    // The one 0 ends the properties, and the data stops where the children should begin.
    cases.push_back({"NoEndOfChildren", Thing().U8(0).Data,
                     "expected a child component or the end of the children", false});
    cases.push_back({"ItemWithoutMarker", Thing().Short("Items").U8(0x0E).U8(0x06).Data,
                     "at byte 20 in X.Items[0]: a collection item begins with 0x06 instead of 0x01",
                     true});
    // A set is a run of member names closed by an empty one, so after sdTop the walker still wants
    // another length.
    cases.push_back({"SetWithoutEnd", Thing().Short("Sides").U8(0x0B).Short("sdTop").Data,
                     "length of the set member", false});
    {
        Bytes lists = Thing().Short("Deep");
        // The lists are not closed, so the depth limit has to stop the walk before it meets the
        // end of the data.
        for (int i = 0; i < 200; ++i)
            lists.U8(0x01);
        cases.push_back({"ListsNestedTooDeeply", lists.Data, "nested more than 64 levels deep"});
    }
    {
        Bytes items = Thing().Short("Items");
        for (int i = 0; i < 200; ++i)
            items.U8(0x0E).U8(0x01).Short("Children");
        cases.push_back({"ItemsNestedTooDeeply", items.Data, "nested more than 64 levels deep"});
    }
    {
        Bytes components = Thing().U8(0);
        for (int i = 0; i < 200; ++i)
            components.Short("TThing").Short("C" + std::to_string(i)).U8(0);
        cases.push_back({"ComponentsNestedTooDeeply", components.Data, "nested more than 64"});
    }
    {
        // Framed streams inside byte blocks inside framed streams, without end.
        Data inner = Thing().U8(0).U8(0).Data;
        // Each round wraps the stream in a frame, a byte block and a new component. The limit is
        // reached only if depth carries over into embedded streams and does not start again for
        // each block.
        for (int i = 0; i < 100; ++i) {
            Data framed = Framed(inner, static_cast<std::uint32_t>(inner.size()));
            inner = Thing()
                        .Short("Effects")
                        .U8(0x0A)
                        .LE(framed.size(), 4)
                        .Append(framed)
                        .U8(0)
                        .U8(0)
                        .Data;
        }
        cases.push_back({"BlocksNestedTooDeeply", inner, "nested more than 64 levels deep"});
    }
    cases.push_back({"ResourceOfAnotherType", Framed(Thing().U8(0).U8(0).Data, 15, 11),
                     "at byte 1: resource type 11 is not a component resource (10)", true});
    // The name starts at byte 3, after the 0xFF and the two type bytes, and the message points
    // there and not at the end of the data.
    cases.push_back({"ResourceNameWithoutEnd", Bytes().U8(0xFF).LE(10, 2).Raw("NAME").Data,
                     "at byte 3: the resource name has no closing 0", true});
    cases.push_back({"ResourceLongerThanItsData", Framed(Thing().U8(0).U8(0).Data, 16),
                     "at byte 11: unexpected end of data: the component stream of the resource "
                     "needs 16 bytes, 15 left",
                     true});
    // The frame covers 14 of the 15 stream bytes, so the walk must stop at 11 + 14 = 25 although
    // one more byte follows. Reading on would hide the wrong length.
    cases.push_back({"ResourceShorterThanItsStream", Framed(Thing().U8(0).U8(0).Data, 14),
                     "at byte 25 in X: unexpected end of data: expected a child component", false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Inputs, Problems, ::testing::ValuesIn(ProblemCases()),
                         [](const auto& info) { return info.param.Name; });

// A broken stream inside a byte block ends the walk of that block only: the definition around
// it is still shown, and the problem is the definition's error.
TEST(BlockProblems, EndOnlyTheBlock) {
    // The stream is 24 bytes long, and its bad value type is at offset 21.
    const Data badStream = Thing().Short("Caption").U8(0x15).U8(0).U8(0).Data;
    TDumpHolder holder;
    // Three ways to fail: a bad value inside a good frame, a frame that claims 200 bytes, and a
    // header that cannot be read. The last falls back to a byte summary with the problem below it.
    holder.Block("Broken", Framed(badStream, static_cast<std::uint32_t>(badStream.size())))
        .Block("CutShort", Framed(badStream, 200))
        .Block("NoNameEnd", Bytes().U8(0xFF).LE(10, 2).Raw("NAME").Data)
        .Block("After", {0x0A, 0x0B});
    const Data data = StreamOf(holder);
    const dfmtext::DefinitionText dump = dfmtext::DescribeDefinition(data);

    // The first block starts after "TPF0", the class, the name and the property name and its
    // value type and length: 4 + 12 + 7 + 7 + 5 = 35; its stream after an 11-byte frame header.
    EXPECT_EQ(dump.Error, "at byte 67 in Holder.Broken.X.Caption: unknown value type 0x15");
    EXPECT_EQ(dump.Text, R"(object Holder: TDumpHolder
  Broken = {35 bytes: resource N, flags 0x1030, component stream of 24 bytes
    object X: TThing
    !! at byte 67 in Holder.Broken.X.Caption: unknown value type 0x15
  }
  CutShort = {35 bytes: resource N, flags 0x1030, component stream of 200 bytes
    !! at byte 95 in Holder.CutShort: unexpected end of data: the component stream of the resource needs 200 bytes, 24 left
  }
  NoNameEnd = {7 bytes: FF 0A 00 4E 41 4D 45}
  !! at byte 137 in Holder.NoNameEnd: the resource name has no closing 0
  After = {2 bytes: 0A 0B}
end
)");
    ExpectCleanText(dump, "blocks");
}

// The path in a message names the first and the last few steps, each by the start of its name,
// so that a message stays short however deep and long-named the input is.
TEST(ProblemPaths, StayShortWhateverTheNames) {
    Bytes b = Thing().U8(0);
    for (int i = 0; i < 20; ++i) {
        b.Short("TThing").Short(std::string(200, static_cast<char>('a' + i)));
        // The last component keeps its properties open, so Value below belongs to it and not to a
        // child.
        if (i < 19)
            b.U8(0); // the end of its properties: the next component is its child
    }
    b.Short("Value").U8(0x15);
    const dfmtext::DefinitionText dump = dfmtext::DescribeDefinition(b.Data);
    const auto part = [](char c) { return std::string(48, c) + "..."; };
    // The path has 22 steps: X, twenty components and Value. The first three and the last six are
    // shown, which leaves 13. The bad value type is the last byte of the data, hence the size less
    // one.
    EXPECT_EQ(dump.Error, "at byte " + std::to_string(b.Data.size() - 1) + " in X." + part('a') +
                              "." + part('b') + ".(13 more)." + part('p') + "." + part('q') + "." +
                              part('r') + "." + part('s') + "." + part('t') +
                              ".Value: unknown value type 0x15");
}

// A definition with a bit of everything: components, items, a wave image and a framed stream.
Data WholeDefinition() {
    TDumpHolder holder;
    holder.Block("Wave", WaveImage(2, 22050, 16, 40)).Block("Effects", EffectTree());
    Data blocks = StreamOf(holder);
    // The holder's stream as a block of the tree, so that every kind of nesting is there.
    TDumpRoot root;
    root.SetName("Form_Whole");
    auto* panel = new TDumpPanel(&root);
    panel->SetName("Panel");
    panel->Caption = "ぽぽる";
    static_cast<TDumpItem*>(panel->Items.Add())->AddChild("Nested", 1);
    panel->Notes = {"note"};
    Data tree = StreamOf(root);
    // Splice the holder's stream in as the last property of the root: before its end of
    // properties, which is the byte after the title.
    const std::string title = "Title";
    const auto at = std::search(tree.begin(), tree.end(), title.begin(), title.end());
    Bytes block;
    block.Short("Blocks").U8(0x0A).LE(blocks.size(), 4).Append(blocks);
    // Title is empty, so its value is two bytes, a type and a zero length. Skipping the name and
    // those two lands on the end of the properties. A longer title would put the block inside the
    // string.
    tree.insert(at + static_cast<std::ptrdiff_t>(title.size()) + 2, block.Data.begin(),
                block.Data.end());
    return tree;
}

TEST(Truncation, EveryPrefixReportsAProblemAfterTheSameText) {
    const Data whole = WholeDefinition();
    const dfmtext::DefinitionText full = dfmtext::DescribeDefinition(whole);
    ASSERT_TRUE(full.Ok()) << full.Error << "\n" << full.Text;
    // These two checks make sure the walk really enters the wave image and the framed stream;
    // otherwise the prefixes would say nothing about cuts inside them.
    ASSERT_NE(full.Text.find("RIFF WAVE, PCM, 2 channels"), std::string::npos) << full.Text;
    ASSERT_NE(full.Text.find("object TDumpEffects"), std::string::npos) << full.Text;

    for (std::size_t length = 0; length < whole.size(); ++length) {
        const dfmtext::DefinitionText cut =
            dfmtext::DescribeDefinition(std::span(whole.data(), length));
        const std::string label = "length " + std::to_string(length);
        ASSERT_FALSE(cut.Ok()) << label;
        ExpectCleanText(cut, label);
        // What comes before the problem line is what the whole definition shows there.
        const std::size_t problem = cut.Text.rfind("!! ");
        ASSERT_NE(problem, std::string::npos) << label;
        // Not found when the problem is on the first line, as for very short prefixes. Then no
        // text comes before it and the comparison holds trivially.
        const std::size_t lineStart = cut.Text.rfind('\n', problem);
        const std::string before =
            lineStart == std::string::npos ? std::string() : cut.Text.substr(0, lineStart + 1);
        EXPECT_TRUE(full.Text.starts_with(before)) << label << "\n" << cut.Text;
        // The problem line must be the last one. A cut inside a block already shows as a block
        // longer than the data left, so the walk stops there and prints no closing lines.
        EXPECT_EQ(cut.Text.find("\n", problem), cut.Text.size() - 1) << label;
    }
}

TEST(Corruption, NoByteValueAnywhereBreaksTheWalk) {
    const Data whole = WholeDefinition();
    for (std::size_t at = 0; at < whole.size(); ++at) {
        // The values include list ends, value type codes, a long length and bytes that are not
        // valid UTF-8 on their own.
        for (std::uint8_t value : {0x00, 0x01, 0x05, 0x0A, 0x0E, 0x12, 0x7F, 0xC3, 0xFF}) {
            Data bad = whole;
            bad[at] = value;
            const dfmtext::DefinitionText dump = dfmtext::DescribeDefinition(bad);
            // Ok is not checked, because a changed byte may still give a valid definition, or
            // equal the old one. What must hold is clean text that agrees with the error.
            ExpectCleanText(dump, "byte " + std::to_string(at) + " = " + std::to_string(value));
        }
    }
}

} // namespace
