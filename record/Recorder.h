// Recording what the program plays into a WAVE file. The mixing thread copies every period it
// hands to the output into a ring of about a second; a writer thread of the recorder's own
// drains it into the file through the project's RIFF WAVE writer and brings the header's sizes
// up to date at least twice a second, so a program that is killed leaves a file that opens,
// missing at most the last second. The file is written under a temporary name beside the
// wanted one and takes that name at the first header update, so an existing file is replaced
// only by a recording that is being written; a recording that never gets a frame leaves no
// file and replaces none.
#pragma once

#include "record/FrameRing.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tk {
class TFileStream;
}
class TWaveStream;

namespace record {

// Interleaved stereo frames as the output carries them.
struct RecordingFormat {
    int rate = 48000;
    bool isFloat = false; // 32-bit float samples; otherwise 16-bit signed

    int channels() const { return 2; }
    int bitsPerSample() const { return isFloat ? 32 : 16; }
    int bytesPerFrame() const { return channels() * bitsPerSample() / 8; }
};

class Recorder {
  public:
    using Clock = std::chrono::steady_clock;
    // Receives each line the recorder has to tell the user ("kerolin: record: FILE: ...").
    using Report = std::function<void(const std::string& line)>;
    // Called once, on the writer side, after the line that says a recording under way failed.
    using Failed = std::function<void()>;

    struct Options {
        std::string path;
        RecordingFormat format;
        Report report;            // standard error when empty
        Failed failed;            // nothing when empty
        bool writerThread = true; // false: the owner calls writePending itself
        std::chrono::milliseconds headerInterval{500};
        // Room in the ring, in frames; 0 for about a second (the rate rounded up to a power of
        // two).
        std::size_t ringFrames = 0;
        // The most sample bytes the file takes: a WAVE file counts its size in 32 bits, and the
        // wave stream in signed 32 bits.
        std::int64_t largestDataBytes = 0x7FFF0000;
    };

    // Creates the temporary file beside options.path (a new file: a name already taken, a
    // planted link among them, is refused) and writes the header. Null when it cannot (the
    // reason has been reported in one line).
    static std::unique_ptr<Recorder> start(Options options);
    // Finishes the file.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Mixing thread: one period of `frames` interleaved frames in the recording's format. One
    // copy into the ring; frames that do not fit are counted as lost. Nothing once the
    // recording has failed.
    void capture(const void* frames, int frameCount) noexcept;

    // Controlling thread: the output went away, or plays again. Recording pauses meanwhile (no
    // periods come); each change is told in one line.
    void outputLost();
    void outputBack();

    // Writer side (the writer thread, or the owner without one): moves what the ring holds into
    // the file, and updates the header (and takes the final name) at the first data and then
    // whenever headerInterval has passed since the last update.
    void writePending(Clock::time_point now);

    // Stops the writer thread, writes what is left, completes the header, takes the final name
    // and closes the file (without a frame: removes it and says so); reports lost frames. Runs
    // once; the destructor calls it.
    void finish();

    std::uint64_t lostFrames() const { return lostFrames_.load(std::memory_order_relaxed); }
    std::int64_t writtenFrames() const { return dataBytes_ / format_.bytesPerFrame(); }
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // Once failed(): what was lost and from when, as the line said it after the file's name.
    const std::string& failure() const { return failure_; }
    // Where the data is now: the temporary file until the first header update, then the path.
    const std::string& currentPath() const { return renamed_ ? path_ : temporaryPath_; }

  private:
    Recorder(Options options, std::unique_ptr<tk::TFileStream> file, std::string temporaryPath);
    void writerLoop();
    void updateHeader(Clock::time_point now);
    // Stops recording, leaves the file as good as it can (removed while it still has its
    // temporary name, or cut back to the frames written and its header completed) and reports
    // `reason` with what was lost from when, then calls failed_ when `running`.
    void fail(const std::string& reason, bool running = true);
    void tell(const std::string& message) const;
    // A little-endian 32-bit size field of the file's header.
    void writeSizeAt(std::int64_t position, std::int64_t size);

    const std::string path_;
    const std::string temporaryPath_;
    const RecordingFormat format_;
    const Report report_;
    const Failed onFailure_;
    const std::chrono::milliseconds headerInterval_;
    const std::int64_t largestDataBytes_;
    FrameRing ring_;
    std::atomic<bool> failed_{false};
    std::string failure_; // written once before failed_ is set
    std::atomic<std::uint64_t> lostFrames_{0};

    // Writer side.
    std::unique_ptr<tk::TFileStream> file_;
    std::unique_ptr<TWaveStream> wave_;
    std::vector<std::uint8_t> staging_;
    std::int64_t dataBytes_ = 0;
    bool renamed_ = false;
    bool finished_ = false;
    Clock::time_point lastHeaderUpdate_{};

    // Controlling thread.
    bool outputLost_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread writer_; // last: starts once the rest is ready
};

} // namespace record
