// Writes the seed corpus of assigns_fuzz into the directory given as the only argument: the
// main window's stored key table and the keyboard's defaults, each alone and followed by key
// snapshots that hold drum keys down; tables with codes outside 1 .. 255; and payloads one byte
// short, empty and with bytes after the table.
#include "SeedCorpus.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Table = std::array<std::array<std::int32_t, 3>, 36>;

Table Defaults() {
    Table table{};
    table[0] = {0x4B, 0x26, 0x68};
    table[1] = {0x4A, 0x28, 0x62};
    table[2] = {0x48, 0x25, 0x64};
    table[3] = {0x4C, 0x27, 0x66};
    table[4] = {0x5A, 0x20, 0};
    table[5] = {0x58, 0x0D, 0};
    table[12] = {0x71, 0, 0};
    return table;
}

// The drum pads of the main window: Shift, A, Z, S, X, D, C, F, V, G, B, Space on buttons 1 .. 12.
Table MainWindow() {
    Table table = Defaults();
    const std::int32_t pads[] = {0x10, 0x41, 0x5A, 0x53, 0x58, 0x44,
                                 0x43, 0x46, 0x56, 0x47, 0x42, 0x20};
    for (std::size_t i = 0; i < 12; ++i)
        table[4 + i] = {pads[i], 0, 0};
    return table;
}

Bytes Stored(const Table& table) {
    Bytes bytes;
    for (const auto& row : table) {
        for (std::int32_t code : row) {
            const auto value = static_cast<std::uint32_t>(code);
            for (int i = 0; i < 4; ++i)
                bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    return bytes;
}

// A key-state table with these keys held down.
Bytes Held(std::initializer_list<std::uint8_t> keys) {
    Bytes snapshot(256, 0);
    for (std::uint8_t key : keys)
        snapshot[key] = 0x80;
    return snapshot;
}

Bytes Joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

int main(int argc, char** argv) {
    Table odd = MainWindow();
    odd[16] = {-1, 256, 0x7FFFFFFF};
    odd[17] = {static_cast<std::int32_t>(0x80000000u), 255, 1};
    odd[35] = {0x10, 0x10, 0x10}; // one key in several slots and rows

    const Bytes main = Stored(MainWindow());
    const std::vector<kerolin_fuzz::Seed> seeds = {
        {"main-window", main},
        {"defaults", Stored(Defaults())},
        {"main-window-shift-a-space", Joined(main, Held({0x10, 0x41, 0x20}))},
        {"main-window-all-pads", Joined(main, Held({0x10, 0x41, 0x5A, 0x53, 0x58, 0x44, 0x43, 0x46,
                                                    0x56, 0x47, 0x42, 0x20}))},
        {"main-window-arrows", Joined(main, Held({0x26, 0x28, 0x25, 0x27}))},
        {"defaults-enter-f2", Joined(Stored(Defaults()), Held({0x0D, 0x71}))},
        {"codes-out-of-range", Joined(Stored(odd), Held({0x01, 0x10, 0xFF}))},
        {"every-key-down", Joined(main, Bytes(256, 0xFF))},
        {"trailing-bytes", Joined(main, Bytes{0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41})},
        {"one-byte-short", Bytes(main.begin(), main.end() - 1)},
        {"empty", Bytes{}},
    };
    return kerolin_fuzz::WriteSeedCorpus(argc, argv, seeds);
}
