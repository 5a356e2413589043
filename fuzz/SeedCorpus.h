// What every seed generator does around its seeds: it is given the seed directory as its only
// argument and writes each seed there as a file of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace kerolin_fuzz {

// A seed's file name and content.
using Seed = std::pair<std::string, std::vector<std::uint8_t>>;

// Writes Seeds into the directory named on the command line; what main returns: 0 when every
// file was written, 1 when one was not, 2 when the command line is not one directory.
inline int WriteSeedCorpus(int argc, char** argv, const std::vector<Seed>& Seeds) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    for (const auto& [name, content] : Seeds) {
        std::ofstream file(directory + "/" + name, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
        if (!file) {
            std::fprintf(stderr, "cannot write %s/%s\n", directory.c_str(), name.c_str());
            return 1;
        }
    }
    return 0;
}

} // namespace kerolin_fuzz
