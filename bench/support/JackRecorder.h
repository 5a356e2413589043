// JackRecorder: what reaches the two audio input ports of a JACK client of its own ("in_l",
// "in_r"), recorded cycle by cycle where the server's frame clock (jack_last_frame_time) places
// each cycle. Every client of one server shares that clock, so a sound recorded here and a MIDI
// note another client placed on a frame are measured against each other exactly to the frame,
// with no sound server's timing in between.
#pragma once

#include <atomic>
#include <cstdint>
#include <jack/jack.h>
#include <string>
#include <vector>

namespace bench_support {

class JackRecorder {
  public:
    // Opens the client on the JACK server JACK_DEFAULT_SERVER names, with room for Seconds of
    // sound; Ok() is false, and Error() says why, when it cannot.
    JackRecorder(const std::string& ClientName, double Seconds);
    ~JackRecorder();
    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    bool Ok() const { return FClient != nullptr; }
    const std::string& Error() const { return FError; }
    // The full name of input port Channel (0 left, 1 right), such as "bench-ears:in_l".
    std::string PortName(int Channel) const;

    // Frames per JACK cycle.
    jack_nframes_t CycleFrames() const { return FCycleFrames; }

    // Records from the next cycle on.
    void Start();
    // Stops for good: the client leaves the graph, and its process callback has returned for the
    // last time.
    void Stop();

    // The rest only once stopped. Frames are counted from the first recorded one, whose JACK
    // frame is FirstFrame().
    jack_nframes_t FirstFrame() const { return FFirst; }
    long Frames() const { return FEnd.load(std::memory_order_acquire); }
    // The recorded frame of JACK frame Frame (wrapping as jack_nframes_t does); may lie outside
    // [0, Frames()).
    long IndexOf(jack_nframes_t Frame) const {
        return static_cast<long>(static_cast<jack_nframes_t>(Frame - FFirst));
    }
    float Left(long Index) const { return FLeft[static_cast<std::size_t>(Index)]; }
    float Right(long Index) const { return FRight[static_cast<std::size_t>(Index)]; }
    // Cycles whose frame was not where the cycle before ended (a missed cycle, or a frame clock
    // that jumped): their samples lie where their own frame says, and a missed cycle leaves
    // zeros.
    int IrregularCycles() const { return FIrregular.load(std::memory_order_acquire); }
    // Whether a cycle came after the room was full (it was not recorded).
    bool Overflowed() const { return FOverflowed.load(std::memory_order_acquire); }

    // CLOCK_MONOTONIC nanoseconds when the cycle that holds recorded frame Index called this
    // client; 0 for a frame not recorded.
    std::int64_t CalledAt(long Index) const;
    // How far the server's frames fell behind CLOCK_MONOTONIC from recorded frame From to Until,
    // in nanoseconds: the time that passed less the time the frames between them last at the
    // nominal rate. Taken from the least delayed of the calls of the 64 cycles up to each, as one
    // call alone is late by its own wake-up.
    double LostBetween(long From, long Until) const;

    // The cycles the server reported late while recording (a client, or the server's own driver,
    // woken too late to finish it in time): the recorded frame of the cycle going on when the
    // report came, and by how long the server says the cycle was late. A driver that keeps time
    // by sleeping, as the dummy back end does, does not make that time up: its frames fall
    // behind CLOCK_MONOTONIC by as much.
    struct LateCycle {
        long Index;
        float DelayedMicroseconds;
    };
    std::vector<LateCycle> LateCycles() const;

  private:
    static int Process(jack_nframes_t Frames, void* Self);
    static int Xrun(void* Self);

    jack_client_t* FClient = nullptr;
    std::string FError;
    jack_port_t* FPorts[2] = {};
    std::vector<float> FLeft, FRight; // allocated before the client runs, never resized
    std::vector<std::int64_t> FCalls; // each cycle's call, by its first recorded frame
    jack_nframes_t FCycleFrames = 0;
    double FRate = 0;

    std::atomic<bool> FRecording{false};
    bool FActive = false;
    // Touched by the process callback only, until Stop.
    bool FStarted = false;
    jack_nframes_t FFirst = 0;
    jack_nframes_t FExpected = 0;
    std::atomic<long> FEnd{0};
    std::atomic<int> FIrregular{0};
    std::atomic<bool> FOverflowed{false};
    // Written by JACK's notification thread, until Stop.
    static constexpr int kMaxLateCycles = 4096;
    struct LateReport {
        jack_nframes_t frame;
        float delayedMicroseconds;
    };
    LateReport FLateCycles[kMaxLateCycles] = {};
    std::atomic<int> FLateCount{0};
};

} // namespace bench_support
