/*
 * Hands out whole files by name, from disk or from an unpacked archive. FolderFiles makes a path
 * of the name and reads it into a buffer that the result owns; MemoryFiles looks the name up and
 * returns a view, so its result must not outlive it or a change to its entries. A failed read
 * throws nothing of its own but leaves its reason in the problem text, which callers have to check
 * before using the bytes.
 */
#include "kit/KitFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kit {

namespace {

// Closes the descriptor when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor number twice, the second time perhaps one that has
    // been reused.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

} // namespace

FileContents readRegularFile(const std::string& path, std::uint64_t limit) {
    FileContents contents;
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before its type could
    // be checked.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    // fstat is skipped when open fails, so errno belongs to the call that failed.
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0) {
        contents.problem = std::strerror(errno);
        return contents;
    }
    if (!S_ISREG(status.st_mode)) {
        contents.problem = "not a regular file";
        return contents;
    }
    if (static_cast<std::uint64_t>(status.st_size) > limit) {
        contents.problem = "larger than " + std::to_string(limit >> 20) + " MiB";
        return contents;
    }
    contents.owned.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    // read may deliver less than asked, or be interrupted by a signal. A return of 0 before the
    // size fstat gave means the file became shorter; bytes added to it meanwhile are not read.
    while (done < contents.owned.size()) {
        const ssize_t got =
            ::read(fd.get(), contents.owned.data() + done, contents.owned.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            contents.problem = got < 0 ? std::strerror(errno) : "the file shrank while read";
            contents.owned.clear();
            return contents;
        }
        done += static_cast<std::size_t>(got);
    }
    // The view is taken once the buffer has its final size. It survives a move of the contents,
    // but in a copy it would still point into the first one's buffer.
    contents.bytes = contents.owned;
    return contents;
}

std::string normalisedName(const std::string& name) {
    std::string result = name;
    for (char& c : result)
        if (c == '\\')
            c = '/';
    // Runs after the backslashes are turned, so ".\kick.wav" also becomes "kick.wav". Only leading
    // "./" parts go; "a/./b" stays as it is.
    while (result.starts_with("./"))
        result.erase(0, 2);
    return result;
}

FileContents FolderFiles::read(const std::string& name) const {
    return readRegularFile(shown(name));
}

std::string FolderFiles::shown(const std::string& name) const {
    std::string relative = normalisedName(name);
    // An absolute name is used as it stands, not put under the folder.
    if (relative.starts_with('/') || folder_.empty())
        return relative;
    return folder_.ends_with('/') ? folder_ + relative : folder_ + "/" + relative;
}

FileContents MemoryFiles::read(const std::string& name) const {
    FileContents contents;
    // With the folder "Rock/", "kick.flac" is looked up as "Rock/kick.flac". The match is exact,
    // case included.
    const auto found = entries.find(folder_ + normalisedName(name));
    if (found == entries.end())
        contents.problem = "not in the archive";
    else
        contents.bytes = found->second;
    return contents;
}

std::string MemoryFiles::shown(const std::string& name) const {
    return archiveName_ + ":" + folder_ + normalisedName(name);
}

} // namespace kit
