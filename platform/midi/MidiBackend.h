// The narrow seam between the MIDI input and a MIDI system: open a client with one input port
// that hands every drum hit to a sink, report the client's name, close it. Each system (ALSA
// sequencer, JACK) fills one table in its own folder.
#pragma once

#include <cstdint>
#include <string>

namespace midiport {

// A note-on with velocity above 0, stamped with the instant the MIDI system gives it, on the
// CLOCK_MONOTONIC clock in nanoseconds; or, marked control, a control change (note: the
// controller, velocity: its value), which a sampled kit's hi-hat listens to.
struct TimedHit {
    std::int64_t stampNs = 0;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    bool control = false;
};

// Where a back end puts hits. Push is called on the back end's own thread (the real-time one on
// JACK), one thread at a time: it never blocks and never allocates.
struct HitSink {
    virtual void Push(const TimedHit& Hit) = 0;
    // The MIDI system went away under an open port (a JACK server that stopped), and came back
    // with the port open on it again. Called on a thread of the back end's own, never the
    // real-time one.
    virtual void SystemGone() {}
    virtual void SystemBack() {}

  protected:
    ~HitSink() = default;
};

// What a back end keeps for one open client; each back end derives its own.
struct MidiPort {};

struct MidiPortSettings {
    std::string clientName;
    std::string portName;
    std::string connectPattern; // empty: connect nothing
};

struct MidiBackend {
    const char* name = "";
    // Opens a client and its input port and starts pushing hits into Sink. Null when the
    // system is not there or refuses, with Why saying so in a few words. A system that may
    // start later (a JACK server) may instead give a port that waits for it: Sink's SystemGone
    // is called before open returns, SystemBack once the port is open on the system, and Why
    // says what is missing.
    MidiPort* (*open)(const MidiPortSettings& Settings, HitSink* Sink, std::string& Why) = nullptr;
    // Stops: once it returns, Sink is never called again. False when the system did not answer
    // within a few seconds (a JACK server that is frozen): the port was let go instead, and what
    // is left of it stays until the program ends.
    bool (*close)(MidiPort* Port) = nullptr;
    // The name the system gave the client; empty while the port waits for its system.
    std::string (*clientName)(MidiPort* Port) = nullptr;
};

// The back ends this build has; null for one that is not built in.
const MidiBackend* AlsaMidiBackend();
const MidiBackend* JackMidiBackend();

// The current CLOCK_MONOTONIC reading in nanoseconds.
std::int64_t MonotonicNowNs();

} // namespace midiport
