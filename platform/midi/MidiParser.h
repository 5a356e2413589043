// The MIDI byte-stream parser: turns the bytes a MIDI source sends into the drum hits they
// carry. It keeps running status, skips system-exclusive messages and system common messages
// with their data, lets real-time bytes pass through the middle of a message without harm, and
// drops data bytes that belong to no message. Only a note-on with a velocity above 0 is a hit:
// drums are one-shot, so note-offs (and note-ons with velocity 0, their running-status form)
// change nothing.
#pragma once

#include <cstdint>
#include <optional>

namespace midiport {

// A drum hit: a note-on with a velocity of 1 .. 127 on one of the 16 channels (0 .. 15).
struct NoteOn {
    std::uint8_t channel = 0;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    friend bool operator==(const NoteOn&, const NoteOn&) = default;
};

// What a sampled kit also listens to: a control change (the hi-hat's foot controller, CC 4,
// picks among a kit's sounds), or a note-on as above.
struct ChannelEvent {
    enum class Kind : std::uint8_t { NoteOn, ControlChange };
    Kind kind = Kind::NoteOn;
    std::uint8_t channel = 0;
    std::uint8_t number = 0; // the note, or the controller
    std::uint8_t value = 0;  // the velocity, or the controller's value
    friend bool operator==(const ChannelEvent&, const ChannelEvent&) = default;
};

// Reads one source's bytes in order, one byte at a time; any byte sequence is valid input.
// Holds no memory beyond its fields, so it may run on a real-time thread.
class MidiParser {
  public:
    // The hit Byte completes, if it completes one.
    std::optional<NoteOn> Feed(std::uint8_t Byte);
    // The hit or control change Byte completes, if it completes one.
    std::optional<ChannelEvent> FeedEvent(std::uint8_t Byte);
    // Forgets any message in progress and the running status (a source that reconnected).
    void Reset();

  private:
    // The status byte data bytes belong to now; 0 when data bytes are to be dropped.
    std::uint8_t status_ = 0;
    // Data bytes the current message still needs, and the first of them once read.
    int needed_ = 0;
    int have_ = 0;
    std::uint8_t first_ = 0;
    bool inSysex_ = false;
};

} // namespace midiport
