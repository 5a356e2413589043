// A probe of a JACK output on a JACK server, for the tests and the benchmarks: a recorder client
// ("<name>-rec") with two audio inputs, in_L and in_R, that records what the output's ports carry
// on the server's frame clock, beside a note sender ("<name>-notes",
// tests/support/JackNoteSender.h) that places notes on chosen frames of that clock. On a
// synchronous server the sender, the output and the recorder run in that order in every cycle, so a
// note sent on frame f and a sample recorded on frame f are the same instant: a note's delay to its
// first sample is exact.
#pragma once

#include "tests/support/JackNoteSender.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <jack/jack.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace soundmixer::testing {

class JackOutputProbe {
  public:
    struct Recording {
        std::vector<float> left;
        std::vector<float> right;
        std::vector<jack_nframes_t> frames;      // the JACK frame of each sample
        std::vector<std::size_t> cycleStarts;    // the index of each cycle's first sample
        std::vector<jack_nframes_t> cycleFrames; // each cycle's length
        // On JACK's clock (microseconds), each cycle's first frame as JACK places it
        // (jack_frames_to_time, converted in that cycle: converted later, a cycle the driver ran
        // late in between would shift it), and when the cycle called the recorder.
        std::vector<jack_time_t> cycleTimes;
        std::vector<jack_time_t> cycleCalls;

        // The index of the first sample at or after `from` whose magnitude (either channel)
        // exceeds `threshold`.
        std::optional<std::size_t> firstSound(std::size_t from = 0, float threshold = 1e-6f) const;
        // Whether sample `index` is the first of a cycle.
        bool startsCycle(std::size_t index) const;
    };

    // Opens both clients on the server JACK_DEFAULT_SERVER names; ok() is false (error() says
    // why) when there is none.
    explicit JackOutputProbe(const std::string& name);
    ~JackOutputProbe();
    JackOutputProbe(const JackOutputProbe&) = delete;
    JackOutputProbe& operator=(const JackOutputProbe&) = delete;

    bool ok() const { return client_ != nullptr && sender_->Ok(); }
    const std::string& error() const { return error_; }
    // What an output's connection pattern (--jack-connect) takes to reach the inputs.
    std::string inputPattern() const { return name_ + "-rec:in_"; }
    test_midi::JackNoteSender& sender() { return *sender_; }
    jack_client_t* client() const { return client_; }

    // Connects the ports `left` and `right` (full names) to the inputs; true when they are
    // connected (also when they were already). A client refuses connections until it is active.
    bool connectFrom(const std::string& left, const std::string& right);
    // Waits until both inputs are connected.
    bool waitUntilConnected(std::chrono::milliseconds timeout);

    // Records `frames` frames from the next cycle on (any recording before is dropped).
    void startRecording(std::size_t frames);
    // Waits until `frames` frames are recorded (the whole recording without a count).
    bool waitForFrames(std::size_t frames, std::chrono::milliseconds timeout);
    bool waitForRecording(std::chrono::milliseconds timeout);
    // Waits until the recording holds a sample louder than `threshold`.
    bool waitForSound(std::chrono::milliseconds timeout, float threshold = 1e-6f);
    // What was recorded so far.
    Recording recording() const;

    // Asks the server for cycles of `frames` frames.
    bool setBufferSize(int frames);
    int xruns() const { return xruns_.load(std::memory_order_relaxed); }

  private:
    static int process(jack_nframes_t frames, void* self);
    static int countXrun(void* self);
    void record(jack_nframes_t frames);
    template <typename Condition>
    bool waitUntil(Condition ready, std::chrono::milliseconds timeout) const;

    std::string name_;
    std::string error_;
    std::unique_ptr<test_midi::JackNoteSender> sender_;
    jack_client_t* client_ = nullptr;
    jack_port_t* inLeft_ = nullptr;
    jack_port_t* inRight_ = nullptr;
    // Filled by the process callback up to recorded_ while armed_; made before it is armed.
    Recording recording_;
    std::size_t capacity_ = 0;
    std::atomic<std::size_t> cycles_{0};
    std::atomic<std::size_t> recorded_{0};
    std::atomic<bool> armed_{false};
    std::atomic<int> busy_{0}; // process callbacks under way
    std::atomic<int> xruns_{0};
};

} // namespace soundmixer::testing
