#include "record/Recorder.h"

#include "platform/sound/WaveFormat.h"
#include "platform/system/Say.h"
#include "toolkit/FileStream.h"
#include "wave/Wave.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace record {
namespace {

constexpr WORD kWaveFormatIeeeFloat = 3;
// How often the writer thread wakes to drain the ring: a small part of what the ring holds.
constexpr std::chrono::milliseconds kWriterWake{100};
// Bytes moved from the ring to the file per write.
constexpr std::size_t kStagingBytes = std::size_t{64} * 1024;

std::string describeError(int error) {
    return std::strerror(error);
}

// The format record of the file: PCM for 16-bit samples, IEEE float for 32-bit ones.
WAVEFORMATEX formatRecord(const RecordingFormat& format) {
    WAVEFORMATEX record{};
    record.wFormatTag = format.isFloat ? kWaveFormatIeeeFloat : WAVE_FORMAT_PCM;
    record.nChannels = static_cast<WORD>(format.channels());
    record.nSamplesPerSec = static_cast<DWORD>(format.rate);
    record.nBlockAlign = static_cast<WORD>(format.bytesPerFrame());
    record.nAvgBytesPerSec = record.nSamplesPerSec * record.nBlockAlign;
    record.wBitsPerSample = static_cast<WORD>(format.bitsPerSample());
    return record;
}

} // namespace

std::unique_ptr<Recorder> Recorder::start(Options options) {
    const auto tellFailure = [&](const std::string& reason) {
        const std::string line = "record: " + options.path + ": " + reason;
        if (options.report)
            options.report(systemsay::problemLine(line));
        else
            systemsay::sayProblem(line);
    };
    struct stat status {};
    if (::stat(options.path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            tellFailure(describeError(EISDIR));
            return nullptr;
        }
        // A named pipe or a device would be replaced by the file at the first header update,
        // leaving whatever reads it waiting; a WAVE file needs a file it can go back into.
        if (!S_ISREG(status.st_mode)) {
            tellFailure("not a regular file; a recording goes into a regular file");
            return nullptr;
        }
    }
    // Beside the wanted file, so the final rename stays within one file system. Always a new
    // file: whatever else has the name (a link planted there) is left alone.
    const std::string temporaryPath = options.path + ".part-" + std::to_string(::getpid());
    int error = 0;
    auto file = tk::TFileStream::Open(temporaryPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, error);
    if (!file) {
        tellFailure(describeError(error));
        return nullptr;
    }
    std::unique_ptr<Recorder> recorder(
        new Recorder(std::move(options), std::move(file), temporaryPath));
    if (recorder->failed())
        return nullptr;
    return recorder;
}

Recorder::Recorder(Options options, std::unique_ptr<tk::TFileStream> file,
                   std::string temporaryPath)
    : path_(std::move(options.path)), temporaryPath_(std::move(temporaryPath)),
      format_(options.format), report_(std::move(options.report)),
      onFailure_(std::move(options.failed)), headerInterval_(options.headerInterval),
      largestDataBytes_(options.largestDataBytes),
      ring_((options.ringFrames != 0 ? options.ringFrames
                                     : static_cast<std::size_t>(options.format.rate)) *
            static_cast<std::size_t>(options.format.bytesPerFrame())),
      file_(std::move(file)), staging_(kStagingBytes) {
    wave_ = std::make_unique<TWaveStream>(*file_);
    // PCM records end after the bits per sample (a 44-byte header); a float record carries its
    // extra-size field, as every record but PCM's must.
    const WAVEFORMATEX record = formatRecord(format_);
    const std::int32_t recordSize = format_.isFloat ? sizeof record : kPcmWaveFormatSize;
    wave_->SetFormatSize(recordSize);
    std::memcpy(wave_->GetFormat(), &record, static_cast<std::size_t>(recordSize));
    try {
        wave_->Open(true);
    } catch (const tk::Exception&) {
        fail(describeError(file_->LastError() != 0 ? file_->LastError() : EIO), false);
        return;
    }
    if (options.writerThread)
        writer_ = std::thread([this] { writerLoop(); });
}

Recorder::~Recorder() {
    finish();
}

void Recorder::capture(const void* frames, int frameCount) noexcept {
    if (frameCount <= 0 || failed_.load(std::memory_order_relaxed))
        return;
    const auto bytes =
        static_cast<std::size_t>(frameCount) * static_cast<std::size_t>(format_.bytesPerFrame());
    if (!ring_.push(frames, bytes))
        lostFrames_.fetch_add(static_cast<std::uint64_t>(frameCount), std::memory_order_relaxed);
}

void Recorder::outputLost() {
    if (outputLost_ || finished_)
        return;
    outputLost_ = true;
    if (!failed())
        tell("paused while the sound output is lost");
}

void Recorder::outputBack() {
    if (!outputLost_ || finished_)
        return;
    outputLost_ = false;
    if (!failed())
        tell("recording again");
}

void Recorder::writerLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, kWriterWake, [this] { return stopping_; });
        if (stopping_)
            break;
        lock.unlock();
        writePending(Clock::now());
        lock.lock();
    }
}

void Recorder::writePending(Clock::time_point now) {
    if (failed() || !wave_)
        return;
    const auto frameBytes = static_cast<std::int64_t>(format_.bytesPerFrame());
    // Whole frames only, so the ring's contents and the file never split one.
    const std::size_t chunk = staging_.size() / static_cast<std::size_t>(frameBytes) *
                              static_cast<std::size_t>(frameBytes);
    bool wrote = false;
    for (std::size_t count; (count = ring_.pop(staging_.data(), chunk)) > 0;) {
        std::int64_t fitting = static_cast<std::int64_t>(count);
        if (dataBytes_ + fitting > largestDataBytes_)
            fitting = (largestDataBytes_ - dataBytes_) / frameBytes * frameBytes;
        const std::int64_t written = wave_->Write(staging_.data(), fitting);
        // Of a write cut short, the whole frames that landed are kept.
        dataBytes_ += written / frameBytes * frameBytes;
        wrote = true;
        if (written < fitting) {
            fail(describeError(file_->LastError() != 0 ? file_->LastError() : EIO));
            return;
        }
        if (fitting < static_cast<std::int64_t>(count)) {
            updateHeader(now);
            fail("the file has reached the largest size a WAVE file can have");
            return;
        }
    }
    // Until the first frame there is nothing to update, and no earlier file is replaced.
    if (dataBytes_ == 0)
        return;
    if ((wrote && !renamed_) || now - lastHeaderUpdate_ >= headerInterval_)
        updateHeader(now);
}

void Recorder::updateHeader(Clock::time_point now) {
    try {
        wave_->FinishWrite();
    } catch (const tk::Exception&) {
        fail(describeError(file_->LastError() != 0 ? file_->LastError() : EIO));
        return;
    }
    lastHeaderUpdate_ = now;
    if (!renamed_) {
        if (::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
            fail(describeError(errno));
            return;
        }
        renamed_ = true;
    }
}

void Recorder::fail(const std::string& reason, bool running) {
    if (failed())
        return;
    if (!renamed_) {
        ::unlink(temporaryPath_.c_str());
    } else if (wave_) {
        // Whatever part of the last write landed is cut off, so the sizes match whole frames.
        // The wave writer counts to the furthest byte it wrote, so the two sizes it wrote at the
        // last update are set here to what is left.
        try {
            const std::int64_t end = wave_->DataPosition() + dataBytes_;
            file_->SetSize(end);
            writeSizeAt(wave_->StartPosition() + 4, end - wave_->StartPosition() - 8);
            writeSizeAt(wave_->DataHeaderPosition() + 4, dataBytes_);
        } catch (const tk::Exception&) {
        }
    }
    std::string lost = reason;
    if (running && renamed_) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f",
                      static_cast<double>(writtenFrames()) / format_.rate);
        lost += std::string("; the recording stopped after ") + seconds +
                " s, and what played from then on is not in the file";
    } else if (running) {
        lost += "; nothing was recorded";
    }
    failure_ = lost;
    failed_.store(true, std::memory_order_release);
    tell(lost);
    if (running && onFailure_)
        onFailure_();
}

void Recorder::writeSizeAt(std::int64_t position, std::int64_t size) {
    const auto value = static_cast<std::uint32_t>(size);
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    file_->SetPosition(position);
    file_->WriteBuffer(bytes, sizeof bytes);
}

void Recorder::finish() {
    if (finished_)
        return;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable())
        writer_.join();
    if (!failed() && wave_) {
        writePending(Clock::now());
        if (!failed() && dataBytes_ > 0)
            updateHeader(Clock::now());
    }
    finished_ = true;
    wave_.reset();
    file_.reset();
    if (!failed() && !renamed_) {
        ::unlink(temporaryPath_.c_str());
        tell("nothing was played, so nothing was recorded and the file was not written");
    }
    const std::uint64_t lost = lostFrames();
    if (lost != 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(lost) / format_.rate);
        tell(std::to_string(lost) + " frames (" + seconds +
             " s) could not be written in time and are missing");
    }
}

void Recorder::tell(const std::string& message) const {
    const std::string line = "record: " + path_ + ": " + message;
    if (report_)
        report_(systemsay::problemLine(line));
    else
        systemsay::sayProblem(line);
}

} // namespace record
