// The hub's keyboard.
#include "input/Keyboard.h"

#include "input/DXInputHub.h"
#include "platform/system/KeyState.h"

#include <algorithm>

namespace {

// Where the keyboard's key codes go in the snapshot, by key code.
constexpr std::array<BYTE, 256> MakeKeyCodeTable() {
    // Starts all zero, so a key code without an entry below translates to 0, the value that also
    // marks an unused assignment slot.
    std::array<BYTE, 256> table{};
    table[0x01] = 0x1B; // Esc
    // The digit row runs 1 to 9 and then 0, so 0 needs its own entry. Code 0x05 gives 0x31 + 5 - 2
    // = 0x34, the digit 4.
    for (int code = 0x02; code <= 0x0A; ++code)
        table[code] = static_cast<BYTE>(0x31 + code - 0x02); // 1 .. 9
    table[0x0B] = 0x30;                                      // 0
    table[0x0D] = 0x3D;                                      // =
    table[0x0E] = 0x08;                                      // Backspace
    table[0x0F] = 0x09;                                      // Tab
    const BYTE topRow[] = {'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P'};
    for (int i = 0; i < 10; ++i)
        table[0x10 + i] = topRow[i];
    table[0x1A] = 0x5B; // [
    table[0x1B] = 0x5D; // ]
    table[0x1C] = 0x0D; // Enter
    // The left and right keys of a pair share one virtual-key code, here and for Shift and Alt, so
    // an assignment cannot tell the two sides apart.
    table[0x1D] = 0x11; // left Ctrl
    const BYTE middleRow[] = {'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K', 'L'};
    for (int i = 0; i < 9; ++i)
        table[0x1E + i] = middleRow[i];
    table[0x27] = 0x3B; // ;
    table[0x28] = 0x27; // apostrophe
    table[0x2A] = 0x10; // left Shift
    table[0x2B] = 0x5C; // backslash
    const BYTE bottomRow[] = {'Z', 'X', 'C', 'V', 'B', 'N', 'M'};
    for (int i = 0; i < 7; ++i)
        table[0x2C + i] = bottomRow[i];
    table[0x33] = 0x2C; // ,
    table[0x34] = 0x2E; // .
    table[0x35] = 0x2F; // /
    table[0x36] = 0x10; // right Shift
    table[0x37] = 0x2A; // numeric-pad *
    table[0x38] = 0x12; // left Alt
    table[0x39] = 0x20; // Space
    table[0x3A] = 0x14; // Caps Lock
    for (int code = 0x3B; code <= 0x44; ++code)
        table[code] = static_cast<BYTE>(0x70 + code - 0x3B); // F1 .. F10
    table[0x45] = 0x90;                                      // Num Lock
    table[0x46] = 0x91;                                      // Scroll Lock
    // Numeric-pad keys translate to their digit codes whatever the state of Num Lock, which lets
    // the 0x62 .. 0x68 entries of the default assignments match.
    table[0x47] = 0x67;                                      // numeric pad 7
    table[0x48] = 0x68;
    table[0x49] = 0x69;
    table[0x4A] = 0x6D; // numeric-pad -
    table[0x4B] = 0x64; // numeric pad 4
    table[0x4C] = 0x65;
    table[0x4D] = 0x66;
    table[0x4E] = 0x6B; // numeric-pad +
    table[0x4F] = 0x61; // numeric pad 1
    table[0x50] = 0x62;
    table[0x51] = 0x63;
    table[0x52] = 0x60; // numeric pad 0
    table[0x53] = 0x6E; // numeric-pad .
    table[0x57] = 0x7A; // F11
    table[0x58] = 0x7B; // F12
    table[0x9C] = 0x0D; // numeric-pad Enter
    table[0x9D] = 0x11; // right Ctrl
    table[0xB5] = 0x6F; // numeric-pad /
    table[0xB8] = 0x12; // right Alt
    table[0xC7] = 0x24; // Home
    table[0xC8] = 0x26; // Up
    table[0xC9] = 0x21; // Page Up
    table[0xCB] = 0x25; // Left
    table[0xCD] = 0x27; // Right
    table[0xCF] = 0x23; // End
    table[0xD0] = 0x28; // Down
    table[0xD1] = 0x22; // Page Down
    table[0xD2] = 0x2D; // Insert
    table[0xD3] = 0x2E; // Delete
    table[0xDB] = 0x5B; // left system (meta) key
    table[0xDC] = 0x5C; // right system (meta) key
    table[0xDD] = 0x5D; // Applications
    return table;
}

constexpr std::array<BYTE, 256> kKeyCodeToVirtualKey = MakeKeyCodeTable();

// The keyboard's data format: 256 bytes, one per key code.
constexpr DIOBJECTDATAFORMAT kKeyboardObjects[] = {
    {&GUID_Key, 1, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0}};
constexpr DIDATAFORMAT kKeyboardDataFormat = {
    kDIDataFormatSize, kDIObjectDataFormatSize, 0, kDIKeyboardStateSize, 1, kKeyboardObjects};

// The high bit marks a held key both in device data and in the system table. Other bits may be set
// there too (the lowest is the toggle state), so test with this mask and not for a nonzero byte.
constexpr BYTE kDown = 0x80;

} // namespace

TKeyboard::TKeyboard(TCustomDXInput* Hub) : TCustomInput(Hub) {
    FKeyAssigns = DefaultKeyAssigns();
}

TKeyboard::~TKeyboard() {
    Finalize();
}

// Gives 0 both for a code outside the table and for one inside it that has no entry; callers
// cannot tell the two apart.
BYTE TKeyboard::DIKToVK(std::int32_t Code) {
    if (Code < 0 || Code > 255)
        return 0;
    return kKeyCodeToVirtualKey[static_cast<std::size_t>(Code)];
}

// Letters are K, J, H and L for up, down, left and right, beside the arrow keys and numeric pad 8,
// 2, 4 and 6. Button 1 is Z or Space, button 2 X or Enter, button 9 F2. Rows not named stay all
// zero and never match.
TKeyAssignTable TKeyboard::DefaultKeyAssigns() {
    TKeyAssignTable table{};
    table[InputUp] = {0x4B, 0x26, 0x68};
    table[InputDown] = {0x4A, 0x28, 0x62};
    table[InputLeft] = {0x48, 0x25, 0x64};
    table[InputRight] = {0x4C, 0x27, 0x66};
    table[InputButton1] = {0x5A, 0x20, 0};
    table[InputButton2] = {0x58, 0x0D, 0};
    table[InputButton9] = {0x71, 0, 0};
    return table;
}

// The range test guards the index and also shuts out 0: Update drops keys without a translation
// into entry 0, and an empty assignment slot holds 0, so accepting it would let such a key trigger
// every state with a free slot.
bool TKeyboard::Keys(std::int32_t Key) const {
    return Key >= 1 && Key <= 255 && (FKeyStates[static_cast<std::size_t>(Key)] & kDown) != 0;
}

void TKeyboard::DefineProperties(tk::TFiler& Filer) {
    TCustomInput::DefineProperties(Filer);
    const auto read = [this](tk::TStream& Stream) { ReadAssigns(Stream); };
    const auto write = [this](tk::TStream& Stream) { WriteAssigns(Stream); };
    Filer.DefineBinaryProperty("Aissgns", read, write, false);
    Filer.DefineBinaryProperty("Assigns", read, write, true);
}

void TKeyboard::ReadAssigns(tk::TStream& Stream) {
    // Read whole before taking it: a short block leaves the table as it was.
    std::array<std::uint8_t, kStoredKeyAssignsSize> bytes{};
    Stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    for (std::size_t row = 0; row < FKeyAssigns.size(); ++row) {
        for (std::size_t slot = 0; slot < 3; ++slot) {
            // Row 2, slot 1 starts at 12 * 2 + 4 * 1 = 28. The block holds 432 / 12 = 36 rows, so
            // kInputStateCount must not grow past that without a new block size, or the index
            // leaves the buffer.
            const std::size_t at = 12 * row + 4 * slot;
            // Built from single bytes in unsigned arithmetic, so the result does not depend on the
            // machine's byte order and the shift by 24 cannot overflow a signed type.
            const std::uint32_t value =
                std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
                std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
            // Stored values are taken unchecked, negative ones included; Keys rejects whatever
            // lies outside 1 .. 255.
            FKeyAssigns[row][slot] = static_cast<std::int32_t>(value);
        }
    }
}

void TKeyboard::WriteAssigns(tk::TStream& Stream) {
    std::array<std::uint8_t, kStoredKeyAssignsSize> bytes{};
    for (std::size_t row = 0; row < FKeyAssigns.size(); ++row) {
        for (std::size_t slot = 0; slot < 3; ++slot) {
            const auto value = static_cast<std::uint32_t>(FKeyAssigns[row][slot]);
            for (std::size_t i = 0; i < 4; ++i)
                bytes[12 * row + 4 * slot + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
    Stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TKeyboard::Finalize() {
    // Clearing the snapshot makes Keys answer false for a closed keyboard instead of repeating the
    // last frame.
    FKeyStates.fill(0);
    TCustomInput::Finalize();
}

void TKeyboard::Initialize() {
    // Closing first makes a repeated call a clean reopening, and leaves the keyboard closed when
    // it is disabled or the hub is in design mode.
    Finalize();
    if (!FEnabled || HubDesigning())
        return;
    // Without an input object FDevice stays empty, and that is what sends Update to the system
    // key-state table.
    if (IDirectInputA* input = FHub->DInput()) {
        // Without the system keyboard the keyboard stays closed (no fall-back to the table).
        if (input->CreateDevice(GUID_SysKeyboard, FDevice.Put(), nullptr) != DI_OK) {
            FDevice.Reset();
            return;
        }
        // The format has to be set before the device is acquired, so this stays ahead of the base
        // Initialize.
        FDevice->SetDataFormat(&kKeyboardDataFormat);
    }
    FButtonCount = 32;
    TCustomInput::Initialize();
}

void TKeyboard::Update() {
    // Both results are emptied before any early return, so a keyboard that reports nothing or
    // fails to read shows no key as held.
    FKeyStates.fill(0);
    FStates.Clear();
    if (ReportsNothing())
        return;
    if (FDevice) {
        std::array<BYTE, kDIKeyboardStateSize> keys;
        if (ReadDeviceState(kDIKeyboardStateSize, keys.data())) {
            for (std::size_t code = 0; code < keys.size(); ++code) {
                // Entries are only ever set here, never cleared, because several codes can share
                // one: with left Ctrl down and right Ctrl up, entry 0x11 must stay down.
                if (keys[code] & kDown)
                    FKeyStates[DIKToVK(static_cast<std::int32_t>(code))] = kDown;
            }
        }
    } else {
        // This table is already indexed by virtual-key code, so it needs no translation.
        GetKeyboardState(FKeyStates.data());
    }
    // With Space held, entry 0x20 is down; the InputButton1 row {0x5A, 0x20, 0} contains it, so
    // that state is included. One held key can raise several states if several rows name it.
    for (int state = 0; state < kInputStateCount; ++state) {
        const TKeyAssign& row = FKeyAssigns[static_cast<std::size_t>(state)];
        if (std::ranges::any_of(row, [this](std::int32_t key) { return Keys(key); }))
            FStates.Include(state);
    }
}
