// MonitorRecorder: what a PulseAudio sink plays, recorded from its monitor source on a thread of
// its own at the program's output rate (so nothing is resampled), with when each fragment
// arrived. The benchmarks that time the real program's sound
// (bench_program, bench_midi) find a drum's first sample in it and the instant the sink rendered
// it.
#pragma once

#include "platform/sound/mixer/OutputBackend.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct pa_simple;

namespace bench_support {

class MonitorRecorder {
  public:
    using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, the clock of the program's stamps

    // Frames per fragment asked of the server.
    static constexpr int kFragmentFrames = 256;

    struct Fragment {
        long EndFrame; // frames recorded up to the end of this fragment
        Clock::time_point Arrival;
    };

    // Client: the name this recorder shows the server.
    explicit MonitorRecorder(std::string Client) : FClient(std::move(Client)) {}
    ~MonitorRecorder() { Stop(); }
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Starts recording Source (a monitor, "nullsink.monitor"); false, with a line on standard
    // error, when the server refuses.
    bool Start(const std::string& Source);
    void Stop();

    // The rest only once stopped.
    long Frames() const { return static_cast<long>(FSamples.size() / 2); }
    std::int16_t Left(long Frame) const { return FSamples[static_cast<std::size_t>(2 * Frame)]; }
    std::int16_t Right(long Frame) const {
        return FSamples[static_cast<std::size_t>(2 * Frame + 1)];
    }
    // Whether Frame holds anything but exact zeros (the mixer writes those while nothing sounds).
    bool Sounds(long Frame) const { return Left(Frame) != 0 || Right(Frame) != 0; }
    const std::vector<Fragment>& Fragments() const { return FFragments; }

    // When the sink rendered Frame. A fragment reaches this recorder late by a varying amount
    // (the server's and this thread's wake-ups), so the instant comes from the least delayed
    // arrivals among the fragments within a second of Frame: the lower edge of their arrival
    // times against their frames, between the two arrivals on that edge either side of Frame.
    // Not from the least delayed arrival alone: a null sink's frames here ran about 800 parts
    // per million off the nominal rate against CLOCK_MONOTONIC, which moved an instant taken
    // from an arrival up to a second away by up to a millisecond, differently for every frame.
    Clock::time_point RenderedAt(long Frame) const;

  private:
    void Run();

    std::string FClient;
    pa_simple* FStream = nullptr;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::vector<std::int16_t> FSamples; // interleaved stereo
    std::vector<Fragment> FFragments;
};

} // namespace bench_support
