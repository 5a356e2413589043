// Writes the seed corpus of midi_fuzz into the directory given as the only argument: byte
// streams a drum kit sends (running status, velocity-0 note-offs, real-time bytes inside
// messages, a system-exclusive dump) and a note-map file.
#include "SeedCorpus.h"

#include <string>

int main(int argc, char** argv) {
    const std::string map = "# pads\n36 Bass\n38 Snare\n46 Hi-Hat_Open\n";
    return kerolin_fuzz::WriteSeedCorpus(
        argc, argv,
        {
            {"notes", {0x99, 36, 100, 0x89, 36, 0, 0x99, 38, 64}},
            {"running_status", {0x99, 36, 100, 38, 0, 42, 90, 46, 127}},
            {"real_time_inside", {0xF8, 0x99, 0xFE, 36, 0xF8, 100, 0xFA, 38, 0xFC, 64}},
            {"sysex", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7, 0x99, 36, 100, 0xF0, 1, 2}},
            {"system_common", {0xF2, 1, 2, 0xF1, 3, 0xF3, 4, 0xF6, 0x9F, 38, 1}},
            {"map", {map.begin(), map.end()}},
        });
}
