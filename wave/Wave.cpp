// The wave container and the RIFF WAVE streams.
//
// The reader parses images it did not write (every stored sample comes from outside), so every
// size it takes from the image is checked before it moves, seeks or allocates by it.
#include "wave/Wave.h"

#include "runtime/DXConsts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace {

// The stream layer's own text for a read that cannot be completed; the reader raises it when it
// can tell in advance that an exact read would fail, so callers see one error for both.
constexpr const char* kStreamReadError = "Stream read error";

[[noreturn]] void FailShortImage() {
    throw tk::EReadError(kStreamReadError);
}

[[noreturn]] void Fail(const TDXMessage& message) {
    throw EWaveStreamError(std::string(message.Text));
}

// Chunk identifiers, compared as one little-endian 32-bit value.
constexpr std::uint32_t FourCC(const char (&id)[5]) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(id[0])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(id[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(id[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(id[3])) << 24;
}
constexpr std::uint32_t kRiffId = FourCC("RIFF");
constexpr std::uint32_t kWaveId = FourCC("WAVE");
constexpr std::uint32_t kFormatId = FourCC("fmt ");
constexpr std::uint32_t kDataId = FourCC("data");

// Chunk sizes are signed 32-bit values to the walk; a larger one would be a backwards move.
constexpr std::uint32_t kLargestChunkSize = std::numeric_limits<std::int32_t>::max();

std::uint32_t ReadLE32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::array<std::uint8_t, 4> LE32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

void WriteLE32(tk::TStream& stream, std::uint32_t value) {
    const auto bytes = LE32(value);
    stream.WriteBuffer(bytes.data(), bytes.size());
}

constexpr std::int64_t kSeekOffsetLimit = std::int64_t{1} << 40;

std::int32_t ClampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Resizes an owned byte block, keeping the content up to the smaller size. New bytes are left
// as they come from the allocator; a size of 0 frees the block.
void ResizeBlock(std::unique_ptr<std::uint8_t[]>& block, std::int64_t oldSize,
                 std::int64_t newSize) {
    if (newSize <= 0) {
        block.reset();
        return;
    }
    auto resized =
        std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(newSize));
    if (block && oldSize > 0)
        std::memcpy(resized.get(), block.get(),
                    static_cast<std::size_t>(std::min(oldSize, newSize)));
    block = std::move(resized);
}

} // namespace

EWaveFormatTooLarge::EWaveFormatTooLarge(std::uint32_t Size)
    : EWaveStreamError(std::string(SInvalidWaveFormat.Text)), FSize(Size) {}

// ---------------------------------------------------------------------------------------------
// TCustomWaveStream

std::int64_t TCustomWaveStream::Read(void* Buffer, std::int64_t Count) {
    Count = std::max<std::int64_t>(Count, 0);
    const std::int64_t size = GetSize();
    if (size >= 0) {
        if (FPosition > size)
            FPosition = static_cast<std::int32_t>(size);
        if (Count > size - FPosition)
            Count = size - FPosition;
    }
    const std::int64_t n = ReadWave(Buffer, Count);
    FPosition = ClampToInt32(FPosition + n);
    return n;
}

std::int64_t TCustomWaveStream::Write(const void* Buffer, std::int64_t Count) {
    Count = std::max<std::int64_t>(Count, 0);
    const std::int64_t size = GetSize();
    // A stream that cannot tell its size has no end to clamp to.
    if (size >= 0 && FPosition > size)
        FPosition = static_cast<std::int32_t>(size);
    const std::int64_t n = WriteWave(Buffer, Count);
    FPosition = ClampToInt32(FPosition + n);
    return n;
}

std::int64_t TCustomWaveStream::Seek(std::int64_t Offset, tk::TSeekOrigin Origin) {
    const std::int64_t size = GetSize();
    // Every result is clamped into 32 bits; bounding the offset first keeps the sums exact.
    Offset = std::clamp<std::int64_t>(Offset, -kSeekOffsetLimit, kSeekOffsetLimit);
    std::int64_t position = FPosition;
    switch (Origin) {
    case tk::TSeekOrigin::soBeginning:
        position = Offset;
        break;
    case tk::TSeekOrigin::soCurrent:
        position = FPosition + Offset;
        break;
    case tk::TSeekOrigin::soEnd:
        position = size + Offset;
        break;
    }
    position = std::max<std::int64_t>(position, 0);
    if (size >= 0)
        position = std::min(position, size);
    FPosition = ClampToInt32(position);
    return FPosition;
}

void TCustomWaveStream::SetSize(std::int64_t) {}

std::int64_t TCustomWaveStream::ReadWave(void*, std::int64_t) {
    return 0;
}

std::int64_t TCustomWaveStream::WriteWave(const void*, std::int64_t) {
    return 0;
}

// ---------------------------------------------------------------------------------------------
// TCustomWaveStream2

void TCustomWaveStream2::SetFormatSize(std::int32_t Size) {
    Size = std::max<std::int32_t>(Size, 0);
    ResizeBlock(FFormat, FFormatSize, Size);
    FFormatSize = Size;
}

// ---------------------------------------------------------------------------------------------
// TWaveStream

TWaveStream::TWaveStream(tk::TStream& Stream, TChunkPadding Padding)
    : FStartPosition(Stream.Position()), FPadding(Padding), FStream(Stream) {}

TWaveStream::~TWaveStream() {
    if (FOpened && !FReadMode && !FFinished) {
        // Only reached without an explicit FinishWrite, that is while another failure is
        // already on its way out; a write error here must not replace it.
        try {
            FinishWrite();
        } catch (const tk::Exception&) {
        }
    }
}

void TWaveStream::Open(bool WriteMode) {
    if (WriteMode)
        OpenForWrite();
    else
        OpenForRead();
}

void TWaveStream::OpenForRead() {
    if (FOpened)
        Fail(SStreamAlreadyOpen);
    // Set before any check: a stream whose opening failed still counts as opened.
    FOpened = true;
    FReadMode = true;

    FStream.SetPosition(FStartPosition);
    std::array<std::uint8_t, 12> riffHeader{};
    FStream.ReadBuffer(riffHeader.data(), riffHeader.size());
    // The RIFF size (bytes 4-7) is not trusted for anything; the walk goes by the chunks.
    if (ReadLE32(&riffHeader[0]) != kRiffId || ReadLE32(&riffHeader[8]) != kWaveId)
        Fail(SInvalidWave);

    // Each header is read right after the previous chunk's content (and its pad byte, where
    // FPadding asks for one). A short read leaves the missing bytes zero, so the end of the
    // stream reads as a zero identifier.
    std::array<std::uint8_t, 8> header{};
    FStream.Read(header.data(), header.size());
    while (ReadLE32(&header[0]) != 0) {
        const std::uint32_t id = ReadLE32(&header[0]);
        const std::uint32_t size = ReadLE32(&header[4]);
        // Taken as a signed offset such a size would move the walk backwards, possibly onto
        // the same header again; no image of ours holds a chunk that large.
        if (size > kLargestChunkSize)
            Fail(SInvalidWave);

        ReadChunk(id, size);
        header.fill(0);
        FStream.Read(header.data(), header.size());
    }
}

void TWaveStream::ReadChunk(std::uint32_t Id, std::uint32_t Size) {
    if (Id == kFormatId) {
        ReadFormatChunk(Size);
    } else if (Id == kDataId) {
        FDataSize = static_cast<std::int32_t>(Size);
        FDataPosition = FStream.Position();
        FStream.Seek(Size, tk::TSeekOrigin::soCurrent);
    } else {
        FStream.Seek(Size, tk::TSeekOrigin::soCurrent);
    }
    if (FPadding == TChunkPadding::SkipZeroPadByte && Size % 2 != 0) {
        std::uint8_t pad = 0;
        if (FStream.Read(&pad, 1) == 1 && pad != 0)
            FStream.Seek(-1, tk::TSeekOrigin::soCurrent);
    }
}

void TWaveStream::ReadFormatChunk(std::uint32_t Size) {
    // Check before allocating: a hostile size must not buy a buffer the image cannot fill, nor,
    // in a file as large as it claims (a sparse one), more than any record.
    if (Size > kLargestFormatSize)
        throw EWaveFormatTooLarge(Size);
    if (Size > FStream.Size() - FStream.Position())
        FailShortImage();
    SetFormatSize(static_cast<std::int32_t>(Size));
    if (Size > 0)
        FStream.ReadBuffer(GetFormat(), Size);
}

void TWaveStream::OpenForWrite() {
    if (FOpened)
        Fail(SStreamAlreadyOpen);
    if (GetFormatSize() == 0)
        Fail(SInvalidWaveFormat);
    FOpened = true;

    FStream.SetPosition(FStartPosition);
    // Room for the RIFF header; FinishWrite fills it in once the length is known.
    const std::array<std::uint8_t, 12> riffHeaderRoom{};
    FStream.WriteBuffer(riffHeaderRoom.data(), riffHeaderRoom.size());

    WriteLE32(FStream, kFormatId);
    WriteLE32(FStream, static_cast<std::uint32_t>(GetFormatSize()));
    FStream.WriteBuffer(GetFormat(), GetFormatSize());

    FDataHeaderPosition = FStream.Position();
    WriteLE32(FStream, kDataId);
    WriteLE32(FStream, 0);
    FDataPosition = FStream.Position();
    FWrittenEnd = FDataPosition;
}

void TWaveStream::FinishWrite() {
    FFinished = true;
    FStream.SetPosition(FStartPosition);
    WriteLE32(FStream, kRiffId);
    WriteLE32(FStream, static_cast<std::uint32_t>(FWrittenEnd - FStartPosition - 8));
    WriteLE32(FStream, kWaveId);

    FStream.SetPosition(FDataHeaderPosition);
    WriteLE32(FStream, kDataId);
    WriteLE32(FStream, static_cast<std::uint32_t>(GetSize()));

    FStream.SetPosition(FWrittenEnd);
}

std::int32_t TWaveStream::GetSize() {
    if (!FOpened)
        return 0;
    if (FReadMode)
        return FDataSize;
    return ClampToInt32(FWrittenEnd - FDataPosition);
}

void TWaveStream::CheckOpened() const {
    if (!FOpened)
        Fail(SStreamNotOpen);
}

std::int64_t TWaveStream::ReadWave(void* Buffer, std::int64_t Count) {
    CheckOpened();
    FStream.SetPosition(Seek(0, tk::TSeekOrigin::soCurrent) + FDataPosition);
    return FStream.Read(Buffer, Count);
}

std::int64_t TWaveStream::WriteWave(const void* Buffer, std::int64_t Count) {
    CheckOpened();
    const std::int64_t position = Seek(0, tk::TSeekOrigin::soCurrent);
    // Opened for reading, writes overwrite samples in place and stop at the end of "data".
    if (FReadMode && Count > FDataSize - position)
        Count = FDataSize - position;
    FStream.SetPosition(position + FDataPosition);
    const std::int64_t written = FStream.Write(Buffer, Count);
    if (!FReadMode)
        FWrittenEnd = std::max(FWrittenEnd, FDataPosition + position + written);
    return written;
}

// ---------------------------------------------------------------------------------------------
// TWave

void TWave::Clear() {
    FData.reset();
    FFormat.reset();
    FSize = 0;
    FFormatSize = 0;
}

void TWave::SetFormatSize(std::int32_t Value) {
    Value = std::max<std::int32_t>(Value, 0);
    ResizeBlock(FFormat, FFormatSize, Value);
    FFormatSize = Value;
}

void TWave::SetSize(std::int32_t Value) {
    Value = std::max<std::int32_t>(Value, 0);
    const std::int64_t oldGranules = GranuleCount(FSize);
    const std::int64_t newGranules = GranuleCount(Value);
    if (newGranules != oldGranules)
        ResizeBlock(FData, oldGranules * GranuleSize, newGranules * GranuleSize);
    FSize = Value;
}

WAVEFORMATEX TWave::FormatRecord() const {
    WAVEFORMATEX record{};
    if (FFormat)
        std::memcpy(&record, FFormat.get(),
                    std::min<std::size_t>(sizeof record, static_cast<std::size_t>(FFormatSize)));
    return record;
}

void TWave::Assign(const tk::TPersistent* Source) {
    if (Source == nullptr) {
        Clear();
        return;
    }
    if (const auto* source = dynamic_cast<const TWave*>(Source)) {
        if (source == this)
            return;
        SetSize(source->FSize);
        SetFormatSize(source->FFormatSize);
        if (FSize > 0)
            std::memcpy(FData.get(), source->FData.get(), static_cast<std::size_t>(FSize));
        if (FFormatSize > 0)
            std::memcpy(FFormat.get(), source->FFormat.get(),
                        static_cast<std::size_t>(FFormatSize));
        return;
    }
    tk::TPersistent::Assign(Source);
}

void TWave::LoadFromStream(tk::TStream& Stream) {
    Clear();
    TWaveStream waveStream(Stream);
    waveStream.Open(false);

    SetFormatSize(waveStream.GetFormatSize());
    if (FFormatSize > 0)
        std::memcpy(FFormat.get(), waveStream.GetFormat(), static_cast<std::size_t>(FFormatSize));

    // A "data" chunk may claim more than the image holds; reading the samples would then fail
    // anyway, so fail before allocating for them rather than after.
    const std::int32_t sampleCount = waveStream.GetSize();
    if (sampleCount > Stream.Size() - waveStream.DataPosition())
        FailShortImage();
    SetSize(sampleCount);
    if (FSize > 0)
        waveStream.ReadBuffer(FData.get(), FSize);
}

void TWave::SaveToStream(tk::TStream& Stream) const {
    if (FFormatSize <= 0 || FSize <= 0)
        return;
    TWaveStream waveStream(Stream);
    waveStream.SetFormatSize(FFormatSize);
    std::memcpy(waveStream.GetFormat(), FFormat.get(), static_cast<std::size_t>(FFormatSize));
    waveStream.Open(true);
    waveStream.WriteBuffer(FData.get(), FSize);
    waveStream.FinishWrite();
}

void TWave::DefineProperties(tk::TFiler& Filer) {
    tk::TPersistent::DefineProperties(Filer);
    Filer.DefineBinaryProperty(
        "WAVE", [this](tk::TStream& Stream) { ReadData(Stream); },
        [this](tk::TStream& Stream) { WriteData(Stream); }, true);
}

void TWave::ReadData(tk::TStream& Stream) {
    // An empty wave is stored as an empty block (SaveToStream writes nothing for it).
    if (Stream.Size() - Stream.Position() == 0) {
        Clear();
        return;
    }
    LoadFromStream(Stream);
}

void TWave::WriteData(tk::TStream& Stream) {
    SaveToStream(Stream);
}
