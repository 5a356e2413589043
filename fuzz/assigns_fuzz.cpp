// Fuzz target: arbitrary bytes as the stored key table of the keyboard, read under both of its
// property names ("Assigns", always written, and "Aissgns", never written). A payload shorter
// than 432 bytes must fail with the toolkit's read error and leave the table as it was; a longer
// one must give the little-endian table of its first 432 bytes under either name, write exactly
// those bytes back, and then drive the keyboard's Update: with the input's remaining bytes as the
// system key-state table, a state is reported exactly when one of its row's codes lies in
// 1 .. 255 and that key is down, however wild the other codes are. Anything else (another
// exception, a sanitizer report, a hang) is a finding.
//
// The real keyboard, device base and effect tree are built in; the hub and the key-state table
// are stand-ins below, so nothing here needs a window system.
#include "input/DXInputHub.h"
#include "input/Joystick.h"
#include "input/Keyboard.h"
#include "input/Mouse.h"
#include "platform/system/KeyState.h"
#include "toolkit/Classes.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// What the stand-in for the system key-state table hands out.
std::array<BYTE, 256> gKeySnapshot{};

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "assigns_fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

// The key-state table of the system, standing in for the display's keyboard.
BOOL GetKeyboardState(BYTE* KeyState) {
    if (!KeyState)
        return 0;
    std::memcpy(KeyState, gKeySnapshot.data(), gKeySnapshot.size());
    return 1;
}

// A hub without a form, window or input module: the keyboard asks it only for its device list,
// ActiveOnly, whether it is loading or designing, and (with ActiveOnly) whether its form is in
// front. Joystick and mouse are never made.
TCustomDXInput::TCustomDXInput(tk::TComponent* Owner) : tk::TComponent(Owner) {
    FActiveOnly = false;
}
TCustomDXInput::~TCustomDXInput() = default;
void TCustomDXInput::Loaded() {
    tk::TComponent::Loaded();
}
bool TCustomDXInput::FormIsForeground() const {
    return true;
}
bool TCustomDXInput::Loading() const {
    return false;
}
bool TCustomDXInput::Designing() const {
    return false;
}

namespace {

// Collects what a device declares for the stored definition, by property name.
class DeclaredProperties : public tk::TFiler {
  public:
    struct Binary {
        StreamProc Read;
        StreamProc Write;
        bool HasData;
    };
    void DefineProperty(const std::string&, ReaderProc, WriterProc, bool) override {}
    void DefineBinaryProperty(const std::string& Name, StreamProc ReadData, StreamProc WriteData,
                              bool HasData) override {
        Require(!Blocks.contains(Name), "a byte block declared twice");
        Blocks[Name] = {std::move(ReadData), std::move(WriteData), HasData};
    }
    tk::TComponent* Root() const override { return nullptr; }

    std::map<std::string, Binary> Blocks;
};

// A table no payload can give by accident: what a failed read must leave behind.
TKeyAssignTable Sentinel() {
    TKeyAssignTable table = TKeyboard::DefaultKeyAssigns();
    table[InputButton32] = {0x7EADBEEF, -0x12345, 0x55};
    return table;
}

TKeyAssignTable Decoded(const std::uint8_t* bytes) {
    TKeyAssignTable table{};
    for (std::size_t row = 0; row < table.size(); ++row) {
        for (std::size_t slot = 0; slot < 3; ++slot) {
            const std::uint8_t* at = bytes + 12 * row + 4 * slot;
            const std::uint32_t value = std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 |
                                        std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
            table[row][slot] = static_cast<std::int32_t>(value);
        }
    }
    return table;
}

// Reads Data under the property Name into a keyboard that held the sentinel table; true when
// the read succeeded, with the table in *Table.
bool ReadUnder(TKeyboard& Keyboard, const std::string& Name, const std::uint8_t* Data,
               std::size_t Size, TKeyAssignTable* Table) {
    Keyboard.SetKeyAssigns(Sentinel());
    DeclaredProperties declared;
    Keyboard.DefineProperties(declared);
    const auto found = declared.Blocks.find(Name);
    Require(found != declared.Blocks.end(), "the keyboard does not declare one of its names");
    tk::TReadOnlyMemoryStream payload(Data, static_cast<std::int64_t>(Size));
    try {
        found->second.Read(payload);
    } catch (const tk::EReadError&) {
        Require(Size < kStoredKeyAssignsSize, "a payload of 432 bytes or more was refused");
        Require(Keyboard.KeyAssigns() == Sentinel(), "a refused payload changed the table");
        return false;
    }
    Require(Size >= kStoredKeyAssignsSize, "a payload shorter than 432 bytes was taken");
    *Table = Keyboard.KeyAssigns();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TCustomDXInput hub(nullptr);
    TKeyboard keyboard(&hub);

    DeclaredProperties declared;
    keyboard.DefineProperties(declared);
    Require(declared.Blocks.contains("Assigns") && declared.Blocks.at("Assigns").HasData,
            "\"Assigns\" is not written");
    Require(declared.Blocks.contains("Aissgns") && !declared.Blocks.at("Aissgns").HasData,
            "\"Aissgns\" would be written");

    TKeyAssignTable table{}, misspelt{};
    const bool read = ReadUnder(keyboard, "Assigns", data, size, &table);
    Require(ReadUnder(keyboard, "Aissgns", data, size, &misspelt) == read,
            "the two names disagree on whether the payload reads");
    if (!read)
        return 0;
    Require(misspelt == table, "the two names read different tables");
    Require(table == Decoded(data), "the table is not the payload's first 432 bytes");

    keyboard.SetKeyAssigns(table);
    tk::TMemoryStream written;
    declared.Blocks.at("Assigns").Write(written);
    Require(written.Bytes().size() == kStoredKeyAssignsSize &&
                std::memcmp(written.Bytes().data(), data, kStoredKeyAssignsSize) == 0,
            "the table writes other bytes than it read");

    // The rest of the input is the key-state table, repeated to fill 256 entries.
    gKeySnapshot.fill(0);
    const std::size_t rest = size - kStoredKeyAssignsSize;
    for (std::size_t i = 0; rest > 0 && i < gKeySnapshot.size(); ++i)
        gKeySnapshot[i] = data[kStoredKeyAssignsSize + i % rest];

    keyboard.Initialize();
    Require(keyboard.Initialized(), "the keyboard did not open on the key-state table");
    keyboard.Update();
    for (std::size_t state = 0; state < table.size(); ++state) {
        bool expected = false;
        for (std::int32_t code : table[state]) {
            expected = expected || (code >= 1 && code <= 255 &&
                                    (gKeySnapshot[static_cast<std::size_t>(code)] & 0x80) != 0);
            Require(keyboard.Keys(code) ==
                        (code >= 1 && code <= 255 &&
                         (gKeySnapshot[static_cast<std::size_t>(code)] & 0x80) != 0),
                    "Keys disagrees with the key-state table");
        }
        Require(keyboard.States().Contains(static_cast<int>(state)) == expected,
                "a state that does not follow its row's keys");
    }
    keyboard.Finalize();
    return 0;
}
