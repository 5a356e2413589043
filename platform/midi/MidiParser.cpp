// Running status applies to channel messages only; system common messages end it, real-time
// bytes leave it (and everything else) untouched.
#include "platform/midi/MidiParser.h"

namespace midiport {

namespace {

// Data bytes that follow a status byte, or -1 for a status byte with no fixed count.
int DataBytesAfter(std::uint8_t status) {
    switch (status & 0xF0) {
    case 0xC0: // program change
    case 0xD0: // channel pressure
        return 1;
    case 0xF0:
        break;
    default: // note off/on, key pressure, control change, pitch bend
        return 2;
    }
    switch (status) {
    case 0xF1: // time code quarter frame
    case 0xF3: // song select
        return 1;
    case 0xF2: // song position
        return 2;
    default: // 0xF4, 0xF5 (undefined), 0xF6 (tune request), 0xF7 (end of exclusive)
        return 0;
    }
}

} // namespace

void MidiParser::Reset() {
    *this = MidiParser();
}

std::optional<NoteOn> MidiParser::Feed(std::uint8_t Byte) {
    const std::optional<ChannelEvent> event = FeedEvent(Byte);
    if (!event || event->kind != ChannelEvent::Kind::NoteOn)
        return std::nullopt;
    return NoteOn{event->channel, event->number, event->value};
}

std::optional<ChannelEvent> MidiParser::FeedEvent(std::uint8_t Byte) {
    if (Byte >= 0xF8)
        return std::nullopt; // real-time: clock, start, stop, active sensing, reset
    if (Byte & 0x80) {
        inSysex_ = Byte == 0xF0;
        have_ = 0;
        needed_ = inSysex_ ? 0 : DataBytesAfter(Byte);
        // Running status survives only for channel messages; a system message with data
        // keeps its status until its data is read, then data bytes are dropped.
        status_ = (inSysex_ || needed_ == 0) ? 0 : Byte;
        return std::nullopt;
    }
    if (inSysex_ || status_ == 0)
        return std::nullopt;
    if (have_ == 0 && needed_ == 2) {
        first_ = Byte;
        have_ = 1;
        return std::nullopt;
    }
    const std::uint8_t status = status_;
    have_ = 0;
    if (status >= 0xF0) {
        status_ = 0; // a system common message is complete; it sets no running status
        return std::nullopt;
    }
    const auto channel = static_cast<std::uint8_t>(status & 0x0F);
    if ((status & 0xF0) == 0x90 && Byte != 0)
        return ChannelEvent{ChannelEvent::Kind::NoteOn, channel, first_, Byte};
    if ((status & 0xF0) == 0xB0)
        return ChannelEvent{ChannelEvent::Kind::ControlChange, channel, first_, Byte};
    return std::nullopt;
}

} // namespace midiport
