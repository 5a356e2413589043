// TFileStream: a byte stream over a file the stream owns, for the wave files the program reads
// and writes itself. Errors carry the system's reason (errno), so callers can say why.
#pragma once

#include "toolkit/Classes.h"

#include <memory>
#include <string>

namespace tk {

class TFileStream : public TStream {
  public:
    // Opens Path with open(2)'s Flags (O_RDONLY, O_RDWR | O_CREAT | O_EXCL, ...) and Mode. Null
    // when it cannot be opened; Error then holds errno.
    static std::unique_ptr<TFileStream> Open(const std::string& Path, int Flags, int& Error,
                                             int Mode = 0666);
    // A stream over Handle, an open descriptor it now owns.
    static std::unique_ptr<TFileStream> Adopt(int Handle);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // Reads and writes go to the stream's own position (pread/pwrite); a short count means the
    // end of the file or an error (LastError() tells which: 0 at the end).
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override;
    // Truncates or extends the file (EStreamError when the system refuses).
    void SetSize(std::int64_t NewSize) override;

    // errno of the last call that failed, 0 while none has.
    int LastError() const { return FLastError; }
    int Handle() const { return FHandle; }
    TK_CLASS_NAME("TFileStream")

  private:
    explicit TFileStream(int Handle) : FHandle(Handle) {}

    int FHandle;
    std::int64_t FPosition = 0;
    int FLastError = 0;
};

} // namespace tk
