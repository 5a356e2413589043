// Small kits that tests write: tones of a known pitch in a file format libsndfile writes, text
// files, and (ArchiveImage.h) archives with entries of any name and type.
#pragma once

#include "tests/kit/ArchiveImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kit_writer {

struct Tone {
    int format = 0; // libsndfile's major | minor format, e.g. SF_FORMAT_FLAC | SF_FORMAT_PCM_16
    int rate = 44100;
    int channels = 1;
    double frequency = 440;
    double level = 0.5;
    int frames = 4410;
};

// Writes `tone` at `path`; throws std::runtime_error when libsndfile refuses.
void writeTone(const std::string& path, const Tone& tone);

void writeText(const std::string& path, const std::string& text);

} // namespace kit_writer
