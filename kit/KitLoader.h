// A kit on disk by what its path is: a Hydrogen drumkit folder (holding drumkit.xml), a Hydrogen
// drumkit archive (.h2drumkit), an SFZ file (.sfz), or else a folder of WAVE files named after
// the drums (kit/KitFolder.h, read elsewhere). Reads the kit file, then every sample it names,
// on all cores, and leaves out what cannot be played, one line each.
#pragma once

#include "kit/SampleFile.h"
#include "kit/SampledKit.h"

#include <string>
#include <vector>

namespace kit {

enum class KitKind { WaveFolder, HydrogenFolder, HydrogenArchive, Sfz };

KitKind kitKind(const std::string& path);

struct LoadedKit {
    SampledKit kit;
    // Parallel to kit.samples; with `headerOnly`, the layouts alone.
    std::vector<DecodedSample> decoded;
};

// Reads the sampled kit at `path` (any kind but WaveFolder).
LoadedKit loadSampledKit(const std::string& path, bool headerOnly);

} // namespace kit
