// WAVE images of a sine in the formats people's sample folders hold, written byte by byte, for
// the kit tests and the kit's fuzz seeds.
#pragma once

#include "tests/support/StoredBytes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace kit_images {

struct Layout {
    std::uint16_t tag = 1; // 1 PCM, 3 float
    int channels = 1;
    int bits = 16;
    std::uint32_t rate = 48000;
    bool extensible = false;
};

// Sample n of channel c: a sine of `frequency` at `level` (of full scale), the right channel at
// half that level so a swapped or dropped channel shows.
inline double sineAt(int n, int c, std::uint32_t rate, double frequency, double level) {
    return (c == 0 ? level : level / 2) *
           std::sin(2 * std::numbers::pi * frequency * n / static_cast<double>(rate));
}

inline void appendSample(std::vector<std::uint8_t>& out, const Layout& layout, double value) {
    if (layout.tag == 3) {
        const auto f = static_cast<float>(value);
        std::uint8_t bytes[4];
        std::memcpy(bytes, &f, 4);
        out.insert(out.end(), bytes, bytes + 4);
        return;
    }
    if (layout.bits == 8) {
        out.push_back(
            static_cast<std::uint8_t>(std::clamp(std::lround(value * 128) + 128, 0L, 255L)));
        return;
    }
    const double scale = std::ldexp(1.0, layout.bits - 1);
    const auto top = static_cast<long long>(scale) - 1;
    const long long v = std::clamp<long long>(std::llround(value * scale), -top - 1, top);
    for (int i = 0; i < layout.bits / 8; ++i)
        out.push_back(static_cast<std::uint8_t>(static_cast<unsigned long long>(v) >> (8 * i)));
}

// The format chunk's content: 16 bytes, or 40 for an extensible record.
inline std::vector<std::uint8_t> formatChunk(const Layout& layout, int blockAlign = -1) {
    const int align = blockAlign >= 0 ? blockAlign : layout.channels * layout.bits / 8;
    test_support::Bytes record;
    record.LE(layout.extensible ? 0xFFFE : layout.tag, 2)
        .LE(static_cast<std::uint64_t>(layout.channels), 2)
        .LE(layout.rate, 4)
        .LE(layout.rate * static_cast<std::uint32_t>(align), 4)
        .LE(static_cast<std::uint64_t>(align), 2)
        .LE(static_cast<std::uint64_t>(layout.bits), 2);
    if (layout.extensible) {
        record.LE(22, 2).LE(static_cast<std::uint64_t>(layout.bits), 2).LE(3, 4);
        record.LE(layout.tag, 2)
            .Append({0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
                     0x71});
    }
    return record.Data;
}

inline std::vector<std::uint8_t> image(const std::vector<std::uint8_t>& format,
                                       const std::vector<std::uint8_t>& samples) {
    test_support::Bytes image;
    image.Raw("RIFF").LE(4 + 8 + format.size() + 8 + samples.size(), 4).Raw("WAVE");
    image.Raw("fmt ").LE(format.size(), 4).Append(format);
    image.Raw("data").LE(samples.size(), 4).Append(samples);
    return image.Data;
}

// Frames of the sine in `layout`, as a whole image.
inline std::vector<std::uint8_t> sineImage(const Layout& layout, int frames, double frequency,
                                           double level) {
    std::vector<std::uint8_t> samples;
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < layout.channels; ++c)
            appendSample(samples, layout, sineAt(n, c, layout.rate, frequency, level));
    return image(formatChunk(layout), samples);
}

} // namespace kit_images
