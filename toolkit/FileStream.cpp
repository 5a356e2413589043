/*
 * Provides a byte stream over one open descriptor, which is closed when the stream is destroyed.
 * Open and Adopt are the ways in; after that Read, Write and Seek share FPosition, the stream's
 * own offset, while the kernel's offset for the descriptor is neither used nor moved. Failing
 * calls leave errno in FLastError, but Open, with no stream yet to hold it, hands it back through
 * Error.
 */
#include "toolkit/FileStream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tk {

std::unique_ptr<TFileStream> TFileStream::Open(const std::string& Path, int Flags, int& Error,
                                               int Mode) {
    const int handle = ::open(Path.c_str(), Flags | O_CLOEXEC, Mode);
    if (handle < 0) {
        Error = errno;
        return nullptr;
    }
    Error = 0;
    return std::unique_ptr<TFileStream>(new TFileStream(handle));
}

std::unique_ptr<TFileStream> TFileStream::Adopt(int Handle) {
    return std::unique_ptr<TFileStream>(new TFileStream(Handle));
}

TFileStream::~TFileStream() {
    ::close(FHandle);
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
    auto* bytes = static_cast<char*>(Buffer);
    std::int64_t done = 0;
    // pread may return fewer bytes than asked, so the loop runs until Count is met, the file ends
    // or an error stops it: for 100 bytes, returns of 60 and then 0 give 60.
    while (done < Count) {
        const ssize_t n = ::pread(FHandle, bytes + done, static_cast<std::size_t>(Count - done),
                                  FPosition + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            FLastError = errno;
        if (n <= 0)
            break;
        done += n;
    }
    FPosition += done;
    return done;
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count) {
    const auto* bytes = static_cast<const char*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        const ssize_t n = ::pwrite(FHandle, bytes + done, static_cast<std::size_t>(Count - done),
                                   FPosition + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so ENOSPC is recorded as the reason.
            FLastError = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    FPosition += done;
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    std::int64_t position = FPosition;
    switch (Origin) {
    case TSeekOrigin::soBeginning:
        position = Offset;
        break;
    case TSeekOrigin::soCurrent:
        position = FPosition + Offset;
        break;
    case TSeekOrigin::soEnd:
        position = Size() + Offset;
        break;
    }
    // Checked before the assignment, so a refused seek keeps the old position. In a file of 1000
    // bytes, soEnd with -44 gives 956.
    if (position < 0)
        throw EStreamError("Stream seek before the beginning");
    FPosition = position;
    return FPosition;
}

std::int64_t TFileStream::Size() {
    struct stat status {};
    if (::fstat(FHandle, &status) != 0) {
        FLastError = errno;
        return 0;
    }
    return status.st_size;
}

void TFileStream::SetSize(std::int64_t NewSize) {
    if (::ftruncate(FHandle, NewSize) != 0) {
        FLastError = errno;
        throw EStreamError("Stream size cannot be changed");
    }
}

} // namespace tk
