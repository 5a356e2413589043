#include "tests/kit/KitWriter.h"

#include <archive.h>
#include <archive_entry.h>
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

std::vector<std::uint8_t> tarGz(const std::vector<Entry>& entries) {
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
