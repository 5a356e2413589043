// Reading a recording back (RecordedWave.h).
#include "tests/support/RecordedWave.h"

#include "tests/support/TestFiles.h"
#include "toolkit/Classes.h"

#include <cstring>
#include <exception>

namespace test_support {

namespace {

constexpr std::size_t kHeaderBytes = 44;

std::uint32_t le32At(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

} // namespace

RecordedWave::RecordedWave(const std::string& path) : bytes(ReadFile(path)) {
    if (bytes.size() < kHeaderBytes) {
        loadError = "shorter than a header";
        return;
    }
    riffSize = le32At(bytes, 4);
    // The format chunk's length is at offset 16 and its body starts at 20, so the next header
    // follows at 20 plus that length: 36 for a 16-byte chunk, with its size field at 40. When that
    // header would run past the end of the bytes, dataSize stays 0.
    const std::size_t dataHeader = 20 + std::size_t{le32At(bytes, 16)};
    if (dataHeader + 8 <= bytes.size())
        dataSize = le32At(bytes, dataHeader + 4);
    tk::TReadOnlyMemoryStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    TWave wave;
    try {
        wave.LoadFromStream(stream);
    } catch (const std::exception& e) {
        loadError = e.what();
        return;
    }
    loads = true;
    format = wave.FormatRecord();
    // Two bytes make a sample, so an odd last byte is dropped.
    samples.resize(static_cast<std::size_t>(wave.Size()) / 2);
    std::memcpy(samples.data(), wave.Data(), samples.size() * 2);
}

} // namespace test_support
