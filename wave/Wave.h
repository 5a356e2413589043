// Wave data: TWave, one sound in memory (format record and sample bytes), and the wave streams
// that lay a RIFF WAVE image over a byte stream to read or write it.
#pragma once

#include "platform/sound/WaveFormat.h"
#include "toolkit/Classes.h"
#include "toolkit/SysUtils.h"

#include <cstdint>
#include <memory>

// Failures of the wave streams themselves; the stream layer's read and write errors pass through
// as they are.
class EWaveStreamError : public tk::Exception {
    using tk::Exception::Exception;
};

// A "fmt " chunk larger than any format record (kLargestFormatSize): refused before a byte of it
// is allocated or read.
class EWaveFormatTooLarge : public EWaveStreamError {
  public:
    explicit EWaveFormatTooLarge(std::uint32_t Size);
    std::uint32_t Size() const { return FSize; }

  private:
    std::uint32_t FSize;
};

// The largest format record there is: a WAVEFORMATEX with the most extra bytes its cbSize counts.
constexpr std::uint32_t kLargestFormatSize = 18 + 0xFFFF;

// ---------------------------------------------------------------------------------------------
// TCustomWaveStream: the sample bytes of an image as a byte stream of their own. Position counts
// from the first sample byte; reads and seeks are clamped to GetSize() whenever the size is known
// (a negative GetSize() means the stream cannot tell its size).

class TCustomWaveStream : public tk::TStream {
  public:
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, tk::TSeekOrigin Origin) override;
    // The sample bytes cannot be resized through the stream; the request is ignored.
    void SetSize(std::int64_t NewSize) override;
    std::int64_t Size() override { return GetSize(); }

    virtual std::uint8_t* GetFormat() = 0;
    virtual std::int32_t GetFormatSize() { return 0; }
    virtual std::int32_t GetSize() { return -1; }
    virtual void SetFormatSize(std::int32_t Size) = 0;

  protected:
    // Transfer sample bytes at Position with no limit check; the base moves nothing.
    virtual std::int64_t ReadWave(void* Buffer, std::int64_t Count);
    virtual std::int64_t WriteWave(const void* Buffer, std::int64_t Count);

    // The current position within the sample bytes, 0 at creation.
    std::int32_t FPosition = 0;
};

// TCustomWaveStream2: adds the format buffer, owned, exactly GetFormatSize() bytes.
class TCustomWaveStream2 : public TCustomWaveStream {
  public:
    std::uint8_t* GetFormat() override { return FFormat.get(); }
    std::int32_t GetFormatSize() override { return FFormatSize; }
    // Resizes the buffer, keeping its content up to the smaller size; 0 or less frees it.
    void SetFormatSize(std::int32_t Size) override;

  private:
    std::unique_ptr<std::uint8_t[]> FFormat; // null while FFormatSize is 0
    std::int32_t FFormatSize = 0;
};

// ---------------------------------------------------------------------------------------------
// TWaveStream: a RIFF WAVE image over an underlying stream that it uses but does not own. The
// image starts where the underlying stream stood at construction.
//
// Image as written (little-endian, F format bytes, D sample bytes, no pad bytes anywhere):
//   "RIFF", length of the image - 8, "WAVE", "fmt ", F, format record, "data", D, samples.
// The reader walks any chunks between the header and the end of the image; see OpenForRead.

// How the reader steps over a chunk of odd size. The images this program stores have nothing
// after one; files written elsewhere follow the RIFF convention of a zero pad byte after it.
enum class TChunkPadding {
    None,            // the next header follows the chunk's last byte
    SkipZeroPadByte, // a zero byte after the chunk is its pad byte (a non-zero one begins the
                     // next header, as some writers leave the pad out)
};

class TWaveStream : public TCustomWaveStream2 {
  public:
    explicit TWaveStream(tk::TStream& Stream, TChunkPadding Padding = TChunkPadding::None);
    // A stream opened for writing finishes its image (FinishWrite) unless that already ran.
    ~TWaveStream() override;
    TWaveStream(const TWaveStream&) = delete;
    TWaveStream& operator=(const TWaveStream&) = delete;

    // Opens for writing (the format buffer must be filled first) or for reading. There is no
    // close: a second Open in either mode fails.
    void Open(bool WriteMode);

    // Writes the final RIFF and "data" sizes, both counted up to the furthest byte this image
    // wrote (bytes the underlying stream already held beyond it are not the image's), and
    // leaves the underlying stream there. The destructor runs it for a stream
    // opened for writing; a caller that wants to see its write errors calls it first (a
    // destructor can only swallow them).
    void FinishWrite();

    // 0 before Open; the "data" size read; or, when writing, everything from the first sample
    // byte to the furthest sample byte written.
    std::int32_t GetSize() override;

    bool Opened() const { return FOpened; }
    bool ReadMode() const { return FReadMode; }
    std::int64_t StartPosition() const { return FStartPosition; }
    std::int64_t DataPosition() const { return FDataPosition; }
    std::int64_t DataHeaderPosition() const { return FDataHeaderPosition; }
    std::int32_t DataSize() const { return FDataSize; }

    TK_CLASS_NAME("TWaveStream")

  protected:
    std::int64_t ReadWave(void* Buffer, std::int64_t Count) override;
    std::int64_t WriteWave(const void* Buffer, std::int64_t Count) override;

  private:
    void OpenForRead();
    // The steps of OpenForRead's walk: one chunk whose header it has just read, with its pad
    // byte, and the format chunk's record.
    void ReadChunk(std::uint32_t Id, std::uint32_t Size);
    void ReadFormatChunk(std::uint32_t Size);
    void OpenForWrite();
    void CheckOpened() const;

    std::int64_t FDataPosition = 0;       // first sample byte in the underlying stream
    std::int64_t FDataHeaderPosition = 0; // the "data" chunk header, when writing
    std::int64_t FWrittenEnd = 0;         // past the furthest byte written, when writing
    bool FOpened = false;
    std::int64_t FStartPosition = 0; // the image's first byte in the underlying stream
    bool FReadMode = false;
    std::int32_t FDataSize = 0; // size field of the "data" chunk as read
    bool FFinished = false;     // FinishWrite has run
    TChunkPadding FPadding = TChunkPadding::None;
    tk::TStream& FStream;
};

// ---------------------------------------------------------------------------------------------
// TWave: a format record and the sample bytes it describes. The record is kept byte for byte as
// read from the "fmt " chunk (16, 18 or more bytes); the wave never interprets it. Sample bytes
// live in a block whose capacity is Size rounded up to whole granules of GranuleSize bytes, so
// growing within a granule never reallocates.

class TWave : public tk::TPersistent {
  public:
    static constexpr std::int32_t GranuleSize = 8096;

    TWave() = default;
    ~TWave() override = default;
    TWave(const TWave&) = delete;
    TWave& operator=(const TWave&) = delete;

    void Clear();

    // Values of 0 or less count as 0. Content survives up to the smaller size; bytes gained are
    // not cleared.
    void SetFormatSize(std::int32_t Value);
    void SetSize(std::int32_t Value);

    // The format record (null while FormatSize is 0) and the sample bytes (null while Size is 0).
    // Both blocks belong to the wave: use them, never free or keep them past a resize.
    std::uint8_t* Format() { return FFormat.get(); }
    const std::uint8_t* Format() const { return FFormat.get(); }
    std::int32_t FormatSize() const { return FFormatSize; }
    std::uint8_t* Data() { return FData.get(); }
    const std::uint8_t* Data() const { return FData.get(); }
    std::int32_t Size() const { return FSize; }

    // Bytes allocated behind Data: Size rounded up to whole granules.
    std::int64_t Capacity() const { return GranuleCount(FSize) * GranuleSize; }

    // The format record as a WAVEFORMATEX; fields beyond FormatSize read as 0.
    WAVEFORMATEX FormatRecord() const;

    // Copies another wave deeply; nullptr empties this one; any other class fails with the
    // toolkit's assignment error and leaves the wave as it was.
    void Assign(const tk::TPersistent* Source) override;

    // Replaces the content with the RIFF WAVE image at Stream's position. Afterwards Stream
    // stands just after the last sample byte.
    void LoadFromStream(tk::TStream& Stream);
    // Writes the content as a RIFF WAVE image at Stream's position; writes nothing at all when
    // either the format record or the samples are empty.
    void SaveToStream(tk::TStream& Stream) const;

    // The stored byte-block property "WAVE": the image SaveToStream writes, always stored.
    void DefineProperties(tk::TFiler& Filer) override;

    TK_CLASS_NAME("TWave")

  protected:
    virtual void ReadData(tk::TStream& Stream);
    virtual void WriteData(tk::TStream& Stream);

  private:
    static std::int64_t GranuleCount(std::int32_t Size) {
        return (static_cast<std::int64_t>(Size) + GranuleSize - 1) / GranuleSize;
    }

    std::unique_ptr<std::uint8_t[]> FData;   // null while the capacity is 0
    std::unique_ptr<std::uint8_t[]> FFormat; // exactly FFormatSize bytes, null while 0
    std::int32_t FFormatSize = 0;
    std::int32_t FSize = 0;
};
