// The keyboard: key-code conversion, the assignment table and its matching, and the table as
// the window definition stores it.
#include "tests/input/InputTestSupport.h"

#include <gtest/gtest.h>
#include <map>

using namespace input_test;

namespace {

// The conversion table as the keyboard documents it, by key code.
std::map<int, int> ConversionTable() {
    // Several codes share one value, so the map cannot be turned round: 28 and 156 both give 0x0D,
    // 42 and 54 both give 0x10, 40 and 205 both give 0x27. The matching tests below rely on these
    // pairs.
    std::map<int, int> table = {
        {1, 0x1B},   {11, 0x30},  {13, 0x3D},  {14, 0x08},  {15, 0x09},  {26, 0x5B},  {27, 0x5D},
        {28, 0x0D},  {29, 0x11},  {39, 0x3B},  {40, 0x27},  {42, 0x10},  {43, 0x5C},  {51, 0x2C},
        {52, 0x2E},  {53, 0x2F},  {54, 0x10},  {55, 0x2A},  {56, 0x12},  {57, 0x20},  {58, 0x14},
        {69, 0x90},  {70, 0x91},  {71, 0x67},  {72, 0x68},  {73, 0x69},  {74, 0x6D},  {75, 0x64},
        {76, 0x65},  {77, 0x66},  {78, 0x6B},  {79, 0x61},  {80, 0x62},  {81, 0x63},  {82, 0x60},
        {83, 0x6E},  {87, 0x7A},  {88, 0x7B},  {156, 0x0D}, {157, 0x11}, {181, 0x6F}, {184, 0x12},
        {199, 0x24}, {200, 0x26}, {201, 0x21}, {203, 0x25}, {205, 0x27}, {207, 0x23}, {208, 0x28},
        {209, 0x22}, {210, 0x2D}, {211, 0x2E}, {219, 0x5B}, {220, 0x5C}, {221, 0x5D},
    };
    // The digits 1 to 9 are one run: code 2 gives 0x31 and code 10 gives 0x39. Zero sits at code
    // 11, after the 9, and breaks the run, so it is listed above.
    for (int code = 2; code <= 10; ++code)
        table[code] = 0x31 + code - 2;
    // Each string is a run of consecutive key codes, and a capital letter's character value is
    // also its virtual-key code. Q is 16 and gives 0x51; M is 44 + 6 = 50 and gives 0x4D.
    const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const int starts[] = {16, 30, 44};
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; rows[r][i]; ++i)
            table[starts[r] + i] = rows[r][i];
    }
    // 59 gives 0x70 and 68 gives 0x79; the two function keys after them, 87 and 88, are not
    // adjacent and are listed above.
    for (int code = 59; code <= 68; ++code)
        table[code] = 0x70 + code - 59;
    return table;
}

TEST(KeyCodeConversion, FollowsTheTableAndGivesNothingForEveryOtherCode) {
    const auto table = ConversionTable();
    // Walking all 256 codes makes an unexpected extra mapping fail just as a missing one does.
    for (int code = 0; code < 256; ++code) {
        const auto found = table.find(code);
        const int expected = found == table.end() ? 0 : found->second;
        EXPECT_EQ(TKeyboard::DIKToVK(code), expected) << "key code " << code;
    }
    EXPECT_EQ(TKeyboard::DIKToVK(-1), 0);
    EXPECT_EQ(TKeyboard::DIKToVK(256), 0);
}

TEST(KeyAssignTable, DefaultsHoldTheNavigationKeysAndThreeButtons) {
    const TKeyAssignTable table = TKeyboard::DefaultKeyAssigns();
    EXPECT_EQ(table[InputUp], (TKeyAssign{0x4B, 0x26, 0x68}));
    EXPECT_EQ(table[InputDown], (TKeyAssign{0x4A, 0x28, 0x62}));
    EXPECT_EQ(table[InputLeft], (TKeyAssign{0x48, 0x25, 0x64}));
    EXPECT_EQ(table[InputRight], (TKeyAssign{0x4C, 0x27, 0x66}));
    EXPECT_EQ(table[InputButton1], (TKeyAssign{0x5A, 0x20, 0}));
    EXPECT_EQ(table[InputButton2], (TKeyAssign{0x58, 0x0D, 0}));
    EXPECT_EQ(table[InputButton9], (TKeyAssign{0x71, 0, 0}));
    // Counting the rows that hold anything shows that no row besides the seven compared above is
    // filled.
    int used = 0;
    for (const TKeyAssign& row : table)
        used += row != TKeyAssign{};
    EXPECT_EQ(used, 7);
}

// The main window's table: the defaults' first four rows, then one drum key per button.
TKeyAssignTable MainWindowTable() {
    TKeyAssignTable table{};
    const TKeyAssignTable defaults = TKeyboard::DefaultKeyAssigns();
    for (int row = 0; row < 4; ++row)
        table[static_cast<std::size_t>(row)] = defaults[static_cast<std::size_t>(row)];
    // The order is the button order: 0x10 goes to InputButton1 and 0x20 to InputButton12. This
    // moves Space and Z off the first button, where the defaults have them.
    const int drumKeys[] = {0x10, 0x41, 0x5A, 0x53, 0x58, 0x44, 0x43, 0x46, 0x56, 0x47, 0x42, 0x20};
    for (int i = 0; i < 12; ++i)
        table[static_cast<std::size_t>(InputButton(i + 1))] = {drumKeys[i], 0, 0};
    return table;
}

// ---------------------------------------------------------------------------------------------
// Matching, through a scripted system keyboard.

class KeyboardMatching : public ::testing::Test {
  protected:
    // The declaration order matters, since each initialiser uses the member before it: the form,
    // then the hub, then the keyboard.
    std::unique_ptr<tk::TForm> Form = MakeForm();
    TDXInput* Hub = new TDXInput(Form.get());
    // A separate object from the hub's own Hub->Keyboard(), so the tests must set tables on this
    // one and update it directly.
    WithFakeDevice<TKeyboard>* Keyboard = new WithFakeDevice<TKeyboard>(Hub);
    FakeDevice* Device = FakeDevice::Make();
    std::vector<int> Down; // key codes of the module's keyboard held now

    // ActiveOnly has to be off because the form's window is never shown. Release gives up the
    // fixture's own reference, yet Device is used afterwards, so the keyboard must hold a
    // reference for as long as a test touches it.
    void SetUp() override {
        Hub->SetActiveOnly(false);
        Keyboard->Open(Device);
        Device->Release();
        // Reads Down at the moment of each read and writes only the held codes. The other entries
        // keep what the buffer held before the call, so a released key reads as up only if the
        // buffer arrives cleared.
        Device->Fill = [this](DWORD size, void* data) {
            ASSERT_EQ(size, 256u);
            for (int code : Down)
                static_cast<BYTE*>(data)[code] = 0x80;
        };
    }
    // Replaces the set of held keys rather than adding to it, so keys from an earlier call count
    // as released.
    TInputStates Press(std::vector<int> codes) {
        Down = std::move(codes);
        Keyboard->Update();
        return Keyboard->States();
    }
};

TEST_F(KeyboardMatching, KeysReportsOnlyCodesOneTo255HeldDown) {
    Press({DIK_A, DIK_UP, DIK_MINUS}); // '-' has no virtual-key code: it lands on entry 0
    for (int key = -2; key <= 257; ++key) {
        // Key 0 must read as up even though the minus key has set entry 0, and the loop runs past
        // both ends of the table to check that such keys also give false.
        const bool expected = key == 0x41 || key == 0x26;
        EXPECT_EQ(Keyboard->Keys(key), expected) << "key " << key;
    }
    EXPECT_EQ(Keyboard->KeyStates()[0], 0x80) << "where codes without a mapping land";
}

// No table is set here, so the default assignments apply. Two keys of one row held together still
// give that state once.
TEST_F(KeyboardMatching, RowsReportTheirStateWhenAnyOfTheirKeysIsDown) {
    // Defaults: K, Up, numeric pad 8 for InputUp; Z and Space for InputButton1.
    EXPECT_EQ(Press({DIK_UP}), (TInputStates{InputUp}));
    EXPECT_EQ(Press({DIK_NUMPAD8}), (TInputStates{InputUp}));
    EXPECT_EQ(Press({DIK_SPACE, DIK_Z}), (TInputStates{InputButton1}));
    EXPECT_EQ(Press({DIK_RETURN}), (TInputStates{InputButton2}));
    EXPECT_EQ(Press({DIK_NUMPADENTER}), (TInputStates{InputButton2})) << "both Enters are 0x0D";
    EXPECT_EQ(Press({DIK_APOSTROPHE}), (TInputStates{InputRight}))
        << "the apostrophe shares 0x27 with the Right arrow";
    EXPECT_EQ(Press({DIK_MINUS, DIK_GRAVE}), TInputStates{}) << "keys without a mapping";
    EXPECT_EQ(Press({}), TInputStates{});
}

// Both Shift codes, 42 and 54, convert to 0x10, the first button's only key in this table. K still
// gives InputUp because the direction rows are copied from the defaults.
TEST_F(KeyboardMatching, EitherShiftPlaysTheFirstDrumWithTheMainWindowsTable) {
    Keyboard->SetKeyAssigns(MainWindowTable());
    EXPECT_EQ(Press({DIK_LSHIFT}), (TInputStates{InputButton1}));
    EXPECT_EQ(Press({DIK_RSHIFT}), (TInputStates{InputButton1}));
    EXPECT_EQ(Press({DIK_A, DIK_SPACE}), (TInputStates{InputButton2, InputButton12}));
    EXPECT_EQ(Press({DIK_Z}), (TInputStates{InputButton3})) << "Z moved off the first button";
    EXPECT_EQ(Press({DIK_K, DIK_LEFT}), (TInputStates{InputUp, InputLeft}));
}

// Slots must be compared as whole 32-bit values. 0x141 and 0x80000041 both end in the byte 0x41,
// so a lookup by low byte would report their rows while A is held, and 256 would land on entry 0.
TEST_F(KeyboardMatching, EmptyAndOutOfRangeSlotsNeverMatch) {
    TKeyAssignTable table{};
    table[InputButton20] = {0, -0x41, 0x141}; // nothing, negative, 256 and up
    table[InputButton21] = {static_cast<std::int32_t>(0x80000041u), 256, 0};
    table[InputButton5] = {0, 0, 0x41};  // a key in the last slot
    table[InputButton30] = {0x41, 0, 0}; // the same key in another row
    Keyboard->SetKeyAssigns(table);
    EXPECT_EQ(Press({DIK_A}), (TInputStates{InputButton5, InputButton30}));
    // The minus key sets entry 0 while nearly the whole table is 0, so without the exception for 0
    // the unused rows would all report their states.
    EXPECT_EQ(Press({DIK_MINUS}), TInputStates{}) << "entry 0 never matches a 0 slot";
}

TEST_F(KeyboardMatching, AFailedReadHoldsNoKey) {
    // One scripted failure; the last press shows that the next read works again without reopening.
    Device->StateResults = {E_FAIL};
    EXPECT_EQ(Press({DIK_UP}), TInputStates{});
    EXPECT_FALSE(Keyboard->Keys(0x26));
    EXPECT_EQ(Press({DIK_UP}), (TInputStates{InputUp}));
}

TEST_F(KeyboardMatching, NothingWhileAnotherWindowIsInFront) {
    // Puts a key in the table first, so the checks below prove that the entries are cleared and
    // not merely left without an update.
    Press({DIK_UP});
    Hub->SetActiveOnly(true); // the form's window was never shown
    EXPECT_EQ(Press({DIK_UP}), TInputStates{});
    EXPECT_FALSE(Keyboard->Keys(0x26));
    for (BYTE entry : Keyboard->KeyStates())
        EXPECT_EQ(entry, 0);
}

TEST_F(KeyboardMatching, OpensAsThirtyTwoButtonsAndClosesToNothing) {
    Keyboard->Initialize(); // through the module beside the test, or the table without it
    EXPECT_TRUE(Keyboard->Initialized());
    EXPECT_EQ(Keyboard->ButtonCount(), 32);
    Keyboard->Finalize();
    EXPECT_FALSE(Keyboard->Initialized());
    EXPECT_EQ(Keyboard->ButtonCount(), 0);
    EXPECT_EQ(Keyboard->Device(), nullptr);
    // A disabled keyboard stays closed even when Initialize is called directly.
    Keyboard->SetEnabled(false);
    Keyboard->Initialize();
    EXPECT_FALSE(Keyboard->Initialized());
}

// ---------------------------------------------------------------------------------------------
// The stored table.

class StoredKeyTable : public ::testing::Test {
  protected:
    std::unique_ptr<tk::TForm> Form = MakeForm();
    TDXInput* Hub = new TDXInput(Form.get());

    // Load finds the hub in the new form by this name, so it has to be set before the form is
    // stored.
    void SetUp() override { Hub->SetName("DXInput"); }

    // Reads Bytes into a fresh form and hands back its hub's keyboard table.
    TKeyAssignTable Load(const std::vector<std::uint8_t>& bytes) {
        Loaded = MakeForm();
        LoadForm(bytes, *Loaded);
        auto* hub = dynamic_cast<TDXInput*>(Loaded->FindComponent("DXInput"));
        // An ASSERT cannot be used in a function that returns a value, hence the EXPECT and the
        // empty table for a null hub.
        EXPECT_NE(hub, nullptr);
        return hub ? hub->Keyboard()->KeyAssigns() : TKeyAssignTable{};
    }
    std::unique_ptr<tk::TForm> Loaded;
};

// Where the block of the named property starts: its value-type byte.
std::size_t BlockOf(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    // A name is stored as a length byte followed by its characters; "Keyboard.Assigns" has 16, so
    // its block starts 17 bytes on. A missing name is passed through as npos, because adding to it
    // would wrap round to a small, plausible offset.
    const std::size_t at = FindName(bytes, name);
    return at == std::string::npos ? at : at + 1 + name.size();
}

// Low byte first: B0 01 00 00 is 432. Each byte is widened before its shift so that a high top
// byte cannot run into a sign bit. The caller must make sure that four bytes exist from this
// offset.
std::uint32_t LengthAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

void SetLengthAt(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t length) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
}

TEST_F(StoredKeyTable, IsWrittenAsAssignsOnlyIn432LittleEndianBytes) {
    TKeyAssignTable table = MainWindowTable();
    // None of these needs to be a usable key: storing must keep the sign, all four bytes and their
    // order. -2 becomes FE FF FF FF.
    table[InputButton32] = {-2, 0x12345678, 255};
    Hub->Keyboard()->SetKeyAssigns(table);
    const auto bytes = StoreForm(*Form);

    EXPECT_EQ(FindName(bytes, "Keyboard.Aissgns"), std::string::npos);
    const std::size_t block = BlockOf(bytes, "Keyboard.Assigns");
    ASSERT_NE(block, std::string::npos);
    ASSERT_EQ(bytes[block], 0x0A) << "a byte block";
    ASSERT_EQ(LengthAt(bytes, block + 1), 432u);
    // The payload follows one type byte and four length bytes. 36 rows of 3 slots of 4 bytes make
    // 432, with the last slot at offset 12 * 35 + 8 = 428.
    const std::uint8_t* payload = &bytes[block + 5];
    for (std::size_t row = 0; row < 36; ++row) {
        for (std::size_t slot = 0; slot < 3; ++slot) {
            const auto value =
                static_cast<std::int32_t>(LengthAt(bytes, block + 5 + 12 * row + 4 * slot));
            EXPECT_EQ(value, table[row][slot]) << "row " << row << " slot " << slot;
        }
    }
    EXPECT_EQ(payload[12 * 4], 0x10) << "Shift in the first slot of InputButton1's row";
    EXPECT_EQ(Load(bytes), table);
}

TEST_F(StoredKeyTable, ReadsTheSameUnderTheMisspeltName) {
    Hub->Keyboard()->SetKeyAssigns(MainWindowTable());
    auto bytes = StoreForm(*Form);
    const std::size_t at = FindName(bytes, "Keyboard.Assigns");
    ASSERT_NE(at, std::string::npos);
    const std::string misspelt = "Keyboard.Aissgns";
    // Both spellings have 16 characters, so the name can be overwritten in place; the + 1 skips
    // its length byte, which stays right.
    std::copy(misspelt.begin(), misspelt.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + 1));
    EXPECT_EQ(Load(bytes), MainWindowTable());
}

TEST_F(StoredKeyTable, AShortBlockFailsTheReadAndExtraBytesAreIgnored) {
    Hub->Keyboard()->SetKeyAssigns(MainWindowTable());
    const auto stored = StoreForm(*Form);
    const std::size_t block = BlockOf(stored, "Keyboard.Assigns");
    ASSERT_NE(block, std::string::npos);

    auto shorter = stored;
    // The length and the payload shrink together, so the rest of the stream stays aligned and only
    // the block's size can cause the error.
    SetLengthAt(shorter, block + 1, 431);
    shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(block + 5 + 431));
    EXPECT_THROW(Load(shorter), tk::EReadError);

    auto longer = stored;
    SetLengthAt(longer, block + 1, 440);
    // Eight bytes behind the 432 match the new length of 440. The reader has to step over them, or
    // the properties that follow would be read from the wrong place.
    longer.insert(longer.begin() + static_cast<std::ptrdiff_t>(block + 5 + 432), 8, 0x41);
    EXPECT_EQ(Load(longer), MainWindowTable());
}

TEST_F(StoredKeyTable, ReadingFailsWhenTheBlockIsShortAndKeepsTheTableAsItWas) {
    TKeyboard& keyboard = *Hub->Keyboard();
    keyboard.SetKeyAssigns(MainWindowTable());
    // Had the bytes been applied as they came, the first slots would hold 0x01010101; the table
    // may change only once the whole block has been read.
    std::vector<std::uint8_t> bytes(431, 0x01);
    tk::TMemoryStream stream(bytes);
    EXPECT_THROW(keyboard.ReadAssigns(stream), tk::EReadError);
    EXPECT_EQ(keyboard.KeyAssigns(), MainWindowTable());
}

} // namespace
