// The sound device of the mixer: the IDirectSound object that makes sound buffers, owns the
// mixer and its output stream, carries the buffers' commands to the mixing thread, and notices
// when the output goes away.
#pragma once

#include "platform/sound/DSound.h"
#include "platform/sound/mixer/Mixer.h"
#include "platform/sound/mixer/OutputBackend.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace soundmixer {

class SoundDevice final : public IDirectSound {
  public:
    struct Options {
        OutputFormat format;
        // After a failed attempt, the output is not tried again for this long, so a program
        // that keeps restoring while no device exists does not keep probing the system.
        std::chrono::milliseconds reopenInterval{250};
        // Where the mixing thread counts; the mixer's own record when null.
        MixerStatistics* statistics = nullptr;
        // The clock of the starts' stamps and of the period timing.
        MonotonicClock clock;
    };

    // Opens the output through `backend`. DSERR_NODRIVER when it cannot be opened. The new
    // device holds one reference.
    static HRESULT create(const OutputBackend& backend, const Options& options,
                          SoundDevice** device);

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateSoundBuffer(LPCDSBUFFERDESC description, LPDIRECTSOUNDBUFFER* buffer,
                              void* outer) override;
    HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original,
                                 LPDIRECTSOUNDBUFFER* duplicate) override;
    HRESULT SetCooperativeLevel(HWND window, DWORD level) override;

    DWORD cooperativeLevel() const { return cooperativeLevel_; }
    const OutputFormat& outputFormat() const { return options_.format; }
    Mixer& mixer() { return *mixer_; }

    // For the buffers, on the controlling thread:
    // True while the output plays. Notices a stream that went away (and closes it); from then on
    // the buffers report DSERR_BUFFERLOST until an output is opened again.
    bool outputAvailable();
    // Opens the output again when it is lost (at most once per reopen interval); true when one
    // plays afterwards.
    bool reopenOutput();
    // Hands a command to the mixer without waiting.
    void send(const MixerCommand& command);
    // The stamp of a Play that brings none of its own. Plays issued back to back share one: a
    // Play takes the stamp of the Play that opened its group while this thread has not waited
    // since (it made no voluntary context switch: no sleep, no wait for events) and that stamp
    // is younger than the start delay; otherwise it opens a group with the time now. So the
    // Plays of one pass of the controlling thread start on one frame even when the thread is
    // preempted between them, which stamps of their own could not promise (a frame lasts 21
    // microseconds, and two stamps may fall on either side of its edge); and the next pass,
    // which comes after a wait, keeps its own time however soon it comes.
    std::int64_t groupStartStamp();
    // A batch: from beginBatch to the matching commitBatch (they nest) the buffers' commands
    // are held back and then reach the mixing thread as one, and a Play that brings no stamp of
    // its own starts on the first frame of the block that takes the batch, with no start delay.
    // So the sounds a program starts in one batch start together, 0 to 1 period after it is
    // committed. Only commands that find the queue full can be split from their batch.
    void beginBatch();
    void commitBatch();
    // The stamp of a Play that brings none of its own: the group's, or kAtNextBlock in a batch.
    std::int64_t unstampedStartTime();
    // The note table the mixing thread plays note-ons from (null: none); the one it replaces is
    // freed once the mixing thread has let go of it.
    void setNoteTable(std::unique_ptr<NoteTable> table);
    // A note-on for the note table, on the frame of `stamp` (0: as an unstamped Play starts).
    // S_FALSE when the table has no region for `note`.
    HRESULT noteOn(std::uint8_t note, std::uint8_t velocity, std::int64_t stamp);
    // A control change for the table's conditions, taken in order with the note-ons.
    void controlChange(std::uint8_t control, std::uint8_t value, std::int64_t stamp);
    // Whether the current note table has a region for `note`.
    bool noteTableAnswers(std::uint8_t note) const {
        return noteTable_ != nullptr && noteTable_->answers(note);
    }
    // Frees a block of samples or a voice once the mixing thread has let go of it.
    void retire(std::unique_ptr<ConvertedSamples> samples);
    void retire(std::unique_ptr<Voice> voice);
    // Frees what the mixing thread let go of since the last time.
    void collectGarbage();
    // The converter from `inputRate` to the mixer's rate, designed on first use and kept.
    const BandLimitedResampler& resamplerFrom(int inputRate);
    // Converts `bytes` (in `format`) to the mixer's rate on the device's conversion thread, one
    // block after another, at a lower priority than the controlling thread. The bytes must stay
    // as they are until the result is ready.
    std::future<std::unique_ptr<ConvertedSamples>>
    convertInBackground(const PcmFormat& format, std::span<const std::uint8_t> bytes);
    // Returns once every background conversion asked for so far is done.
    void waitForConversions();
    // Whether a background conversion is asked for and not done. Any thread.
    bool conversionsRunning();

  private:
    class ConversionThread;
    struct StreamCloser {
        OutputBackend backend;
        void operator()(OutputStream* stream) const { backend.close(backend.context, stream); }
    };

    SoundDevice(const OutputBackend& backend, const Options& options);
    ~SoundDevice();
    bool openStream();
    void closeStream();
    void flushOverflow();
    // Queues a command for the mixing thread, held back while a batch is open.
    bool queue(const MixerCommand& command);

    ULONG references_ = 1;
    OutputBackend backend_;
    Options options_;
    std::unique_ptr<Mixer> mixer_;
    std::unique_ptr<OutputStream, StreamCloser> stream_;
    std::chrono::steady_clock::time_point openFailedAt_{}; // of the last failed open, if any
    std::int64_t groupStamp_ = 0;
    long groupWaits_ = 0; // the thread's voluntary context switches when the group opened
    bool groupOpen_ = false;
    int openBatches_ = 0;
    // Commands that found the queue full wait here, in order, for the next call.
    std::deque<MixerCommand> overflow_;
    std::vector<std::unique_ptr<ConvertedSamples>> retiringSamples_;
    std::vector<std::unique_ptr<Voice>> retiringVoices_;
    // Every note table the mixing thread may still hold; noteTable_ is the last one sent.
    std::vector<std::unique_ptr<NoteTable>> noteTables_;
    NoteTable* noteTable_ = nullptr;
    std::map<int, std::unique_ptr<BandLimitedResampler>> resamplers_;
    // Started on the first conversion; declared after the converters it uses, so it stops first.
    std::unique_ptr<ConversionThread> conversions_;
    HWND window_ = nullptr;
    DWORD cooperativeLevel_ = 0;
};

} // namespace soundmixer
