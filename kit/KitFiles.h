// Where a kit's files come from: a folder on disk, or a drumkit archive read into memory. Both
// hand out a file's whole bytes by the path the kit file names, relative to the kit's folder.
// Reading is safe from several threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace kit {

// The largest file a kit may hold: a ten-minute stereo 32-bit sound at 192 kHz fits.
inline constexpr std::uint64_t kLargestKitFile = std::uint64_t{1} << 30;

// A file's bytes: its own copy (from disk) or a view of the archive's.
struct FileContents {
    std::vector<std::uint8_t> owned;
    std::span<const std::uint8_t> bytes;
    std::string problem; // why there are no bytes ("no such file")
    bool ok() const { return problem.empty(); }
};

// Reads the regular file at `path` whole: opened without following it into a FIFO or device
// (O_NONBLOCK, then fstat must say a regular file), at most `limit` bytes.
FileContents readRegularFile(const std::string& path, std::uint64_t limit = kLargestKitFile);

class KitFiles {
  public:
    virtual ~KitFiles() = default;
    // The file `name` names, relative to the kit's folder ('\' taken as '/').
    virtual FileContents read(const std::string& name) const = 0;
    // How the player is told of `name` ("/kits/Rock/kick.flac", "Rock.h2drumkit:Rock/kick.flac").
    virtual std::string shown(const std::string& name) const = 0;
};

class FolderFiles final : public KitFiles {
  public:
    explicit FolderFiles(std::string folder) : folder_(std::move(folder)) {}
    FileContents read(const std::string& name) const override;
    std::string shown(const std::string& name) const override;

  private:
    std::string folder_;
};

// An archive's regular files by their names inside it.
class MemoryFiles final : public KitFiles {
  public:
    MemoryFiles(std::string archiveName, std::string folder)
        : archiveName_(std::move(archiveName)), folder_(std::move(folder)) {}
    FileContents read(const std::string& name) const override;
    std::string shown(const std::string& name) const override;

    // The files by their full names in the archive.
    std::map<std::string, std::vector<std::uint8_t>> entries;

  private:
    std::string archiveName_;
    std::string folder_; // the kit's folder inside the archive ("Rock/"), or empty
};

// `name` with '\' as '/' and "./" taken away.
std::string normalisedName(const std::string& name);

} // namespace kit
