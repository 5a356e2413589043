// A Hydrogen drumkit archive (.h2drumkit, a gzip'd tar) read with libarchive straight into
// memory: nothing is written to disk. Entries whose names climb out of the archive (".."), are
// absolute, or are links, devices or pipes are refused, one line each; an archive that unpacks
// to more than 2 GiB is refused whole.
#pragma once

#include "kit/KitFiles.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kit {

inline constexpr std::uint64_t kLargestUnpackedArchive = std::uint64_t{2} << 30;

struct KitArchive {
    std::unique_ptr<MemoryFiles> files; // null when the archive cannot be read at all
    std::string drumkitXml;             // the entry holding the kit ("Rock/drumkit.xml")
    std::vector<std::string> problems;
};

// Reads the archive image `bytes`; `archiveName` names it in problem lines. `limit` is the most
// it may unpack to.
KitArchive readKitArchive(std::span<const std::uint8_t> bytes, const std::string& archiveName,
                          std::uint64_t limit = kLargestUnpackedArchive);

// Whether an entry's name stays inside the archive: relative, without a ".." part.
bool safeEntryName(const std::string& name);

} // namespace kit
