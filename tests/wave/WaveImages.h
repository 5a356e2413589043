// Builders for RIFF WAVE images in tests: raw bytes put together chunk by chunk, so a test can
// state exactly the (possibly broken) image it feeds to the reader.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace wavetest {

using Bytes = std::vector<std::uint8_t>;

class Image {
  public:
    Image& Text(std::string_view text) {
        Bytes.insert(Bytes.end(), text.begin(), text.end());
        return *this;
    }
    Image& U16(std::uint16_t value) {
        Bytes.push_back(static_cast<std::uint8_t>(value));
        Bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        return *this;
    }
    Image& U32(std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            Bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        return *this;
    }
    Image& Raw(const wavetest::Bytes& content) {
        Bytes.insert(Bytes.end(), content.begin(), content.end());
        return *this;
    }
    Image& Fill(std::size_t count, std::uint8_t value) {
        Bytes.insert(Bytes.end(), count, value);
        return *this;
    }
    // "RIFF", the given size field, "WAVE".
    Image& Riff(std::uint32_t sizeField) { return Text("RIFF").U32(sizeField).Text("WAVE"); }
    // A chunk header with the given size field followed by the content (which may be shorter
    // or longer than the size field says).
    Image& Chunk(std::string_view id, std::uint32_t sizeField, const wavetest::Bytes& content) {
        return Text(id).U32(sizeField).Raw(content);
    }
    Image& Chunk(std::string_view id, const wavetest::Bytes& content) {
        return Chunk(id, static_cast<std::uint32_t>(content.size()), content);
    }
    std::size_t size() const { return Bytes.size(); }

    wavetest::Bytes Bytes;
};

// A PCM format record: 16 bytes, or 18 and more with the extra-size field and extra bytes.
inline Bytes PcmFormat(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                       std::size_t recordSize = 16) {
    const auto blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    Image record;
    record.U16(1).U16(channels).U32(rate).U32(rate * blockAlign).U16(blockAlign).U16(bits);
    if (recordSize >= 18) {
        record.U16(static_cast<std::uint16_t>(recordSize - 18));
        record.Fill(recordSize - 18, 0xA5);
    }
    return record.Bytes;
}

// Sample bytes that differ from their neighbours, so shifted or truncated copies show.
inline Bytes Samples(std::size_t count, std::uint8_t seed = 0) {
    Bytes samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    return samples;
}

// The shape every stored sample has: 16-byte format record, samples from offset 44.
inline Bytes StoredShape(const Bytes& samples, const Bytes& format = PcmFormat(1, 22050, 8)) {
    Image image;
    image.Riff(static_cast<std::uint32_t>(20 + format.size() + samples.size()))
        .Chunk("fmt ", format)
        .Chunk("data", samples);
    return image.Bytes;
}

inline std::uint32_t LE32At(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes.at(offset)) |
           static_cast<std::uint32_t>(bytes.at(offset + 1)) << 8 |
           static_cast<std::uint32_t>(bytes.at(offset + 2)) << 16 |
           static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24;
}

inline std::string_view TextAt(const Bytes& bytes, std::size_t offset, std::size_t length = 4) {
    (void)bytes.at(offset + length - 1);
    return {reinterpret_cast<const char*>(bytes.data() + offset), length};
}

} // namespace wavetest
