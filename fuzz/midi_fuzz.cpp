// Fuzz target: arbitrary bytes as what a MIDI source sends, and as a note-map file. Every hit
// the parser finds must be a well-formed note-on, and real-time bytes may fall anywhere without
// changing the hits; a map file either reads or fails with the map's own error. Anything else
// (another exception, a sanitizer report, a hang) is a finding.
#include "midi/DrumMap.h"
#include "platform/midi/MidiParser.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "midi_fuzz: %s\n", what);
        std::abort();
    }
}

std::vector<midiport::NoteOn> Hits(const std::uint8_t* data, std::size_t size, bool realTime) {
    midiport::MidiParser parser;
    std::vector<midiport::NoteOn> hits;
    for (std::size_t i = 0; i < size; ++i) {
        if (!realTime && data[i] >= 0xF8)
            continue;
        if (auto hit = parser.Feed(data[i])) {
            Require(hit->channel < 16 && hit->note < 128, "a hit outside the channels or notes");
            Require(hit->velocity >= 1 && hit->velocity <= 127, "a hit with velocity 0 or > 127");
            hits.push_back(*hit);
        }
    }
    return hits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Require(Hits(data, size, true) == Hits(data, size, false), "real-time bytes changed the hits");

    static const std::array<std::string, 3> Kit = {"Bass", "Snare", "Hi-Hat_Open"};
    try {
        const midi::DrumMap map = midi::DrumMap::Parse(
            std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.map", Kit);
        for (int note = 0; note < midi::DrumMap::NoteCount; ++note) {
            const std::string& item = map.ItemFor(static_cast<std::uint8_t>(note));
            Require(item.empty() || item == Kit[0] || item == Kit[1] || item == Kit[2],
                    "a map names a drum the kit does not have");
        }
    } catch (const midi::DrumMapError&) {
    }
    return 0;
}
