/*
 * Opens a file by path only if it is a regular file within a size limit, and reads it whole into a
 * string. openRegularFile hands back an owned descriptor with the size, or an error text;
 * readWhole then reads from that same descriptor and applies the limit to the bytes that really
 * arrive. FileDescriptor closes what it owns, which covers the early returns.
 */
#include "platform/system/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace systemfile {

FileDescriptor::~FileDescriptor() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this check, moving an object onto itself would close its own descriptor.
    if (this != &other) {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = other.release();
    }
    return *this;
}

int FileDescriptor::release() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
}

namespace {

// "1 MiB", "64 MiB", or the bytes when they are no whole number of MiB.
std::string sizeText(std::int64_t bytes) {
    // 1048576 gives "1 MiB", 1572864 gives "1572864 bytes".
    constexpr std::int64_t kMiB = std::int64_t{1024} * 1024;
    return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB"
                             : std::to_string(bytes) + " bytes";
}

} // namespace

RegularFile openRegularFile(const std::string& path, std::int64_t maxBytes) {
    RegularFile file;
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer, so the type check below
    // gets to refuse it. O_NOCTTY keeps a terminal from becoming the controlling one.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        file.error = std::strerror(errno);
        return file;
    }
    FileDescriptor owned(descriptor);
    struct stat status {};
    // Asking the descriptor, not the path, describes the very file that was opened.
    if (::fstat(descriptor, &status) != 0) {
        file.error = std::strerror(errno);
        return file;
    }
    if (S_ISDIR(status.st_mode)) {
        file.error = std::strerror(EISDIR);
        return file;
    }
    if (!S_ISREG(status.st_mode)) {
        file.error = "not a regular file";
        return file;
    }
    if (status.st_size > maxBytes) {
        file.error = "larger than " + sizeText(maxBytes);
        return file;
    }
    // Reads of a regular file never wait; the flag goes so the descriptor reads as any other.
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    file.descriptor = std::move(owned);
    file.size = status.st_size;
    return file;
}

bool readWhole(RegularFile& file, std::int64_t maxBytes, std::string& text, std::string& error) {
    text.clear();
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(file.descriptor.get(), buffer, sizeof buffer);
        // A signal interrupted the read before any data came, so it is tried again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (count == 0)
            return true;
        // The file may have grown since its size was taken. Checking before the append keeps the
        // text within maxBytes; on failure it holds what was read so far.
        if (static_cast<std::int64_t>(text.size()) + count > maxBytes) {
            error = "larger than " + sizeText(maxBytes);
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

} // namespace systemfile
