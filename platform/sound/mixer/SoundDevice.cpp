/*
 * Connects the controlling thread to a mixer that an output stream drives. Commands pass through
 * send(), which queues them in the mixer, holds them while a batch is open, or keeps them in
 * overflow_ when the mixer refuses them. While stream_ is null no other thread mixes, so the
 * device applies the commands itself. Voices, samples and note tables the mixer may still be using
 * are kept by the device until collectGarbage() finds them released. Sample conversions run on one
 * separate thread, started by the first request.
 */
#include "platform/sound/mixer/SoundDevice.h"

#include "platform/sound/mixer/SoundBuffer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace soundmixer {

// One thread that runs conversions in the order they come. It runs them below the controlling
// thread's priority, so that the program's own start-up keeps a core while samples convert.
class SoundDevice::ConversionThread {
  public:
    using Task = std::packaged_task<std::unique_ptr<ConvertedSamples>()>;

    ConversionThread() : thread_([this] { run(); }) {}
    // Conversions still queued are run before join() returns, because run() leaves its loop only
    // when tasks_ is empty, so their futures still get results.
    ~ConversionThread() {
        {
            const std::lock_guard lock(mutex_);
            // Set under the mutex so that it cannot fall between the worker's check of its
            // condition and its sleep; the wake-up would then be lost and join() would not return.
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    ConversionThread(const ConversionThread&) = delete;
    ConversionThread& operator=(const ConversionThread&) = delete;

    void post(Task task) {
        {
            const std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

    // Returns once every conversion posted so far is done.
    void waitUntilIdle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return tasks_.empty() && !busy_; });
    }

    bool idle() {
        const std::lock_guard lock(mutex_);
        return tasks_.empty() && !busy_;
    }

  private:
    void run() {
        // A nice value of this thread alone; nothing is lost if the system refuses it.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                if (tasks_.empty()) {
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
                // Set under the same lock that takes the task out; otherwise idle() could see an
                // empty queue while a conversion has yet to run.
                busy_ = true;
            }
            // Runs without the mutex, so post() does not wait for a conversion. An exception is
            // stored in the task's future and does not end the thread.
            task();
            {
                const std::lock_guard lock(mutex_);
                busy_ = false;
            }
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Task> tasks_;
    bool busy_ = false; // a task taken from the queue is running
    bool stopping_ = false;
    std::thread thread_; // last: starts once the rest is ready
};

HRESULT SoundDevice::create(const OutputBackend& backend, const Options& options,
                            SoundDevice** device) {
    if (device == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    *device = nullptr;
    auto* created = new SoundDevice(backend, options);
    if (!created->openStream()) {
        created->Release();
        return DSERR_NODRIVER;
    }
    *device = created;
    return DS_OK;
}

SoundDevice::SoundDevice(const OutputBackend& backend, const Options& options)
    : backend_(backend), options_(options),
      mixer_(std::make_unique<Mixer>(options.format.rate, options.statistics, options.clock)),
      stream_(nullptr, StreamCloser{backend}) {}

SoundDevice::~SoundDevice() {
    closeStream();
    collectGarbage();
}

ULONG SoundDevice::AddRef() {
    return ++references_;
}

ULONG SoundDevice::Release() {
    // The count is copied because the member no longer exists after the delete.
    const ULONG left = --references_;
    if (left == 0) {
        delete this;
    }
    return left;
}

bool SoundDevice::openStream() {
    // The mixer is prepared before the stream starts calling it.
    mixer_->prepareOutput(options_.format.sampleType, options_.format.periodFrames,
                          backend_.realTime);
    OutputStream* stream =
        backend_.open(backend_.context, options_.format, &Mixer::renderCallback, mixer_.get());
    stream_.reset(stream);
    // The zero time point means that the last attempt succeeded, so a stream lost later may be
    // reopened without waiting.
    openFailedAt_ = stream != nullptr ? std::chrono::steady_clock::time_point{}
                                      : std::chrono::steady_clock::now();
    return stream != nullptr;
}

void SoundDevice::closeStream() {
    // Once closed, no thread mixes: this thread may drain the queue itself, held commands too.
    stream_.reset();
    mixer_->publishHeld();
    mixer_->silenceAll();
}

bool SoundDevice::outputAvailable() {
    // A stream object can outlive its output, so the backend is asked too; a dead stream is closed
    // here and whatever the mixer releases by that is freed.
    if (stream_ && !backend_.alive(backend_.context, stream_.get())) {
        closeStream();
        collectGarbage();
    }
    return stream_ != nullptr;
}

bool SoundDevice::reopenOutput() {
    if (outputAvailable()) {
        return true;
    }
    // Limits attempts after a failed open. With an interval of 2 s and a failure at 10 s, calls
    // before 12 s return false without touching the backend.
    const bool failedRecently =
        openFailedAt_ != std::chrono::steady_clock::time_point{} &&
        std::chrono::steady_clock::now() - openFailedAt_ < options_.reopenInterval;
    if (failedRecently) {
        return false;
    }
    return openStream();
}

// Returns false when the mixer did not take the command, which then stays the caller's to keep.
// The condition reads as (openBatches_ > 0 && stream_) ? hold : send.
bool SoundDevice::queue(const MixerCommand& command) {
    // Without an output this thread applies every command itself, so nothing is held.
    return openBatches_ > 0 && stream_ ? mixer_->hold(command) : mixer_->send(command);
}

void SoundDevice::send(const MixerCommand& command) {
    // Once something waits in overflow_, later commands must line up behind it, or a Stop could
    // overtake its Play.
    if (!overflow_.empty() || !queue(command)) {
        overflow_.push_back(command);
    }
    if (!stream_) {
        // No thread mixes while the output is lost; the commands are applied here.
        flushOverflow();
        mixer_->silenceAll();
    }
}

std::int64_t SoundDevice::groupStartStamp() {
    const std::int64_t now = options_.clock.now();
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    // Calls share one stamp while the thread has not blocked (its count of voluntary context
    // switches is unchanged) and the stamp is younger than the start delay. With a delay of 10 ms,
    // calls at 0 and 4 ms both get 0, and one at 10 ms opens a new group. The age counts from the
    // group's first call, so a long run of calls cannot stretch a group.
    if (!groupOpen_ || usage.ru_nvcsw != groupWaits_ || now - groupStamp_ >= mixer_->startDelay()) {
        groupStamp_ = now;
        groupWaits_ = usage.ru_nvcsw;
        groupOpen_ = true;
    }
    return groupStamp_;
}

void SoundDevice::beginBatch() {
    ++openBatches_;
}

void SoundDevice::commitBatch() {
    // Batches nest and only the outermost commit publishes: after two begins the first commit goes
    // from 2 to 1 and returns, the second reaches 0. A commit without a begin is ignored, which
    // also keeps the counter from going below zero.
    if (openBatches_ == 0 || --openBatches_ > 0) {
        return;
    }
    mixer_->publishHeld();
    if (!stream_) {
        flushOverflow();
        mixer_->silenceAll();
    }
}

// Inside a batch the moment of the commit is not yet known, so a marker takes the place of a clock
// time.
std::int64_t SoundDevice::unstampedStartTime() {
    return openBatches_ > 0 ? MixerCommand::kAtNextBlock : groupStartStamp();
}

void SoundDevice::flushOverflow() {
    while (!overflow_.empty()) {
        // The front command is removed only after it was accepted, so a refusal neither loses nor
        // reorders anything.
        if (!queue(overflow_.front())) {
            if (stream_) {
                return; // the mixing thread will make room
            }
            // With no stream nobody else empties the queue; it is drained here and the same
            // command is tried again.
            mixer_->silenceAll();
            continue;
        }
        overflow_.pop_front();
    }
}

void SoundDevice::retire(std::unique_ptr<ConvertedSamples> samples) {
    // If the mixer holds no reference, the samples are freed on return, since the parameter owns
    // them; otherwise they wait for collectGarbage().
    if (samples->mixerReferences.load(std::memory_order_acquire) != 0) {
        retiringSamples_.push_back(std::move(samples));
    }
}

void SoundDevice::retire(std::unique_ptr<Voice> voice) {
    if (!voice->retired.load(std::memory_order_acquire)) {
        retiringVoices_.push_back(std::move(voice));
    }
}

void SoundDevice::setNoteTable(std::unique_ptr<NoteTable> table) {
    MixerCommand command;
    command.kind = MixerCommand::Kind::SetNoteTable;
    command.noteTable = table.get();
    noteTable_ = table.get();
    // Ownership moves into noteTables_ before the command is sent, as the command carries only a
    // raw pointer. A null table is sent too, with nothing to keep.
    if (table) {
        noteTables_.push_back(std::move(table));
    }
    send(command);
}

HRESULT SoundDevice::noteOn(std::uint8_t note, std::uint8_t velocity, std::int64_t stamp) {
    if (!noteTableAnswers(note)) {
        return S_FALSE;
    }
    MixerCommand command;
    command.kind = MixerCommand::Kind::NoteOn;
    // Note in the low seven bits, velocity from bit 8 up: note 60 with velocity 100 gives 0x643C.
    // A stamp of 0 means that the caller has none.
    command.value = (note & 0x7Fu) | std::uint64_t{velocity & 0x7Fu} << 8;
    command.startTime = stamp != 0 ? stamp : unstampedStartTime();
    mixer_->statistics().plays.fetch_add(1, std::memory_order_relaxed);
    send(command);
    return DS_OK;
}

void SoundDevice::controlChange(std::uint8_t control, std::uint8_t value, std::int64_t stamp) {
    MixerCommand command;
    command.kind = MixerCommand::Kind::ControlChange;
    command.value = (control & 0x7Fu) | std::uint64_t{value & 0x7Fu} << 8;
    command.startTime = stamp;
    send(command);
}

void SoundDevice::collectGarbage() {
    // Comes before the checks below, because applying the waiting commands can release objects
    // that are then freed in the same call.
    flushOverflow();
    if (!stream_) {
        mixer_->silenceAll();
    }
    std::erase_if(noteTables_, [](const std::unique_ptr<NoteTable>& table) {
        return table->retired.load(std::memory_order_acquire);
    });
    std::erase_if(retiringSamples_, [](const std::unique_ptr<ConvertedSamples>& samples) {
        return samples->mixerReferences.load(std::memory_order_acquire) == 0;
    });
    std::erase_if(retiringVoices_, [](const std::unique_ptr<Voice>& voice) {
        return voice->retired.load(std::memory_order_acquire);
    });
}

const BandLimitedResampler& SoundDevice::resamplerFrom(int inputRate) {
    // One converter per input rate, made on first use. The map holds pointers, so a reference
    // given to a running conversion stays valid when other rates are added.
    auto& resampler = resamplers_[inputRate];
    if (!resampler) {
        resampler = std::make_unique<BandLimitedResampler>(inputRate, mixer_->rate());
    }
    return *resampler;
}

std::future<std::unique_ptr<ConvertedSamples>>
SoundDevice::convertInBackground(const PcmFormat& format, std::span<const std::uint8_t> bytes) {
    // Designed here, so the table of converters changes on this thread only.
    const BandLimitedResampler& resampler = resamplerFrom(format.rate);
    // The span is copied but not the bytes it points to: the caller must keep them alive and
    // unchanged until the result is ready.
    ConversionThread::Task task([format, bytes, &resampler] {
        return ConvertedSamples::convert(format, bytes, resampler);
    });
    // Must be taken before the task is moved into the queue.
    auto result = task.get_future();
    if (!conversions_) {
        conversions_ = std::make_unique<ConversionThread>();
    }
    conversions_->post(std::move(task));
    return result;
}

void SoundDevice::waitForConversions() {
    if (conversions_) {
        conversions_->waitUntilIdle();
    }
}

bool SoundDevice::conversionsRunning() {
    return conversions_ && !conversions_->idle();
}

HRESULT SoundDevice::CreateSoundBuffer(LPCDSBUFFERDESC description, LPDIRECTSOUNDBUFFER* buffer,
                                       void* outer) {
    if (buffer == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    *buffer = nullptr;
    if (outer != nullptr) {
        return DSERR_NOAGGREGATION;
    }
    if (description == nullptr ||
        (description->dwSize != kDsBufferDescSize && description->dwSize != sizeof(DSBUFFERDESC))) {
        return DSERR_INVALIDPARAM;
    }
    // Making buffers is what a program does to restore after a loss: try the output again.
    reopenOutput();
    collectGarbage();
    const DWORD flags = description->dwFlags;
    if ((flags & DSBCAPS_PRIMARYBUFFER) != 0) {
        if (description->dwBufferBytes != 0 || description->lpwfxFormat != nullptr) {
            return DSERR_INVALIDPARAM;
        }
        *buffer = SoundBuffer::createPrimary(*this, flags);
        return DS_OK;
    }
    if (description->lpwfxFormat == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    const auto format = PcmFormat::fromWaveFormat(*description->lpwfxFormat);
    if (!format) {
        return DSERR_BADFORMAT;
    }
    constexpr DWORD kLargestBuffer = 0x0FFFFFFF;
    const DWORD size = description->dwBufferBytes;
    // The size must hold at least one frame: with 4-byte frames, 3 is refused and 4 accepted.
    if (size < static_cast<DWORD>(format->bytesPerFrame()) || size > kLargestBuffer) {
        return DSERR_INVALIDPARAM;
    }
    auto* created = SoundBuffer::createSecondary(*this, flags, *format, size);
    // fetch_add returns the count before the increment, so the first block gets number 0.
    created->sharedBytes().blockNumber =
        mixer_->statistics().sampleBlocks.fetch_add(1, std::memory_order_relaxed);
    *buffer = created;
    return DS_OK;
}

HRESULT SoundDevice::DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original,
                                          LPDIRECTSOUNDBUFFER* duplicate) {
    if (duplicate == nullptr || original == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    *duplicate = nullptr;
    // Yields null for an IDirectSoundBuffer of another implementation, which has no shared bytes
    // to duplicate.
    auto* source = dynamic_cast<SoundBuffer*>(original);
    if (source == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    if (&source->device() != this || source->isPrimary()) {
        return DSERR_INVALIDCALL;
    }
    reopenOutput();
    collectGarbage();
    auto* created = SoundBuffer::duplicate(*source);
    const SharedSampleBytes& bytes = created->sharedBytes();
    if (bytes.blockNumber < MixerStatistics::kTrackedSampleBlocks) {
        auto& most = mixer_->statistics().mostDuplicates[bytes.blockNumber];
        // The count leaves out one user as the original: three buffers on the same bytes count as
        // 2 duplicates.
        const auto sharing = static_cast<std::uint32_t>(bytes.users.size() - 1);
        // Keeps the highest count seen. The separate load and store are enough only while a single
        // thread updates it.
        if (sharing > most.load(std::memory_order_relaxed)) {
            most.store(sharing, std::memory_order_relaxed);
        }
    }
    *duplicate = created;
    return DS_OK;
}

HRESULT SoundDevice::SetCooperativeLevel(HWND window, DWORD level) {
    // The levels are consecutive numbers, so two comparisons cover them. A refused call leaves the
    // earlier window and level in place.
    if (window == nullptr || level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) {
        return DSERR_INVALIDPARAM;
    }
    window_ = window;
    cooperativeLevel_ = level;
    return DS_OK;
}

} // namespace soundmixer
