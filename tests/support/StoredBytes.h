// Stored data built byte by byte: the definitions, frames and images that tests and seed corpora
// write by hand to hold a reader to the exact bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

class Bytes {
  public:
    Bytes& U8(std::uint8_t b) {
        Data.push_back(b);
        return *this;
    }
    // The low N bytes of V, least significant first.
    Bytes& LE(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            Data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& Raw(const std::string& s) {
        Data.insert(Data.end(), s.begin(), s.end());
        return *this;
    }
    // A length byte and the characters.
    Bytes& Short(const std::string& s) { return U8(static_cast<std::uint8_t>(s.size())).Raw(s); }
    // A stored integer value in the smallest of the 8-, 16- and 32-bit value types.
    Bytes& Integer(std::int64_t v) {
        if (v >= -128 && v <= 127)
            return U8(0x02).LE(static_cast<std::uint64_t>(v), 1);
        if (v >= -32768 && v <= 32767)
            return U8(0x03).LE(static_cast<std::uint64_t>(v), 2);
        return U8(0x04).LE(static_cast<std::uint64_t>(v), 4);
    }
    Bytes& Append(const std::vector<std::uint8_t>& more) {
        Data.insert(Data.end(), more.begin(), more.end());
        return *this;
    }
    // A component stream in the resource frame that stored values carry: 0xFF, type 10, the
    // name as the writer stores it (in capitals), its end, memory flags 0x1030 and the stream's
    // length.
    Bytes& ResourceFramed(const std::string& UpperCaseName,
                          const std::vector<std::uint8_t>& Stream) {
        U8(0xFF).LE(10, 2).Raw(UpperCaseName).U8(0).LE(0x1030, 2);
        return LE(Stream.size(), 4).Append(Stream);
    }
    std::vector<std::uint8_t> Data;
};

} // namespace test_support
