// A MIDI source for tests and benchmarks: a JACK client with one output port, "out", that sends
// note-ons on chosen frames of the JACK clock, as a pad kit's driver does. It also waits for
// ports to appear and for its port to be connected, each on the JACK event itself.
#pragma once

#include "platform/clock/FrameClock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <jack/jack.h>
#include <mutex>
#include <optional>
#include <semaphore.h>
#include <string>
#include <vector>

namespace test_midi {

class JackNoteSender {
  public:
    struct Note {
        std::uint8_t note = 0;
        std::uint8_t velocity = 0;
        std::uint8_t channel = 9; // the percussion channel
        // Frames after the first frame of the cycle that takes the send (0 .. any).
        std::int64_t frame = 0;
        // A note-off instead of a note-on (drums ignore them).
        bool off = false;
    };
    struct Sent {
        // CLOCK_MONOTONIC nanoseconds when Send was called.
        std::int64_t callNs = 0;
        // CLOCK_MONOTONIC nanoseconds of each note's frame, placed as the program places them:
        // a delay-locked loop over the times the process callback is called.
        std::vector<std::int64_t> noteNs;
        // The JACK frame of each note: its cycle's jack_last_frame_time plus its offset, on the
        // frame clock every client of the server shares (wrapping as jack_nframes_t does).
        std::vector<jack_nframes_t> noteFrames;
    };

    // Opens the client on the JACK server JACK_DEFAULT_SERVER names; Ok() is false, and Error()
    // says why, when there is none.
    explicit JackNoteSender(const std::string& ClientName = "sender");
    ~JackNoteSender();
    JackNoteSender(const JackNoteSender&) = delete;
    JackNoteSender& operator=(const JackNoteSender&) = delete;

    bool Ok() const { return client_ != nullptr; }
    const std::string& Error() const { return error_; }
    // The output port's full name ("sender:out").
    std::string PortName() const;

    // Whether a port named Port exists now.
    bool HasPort(const std::string& Port) const;
    // Waits until a port named Port exists (Timeout at the most).
    bool WaitForPort(const std::string& Port, std::chrono::milliseconds Timeout);
    // Connects the output to Destination.
    bool ConnectTo(const std::string& Destination);
    // Waits until the output is connected to anything in the server's running graph (Timeout at
    // the most).
    bool WaitUntilConnected(std::chrono::milliseconds Timeout);

    // Sends Notes (at most 64, frames in order) starting with the next cycle on which the output
    // is connected; returns once the last one is in an output buffer.
    Sent Send(const std::vector<Note>& Notes);

    std::uint32_t SampleRate() const;
    // Cycles JACK has reported missed (by any client) since this client opened. A client that
    // misses a cycle never sees that cycle's MIDI events.
    int Xruns() const { return xruns_.load(std::memory_order_relaxed); }

  private:
    bool WaitUntil(const std::function<bool()>& Ready, std::chrono::milliseconds Timeout);
    static int Process(jack_nframes_t Frames, void* Self);
    static void Registered(jack_port_id_t, int, void* Self);
    static void Connected(jack_port_id_t, jack_port_id_t, int, void* Self);
    static int Xrun(void* Self);

    jack_client_t* client_ = nullptr;
    std::string error_;
    jack_port_t* port_ = nullptr;
    std::optional<timing::FrameClock> frames_;

    // The controlling side fills notes_ while armed_ is false; the process callback sends them.
    static constexpr int MaxNotes = 64;
    Note notes_[MaxNotes];
    int noteCount_ = 0;
    std::int64_t noteNs_[MaxNotes] = {};
    jack_nframes_t noteFrames_[MaxNotes] = {};
    std::atomic<bool> armed_{false};
    std::int64_t firstFrame_ = -1; // the JACK frame of the sending's first cycle
    int nextNote_ = 0;
    sem_t done_;
    std::atomic<int> xruns_{0};

    std::mutex lock_;
    std::condition_variable changed_;
};

} // namespace test_midi
