// A sampled kit as the kit readers describe it: the sample files it names and the regions that
// play them, in the form the sound module's note table takes (platform/sound/NoteTable.h) but
// without buffers: each region names its sample by index. Also the problems met on the way, one
// line each, already in the player's form ("kerolin: FILE:LINE: what").
#pragma once

#include "platform/sound/NoteTable.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kit {

struct KitSampleFile {
    std::string path;  // as opened: a file path, or an archive entry's name
    std::string where; // the kit file and line that name it ("drumkit.xml:41")
};

struct KitRegion {
    std::size_t sample = 0;           // index into SampledKit::samples
    std::string instrument;           // what --list-kit calls it ("Kick", or the SFZ file's group)
    KerolinSoundRegion sound;         // buffer and velocityGains are left null here
    std::vector<float> velocityGains; // 128 amplitudes, or empty for the module's own law
};

struct SampledKit {
    std::string name;   // the kit's own name, or its file's
    std::string format; // "Hydrogen drumkit", "SFZ"
    std::vector<KitSampleFile> samples;
    std::vector<KitRegion> regions;
    std::vector<std::string> problems;

    // The sample at `path`, added once.
    std::size_t addSample(const std::string& path, const std::string& where);
};

// "kerolin: FILE:LINE: what" (the line left out when 0).
std::string problemLine(const std::string& file, int line, const std::string& what);

// Leaves out every region whose sample is not `usable`, and the samples no region plays any
// more (indices are renumbered). Returns, for each sample kept, its index before.
std::vector<std::size_t> keepUsableSamples(SampledKit& kit, const std::vector<bool>& usable);

// Gives the closed and pedal hi-hats (notes 42, 44) a group that cuts the open hi-hat (46) when
// none of the three regions' notes has a group or mute group of its own.
void addHiHatChoke(SampledKit& kit);

} // namespace kit
