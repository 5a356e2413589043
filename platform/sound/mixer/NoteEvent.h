// A MIDI channel message an output read in the cycle it is about to render (a JACK client with a
// MIDI port of its own), with the frame of that cycle it belongs to. The output hands each one to
// the mixer on the mixing thread before it renders the cycle, so a note sounds on its own frame.
#pragma once

#include <cstdint>

namespace soundmixer {

struct NoteEvent {
    int frame = 0;           // frames after the first frame of the cycle it came in
    std::uint8_t status = 0; // 0x90 note-on, 0x80 note-off, 0xB0 control change (any channel)
    std::uint8_t data1 = 0;  // the note, or the controller
    std::uint8_t data2 = 0;  // the velocity, or the controller's value
};

} // namespace soundmixer
