// The JACK output behind the mixer (--audio-driver jack): a JACK client with two audio output
// ports, out_L and out_R, whose process callback is the mixing thread. The mixer renders the
// cycle in place, at the server's rate and buffer size, following a change of either; with a
// MIDI port asked for, the client also reads MIDI, and each channel message of a cycle reaches
// the mixer with its frame before that cycle is rendered. A server that stops, or is not there
// at the start, is waited for by a watcher thread, as the JACK MIDI input does
// (platform/midi/jack/JackMidi.cpp); a frozen one never keeps a close waiting more than a few
// seconds.
#pragma once

#include "platform/sound/mixer/OutputBackend.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace soundmixer::jack {

// The largest cycle the output renders; a server with longer ones gets silence.
inline constexpr int kMaxCycleFrames = 4096;

// The channel message the mixer takes from a MIDI message of a cycle (JACK's are always whole):
// note-on, note-off (a note-on of velocity 0 is one) and control change, any channel, with the
// channel left out of the status; nothing for any other message.
std::optional<NoteEvent> noteEventOf(const std::uint8_t* bytes, std::size_t size, int frame);

// What the process callback does with one cycle, apart from JACK, so that tests can drive it
// with cycles of their own: a new rate or cycle length reaches the target before the render it
// applies to, the cycle's events go before its render, and the interleaved mix is split into the
// two ports. Mixing thread, except setServerRate.
class CycleRenderer {
  public:
    // The target's mixer was prepared for `rate` and `periodFrames`.
    CycleRenderer(const RenderTarget& target, int rate, int periodFrames);

    // The server's rate, from its callback (any thread).
    void setServerRate(int rate) { serverRate_.store(rate, std::memory_order_relaxed); }
    // Starts a cycle of `frames` frames: the target learns of a new rate or length.
    void begin(int frames);
    // A MIDI message of the cycle begun, `frame` frames into it.
    void event(const std::uint8_t* bytes, std::size_t size, int frame);
    // Renders the cycle begun into the two ports; silence for a cycle longer than
    // kMaxCycleFrames.
    void render(float* left, float* right, int frames);
    // While there is no server: renders `frames` frames that nobody hears, as a cycle of their
    // own (at most kMaxCycleFrames).
    void renderUnheard(int frames);
    // The rate the target was last told of.
    int rate() const { return toldRate_; }

  private:
    RenderTarget target_;
    std::unique_ptr<float[]> scratch_; // the cycle's mix, interleaved
    std::atomic<int> serverRate_{0};
    int toldRate_;
    int toldPeriod_;
};

// What the client is and where it connects.
struct JackChoice {
    std::string clientName = "Kerolin";
    // The input ports out_L and out_R connect to at the start: the first two whose full name
    // contains this; none when it is empty; the first two physical playback ports without it.
    std::optional<std::string> connectPattern;
    // A MIDI input port of this name on the same client; none when empty.
    std::string midiPortName;
    // Every MIDI output port whose full name contains this is connected to the MIDI port, also
    // ones that appear later; none when empty.
    std::string midiConnectPattern;
    // Receives the output's own lines (no server at the start, and when one came); standard
    // error when empty.
    std::function<void(const std::string& line)> report;
};

// The table's state for one choice: the streams it opens use the choice, which must outlive
// them; a change to it applies to the streams opened afterwards.
class JackOutput {
  public:
    explicit JackOutput(const JackChoice* choice);
    ~JackOutput();
    JackOutput(const JackOutput&) = delete;
    JackOutput& operator=(const JackOutput&) = delete;

    // The output table for SoundDevice; it refers to this object, which must outlive the
    // device. Without a server the first stream opens all the same and starts playing once a
    // server is there; a later one (a device reopening after a loss) fails until one is.
    OutputBackend backend();

  private:
    static OutputStream* open(void* context, const OutputFormat& format,
                              const RenderTarget& target);
    static void close(void* context, OutputStream* stream);
    static bool alive(void* context, OutputStream* stream);
    static int nativeRate(void* context);

    const JackChoice* choice_;
    // Opened by nativeRate for the open that follows it, so the client is made only once.
    void* pendingClient_ = nullptr;
    bool openedBefore_ = false;
};

// Cycles the servers reported missed since the module was loaded (every client's xruns count;
// the output plays on through them).
std::uint32_t xruns();
void resetXruns();
// Streams open right now.
int openStreamCount();
// Clients the streams have started (activated) since the module was loaded: one per open on a
// server, and one more each time a stream plays on a server again.
std::uint32_t clientsStarted();
// The length of the last cycle a stream rendered; 0 before the first.
int cycleFrames();
// Why the last attempt to open a stream failed ("no JACK server"); empty when it opened.
std::string lastOpenFailure();

// Lists the server's audio input ports, the physical playback ports first; false (nothing
// listed) when no server runs.
bool listPlaybackPorts(void (*line)(void* context, const char* port), void* context);

} // namespace soundmixer::jack
