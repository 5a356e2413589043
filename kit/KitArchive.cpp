/*
 * Unpacks an archive image in a single pass and finds the kit's folder on the way. Entries go
 * through the refusals in turn, and those that pass are read against one budget shared by the
 * whole archive, then stored under their normalised names. Meanwhile the shortest path to a
 * drumkit.xml is remembered. The folder is known only after the last entry, so the stored files
 * are then moved into a second MemoryFiles built with that folder. The returns before that point
 * leave the result's files null, which is how a caller tells failure; problem lines alone do not
 * mean it.
 */
#include "kit/KitArchive.h"

#include "kit/SampledKit.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

namespace kit {

namespace {

// libarchive gives a null text when it has recorded no error, and a std::string must not be built
// from null.
std::string errorText(archive* reader) {
    const char* text = archive_error_string(reader);
    return text ? text : "unknown error";
}

// Lets unique_ptr free the reader on the early returns too; archive_read_free also closes what is
// still open.
struct ArchiveCloser {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

// Reads the current entry's data, counting it against `budget`; false when it would go over.
bool readEntry(archive* reader, std::vector<std::uint8_t>& out, std::uint64_t& budget) {
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const la_ssize_t got = archive_read_data(reader, chunk, sizeof chunk);
        if (got == 0)
            return true;
        if (got < 0)
            return false;
        // The budget drops to zero here so that the caller can tell going over the limit, which
        // refuses the whole archive, from a read error, which costs one entry.
        if (static_cast<std::uint64_t>(got) > budget) {
            budget = 0;
            return false;
        }
        budget -= static_cast<std::uint64_t>(got);
        out.insert(out.end(), chunk, chunk + got);
    }
}

} // namespace

bool safeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return false;
    // Looks at the parts between slashes of either kind. "Rock/../x" fails at its second part,
    // while "Rock/a..b" passes because a part must be exactly ".." to be refused. The last part
    // ends at the name's size, which puts start one past it and ends the loop.
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

// One loop over the entries, with a refusal for each kind of entry that may not be unpacked:
// kept together so the rules read as one list.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
KitArchive readKitArchive(std::span<const std::uint8_t> bytes, const std::string& archiveName,
                          std::uint64_t limit) {
    KitArchive result;
    const std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_zip(reader.get());
    // libarchive reads from the caller's bytes without copying them, so they must stay alive as
    // long as the reader, which ends with this function.
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        result.problems.push_back(problemLine(
            archiveName, 0, std::string("not an archive (") + errorText(reader.get()) + ")"));
        return result;
    }
    auto files = std::make_unique<MemoryFiles>(archiveName, "");
    std::uint64_t budget = limit;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        // A name libarchive cannot give becomes empty, and safeEntryName refuses an empty name.
        const char* rawName = archive_entry_pathname(entry);
        const std::string name = normalisedName(rawName ? rawName : "");
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFDIR)
            continue;
        const auto refuse = [&](const std::string& why) {
            std::string what = "entry '" + name;
            what += "' ";
            what += why;
            result.problems.push_back(problemLine(archiveName, 0, what));
        };
        if (!safeEntryName(name)) {
            refuse("leads outside the archive; refused");
            continue;
        }
        // A tar hard link may carry a regular file's type, so it needs its own test; the type test
        // below would let it through.
        if (archive_entry_hardlink(entry) || type == AE_IFLNK) {
            refuse("is a link; refused");
            continue;
        }
        if (type != AE_IFREG) {
            refuse("is not a regular file; refused");
            continue;
        }
        // A declared size over what is left refuses the archive before its data is unpacked. A
        // negative size counts as 0, since the cast would turn it into a huge number. The
        // declaration may be absent or too small, so readEntry still counts the real bytes.
        if (archive_entry_size_is_set(entry) &&
            static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry))) > budget)
            budget = 0;
        std::vector<std::uint8_t> data;
        if (budget == 0 || !readEntry(reader.get(), data, budget)) {
            if (budget == 0) {
                result.problems.push_back(problemLine(
                    archiveName, 0,
                    "unpacks to more than " + std::to_string(limit >> 20) + " MiB; refused"));
                return result;
            }
            refuse(std::string("cannot be read (") + errorText(reader.get()) + ")");
            continue;
        }
        const std::size_t slash = name.find_last_of('/');
        const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
        // The shortest path wins: "Rock/drumkit.xml" (16 characters) beats "Rock/old/drumkit.xml"
        // (20) in whichever order they come. Of two equally long, the first stays.
        if (base == "drumkit.xml" &&
            (result.drumkitXml.empty() || name.size() < result.drumkitXml.size()))
            result.drumkitXml = name;
        // A later entry of the same name replaces the earlier one, as unpacking a tar to disk
        // would.
        files->entries[name] = std::move(data);
    }
    // Damage does not end the reading in failure: the entries unpacked before it are kept, and may
    // still hold a kit.
    if (status != ARCHIVE_EOF)
        result.problems.push_back(problemLine(
            archiveName, 0, std::string("damaged archive (") + errorText(reader.get()) + ")"));
    if (result.drumkitXml.empty()) {
        result.problems.push_back(problemLine(archiveName, 0, "holds no drumkit.xml"));
        return result;
    }
    // Keeps the trailing slash, "Rock/drumkit.xml" giving "Rock/", because MemoryFiles puts folder
    // and name together without adding one.
    const std::size_t slash = result.drumkitXml.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? "" : result.drumkitXml.substr(0, slash + 1);
    auto kitFiles = std::make_unique<MemoryFiles>(archiveName, folder);
    kitFiles->entries = std::move(files->entries);
    result.files = std::move(kitFiles);
    return result;
}

} // namespace kit
