// A kit's sample files decoded with libsndfile (WAVE of 8 to 32 bits or float, plain or
// EXTENSIBLE; FLAC; AIFF; Ogg Vorbis) into 16-bit PCM at the file's own rate, the form the sound
// module's buffers take. Mono or stereo, 8 to 192 kHz, at most ten minutes.
#pragma once

#include "kit/KitFiles.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kit {

inline constexpr int kLongestSampleSeconds = 600;
inline constexpr int kLowestSampleRate = 8000;
inline constexpr int kHighestSampleRate = 192000;

struct DecodedSample {
    std::vector<std::int16_t> samples; // interleaved frames
    int channels = 0;
    int rate = 0;
    std::int64_t frames = 0;
    std::string problem; // why the file cannot be played; empty when it can
    bool ok() const { return problem.empty(); }
};

// Decodes `bytes`; with `headerOnly`, reads only enough to know the file can be played (frames,
// channels and rate are set, samples stay empty).
DecodedSample decodeSample(std::span<const std::uint8_t> bytes, bool headerOnly = false);

// Reads and decodes every name of `names` from `files`, on all cores.
std::vector<DecodedSample> decodeSamples(const KitFiles& files,
                                         const std::vector<std::string>& names, bool headerOnly);

} // namespace kit
