// Drumkit archives that tests and seed generators make: a gzip'd tar in memory with entries of
// any name, regular files or symbolic links.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <cstdint>
#include <string>
#include <vector>

namespace kit_writer {

struct Entry {
    std::string name;
    std::string data = {};       // a regular file's bytes
    std::string linkTarget = {}; // set: a symbolic link
};

// A gzip'd tar holding `entries`, in memory.
inline std::vector<std::uint8_t> tarGz(const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> image(std::size_t{1} << 22);
    std::size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_memory(writer, image.data(), image.size(), &used);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        if (!e.linkTarget.empty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.linkTarget.c_str());
            archive_entry_set_size(entry, 0);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        }
        archive_entry_set_perm(entry, 0644);
        archive_write_header(writer, entry);
        if (e.linkTarget.empty())
            archive_write_data(writer, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    image.resize(used);
    return image;
}

} // namespace kit_writer
