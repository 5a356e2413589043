// Opening a file the program reads at its start (a kit sample, a MIDI map) so that no file can
// stall it: regular files only, opened without waiting (a named pipe or a device put in the
// file's place opens at once and is refused, where a plain open would wait for a writer or read
// without end), and no larger than the caller takes. Every refusal is a short reason for the
// line that names the file.
#pragma once

#include <cstdint>
#include <string>

namespace systemfile {

// A file descriptor, closed when this goes.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return descriptor_; }
    explicit operator bool() const { return descriptor_ >= 0; }
    // Hands the descriptor over; this no longer closes it.
    int release();

  private:
    int descriptor_ = -1;
};

struct RegularFile {
    FileDescriptor descriptor; // open for reading; none when refused
    std::int64_t size = 0;
    std::string error; // why it was refused ("not a regular file"); empty when opened
};

// No bound on the size.
constexpr std::int64_t kAnySize = INT64_MAX;

// Opens `path` for reading if it is a regular file of at most `maxBytes` bytes, as the opened
// descriptor shows it (a file swapped between a check and the open is caught).
RegularFile openRegularFile(const std::string& path, std::int64_t maxBytes);

// Reads the whole of `file` (as opened above) into `text`; false with `error` set when a read
// fails or the file grew past `maxBytes` meanwhile.
bool readWhole(RegularFile& file, std::int64_t maxBytes, std::string& text, std::string& error);

} // namespace systemfile
