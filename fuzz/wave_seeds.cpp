// Writes the seed corpus of wave_fuzz into the directory given as the only argument: images the
// wave container writes itself, and hand-made ones for each way the chunk walk can go.
#include "wave/Wave.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

class Image {
  public:
    Image& Text(std::string_view text) {
        Bytes.insert(Bytes.end(), text.begin(), text.end());
        return *this;
    }
    Image& U32(std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            Bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        return *this;
    }
    Image& Raw(const ::Bytes& content) {
        Bytes.insert(Bytes.end(), content.begin(), content.end());
        return *this;
    }
    Image& Riff() { return Text("RIFF").U32(0).Text("WAVE"); }
    Image& Chunk(std::string_view id, const ::Bytes& content) {
        return Text(id).U32(static_cast<std::uint32_t>(content.size())).Raw(content);
    }
    Image& Chunk(std::string_view id, std::uint32_t sizeField, const ::Bytes& content) {
        return Text(id).U32(sizeField).Raw(content);
    }
    ::Bytes Bytes;
};

Bytes Pattern(std::size_t count, std::uint8_t seed) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    return bytes;
}

Bytes PcmFormat(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                std::size_t recordSize) {
    const auto align = static_cast<std::uint16_t>(channels * bits / 8);
    Bytes record = {1, 0, static_cast<std::uint8_t>(channels), 0};
    Image tail;
    tail.U32(rate).U32(rate * align);
    record.insert(record.end(), tail.Bytes.begin(), tail.Bytes.end());
    record.insert(record.end(),
                  {static_cast<std::uint8_t>(align), 0, static_cast<std::uint8_t>(bits), 0});
    if (recordSize >= 18) {
        record.push_back(static_cast<std::uint8_t>(recordSize - 18));
        record.push_back(0);
        record.resize(recordSize, 0xA5);
    }
    return record;
}

// An image as the wave container itself writes it.
Bytes Saved(const Bytes& format, const Bytes& samples) {
    TWave wave;
    wave.SetFormatSize(static_cast<std::int32_t>(format.size()));
    std::copy(format.begin(), format.end(), wave.Format());
    wave.SetSize(static_cast<std::int32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), wave.Data());
    tk::TMemoryStream stream;
    wave.SaveToStream(stream);
    return stream.Bytes();
}

bool WriteSeed(const std::string& directory, const std::string& name, const Bytes& bytes) {
    std::ofstream file(directory + "/" + name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    const Bytes mono8 = PcmFormat(1, 22050, 8, 16);
    const Bytes stereo16 = PcmFormat(2, 44100, 16, 18);
    const Bytes extensible = PcmFormat(2, 48000, 24, 40);

    const std::pair<const char*, Bytes> seeds[] = {
        {"stored-mono8", Saved(mono8, Pattern(300, 1))},
        {"stereo16-format18", Saved(stereo16, Pattern(64, 2))},
        {"format40", Saved(extensible, Pattern(60, 3))},
        {"odd-sizes", Saved(PcmFormat(1, 8000, 8, 19), Pattern(3, 4))},
        {"header-only", Image().Riff().Bytes},
        {"chunks-around", Image()
                              .Riff()
                              .Chunk("LIST", Pattern(10, 5))
                              .Chunk("fmt ", mono8)
                              .Chunk("fact", Pattern(4, 6))
                              .Chunk("data", Pattern(40, 7))
                              .Chunk("JUNK", Pattern(5, 8))
                              .Bytes},
        {"two-data", Image()
                         .Riff()
                         .Chunk("fmt ", mono8)
                         .Chunk("data", Pattern(10, 9))
                         .Chunk("data", Pattern(20, 10))
                         .Bytes},
        {"pad-byte", Image()
                         .Riff()
                         .Chunk("JUNK", Pattern(3, 11))
                         .Raw({0})
                         .Chunk("fmt ", mono8)
                         .Chunk("data", Pattern(8, 12))
                         .Bytes},
        {"zero-header",
         Image().Riff().Chunk("fmt ", mono8).U32(0).U32(0).Chunk("data", Pattern(8, 13)).Bytes},
        {"short-trailer",
         Image().Riff().Chunk("fmt ", mono8).Chunk("data", Pattern(8, 14)).Text("dat").Bytes},
        {"data-too-long",
         Image().Riff().Chunk("fmt ", mono8).Chunk("data", 4096, Pattern(16, 15)).Bytes},
    };
    for (const auto& [name, bytes] : seeds) {
        if (!WriteSeed(directory, name, bytes)) {
            std::fprintf(stderr, "cannot write %s/%s\n", directory.c_str(), name);
            return 1;
        }
    }
    return 0;
}
