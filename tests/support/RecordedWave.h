// A WAVE file a recording left behind, as the project's reader loads it, beside the two sizes
// its header declares (which the reader goes around, and the recording tests check).
#pragma once

#include "wave/Wave.h"

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct RecordedWave {
    std::string bytes;          // the whole file
    std::uint32_t riffSize = 0; // 0 when the file is shorter than a header
    std::uint32_t dataSize = 0; // the "data" header's, after the format chunk
    bool loads = false;         // whether the project's reader took it
    std::string loadError;      // why it did not
    WAVEFORMATEX format{};
    std::vector<std::int16_t> samples; // the data chunk as 16-bit samples

    explicit RecordedWave(const std::string& path);
};

} // namespace test_support
