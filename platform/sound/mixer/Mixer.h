// The software mixer: voices added into a float accumulator, limited, and written in the
// output's format. Commands arrive from the controlling thread through a lock-free queue; the
// mixing thread (the output's callback, or a test pulling frames offline) applies them at the
// start of every block it renders.
//
// Timed starts. A Play carries the moment it was asked for (its stamp, on the monotonic clock)
// and sounds a constant start delay after it, on the output frame that moment maps to. The
// mixing thread keeps that mapping from the times it is called (FrameClock: a delay-locked loop,
// so a late wake-up does not move the starts). So a start does not depend on when the mixing
// thread happens to take the queue: Plays stamped alike start on one frame even when one of them
// is taken a period after the other, and a start is no longer late by 0 to 1 period at random.
// The delay is one period plus a wake-up allowance of 2 ms (7.3 ms at 256 frames and 48 kHz):
// a Play stamped just after the mixing thread took the queue is seen at its next call, and that
// call may come up to the allowance early or late against the smoothed line without the frame
// having passed. A start whose frame has already passed (its command came too late, or the
// stamp lay in the past) sounds at the start of the block that sees it and is counted in
// lateStarts. A start beyond the block being rendered waits in its own voice, which the mixer
// already lists: waiting takes no room of its own and allocates nothing.
// A Stop may carry a stamp too: the sound then plays on up to the frame of that stamp (the same
// frame a Play of that stamp starts on) and fades out from there, so a sound cut off by a later
// one ends where the later one begins even when both commands arrive in one block. A Stop whose
// frame has passed stops at once.
// Stamps count only while the output follows a clock (a real-time output); an offline output
// pulled at any pace starts every Play at the next block, and stops every Stop there.
//
// Batches. The controlling thread may hold commands back (hold) and publish them all at once
// (publishHeld): the mixing thread then takes all of them in one block or none. A Play stamped
// kAtNextBlock starts on the first frame of the block that takes it, with no start delay: the
// Plays of one batch start together, 0 to 1 period after the batch is published. This is how a
// program whose starts are only known to the moment it polled for them (a drum tick) gets them
// out soonest; a constant delay after such a stamp would add latency and take away no jitter.
#pragma once

#include "platform/clock/FrameClock.h"
#include "platform/sound/mixer/MixKernels.h"
#include "platform/sound/mixer/NoteEvent.h"
#include "platform/sound/mixer/NoteTable.h"
#include "platform/sound/mixer/PeakLimiter.h"
#include "platform/sound/mixer/SpscQueue.h"
#include "platform/sound/mixer/Voice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

namespace soundmixer {

using timing::FrameClock;
using timing::MonotonicClock;

// Counters kept by the mixing thread; readable from any thread.
struct MixerStatistics {
    std::atomic<std::uint64_t> renderedFrames{0};
    std::atomic<std::uint64_t> periods{0};
    // Periods that began more than two period lengths after the one before (the mixing thread
    // was woken late), and periods whose rendering took longer than their own length.
    std::atomic<std::uint32_t> latePeriods{0};
    std::atomic<std::uint32_t> slowPeriods{0};
    // The longest time from the start of one period to the start of the next, in microseconds:
    // how much buffering the output would have needed to ride out the worst wait.
    std::atomic<std::uint32_t> longestPeriodGapMicroseconds{0};
    // Most voices sounding in one block.
    std::atomic<std::uint32_t> peakVoices{0};
    // Timed starts whose frame had already been rendered when the mixing thread saw them; they
    // sounded at once instead.
    std::atomic<std::uint32_t> lateStarts{0};
    // MIDI events an output handed over beyond what one cycle keeps (Mixer::kMaxCycleEvents).
    std::atomic<std::uint32_t> lostEvents{0};

    // Counted on the controlling thread: Plays of sample buffers issued (a test that presses a
    // drum key waits for this to rise before it lets the key go).
    std::atomic<std::uint64_t> plays{0};
    // Counted on the controlling thread: sample blocks made (the bytes of a buffer, shared by
    // its duplicates), and for each of the first kTrackedSampleBlocks, in the order they were
    // made, the most duplicates that shared it at once. A program that starts every sound on a
    // duplicate of one buffer per sample needed that many voices of the sample at once.
    static constexpr int kTrackedSampleBlocks = 32;
    std::atomic<std::uint32_t> sampleBlocks{0};
    std::array<std::atomic<std::uint32_t>, kTrackedSampleBlocks> mostDuplicates{};
};

// One instruction for one voice. Play and SetSamples carry a mixer reference to their samples
// (counted up by the sender); the mixer keeps it or lets go of it.
struct MixerCommand {
    enum class Kind : std::uint8_t {
        Play,        // start from the voice's position (samples, looping, startTime)
        Stop,        // fade out and keep the position (from the frame of startTime, when set)
        SetPosition, // value: 32.32 mixer frames; a sounding voice jumps there
        SetGains,    // gainLeft, gainRight; a sounding voice glides to them
        SetStep,     // value: 32.32 mixer frames per output frame
        SetSamples,  // new samples for a sounding voice (its bytes were written again)
        Detach,      // the voice's buffer is gone: fade out, then retire the voice
        // For the note table (no voice): noteTable replaces the table; a NoteOn (value: note,
        // velocity << 8) sounds on the frame of startTime; a ControlChange (value: controller,
        // its value << 8) holds from then on.
        SetNoteTable,
        NoteOn,
        ControlChange,
    };
    Kind kind = Kind::Stop;
    bool looping = false;
    std::uint32_t serial = 0;
    Voice* voice = nullptr;
    const ConvertedSamples* samples = nullptr;
    NoteTable* noteTable = nullptr;
    std::uint64_t value = 0;
    std::int64_t startTime = 0; // Play, and Stop when not 0: the stamp, monotonic nanoseconds
    // A Play's startTime for "on the first frame of the block that takes this command".
    static constexpr std::int64_t kAtNextBlock = std::numeric_limits<std::int64_t>::min();
    float gainLeft = 1.0f;
    float gainRight = 1.0f;
};

enum class OutputSampleType { Int16, Float32 };

class Mixer {
  public:
    // Frames mixed per inner block; longer requests are rendered in several blocks.
    static constexpr int kMaxBlockFrames = 512;
    static_assert(kMaxBlockFrames <= PeakLimiter::kMaxFrames, "the limiter sees whole blocks");
    static constexpr std::size_t kQueueCapacity = 4096;

    // Added to the output's period to make the start delay.
    static constexpr std::int64_t kWakeUpAllowanceNanoseconds = 2'000'000;

    // statistics: where the mixing thread counts (the mixer's own record when null). clock: the
    // clock of the stamps and of the period timing.
    Mixer(int rate, MixerStatistics* statistics = nullptr, MonotonicClock clock = {});
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    int rate() const { return rate_; }
    // Frames over which a cut-off sound fades out and a gain change glides (1.5 ms).
    int fadeFrames() const { return fadeFrames_; }
    MixerStatistics& statistics() { return *statistics_; }
    const MonotonicClock& clock() const { return clock_; }
    // From a Play's stamp to its start, in nanoseconds (set by prepareOutput).
    std::int64_t startDelay() const { return startDelay_.load(std::memory_order_relaxed); }

    // Controlling thread: queue a command, after every command held back before it. False when
    // the queue is full (nothing is queued).
    bool send(const MixerCommand& command) { return queue_.push(command); }
    // Controlling thread: queue a command the mixing thread does not see until publishHeld. Held
    // commands take room in the queue. False when the queue is full.
    bool hold(const MixerCommand& command) { return queue_.hold(command); }
    void publishHeld() { queue_.publish(); }

    // Mixing thread: apply the queued commands and render `frames` interleaved stereo frames.
    void render(float* out, int frames);
    void render(std::int16_t* out, int frames);

    // Output callback form: `mixer` is the Mixer, `out` a block of the type given by
    // prepareOutput. Measures lateness when the output runs in real time.
    static void renderCallback(void* mixer, void* out, int frames);
    // Output callback forms for an output that reads MIDI in its own cycle (a JACK client), on
    // the mixing thread: each event of the cycle about to be rendered is handed over before the
    // renderCallback of that cycle, and sounds on its own frame of it.
    static void eventCallback(void* mixer, const NoteEvent& event);
    // The output now takes frames at `rate` (a JACK server that changed its rate); the samples
    // keep the rate the mixer was made for and are stepped to the new one.
    static void rateCallback(void* mixer, int rate);
    // The output now takes `periodFrames` frames per call (a JACK server whose buffer size
    // changed): the period-long figures (the start delay, the frame clock, what counts as a late
    // period) follow. Mixing thread, between two renders.
    static void periodCallback(void* mixer, int periodFrames);
    // Called before an output starts calling renderCallback.
    void prepareOutput(OutputSampleType type, int periodFrames, bool realTime);

    // Controlling thread, only while no thread mixes: apply what is queued, then silence every
    // voice at once, letting go of all samples and retiring detached voices.
    void silenceAll();

    // Note-ons the mixing thread can keep in one cycle (events past it are counted in
    // lostEvents); the voices it keeps for the note table; the notes of one note number it
    // lets sound at once unless the kit says otherwise.
    static constexpr int kMaxCycleEvents = 1024;
    static constexpr int kNoteVoices = 256;
    static constexpr int kDefaultNotePolyphony = 32;
    // Frames a cut by the note table fades over unless the kit says otherwise (2 ms).
    int noteCutFrames() const { return noteCutFrames_; }

  private:
    void applyCommands();
    void apply(const MixerCommand& command);
    // One step per command kind, on the mixing thread.
    void play(Voice& voice, const MixerCommand& command);
    void stop(Voice& voice, std::int64_t stopTime);
    void setPosition(Voice& voice, std::uint64_t position);
    void setGains(Playback& main, float left, float right);
    void setStep(Playback& main, std::uint64_t step);
    void setSamples(Voice& voice, const ConvertedSamples* samples);
    // New samples under a sounding voice: the old sound fades out as a tail while the new
    // samples go on from the same position, at full gain at once.
    void replaceUnderSound(Voice& voice, const ConvertedSamples* samples);
    // The playback takes its target gains now, without a glide.
    static void restartGain(Playback& main);
    // Lets go of a reference the mixer holds (or a command brought) to samples.
    static void dropReference(const ConvertedSamples* samples);
    void mixBlock(float* out, int frames);
    // The note table's side, on the mixing thread.
    void setNoteTable(NoteTable* table);
    void applyEvents(int frames);
    void noteOn(std::uint8_t note, std::uint8_t velocity, std::uint64_t frame);
    bool regionDue(const NoteRegion& region, std::uint8_t velocity, std::uint32_t count,
                   float chance) const;
    void startRegion(const NoteRegion& region, std::uint8_t note, std::uint8_t velocity,
                     std::uint64_t frame);
    // Cuts what a new region of `note` cuts (its groups, and the voices over its polyphony).
    void cutFor(const NoteRegion& region, std::uint8_t note, std::uint64_t frame);
    // Fades the voice out from `frame` over `frames` frames (at once when that frame has come).
    void cutAt(Voice& voice, std::uint64_t frame, int frames);
    NoteVoice& freeNoteVoice(std::uint64_t frame);
    float nextChance();
    // Adds up to `frames` frames of a playback into accumulator_, run by run: a run ends at the
    // samples' end or where a gain ramp ends.
    void mixPlayback(Playback& playback, int frames, bool isMain);
    // A playback at its samples' end: a loop goes round (true), anything else ends.
    bool loopOrEnd(Playback& playback, std::uint64_t end, bool isMain);
    // Frames of the next run, at most `wanted`.
    static int runLength(const Playback& playback, std::uint64_t step, std::uint64_t end,
                         int wanted);
    // Adds one run of `frames` frames into `accumulator` and moves the playback on.
    void addRun(Playback& playback, std::uint64_t step, float* accumulator, int frames);
    void advanceRamp(Playback& playback, int frames, float deltaLeft, float deltaRight);
    // The output frame a Play stamped at `startTime` starts on (at least the current block's).
    std::uint64_t startFrameOf(std::int64_t startTime);
    // The output frame of a stamp plus the start delay; the current block's first frame when
    // stamps do not count.
    std::int64_t frameOfStamp(std::int64_t stamp);
    // A timed stop of the voice's main playback falls within the next `frames` frames: it plays
    // up to that frame and becomes a tail fading from there.
    void stopWithinBlock(Voice& voice, int frames);
    // A main playback set to start after the current block's first frame.
    bool waiting(const Playback& playback) const {
        return playback.active() && playback.startFrame > blockStart_;
    }
    void cutToTail(Voice& voice);
    void release(Playback& playback);
    void link(Voice& voice);
    void unlink(Voice& voice);
    void retireIfDone(Voice& voice);
    void publish(Voice& voice);

    const int rate_;
    int outputRate_; // rate_ unless the output changed its rate while running
    const int fadeFrames_;
    const MixKernels& kernels_;
    MixerStatistics ownStatistics_;
    MixerStatistics* statistics_;
    SpscQueue<MixerCommand, kQueueCapacity> queue_;
    PeakLimiter limiter_;
    Voice* firstVoice_ = nullptr; // voices with something to play
    alignas(64) std::array<float, std::size_t{2} * kMaxBlockFrames> accumulator_{};

    OutputSampleType outputType_ = OutputSampleType::Int16;
    bool realTime_ = false;
    MonotonicClock clock_;
    std::int64_t periodLength_ = 0;     // nanoseconds
    std::int64_t lastPeriodStart_ = -1; // none yet
    // Read by the controlling thread too (startDelay).
    std::atomic<std::int64_t> startDelay_{0};
    FrameClock frameClock_;
    std::uint64_t blockStart_ = 0; // output frames rendered before the current block
    std::int64_t lastStamp_ = -1;  // the last stamp mapped to a frame, and that frame
    std::int64_t lastStampFrame_ = 0;
    int periodFrames_ = 256;
    // The output's rate, when it changed from rate_ while running: every playback steps by
    // outputStep_ (32.32) more, so the samples keep their pitch.
    std::uint64_t outputStep_ = kUnitStep;

    // The note table and what the mixing thread keeps for it.
    NoteTable* noteTable_ = nullptr;
    int noteCutFrames_;
    std::array<NoteVoice, kNoteVoices> noteVoices_{};
    std::uint64_t noteOns_ = 0;
    std::array<std::uint32_t, 128> noteCounts_{}; // note-ons per note, for round robin
    std::array<std::uint8_t, 128> controls_{};    // the controllers' last values
    std::uint32_t randomState_ = 0x9E3779B9u;
    std::array<NoteEvent, kMaxCycleEvents> cycleEvents_{};
    int cycleEventCount_ = 0;
};

} // namespace soundmixer
