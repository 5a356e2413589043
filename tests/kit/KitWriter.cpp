/*
 * Writes the tones and text files that the kit tests read back. writeTone puts the same sine into
 * every channel and lets libsndfile encode it; writeText stores its bytes unaltered, so archives
 * pass through it too.
 */
#include "tests/kit/KitWriter.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <sndfile.h>
#include <stdexcept>

namespace kit_writer {

void writeTone(const std::string& path, const Tone& tone) {
    SF_INFO info{};
    info.samplerate = tone.rate;
    info.channels = tone.channels;
    info.format = tone.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    // Interleaved: the samples of one frame lie side by side, as sf_writef_double expects.
    std::vector<double> samples(static_cast<std::size_t>(tone.frames * tone.channels));
    for (int n = 0; n < tone.frames; ++n)
        for (int c = 0; c < tone.channels; ++c)
            samples[static_cast<std::size_t>(n * tone.channels + c)] =
                tone.level * std::sin(2 * std::numbers::pi * tone.frequency * n / tone.rate);
    sf_writef_double(file, samples.data(), tone.frames);
    sf_close(file);
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace kit_writer
