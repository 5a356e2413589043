// MIDI input for the drums: one input port, client "Kerolin", port "drums in", on the ALSA
// sequencer or on JACK. Hits arrive on a MIDI system's thread, carry the instant the MIDI system
// gives them, and wait in a lock-free queue until the controlling thread takes them; a wake
// function tells the controlling thread they are there.
#pragma once

#include "platform/midi/MidiBackend.h"
#include "platform/sound/mixer/SpscQueue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace midiport {

enum class MidiApi {
    Automatic, // the ALSA sequencer, JACK when the sequencer is missing
    Alsa,
    Jack,
};

struct MidiInputSettings {
    MidiApi api = MidiApi::Automatic;
    // Every source port whose name contains this is connected, now and when it appears later;
    // empty connects nothing.
    std::string connectPattern;
    // The client name asked for; a name already taken gets the next free one.
    std::string clientName = "Kerolin";
};

class MidiInput {
  public:
    // Opens the port on the first MIDI system that is there. Null when none is, with Why
    // saying what was tried; or, when the last system tried may still come (a JACK server
    // started after the program), an input that waits for it: SystemPresent() is false, Why
    // says what is missing, and the port opens once the system is there. Wake is called from a
    // thread of the input's own (never from a MIDI system's real-time thread) whenever hits are
    // waiting; it must be safe to call from any thread.
    static std::unique_ptr<MidiInput> Open(const MidiInputSettings& Settings,
                                           const std::function<void()>& Wake, std::string& Why);
    // Opens the port on Backend alone (a system of a test's own), as Open does.
    static std::unique_ptr<MidiInput> OpenOn(const MidiBackend& Backend,
                                             const MidiInputSettings& Settings,
                                             std::function<void()> Wake, std::string& Why);
    // Closes the port, if Close has not.
    ~MidiInput();
    MidiInput(const MidiInput&) = delete;
    MidiInput& operator=(const MidiInput&) = delete;

    // Closes the port: no hit is queued and Wake is not called once this returns. False when the
    // MIDI system did not answer within a few seconds (a JACK server that is frozen) and the port
    // was let go instead; what is left of it stays until the program ends.
    bool Close();

    // The controlling thread's side: the next waiting hit, oldest first.
    std::optional<TimedHit> Take();

    // The client name the MIDI system gave at the port's last opening (differs from the one
    // asked for when it was taken, and may differ from one opening to the next); empty while the
    // input waits for its system.
    std::string ClientName() const { return port_ ? backend_->clientName(port_) : ""; }
    // "ALSA" or "JACK".
    const char* SystemName() const { return backend_->name; }
    // How many hits wait at the most; more are lost.
    static constexpr std::size_t kQueueLength = 1024;
    // Hits lost because the controlling thread left the queue full.
    std::size_t Dropped() const { return sink_.dropped.load(std::memory_order_relaxed); }
    // False from when the MIDI system went away under the port (a JACK server that stopped)
    // until the port is open on it again; Wake is called at each change.
    bool SystemPresent() const { return sink_.present.load(std::memory_order_acquire); }

  private:
    // What the back end's thread writes into; the input reads from it.
    struct QueueSink : HitSink {
        soundmixer::SpscQueue<TimedHit, kQueueLength> queue;
        std::atomic<std::size_t> dropped{0};
        std::atomic<bool> present{true};
        int eventFd = -1;
        void Push(const TimedHit& Hit) override;
        void SystemGone() override;
        void SystemBack() override;
    };

    MidiInput(const MidiBackend* Backend, std::function<void()> Wake);
    void RunNotifier();

    const MidiBackend* backend_;
    std::function<void()> wake_;
    QueueSink sink_;
    int stopFd_ = -1;
    MidiPort* port_ = nullptr;
    std::thread notifier_;
};

} // namespace midiport
