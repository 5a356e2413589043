// Byte streams: the abstract stream with its exact-count helpers, the growing memory stream and
// the read-only view over bytes owned elsewhere.
#include "toolkit/Classes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace tk {

namespace {

// The position a seek asks for, refused when it lies before the start or cannot be expressed.
std::int64_t SeekTarget(std::int64_t Offset, TSeekOrigin Origin, std::int64_t Current,
                        std::int64_t Size) {
    std::int64_t base = 0;
    switch (Origin) {
    case TSeekOrigin::soBeginning:
        base = 0;
        break;
    case TSeekOrigin::soCurrent:
        base = Current;
        break;
    case TSeekOrigin::soEnd:
        base = Size;
        break;
    }
    std::int64_t target = 0;
    // The sum is checked as it is made, because signed overflow is undefined. With a size of 10,
    // an offset of -4 from the end gives 6 and -11 is refused; a target past the end is allowed.
    if (__builtin_add_overflow(base, Offset, &target))
        throw EStreamError("Invalid stream position");
    if (target < 0)
        throw EStreamError("Invalid stream position");
    return target;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TStream

std::int64_t TStream::Size() {
    // Finds the size by seeking to the end and back, so the position is unchanged afterwards.
    // TReader::Need depends on that between reads.
    const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

void TStream::SetSize(std::int64_t) {
    throw EStreamError("Stream size cannot be changed");
}

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
    // A partial read counts as a failure, although the bytes that did arrive have been consumed. A
    // count of 0 succeeds without calling Read.
    if (Count < 0 || (Count != 0 && Read(Buffer, Count) != Count))
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
    if (Count < 0 || (Count != 0 && Write(Buffer, Count) != Count))
        throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count) {
    if (Count < 0)
        throw EReadError("Stream read error");
    // A count of 0 means the whole source from its start, whatever its position; any other count
    // copies from the current position.
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    constexpr std::int64_t chunk = std::int64_t{64} * 1024;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(Count, chunk)));
    std::int64_t left = Count;
    while (left > 0) {
        // Copies at most 64 KB at a time, so 150000 bytes go as 65536, 65536 and 18928. If the
        // source runs out, ReadBuffer throws, and the chunks already written stay in the target.
        const std::int64_t n = std::min(left, chunk);
        Source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return Count;
}

// ---------------------------------------------------------------------------------------------
// TMemoryStream

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count) {
    const auto size = static_cast<std::int64_t>(FData.size());
    // The position may lie past the end after a seek; that reads as 0 bytes, not as an error. With
    // 10 bytes and the position at 7, a request for 5 returns 3.
    if (Count <= 0 || FPosition >= size)
        return 0;
    const std::int64_t n = std::min(Count, size - FPosition);
    std::memcpy(Buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
    if (Count <= 0)
        return 0;
    std::int64_t end = 0;
    // Failures are reported as 0 bytes written, with data and position unchanged; WriteBuffer
    // turns that into an EWriteError.
    if (__builtin_add_overflow(FPosition, Count, &end) ||
        static_cast<std::uint64_t>(end) > FData.max_size())
        return 0;
    // Writing 2 bytes at position 6 of a 4-byte stream makes it 8 long, with bytes 4 and 5 zero. A
    // write that ends inside the data overwrites and leaves the size alone.
    if (end > static_cast<std::int64_t>(FData.size())) {
        // Writing past the end grows the stream; a gap left by a seek reads as zeros.
        try {
            FData.resize(static_cast<std::size_t>(end));
        } catch (const std::bad_alloc&) {
            return 0;
        } catch (const std::length_error&) {
            return 0;
        }
    }
    std::memcpy(FData.data() + FPosition, Buffer, static_cast<std::size_t>(Count));
    FPosition = end;
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    // A refused seek throws before the assignment, so the old position stays.
    FPosition = SeekTarget(Offset, Origin, FPosition, static_cast<std::int64_t>(FData.size()));
    return FPosition;
}

void TMemoryStream::SetSize(std::int64_t NewSize) {
    if (NewSize < 0 || static_cast<std::uint64_t>(NewSize) > FData.max_size())
        throw EStreamError("Invalid stream size");
    try {
        FData.resize(static_cast<std::size_t>(NewSize));
    } catch (const std::bad_alloc&) {
        throw EStreamError("Out of memory while expanding memory stream");
    } catch (const std::length_error&) {
        throw EStreamError("Out of memory while expanding memory stream");
    }
    // Shrinking pulls a position beyond the new end back to it; growing leaves it where it was.
    FPosition = std::min(FPosition, NewSize);
}

void TMemoryStream::Clear() {
    FData.clear();
    FData.shrink_to_fit();
    FPosition = 0;
}

// ---------------------------------------------------------------------------------------------
// TReadOnlyMemoryStream

std::int64_t TReadOnlyMemoryStream::Read(void* Buffer, std::int64_t Count) {
    // A negative size is treated as empty, here and in Seek, so FData is not touched in that case.
    const std::int64_t size = std::max<std::int64_t>(FSize, 0);
    if (Count <= 0 || FPosition >= size)
        return 0;
    const std::int64_t n = std::min(Count, size - FPosition);
    std::memcpy(Buffer, FData + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TReadOnlyMemoryStream::Write(const void*, std::int64_t) {
    // Reports nothing written instead of throwing; through WriteBuffer any count above 0 then
    // fails with EWriteError.
    return 0;
}

std::int64_t TReadOnlyMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    FPosition = SeekTarget(Offset, Origin, FPosition, std::max<std::int64_t>(FSize, 0));
    return FPosition;
}

} // namespace tk
