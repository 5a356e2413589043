// The hub's keyboard: a 256-entry key snapshot each frame (from the system keyboard of the input
// module, or the system key-state table without it) turned into input states through a table
// that assigns up to three virtual-key codes to each state.
#pragma once

#include "input/CustomInput.h"

#include <array>
#include <cstdint>

// One row per input state, in state order; three virtual-key codes per row, 0 for none. Only
// codes 1 .. 255 can match.
using TKeyAssign = std::array<std::int32_t, 3>;
using TKeyAssignTable = std::array<TKeyAssign, kInputStateCount>;

class TKeyboard : public TCustomInput {
  public:
    // The base creation, then the default table.
    explicit TKeyboard(TCustomDXInput* Hub);
    ~TKeyboard() override;

    TK_CLASS_NAME("TKeyboard")

    // The table is stored as a 432-byte block: "Assigns" (always written) and the misspelt
    // "Aissgns" (never written) read the same way.
    void DefineProperties(tk::TFiler& Filer) override;

    void Finalize() override;
    void Initialize() override;
    void Update() override;

    // Whether the key with this virtual-key code was down at the last Update; false for codes
    // outside 1 .. 255.
    bool Keys(std::int32_t Key) const;
    const std::array<BYTE, 256>& KeyStates() const { return FKeyStates; }
    const TKeyAssignTable& KeyAssigns() const { return FKeyAssigns; }
    void SetKeyAssigns(const TKeyAssignTable& Value) { FKeyAssigns = Value; }

    // The virtual-key code of a key code of the input module's keyboard, 0 for none.
    static BYTE DIKToVK(std::int32_t Code);
    static TKeyAssignTable DefaultKeyAssigns();

    // The table as stored: 432 bytes, row r slot s at 12 r + 4 s, little-endian.
    void ReadAssigns(tk::TStream& Stream);
    void WriteAssigns(tk::TStream& Stream);

  private:
    std::array<BYTE, 256> FKeyStates{};
    TKeyAssignTable FKeyAssigns{};
};

constexpr std::size_t kStoredKeyAssignsSize = 432;
