// The monotonic clock the mixer, the buffers and the MIDI input read, and where a moment of it
// falls in a stream of frames: a delay-locked loop over the times the mixing thread is called.
// The JACK MIDI input runs one of its own over its process callback's cycles, to find when each
// event's frame was. It lives apart from both, so neither depends on the other for it.
#pragma once

#include <cstdint>

namespace timing {

// Nanoseconds of CLOCK_MONOTONIC (std::chrono::steady_clock). Tests put a clock of their own in
// its place to drive time themselves.
struct MonotonicClock {
    std::int64_t (*read)(void* context) = &steadyNanoseconds;
    void* context = nullptr;

    std::int64_t now() const { return read(context); }
    static std::int64_t steadyNanoseconds(void* context);
};

// Maps monotonic time to output frames from the times the mixing thread is called. An output
// calls the mixer once per period, but late by a varying wake-up delay; the loop smooths those
// times into a line, so that a moment maps to the same frame whatever the last wake-up did. Its
// slope follows the rate at which the output really takes frames (within a few parts per
// million for a sound card; a loose software output may differ more), and it moves by a small
// fraction of each period's error: a wake-up 1 ms late moves later starts by about 1 frame.
//
// The loop is second order (it follows both the phase and the rate). It starts wide, so that it
// finds an output's own pace within a few dozen periods, and narrows to its final bandwidth
// over the first second or so. Between two calls, moments
// map linearly from the smoothed time of the last call to the predicted time of the next, so
// the mapping is continuous and never runs backwards. A call whose first frame is not where the
// last call ended (a MIDI system's frame count that, after a late cycle, runs a cycle ahead and
// then gives the same frame again) is placed on the line by its own frame and corrects the loop
// as any call does: starting over from such a call, itself late, would move every instant by its
// lateness and throw away the rate. Only a call far off the line (the output stalled) or frames
// that run backwards start the loop over from that call.
//
// An output that ran dry plays silence and then every frame later by as much, and its calls come
// as much later from then on: not a wake-up delay but a step of the line, which the loop alone
// would take a second or more to follow, placing starts milliseconds off meanwhile. So when
// kMovedCalls calls in a row lie off the line by more than kMovedNanoseconds on one side, the
// line moves by the least of those errors at once, keeping its rate. (Wake-up delays scatter
// around the line and are seldom that far off it that many times in a row.) The move waits
// while starts placed on the line lately are still to come (holdSteps), so the notes of one
// burst are all placed on one line and keep their spacing. A MIDI system's cycle steps the same
// way: a driver that keeps time by sleeping, or one that ran over (an xrun), does not make up the
// cycles it lost, so its frames fall behind for good. Left to the loop, its stamps would be off by
// the lost time for a second; with the move, for a few cycles.
//
// One thread only: the mixing thread (or, for the MIDI input's clock, JACK's process callback).
class FrameClock {
  public:
    // bandwidthHz: how quickly the settled loop follows a change of the output's pace.
    FrameClock(int rate, int periodFrames, double bandwidthHz = 0.5);

    // The mixing thread was called at `now` to render frames [firstFrame, firstFrame + frames).
    void observe(std::int64_t now, std::uint64_t firstFrame, int frames);
    // Forgets every call: the next one starts the loop.
    void reset() { locked_ = false; }
    // A step of the line waits until a call at or after `until`.
    void holdSteps(std::int64_t until) { holdUntil_ = until > holdUntil_ ? until : holdUntil_; }
    // How long after a note its clock holds the line for the next ones (a step of the line
    // between two notes of a burst would move one against the other).
    static constexpr std::int64_t kBurstNanoseconds = 10'000'000;

    // Whether a call has been seen since the start or the last reset.
    bool locked() const { return locked_; }
    // The output frame rendered at `time` (rounded to the nearest). Only while locked.
    std::int64_t frameAt(std::int64_t time) const;
    // The time `frame` is rendered at, the other way round (a source that counts frames, such as
    // a MIDI system's cycle, finds when each of its frames happened). Only while locked.
    std::int64_t timeAt(std::int64_t frame) const;

    // The most the loop corrects per call (its omega, 2·pi·bandwidth·period): the start's wide
    // bandwidth reaches it from 512 frames a period on.
    static constexpr double kLargestOmega = 0.5;

    static constexpr int kMovedCalls = 6;
    static constexpr double kMovedNanoseconds = 1.5e6;

  private:
    void start(std::int64_t now, std::uint64_t firstFrame, int frames);
    // Counts a call `error` off the line; the step due (0: none).
    double moved(double error);

    double nominalFrameTime_; // nanoseconds per frame at the nominal rate
    double resetError_;       // nanoseconds off the prediction that restart the loop
    double periodSeconds_;
    double bandwidth_;
    bool locked_ = false;
    int calls_ = 0;                   // since the loop started
    std::int64_t origin_ = 0;         // times below are nanoseconds after this
    double frameTime_ = 0;            // smoothed nanoseconds per frame
    double callTime_ = 0;             // smoothed time of the last call
    double nextCallTime_ = 0;         // predicted time of the next call
    std::uint64_t callFrame_ = 0;     // first frame of the last call
    std::uint64_t nextCallFrame_ = 0; // first frame of the next call
    int offCalls_ = 0;                // calls in a row off the line on one side (sign: which)
    double leastOff_ = 0;             // the least error among them
    std::int64_t holdUntil_ = 0;      // no step before a call at this time
};

} // namespace timing
