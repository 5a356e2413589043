// Component streaming: round trips of every value type, the exact resource-framed layout of a
// stored effect tree, Loaded order and states, and the reader's handling of bad data.
#include "TestComponents.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace kerolin_test;

// The bytes are returned by value because the stream that holds them ends with this call.
std::vector<std::uint8_t> WriteRoot(TComponent* Root) {
    TMemoryStream stream;
    WriteComponentStream(stream, Root);
    return stream.Bytes();
}

// The stream is a view of Data and is used only during the call. Errors from the reader pass
// through to the caller, and Root then keeps whatever was read before the fault.
void ReadRoot(const std::vector<std::uint8_t>& Data, TComponent* Root) {
    TReadOnlyMemoryStream stream(Data.data(), static_cast<std::int64_t>(Data.size()));
    ReadComponentStream(stream, Root);
}

// Compares raw bytes, so Text may hold length and type bytes as well as letters. A Text with zero
// bytes must be built with an explicit length, because a plain literal ends at its first zero.
// Keep its bytes below 0x80: where char is signed, higher ones do not compare equal to the
// unsigned data.
bool Contains(const std::vector<std::uint8_t>& Data, const std::string& Text) {
    return std::search(Data.begin(), Data.end(), Text.begin(), Text.end()) != Data.end();
}

// ---------------------------------------------------------------------------------------------
// Single values through TWriter/TReader.

struct IntegerCase {
    std::int64_t Value;
    // The type byte followed by the number, low byte first.
    std::vector<std::uint8_t> Stored;
};

class IntegerWidth : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerWidth, UsesTheSmallestTypeAndReadsBack) {
    const IntegerCase& c = GetParam();
    TMemoryStream stream;
    TWriter writer(stream, nullptr);
    writer.WriteInteger(c.Value);
    EXPECT_EQ(stream.Bytes(), c.Stored);

    // Writer and reader work directly on the same stream, so it has to be rewound between them.
    stream.SetPosition(0);
    TReader reader(stream, nullptr);
    EXPECT_EQ(reader.ReadInteger(), c.Value);
    // Nothing may be left over: a reader that took too few bytes would misread the value that
    // follows in a real stream.
    EXPECT_EQ(stream.Position(), stream.Size());
}

// The values sit on both sides of each width's limits. 127 fits the one-byte type 0x02, while 128
// needs the two-byte type 0x03 and is stored as 80 00. 10000 is 0x2710 and so becomes 10 27.
// Negative numbers use two's complement: -129 is 0xFF7F, stored as 7F FF. Beyond 32 bits the type
// is 0x13 with eight bytes.
INSTANTIATE_TEST_SUITE_P(
    Widths, IntegerWidth,
    ::testing::Values(
        IntegerCase{0, {0x02, 0x00}}, IntegerCase{50, {0x02, 50}}, IntegerCase{-128, {0x02, 0x80}},
        IntegerCase{127, {0x02, 0x7F}}, IntegerCase{128, {0x03, 0x80, 0x00}},
        IntegerCase{-129, {0x03, 0x7F, 0xFF}}, IntegerCase{10000, {0x03, 0x10, 0x27}},
        IntegerCase{32767, {0x03, 0xFF, 0x7F}}, IntegerCase{-32768, {0x03, 0x00, 0x80}},
        IntegerCase{32768, {0x04, 0x00, 0x80, 0x00, 0x00}},
        IntegerCase{-32769, {0x04, 0xFF, 0x7F, 0xFF, 0xFF}},
        IntegerCase{2147483647, {0x04, 0xFF, 0xFF, 0xFF, 0x7F}},
        IntegerCase{-2147483648LL, {0x04, 0x00, 0x00, 0x00, 0x80}},
        IntegerCase{2147483648LL, {0x13, 0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0}},
        IntegerCase{-2147483649LL, {0x13, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}}));

struct StringCase {
    // Becomes part of the test's name, so it must be unique and consist of letters, digits and
    // underscores.
    std::string Name;
    std::string Value;
    std::vector<std::uint8_t> Header; // value type and length
};

class StringEncoding : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringEncoding, PicksTheValueTypeAndReadsBack) {
    const StringCase& c = GetParam();
    TMemoryStream stream;
    TWriter(stream, nullptr).WriteString(c.Value);
    // The text follows its header as plain bytes, with no terminator.
    std::vector<std::uint8_t> expected = c.Header;
    expected.insert(expected.end(), c.Value.begin(), c.Value.end());
    EXPECT_EQ(stream.Bytes(), expected);

    stream.SetPosition(0);
    TReader reader(stream, nullptr);
    EXPECT_EQ(reader.ReadString(), c.Value);
}

// Lengths count bytes, not characters. Type 0x06 has a one-byte length and so ends at 255; 256
// letters switch to 0x0C, whose four length bytes are 00 01 00 00. Text outside ASCII takes 0x14
// even when short: the Utf8 case has five characters of three bytes and one space, 5 * 3 + 1 = 16,
// and the Latin1 case has 5 bytes for four characters.
INSTANTIATE_TEST_SUITE_P(
    Strings, StringEncoding,
    ::testing::Values(StringCase{"Empty", "", {0x06, 0x00}},
                      StringCase{"Short", "Effects", {0x06, 0x07}},
                      StringCase{"Longest_short", std::string(255, 'a'), {0x06, 0xFF}},
                      StringCase{"Long", std::string(256, 'b'), {0x0C, 0x00, 0x01, 0x00, 0x00}},
                      StringCase{"Utf8", "ＦＡ ぽぽる", {0x14, 16, 0, 0, 0}},
                      StringCase{"Latin1", "caf\xC3\xA9", {0x14, 5, 0, 0, 0}}),
    [](const auto& info) { return info.param.Name; });

TEST(ValueReading, IdentifiersBooleansAndBlocks) {
    TMemoryStream stream;
    TWriter writer(stream, nullptr);
    writer.WriteIdent("etNone");
    // Some words have a value type of their own and lose their text: True becomes the single byte
    // 0x09 and nil becomes 0x0D, while etNone is stored as 0x07, its length 6 and its letters.
    writer.WriteIdent("True");
    writer.WriteIdent("nil");
    writer.WriteBoolean(false);
    writer.WriteBinary({1, 2, 3});
    // An empty block still has its type byte and four length bytes, so the reader can tell it from
    // a missing value.
    writer.WriteBinary({});
    EXPECT_EQ(stream.Bytes(), (std::vector<std::uint8_t>{
                                  0x07, 6, 'e', 't', 'N', 'o', 'n', 'e',  0x09, 0x0D, 0x08, 0x0A,
                                  3,    0, 0,   0,   1,   2,   3,   0x0A, 0,    0,    0,    0}));
    stream.SetPosition(0);
    TReader reader(stream, nullptr);
    EXPECT_EQ(reader.ReadIdent(), "etNone");
    // The single-byte types come back as words, so callers of ReadIdent need not treat them apart.
    EXPECT_EQ(reader.ReadIdent(), "True");
    EXPECT_EQ(reader.ReadIdent(), "nil");
    EXPECT_FALSE(reader.ReadBoolean());
    EXPECT_EQ(reader.ReadBinary(), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(reader.ReadBinary().empty());
    // Everything has been consumed by now, so even asking for the next type byte has to fail.
    EXPECT_THROW(reader.ReadValue(), EReadError);
}

TEST(ValueReading, WrongTypeIsAFilerError) {
    // A well-formed one-letter string, so the mismatch of types is the only possible fault and
    // EFilerError must be the answer, not EReadError.
    const std::vector<std::uint8_t> data = {0x06, 1, 'x'};
    for (int which = 0; which < 4; ++which) {
        // A new stream for each method, since a refused read may already have consumed the type
        // byte.
        TReadOnlyMemoryStream stream(data.data(), 3);
        TReader reader(stream, nullptr);
        switch (which) {
        case 0:
            EXPECT_THROW(reader.ReadInteger(), EFilerError);
            break;
        case 1:
            EXPECT_THROW(reader.ReadBoolean(), EFilerError);
            break;
        case 2:
            EXPECT_THROW(reader.ReadBinary(), EFilerError);
            break;
        case 3:
            EXPECT_THROW(reader.ReadIdent(), EFilerError);
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A whole tree.

class StreamedTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // The reader creates child components from the class names in the stream, so the classes
        // have to be known before a test reads one.
        RegisterTestClasses();
        Source.SetName("Form_Test");
        Source.Title = "Hello ＦＡ ぽぽる";
        Source.Font.Name = "Mono";
        Source.Font.Size = 12;
        Source.Font.Outline.Width = 3;
        // Holds a 0 and a 255 so that treating the block as text would damage it.
        Source.Font.Glyph = {1, 2, 3, 0, 255};
        auto* first = static_cast<TTestItem*>(Source.Items.Add());
        first->Name = "First";
        first->Weight = -5;
        auto* second = static_cast<TTestItem*>(Source.Items.Add());
        second->Name = "Second";
        second->Shade = TShade::shDark;
        // An item inside an item's own collection, which makes the writer and the reader recurse.
        auto* nested = static_cast<TTestItem*>(second->Children.Add());
        nested->Name = "Nested";
        // Too large for 16 bits, so it takes the four-byte integer form.
        nested->Weight = 70000;

        // The widgets belong to Source; A, B and C only point at them. Their creation order is the
        // order in which they are stored and later loaded.
        A = new TTestWidget(&Source);
        A->SetName("Alpha");
        // Beta gets nothing but a name, so it shows how untouched values are stored.
        B = new TTestWidget(&Source);
        B->SetName("Beta");
        C = new TTestWidget(&Source);
        C->SetName("Gamma");

        A->Caption = "first";
        A->Count = 300;
        // Needs more than 32 bits, so it uses the eight-byte integer form; the 300 above takes two
        // bytes.
        A->Big = std::int64_t{1} << 40;
        A->Enabled = false;
        A->Shade = TShade::shDark;
        A->Flavours = 0b1001; // flSweet, flSalty
        A->SetBuddy(C);       // a reference forward to a later component
        // Only the name ButtonClick can be stored. The function here does nothing, so a click that
        // has an effect after reading must come from the handler the reader found by that name.
        A->OnClick = TNotifyEvent([](TObject*) {}, "ButtonClick");
        A->Notes = {"one", "two"};
        static_cast<TTestItem*>(A->Items.Add())->Name = "Only";
        C->Count = -70000;
        // Longer than 255 bytes, so it takes the string form with a four-byte length.
        C->Caption = std::string(300, 'c');
        // Together with Alpha's reference this forms a cycle, so no order of creation could
        // resolve both at once.
        C->SetBuddy(A);
        C->Font.Glyph.assign(1000, 0xAB);
    }

    TTestRoot Source;
    TTestWidget* A = nullptr;
    TTestWidget* B = nullptr;
    TTestWidget* C = nullptr;
};

TEST_F(StreamedTree, RoundTripRestoresEveryValue) {
    const auto data = WriteRoot(&Source);
    TTestRoot copy;
    ReadRoot(data, &copy);

    EXPECT_EQ(copy.Name(), "Form_Test");
    EXPECT_EQ(copy.Title, "Hello ＦＡ ぽぽる");
    EXPECT_EQ(copy.Font.Name, "Mono");
    EXPECT_EQ(copy.Font.Size, 12);
    EXPECT_EQ(copy.Font.Outline.Width, 3);
    EXPECT_EQ(copy.Font.Glyph, (std::vector<std::uint8_t>{1, 2, 3, 0, 255}));
    // The block lies in the middle of the data, yet its reader has to start at 0, as if the block
    // were a stream of its own.
    EXPECT_EQ(copy.Font.GlyphStartPosition, 0);
    ASSERT_EQ(copy.Items.Count(), 2);
    const auto* first = static_cast<TTestItem*>(copy.Items.Items(0));
    const auto* second = static_cast<TTestItem*>(copy.Items.Items(1));
    EXPECT_EQ(first->Name, "First");
    EXPECT_EQ(first->Weight, -5);
    EXPECT_EQ(second->Shade, TShade::shDark);
    ASSERT_EQ(second->Children.Count(), 1);
    EXPECT_EQ(static_cast<TTestItem*>(second->Children.Items(0))->Weight, 70000);

    ASSERT_EQ(copy.ComponentCount(), 3);
    // Stored as Alpha and searched in lower case: component names are compared without regard to
    // case.
    auto* a = dynamic_cast<TTestWidget*>(copy.FindComponent("alpha"));
    auto* b = dynamic_cast<TTestWidget*>(copy.FindComponent("Beta"));
    auto* c = dynamic_cast<TTestWidget*>(copy.FindComponent("Gamma"));
    ASSERT_TRUE(a && b && c);
    // The children must also keep their order, since Loaded and a second write follow it.
    EXPECT_EQ(copy.Components(0), a);
    EXPECT_EQ(copy.Components(2), c);
    EXPECT_EQ(a->Caption, "first");
    EXPECT_EQ(a->Count, 300);
    EXPECT_EQ(a->Big, std::int64_t{1} << 40);
    EXPECT_FALSE(a->Enabled);
    EXPECT_EQ(a->Shade, TShade::shDark);
    EXPECT_EQ(a->Flavours, 0b1001);
    // When Alpha's properties are read, Gamma does not exist yet, so the name has to be kept and
    // resolved later. The result must be the copy's own Gamma and not the one in Source.
    EXPECT_EQ(a->Buddy, c);
    EXPECT_EQ(c->Buddy, a);
    EXPECT_EQ(a->Notes, (std::vector<std::string>{"one", "two"}));
    ASSERT_EQ(a->Items.Count(), 1);
    EXPECT_EQ(static_cast<TTestItem*>(a->Items.Items(0))->Name, "Only");
    ASSERT_TRUE(a->OnClick);
    EXPECT_EQ(a->OnClick.MethodName, "ButtonClick");
    // Calls the handler that was bound by name; it notes the sender in the copy, which the empty
    // function in Source could not do.
    a->OnClick(a);
    EXPECT_EQ(copy.ClickedBy, a);

    // Beta's checks show that a value left out of the stream keeps what the constructor gave it.
    EXPECT_TRUE(b->Caption.empty());
    EXPECT_TRUE(b->Enabled);
    EXPECT_EQ(b->Shade, TShade::shMedium);
    EXPECT_EQ(b->Buddy, nullptr);
    EXPECT_FALSE(b->OnClick);
    EXPECT_EQ(c->Count, -70000);
    EXPECT_EQ(c->Caption, std::string(300, 'c'));
    EXPECT_EQ(c->Font.Glyph, std::vector<std::uint8_t>(1000, 0xAB));

    // Writing the copy gives the same bytes.
    EXPECT_EQ(WriteRoot(&copy), data);
}

TEST_F(StreamedTree, DefaultsAndEmptyValuesAreNotWritten) {
    const auto data = WriteRoot(&Source);
    // Beta has only defaults: its record is class, name, the always-written values, end.
    Bytes beta;
    // The record is searched for as one unbroken run, so a default such as Enabled or Shade
    // written between these values would make the test fail.
    beta.Short("TTestWidget").Short("Beta");
    beta.Short("Caption").U8(0x06).U8(0);
    beta.Short("Count").U8(0x02).U8(0);
    // An empty set is its type byte followed at once by the empty name that ends the member list.
    beta.Short("Flavours").U8(0x0B).U8(0);
    beta.Short("Font.Name").U8(0x06).Short("Sans");
    // An empty collection is its type byte and the end marker, without any item.
    beta.Short("Items").U8(0x0E).U8(0);
    // The first zero ends the properties and the second ends the list of children, which Beta does
    // not have.
    beta.U8(0).U8(0);
    EXPECT_TRUE(Contains(data, std::string(beta.Data.begin(), beta.Data.end())));
    // The writer of a byte block was handed an empty stream.
    EXPECT_TRUE(Source.Font.GlyphWriterSawEmptyStream);
}

TEST_F(StreamedTree, NestedNamesAreDotted) {
    const auto data = WriteRoot(&Source);
    // The leading byte is the length of the name, here 9. It stands in a literal of its own
    // because the F that follows is a hex digit and would be taken into the escape.
    EXPECT_TRUE(Contains(data, "\x09"
                               "Font.Size"));
    EXPECT_TRUE(Contains(data, "\x12"
                               "Font.Outline.Width"));
    // The length is given because the text holds zeros: 1 length byte, 10 letters, the block type
    // 0x0A and the four bytes 05 00 00 00 make 16.
    EXPECT_TRUE(Contains(data, std::string("\x0A"
                                           "Font.Glyph\x0A\x05\0\0\0",
                                           16)));
    // Item properties are named relative to the item, also inside nested collections.
    EXPECT_TRUE(Contains(data, "\x08"
                               "Children\x0E\x01\x04Name\x06\x06Nested"));
}

TEST_F(StreamedTree, LoadedRunsInCreationOrderWithTheRootLast) {
    const auto data = WriteRoot(&Source);
    TTestRoot copy;
    ReadRoot(data, &copy);
    // Each Loaded call adds a name to the log, so this is the order of the calls. The root comes
    // last, when its children have finished.
    EXPECT_EQ(copy.Log, (std::vector<std::string>{"Alpha", "Beta", "Gamma", "Form_Test"}));
    auto* a = static_cast<TTestWidget*>(copy.Components(0));
    // During a child's Loaded the root is still marked as loading, but reading is already over, so
    // values and references are complete at that point.
    EXPECT_TRUE(a->RootWasLoadingInLoaded);
    EXPECT_FALSE(a->WasReadingInLoaded);
    for (int i = 0; i < copy.ComponentCount(); ++i) {
        EXPECT_EQ(copy.Components(i)->ComponentState().Bits, 0) << i;
    }
    // The states are cleared once the whole tree is done, which is why they are checked after the
    // call and not inside Loaded.
    EXPECT_EQ(copy.ComponentState().Bits, 0);
}

// Whether a read that ended (read or failed) left every component of Copy out of the loading
// and reading states.
void ExpectNothingStillLoading(TTestRoot& Copy, const std::string& What) {
    EXPECT_EQ(Copy.ComponentState().Bits, 0) << What;
    for (int i = 0; i < Copy.ComponentCount(); ++i)
        EXPECT_EQ(Copy.Components(i)->ComponentState().Bits, 0) << What << ", child " << i;
}

TEST_F(StreamedTree, EveryTruncationFailsCleanly) {
    const auto data = WriteRoot(&Source);
    // Stops one short of the full size, which would read correctly. Even the longest prefix has to
    // fail, because the stream's last byte is the marker that ends the root's children.
    for (std::size_t length = 0; length < data.size(); ++length) {
        const std::string what = "length " + std::to_string(length);
        TTestRoot copy;
        TReadOnlyMemoryStream stream(data.data(), static_cast<std::int64_t>(length));
        EXPECT_THROW(ReadComponentStream(stream, &copy), EStreamError) << what;
        ExpectNothingStillLoading(copy, what);
        // Loaded may run only after the whole tree has been read, so a cut at any length leaves
        // the log empty.
        EXPECT_TRUE(copy.Log.empty()) << what;
    }
}

// Each byte set to a value that means something to the reader (an end marker, a collection
// item, the collection type, a large length): the copy either reads, or fails with a toolkit
// error that says what went wrong, before any Loaded and with nothing left half loaded.
TEST_F(StreamedTree, CorruptedBytesReadOrFailWithAToolkitErrorAndNothingHalfLoaded) {
    const auto data = WriteRoot(&Source);
    for (std::size_t at = 0; at < data.size(); ++at) {
        for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0x01}, std::uint8_t{0x0E},
                                   std::uint8_t{0x7F}, std::uint8_t{0xFF}}) {
            const std::string what =
                "byte " + std::to_string(at) + " set to " + std::to_string(value);
            // Starts from intact data each time, so exactly one byte differs. Where the value was
            // already there, or only a letter or number changes, a successful read is a correct
            // result.
            auto bad = data;
            bad[at] = value;
            TTestRoot copy;
            // Only toolkit errors are accepted. Anything else, such as an allocation failure
            // caused by a huge length, leaves the try block and fails the test.
            try {
                ReadRoot(bad, &copy);
            } catch (const tk::Exception& error) {
                EXPECT_STRNE(error.what(), "") << what;
                EXPECT_TRUE(copy.Log.empty()) << what;
            }
            // Runs after success and after failure alike: neither may leave a component marked as
            // loading.
            ExpectNothingStillLoading(copy, what);
        }
    }
}

TEST_F(StreamedTree, FailureKeepsCreatedComponentsOwnedByTheRoot) {
    auto data = WriteRoot(&Source);
    // Rename Gamma's class so that the third child cannot be created.
    const std::string cls = "\x0BTTestWidget\x05Gamma";
    auto at = std::search(data.begin(), data.end(), cls.begin(), cls.end());
    // Has to stop the test here, because the next step writes through the iterator.
    ASSERT_NE(at, data.end());
    // Index 0 is the length byte, so index 1 is the first letter. The length stays right, which
    // leaves the unknown class XTestWidget as the only fault.
    at[1] = 'X';
    TTestRoot copy;
    try {
        ReadRoot(data, &copy);
        FAIL() << "expected EClassNotFound";
    } catch (const EClassNotFound& e) {
        EXPECT_NE(std::string(e.what()).find("XTestWidget"), std::string::npos);
    }
    // Alpha and Beta were created before the fault and stay with the root, so they are freed with
    // it.
    EXPECT_EQ(copy.ComponentCount(), 2);
    EXPECT_TRUE(copy.Log.empty());
}

// ---------------------------------------------------------------------------------------------
// Hand-made streams with one fault each.

Bytes RootHeader() {
    Bytes b;
    b.Raw("TPF0").Short("TTestRoot").Short("Root");
    return b;
}

// Puts one widget named W below a root without properties. Properties adds name, type and value
// for the case at hand, and the markers around it are supplied here, so the fault stays the only
// one.
Bytes WidgetStream(const std::function<void(Bytes&)>& Properties) {
    Bytes b = RootHeader();
    b.U8(0); // root properties end
    b.Short("TTestWidget").Short("W");
    Properties(b);
    b.U8(0).U8(0); // widget properties, widget children
    b.U8(0);       // root children
    return b;
}

struct ReaderFault {
    std::string Name;
    std::vector<std::uint8_t> Data;
    enum Kind { Read, Filer, ClassNotFound, InvalidImage } Expect;
    // Text that must appear in the message, usually the name of the property or class at fault, so
    // that a user can find the bad value.
    std::string MessagePart;
};

class ReaderFaults : public ::testing::TestWithParam<ReaderFault> {};

TEST_P(ReaderFaults, RaiseAClearError) {
    RegisterTestClasses();
    const ReaderFault& f = GetParam();
    TTestRoot root;
    try {
        ReadRoot(f.Data, &root);
        FAIL() << "no error";
    } catch (const EStreamError& e) {
        const std::string message = e.what();
        switch (f.Expect) {
        case ReaderFault::Read:
            // The cast also accepts classes derived from the expected one, so the check on the
            // message below is what ties the error to its case.
            EXPECT_NE(dynamic_cast<const EReadError*>(&e), nullptr) << message;
            break;
        case ReaderFault::Filer:
            EXPECT_NE(dynamic_cast<const EFilerError*>(&e), nullptr) << message;
            break;
        case ReaderFault::ClassNotFound:
            EXPECT_NE(dynamic_cast<const EClassNotFound*>(&e), nullptr) << message;
            break;
        case ReaderFault::InvalidImage:
            EXPECT_NE(dynamic_cast<const EInvalidImage*>(&e), nullptr) << message;
            break;
        }
        EXPECT_NE(message.find(f.MessagePart), std::string::npos) << message;
    }
    EXPECT_EQ(root.ComponentState().Bits, 0);
}

std::vector<ReaderFault> ReaderFaultCases() {
    std::vector<ReaderFault> cases;
    const auto add = [&](std::string name, Bytes b, ReaderFault::Kind kind, std::string part) {
        cases.push_back({std::move(name), std::move(b.Data), kind, std::move(part)});
    };
    add("Empty", Bytes(), ReaderFault::InvalidImage, "Invalid stream format");
    // Differs from the valid signature in its last character only, so all four have to be
    // compared.
    add("WrongSignature", Bytes().Raw("TPF1").Short("TTestRoot").U8(0).U8(0).U8(0),
        ReaderFault::InvalidImage, "Invalid stream format");
    // The root already exists and is not created from the stream, so a different class name is a
    // mismatch and not an unknown class.
    add("OtherRootClass", Bytes().Raw("TPF0").Short("TOther").U8(0).U8(0).U8(0), ReaderFault::Filer,
        "TOther");
    add("UnknownClass", RootHeader().U8(0).Short("TNoSuchThing").Short("X").U8(0).U8(0).U8(0),
        ReaderFault::ClassNotFound, "TNoSuchThing");
    add("UnknownProperty", RootHeader().Short("Colour").U8(0x02).U8(1).U8(0).U8(0),
        ReaderFault::Filer, "Colour");
    add("UnknownNestedProperty", RootHeader().Short("Font.Weight").U8(0x02).U8(1).U8(0).U8(0),
        ReaderFault::Filer, "Font.Weight");
    // Title is a string and has no properties of its own, so the path cannot go on to Size.
    add("PathThroughAValue", RootHeader().Short("Title.Size").U8(0x02).U8(1).U8(0).U8(0),
        ReaderFault::Filer, "Title.Size");
    add("EmptyPathSegment", RootHeader().Short("Font..Size").U8(0x02).U8(1).U8(0).U8(0),
        ReaderFault::Filer, "Font..Size");
    // The text 12 looks like a number, but the reader does not convert between types.
    add("StringForInteger", WidgetStream([](Bytes& b) { b.Short("Count").U8(0x06).Short("12"); }),
        ReaderFault::Filer, "Count");
    add("IntegerForString", WidgetStream([](Bytes& b) { b.Short("Caption").U8(0x02).U8(12); }),
        ReaderFault::Filer, "Caption");
    add("UnknownEnumName",
        WidgetStream([](Bytes& b) { b.Short("Shade").U8(0x07).Short("shPurple"); }),
        ReaderFault::Filer, "shPurple");
    add("UnknownSetMember",
        WidgetStream([](Bytes& b) { b.Short("Flavours").U8(0x0B).Short("flUmami").U8(0); }),
        ReaderFault::Filer, "flUmami");
    // 0x01 starts a plain list, and a collection must start with 0x0E, even when both would be
    // empty.
    add("ListForCollection", WidgetStream([](Bytes& b) { b.Short("Items").U8(0x01).U8(0); }),
        ReaderFault::Filer, "Items");
    add("UnknownMethod",
        WidgetStream([](Bytes& b) { b.Short("OnClick").U8(0x07).Short("NoSuchHandler"); }),
        ReaderFault::Filer, "NoSuchHandler");
    add("MethodOfAnotherShape",
        WidgetStream([](Bytes& b) { b.Short("OnClick").U8(0x07).Short("WrongShape"); }),
        ReaderFault::Filer, "WrongShape");
    add("UnknownComponentReference",
        WidgetStream([](Bytes& b) { b.Short("Buddy").U8(0x07).Short("Nobody"); }),
        ReaderFault::Filer, "Nobody");
    // The name is found, as it is the root's own, but the root is no TTestWidget and so cannot be
    // a Buddy.
    add("ReferenceOfWrongClass",
        WidgetStream([](Bytes& b) { b.Short("Buddy").U8(0x07).Short("Root"); }), ReaderFault::Filer,
        "Root");
    // Announces 2147483647 bytes while three remain. The message gives the full path, component
    // and property.
    add("HugeLongString",
        WidgetStream([](Bytes& b) { b.Short("Caption").U8(0x0C).LE(0x7FFFFFFF, 4); }),
        ReaderFault::Read, "W.Caption");
    add("HugeUtf8String",
        WidgetStream([](Bytes& b) { b.Short("Caption").U8(0x14).LE(0xFFFFFFFF, 4); }),
        ReaderFault::Read, "end of stream");
    // Nearly 4 GiB as an unsigned length, but -16 if it were taken as a signed 32-bit number; it
    // must be refused as too long and not pass as small.
    add("HugeByteBlock",
        RootHeader().Short("Font.Glyph").U8(0x0A).LE(0xFFFFFFF0, 4).U8(1).U8(0).U8(0),
        ReaderFault::Read, "Font.Glyph");
    add("BlockOfWrongType", RootHeader().Short("Font.Glyph").U8(0x06).Short("x").U8(0).U8(0),
        ReaderFault::Filer, "Font.Glyph");
    // 0x02 and 0 form an order value, which is allowed before an item, but the next byte is 0 and
    // not the 0x01 that has to start the item.
    add("ItemWithoutListMarker", RootHeader().Short("Items").U8(0x0E).U8(0x02).U8(0).U8(0),
        ReaderFault::Filer, "Items");
    add("InvalidComponentName",
        RootHeader().U8(0).Short("TTestWidget").Short("1st").U8(0).U8(0).U8(0), ReaderFault::Read,
        "1st");
    // W and w count as the same name, because names ignore case, so the second widget is refused.
    add("DuplicateComponentName",
        RootHeader()
            .U8(0)
            .Short("TTestWidget")
            .Short("W")
            .U8(0)
            .U8(0)
            .Short("TTestWidget")
            .Short("w")
            .U8(0)
            .U8(0)
            .U8(0),
        ReaderFault::Read, "already exists");
    {
        // Items nested inside items, far deeper than any stored tree.
        Bytes deep = RootHeader().Short("Items");
        // Each round opens a collection, starts an item and names its Children property, whose
        // value is the next round. Nothing is ever closed, so the depth limit has to stop the
        // reader before it reaches the end of the data, which would give a different message.
        for (int i = 0; i < 200; ++i)
            deep.U8(0x0E).U8(0x01).Short("Children");
        add("NestedTooDeeply", deep, ReaderFault::Read, "nested too deeply");
    }
    // The data ends right after the name, and the error still has to say which property was being
    // read.
    add("TrailingPropertyWithoutValue", RootHeader().Short("Title"), ReaderFault::Read, "Title");
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, ReaderFaults, ::testing::ValuesIn(ReaderFaultCases()),
                         [](const auto& info) { return info.param.Name; });

TEST(ReaderFaultCleanup, ComponentsReadBeforeAFaultStayOwnedAndUnloaded) {
    RegisterTestClasses();
    Bytes b = RootHeader();
    b.U8(0);
    b.Short("TTestWidget").Short("Good").U8(0).U8(0);
    // Bad is created before its Count is read, so it already belongs to the root when the wrong
    // type is found. That is why two components are expected below.
    b.Short("TTestWidget").Short("Bad").Short("Count").U8(0x06).Short("x").U8(0).U8(0);
    b.U8(0);
    TTestRoot root;
    EXPECT_THROW(ReadRoot(b.Data, &root), EFilerError);
    ASSERT_EQ(root.ComponentCount(), 2);
    EXPECT_EQ(root.Components(0)->Name(), "Good");
    EXPECT_EQ(root.Components(0)->ComponentState().Bits, 0);
    EXPECT_EQ(root.Components(1)->ComponentState().Bits, 0);
    EXPECT_TRUE(root.Log.empty());
}

TEST(ReaderDefinedProperties, BlockReaderSeesExactlyItsBytes) {
    Bytes b = RootHeader();
    // The length counts only the 7, 8 and 9, not the type byte or itself.
    b.Short("Font.Glyph").U8(0x0A).LE(3, 4).U8(7).U8(8).U8(9);
    // Follows the block directly, so it reads correctly only if the block was consumed to its last
    // byte and no further.
    b.Short("Title").U8(0x06).Short("after");
    b.U8(0).U8(0);
    TTestRoot root;
    ReadRoot(b.Data, &root);
    EXPECT_EQ(root.Font.Glyph, (std::vector<std::uint8_t>{7, 8, 9}));
    EXPECT_EQ(root.Font.GlyphStartPosition, 0);
    EXPECT_EQ(root.Title, "after");
}

TEST(ReaderDefinedProperties, EmptyBlockIsNotWritten) {
    TTestRoot root;
    const auto data = WriteRoot(&root);
    EXPECT_FALSE(Contains(data, "Glyph"));
    // A single byte is enough for the property to appear, so its absence before came from the
    // block being empty.
    root.Font.Glyph = {1};
    EXPECT_TRUE(Contains(WriteRoot(&root), "Glyph"));
}

TEST(ReaderComponentReferences, NilClears) {
    RegisterTestClasses();
    TTestRoot root;
    auto* existing = new TTestWidget(&root);
    existing->SetName("Old");
    // 0x0D is the stored nil. It carries no name, so there is nothing to look up and Buddy ends up
    // null.
    const auto data = WidgetStream([](Bytes& b) { b.Short("Buddy").U8(0x0D); }).Data;
    ReadRoot(data, &root);
    auto* w = static_cast<TTestWidget*>(root.FindComponent("W"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Buddy, nullptr);
}

TEST(ReaderCollections, AStoredCollectionReplacesTheItemsAndMayCarryOrderValues) {
    TTestRoot root;
    // Present before the read, so a reader that only appended would end with three items.
    static_cast<TTestItem*>(root.Items.Add())->Name = "stale";
    Bytes b = RootHeader();
    b.Short("Items").U8(0x0E);
    // The optional order value 5 comes first, then 0x01 starts the item, and the zero after the
    // property ends it. The next item has no order value, so both forms are mixed in one
    // collection.
    b.U8(0x02).U8(5).U8(0x01).Short("Name").U8(0x06).Short("x").U8(0);
    b.U8(0x01).Short("Name").U8(0x06).Short("y").U8(0);
    // Ends the collection; the two zeros after it end the root's properties and its children.
    b.U8(0);
    b.U8(0).U8(0);
    ReadRoot(b.Data, &root);
    ASSERT_EQ(root.Items.Count(), 2);
    // The order value 5 does not move the item: position follows the order in the stream.
    EXPECT_EQ(static_cast<TTestItem*>(root.Items.Items(0))->Name, "x");
    EXPECT_EQ(static_cast<TTestItem*>(root.Items.Items(1))->Name, "y");

    Bytes empty = RootHeader();
    empty.Short("Items").U8(0x0E).U8(0).U8(0).U8(0);
    // Reads into the same root, so the two items from the first read have to go even though the
    // stream has none to put in their place.
    ReadRoot(empty.Data, &root);
    EXPECT_EQ(root.Items.Count(), 0);
}

// A class that accepts stored values it no longer uses: defined properties without a reader.
class TLegacyRoot : public TComponent {
  public:
    using TComponent::TComponent;
    TK_CLASS_NAME("TLegacyRoot")
    void PublishProperties(TPropertyList& List) override {
        List.String("Title", &TLegacyRoot::Title);
    }
    void DefineProperties(TFiler& Filer) override {
        // Without a reader the stored value is skipped, and the false says there is nothing to
        // store, so the name is accepted on input and never written.
        Filer.DefineProperty("Legacy", {}, {}, false);
        Filer.DefineBinaryProperty("OldBlock", {}, {}, false);
    }
    std::string Title;
};

TEST(ReaderDefinedProperties, ValuesWithoutAReaderAreSkipped) {
    Bytes b;
    b.Raw("TPF0").Short("TLegacyRoot").U8(0);
    b.Short("Legacy").U8(0x01); // a list of every value type
    // Skipping works only if the size of each type is known: 1, 2, 4 and 8 bytes for these
    // integers. One wrong size would put the reader out of step, and Title at the end would not
    // arrive.
    b.U8(0x02).U8(1).U8(0x03).LE(2, 2).U8(0x04).LE(3, 4).U8(0x13).LE(4, 8);
    b.U8(0x05).Raw(std::string(10, 'e')); // extended
    // The last three types have no data after the type byte, so the next value begins at once.
    b.U8(0x06).Short("s").U8(0x07).Short("id").U8(0x08).U8(0x09).U8(0x0D);
    b.U8(0x0C).LE(2, 4).Raw("ls").U8(0x14).LE(1, 4).Raw("u");
    b.U8(0x0A).LE(2, 4).U8(1).U8(2);
    // A set has no count: its names run until an empty one, here a, b and the zero.
    b.U8(0x0B).Short("a").Short("b").U8(0);
    b.U8(0x12).LE(2, 4).Raw(std::string("w\0w\0", 4)); // wide string: 2 characters
    b.U8(0x0F).LE(0, 4).U8(0x10).LE(0, 8).U8(0x11).LE(0, 8);
    // A collection inside the list: one item with the integer property P, then one zero for the
    // end of the item and one for the end of the collection.
    b.U8(0x0E).U8(0x01).Short("P").U8(0x02).U8(1).U8(0).U8(0);
    b.U8(0x01).U8(0x02).U8(9).U8(0); // nested list
    b.U8(0);                         // end of the Legacy list
    b.Short("OldBlock").U8(0x0A).LE(3, 4).U8(1).U8(2).U8(3);
    b.Short("Title").U8(0x06).Short("kept");
    b.U8(0).U8(0);
    TLegacyRoot root(nullptr);
    ReadRoot(b.Data, &root);
    EXPECT_EQ(root.Title, "kept");

    // Nothing of it is written back.
    EXPECT_FALSE(Contains(WriteRoot(&root), "\x06Legacy"));

    Bytes unknownType;
    unknownType.Raw("TPF0").Short("TLegacyRoot").U8(0);
    // An unknown type has no known size, so it cannot be skipped even though nobody wants the
    // value.
    unknownType.Short("Legacy").U8(0x55).U8(0).U8(0);
    EXPECT_THROW(ReadRoot(unknownType.Data, &root), EFilerError);
}

// A component whose start-up fails once everything has been read.
class TFailingStart : public TComponent {
  public:
    using TComponent::TComponent;
    TK_CLASS_NAME("TFailingStart")
    void Loaded() override {
        // The inherited part runs first, so the failure comes from a component that has already
        // passed the base class step.
        TComponent::Loaded();
        throw EComponentError("cannot start");
    }
};

TEST(ReaderLoaded, AFailingLoadedPassesItsErrorOnAndClearsLoading) {
    RegisterTestClasses();
    RegisterComponentClass<TFailingStart>("TFailingStart");
    Bytes b = RootHeader();
    b.U8(0);
    b.Short("TFailingStart").Short("Starter").U8(0).U8(0);
    // Comes after the failing component, so its Loaded is still outstanding when the error is
    // thrown.
    b.Short("TTestWidget").Short("Later").U8(0).U8(0);
    b.U8(0);
    TTestRoot root;
    // The component's own error type has to arrive, not one wrapped as a stream error.
    EXPECT_THROW(ReadRoot(b.Data, &root), EComponentError);
    ASSERT_EQ(root.ComponentCount(), 2);
    // Covers both the component that failed and the one whose turn never came.
    for (int i = 0; i < root.ComponentCount(); ++i)
        EXPECT_EQ(root.Components(i)->ComponentState().Bits, 0);
    EXPECT_EQ(root.ComponentState().Bits, 0);
    EXPECT_TRUE(root.Log.empty()); // the later component and the root never got Loaded
}

TEST(WriterFaults, ValuesThatCannotBeStoredAreRefused) {
    RegisterTestClasses();
    // Three values with no stored form: an enum number without a name, a set bit without a member,
    // and a component name of 300 bytes, which a one-byte length cannot express. Writing them
    // anyway would give a stream the reader refuses.
    const std::function<void(TTestWidget&)> damages[] = {
        [](TTestWidget& w) { w.Shade = static_cast<TShade>(7); },
        [](TTestWidget& w) { w.Flavours = 0x80; },
        [](TTestWidget& w) { w.SetName(std::string(300, 'n')); },
    };
    for (const auto& damage : damages) {
        TTestRoot root;
        // The root owns the widget, so it is freed with the root at the end of each round.
        damage(*new TTestWidget(&root));
        TMemoryStream stream;
        EXPECT_THROW(WriteComponentStream(stream, &root), EWriteError);
    }
}

TEST(WriterReferences, OnlyComponentsOfTheRootAreStored) {
    TTestRoot root;
    TTestRoot elsewhere;
    auto* w = new TTestWidget(&root);
    w->SetName("W");
    auto* stranger = new TTestWidget(&elsewhere);
    stranger->SetName("Stranger");
    w->SetBuddy(stranger);
    // References are stored as names to be found below the root. This target belongs to another
    // root, so the whole property is left out.
    EXPECT_FALSE(Contains(WriteRoot(&root), "Buddy"));
    auto* unnamed = new TTestWidget(&root);
    w->SetBuddy(unnamed);
    // Inside the right root this time, but without a name there is nothing to store.
    EXPECT_FALSE(Contains(WriteRoot(&root), "Buddy"));
    // Shows that the property does appear for a valid target, even when that is the widget itself:
    // identifier type 0x07, length 1 and the letter W.
    w->SetBuddy(w);
    EXPECT_TRUE(Contains(WriteRoot(&root), "\x05"
                                           "Buddy\x07\x01W"));
}

// ---------------------------------------------------------------------------------------------
// The stored form of a force-feedback effect tree: a resource-framed component stream.

std::vector<std::uint8_t> StoredDefaultEffect() {
    Bytes stream;
    // The zero after the class is the length of an empty component name.
    stream.Raw("TPF0").Short("TForceFeedbackEffectComponent").U8(0);
    stream.Short("Effects").U8(0x0E).U8(0x01);
    stream.Short("Name").U8(0x06).Short("Effects");
    stream.Short("EffectType").U8(0x07).Short("etNone");
    // Written although it is the default; the known value contains it, so leaving it out would
    // change the bytes.
    stream.Short("Period").U8(0x02).U8(50);
    // 10000 and 1000 exceed 127 and take the two-byte type, while 50 and 0 fit in one byte.
    stream.Short("Power").U8(0x03).LE(10000, 2);
    stream.Short("Time").U8(0x03).LE(1000, 2);
    stream.Short("StartDelayTime").U8(0x02).U8(0);
    // From the inside out: end of the item, of the collection, of the root's properties and of its
    // children.
    stream.U8(0).U8(0).U8(0).U8(0);
    return Bytes().ResourceFramed("QUIBRIXFORCEFEEDBACKEFFECT", stream.Data).Data;
}

class EffectResource : public ::testing::Test {
  protected:
    EffectResource() : Items("TTestEffectItem", MakeItemFactory<TTestEffectItem>()) {}
    // Sets only the name. The other values stay at their defaults, which is what the known bytes
    // describe.
    TTestEffectItem* AddRoot() {
        auto* root = static_cast<TTestEffectItem*>(Items.Add());
        root->Name = "Effects";
        return root;
    }
    std::vector<std::uint8_t> Write() {
        TMemoryStream stream;
        WriteComponentResource(stream, EffectResourceName, &Component);
        return stream.Bytes();
    }
    // Declared before Component, which receives a pointer to it, so it is built first and
    // destroyed last.
    TCollection Items;
    TTestEffects Component{&Items};
};

TEST_F(EffectResource, DefaultRootIsTheKnown161Bytes) {
    // 36 bytes of frame and 125 bytes of component stream. It has to stop on a mismatch, since
    // index 32 is read below.
    AddRoot();
    const auto bytes = Write();
    ASSERT_EQ(bytes.size(), 161u);
    EXPECT_EQ(bytes, StoredDefaultEffect());
    // The length takes indexes 32 to 35, low byte first, and 125 fits in the first of them.
    EXPECT_EQ(bytes[32], 125); // length of the component stream
}

TEST_F(EffectResource, ReadingTheKnownValueGivesTheDefaultRoot) {
    const auto bytes = StoredDefaultEffect();
    TReadOnlyMemoryStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // Has to vanish, because the stored collection replaces the items already present.
    static_cast<TTestEffectItem*>(Items.Add())->Name = "stale";
    ReadComponentResource(stream, &Component);
    // Ends exactly behind the frame, so something stored after it could be read next.
    EXPECT_EQ(stream.Position(), 161);
    ASSERT_EQ(Items.Count(), 1);
    const auto* root = static_cast<TTestEffectItem*>(Items.Items(0));
    EXPECT_EQ(root->Name, "Effects");
    EXPECT_EQ(root->EffectType, TEffectKind::etNone);
    EXPECT_EQ(root->Period, 50);
    EXPECT_EQ(root->Power, 10000);
    EXPECT_EQ(root->Time, 1000);
    EXPECT_EQ(root->Effects.Count(), 0);
}

TEST_F(EffectResource, ChildEffectsNestAndReadBack) {
    auto* root = AddRoot();
    auto* child = static_cast<TTestEffectItem*>(root->Effects.Add());
    child->EffectType = TEffectKind::etConstantForce;
    child->ConstantX = 3000;
    child->ConstantY = -4000;
    child->Time = -1;
    const auto bytes = Write();
    // The child's name is empty but still written, as type 0x06 with length 0. That final zero is
    // why the length is given: 8 bytes for the property name, 2 markers, 5 for Name and 2 for its
    // value make 17.
    EXPECT_TRUE(Contains(bytes, std::string("\x07"
                                            "Effects\x0E\x01\x04Name\x06\x00",
                                            17)));

    // A second collection with its own component, so nothing checked below can come from the
    // objects that were written.
    TCollection readItems("TTestEffectItem", MakeItemFactory<TTestEffectItem>());
    TTestEffects reader(&readItems);
    TReadOnlyMemoryStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    ReadComponentResource(stream, &reader);
    ASSERT_EQ(readItems.Count(), 1);
    const auto* readRoot = static_cast<TTestEffectItem*>(readItems.Items(0));
    ASSERT_EQ(readRoot->Effects.Count(), 1);
    const auto* readChild = static_cast<TTestEffectItem*>(readRoot->Effects.Items(0));
    EXPECT_EQ(readChild->Name, "");
    EXPECT_EQ(readChild->EffectType, TEffectKind::etConstantForce);
    EXPECT_EQ(readChild->ConstantX, 3000);
    EXPECT_EQ(readChild->ConstantY, -4000);
    EXPECT_EQ(readChild->Time, -1);
}

TEST_F(EffectResource, EveryTruncationOfTheKnownValueFails) {
    const auto bytes = StoredDefaultEffect();
    // Covers cuts inside the frame as well as inside the component stream. They give different
    // error classes, so only the common base is expected.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        TReadOnlyMemoryStream stream(bytes.data(), static_cast<std::int64_t>(length));
        EXPECT_THROW(ReadComponentResource(stream, &Component), EStreamError) << length;
    }
}

TEST_F(EffectResource, FrameFaults) {
    const auto good = StoredDefaultEffect();
    struct Case {
        const char* Name;
        std::function<void(std::vector<std::uint8_t>&)> Damage;
        // True when the frame itself is not recognised, false when the frame is fine but its
        // length does not fit the contents.
        bool InvalidImage;
    };
    // The name starts at index 3 and its closing zero is at 29, so 20 bytes end inside it. Index
    // 32 is the low byte of the length 125: 126 asks for one byte too many, and 124 cuts off the
    // last end marker. Index 35 is the high byte, where 0xFF makes the length more than four
    // billion.
    const Case cases[] = {
        {"not 0xFF", [](auto& b) { b[0] = 0xFE; }, true},
        {"type 11", [](auto& b) { b[1] = 11; }, true},
        {"empty", [](auto& b) { b.clear(); }, true},
        {"name without end", [](auto& b) { b.resize(20); }, true},
        {"length beyond data", [](auto& b) { b[32] = 126; }, false},
        {"length huge", [](auto& b) { b[35] = 0xFF; }, false},
        {"length short", [](auto& b) { b[32] = 124; }, false},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        c.Damage(bytes);
        TReadOnlyMemoryStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        // EInvalidImage is also an EStreamError, so its handler has to come first or it would
        // never be reached.
        try {
            ReadComponentResource(stream, &Component);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const EInvalidImage&) {
            EXPECT_TRUE(c.InvalidImage) << c.Name;
        } catch (const EStreamError&) {
            EXPECT_FALSE(c.InvalidImage) << c.Name;
        }
    }
}

} // namespace
