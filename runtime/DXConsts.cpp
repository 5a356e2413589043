// The message table as a list, for lookup by identifier.
#include "runtime/DXConsts.h"

#include "toolkit/SysUtils.h"

#include <algorithm>
#include <array>

namespace {

// Gathers the message constants into one array, which is handed out whole or searched by
// identifier. Callers receive a span or a pointer into this static array, so neither owns
// anything.
constexpr std::array MessageTable{
    SFormNotFound,
    SInvalidWave,
    SInvalidWaveFormat,
    SStreamAlreadyOpen,
    SMouseNeedsDirectInput,
    SDirectSound,
    SSoundBuffer,
    SPrimaryBuffer,
    SNotCreated,
    SStreamNotOpen,
    SCannotCreate,
    SCannotInitialize,
    SCannotLock,
    SCannotLoad,
};

static_assert(std::ranges::is_sorted(MessageTable, {}, &TDXMessage::Id),
              "the message table is kept in identifier order");

} // namespace

std::span<const TDXMessage> DXMessages() {
    return MessageTable;
}

const TDXMessage* FindDXMessage(int Id) {
    // The identifiers have a gap (65332 is followed by 65351), so they cannot serve as array
    // offsets.
    const auto found = std::ranges::find(MessageTable, Id, &TDXMessage::Id);
    return found == MessageTable.end() ? nullptr : &*found;
}

std::string FormatDXMessage(const TDXMessage& Message, std::string_view Argument) {
    return tk::FormatMessage(Message.Text, Argument);
}
