// The JACK back end, on libjack itself: each event's frame offset inside the cycle is kept, so a
// hit is stamped with the cycle's start plus its offset and a burst keeps its spacing to the
// frame. The process callback only parses and queues; connecting source ports happens on a
// thread of this back end's own, woken by the port-registration callback.
#include "midi/MidiParser.h"
#include "platform/midi/MidiBackend.h"
#include "platform/sound/mixer/FrameClock.h"

#include <atomic>
#include <condition_variable>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <mutex>
#include <optional>
#include <thread>
#include <time.h>

namespace midiport {

namespace {

struct JackPort : MidiPort {
    jack_client_t* client = nullptr;
    // Registered once the client is active (null before): a port that is listed takes
    // connections, which the server refuses for a client not yet active.
    std::atomic<jack_port_t*> port{nullptr};
    HitSink* sink = nullptr;
    midi::MidiParser parser;
    std::string pattern;
    // JACK's frames on CLOCK_MONOTONIC, from the times the process callback is called. (JACK's
    // own cycle times follow its driver's estimate; on the dummy back end of a loaded machine
    // they were found tens of milliseconds off the wall clock, and the frames run ~10 % slow.)
    // The clock follows the steps of a driver that lost time, as an output's does.
    std::optional<soundmixer::FrameClock> frames;

    std::thread connector;
    std::mutex lock;
    std::condition_variable changed;
    bool rescan = true;
    bool stopping = false;
};

// The real-time thread: parse this cycle's events and queue the hits.
int Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackPort*>(arg);
    // Every cycle feeds the loop, so it stays locked between notes.
    const jack_nframes_t cycleFrame = jack_last_frame_time(self->client);
    self->frames->observe(MonotonicNowNs(), cycleFrame, static_cast<int>(frames));
    jack_port_t* port = self->port.load(std::memory_order_acquire);
    if (!port)
        return 0;
    void* buffer = jack_port_get_buffer(port, frames);
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    if (count == 0)
        return 0;

    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0)
            continue;
        const std::int64_t stamp =
            self->frames->timeAt(static_cast<std::int64_t>(cycleFrame) + event.time);
        for (std::size_t b = 0; b < event.size; ++b) {
            if (auto hit = self->parser.Feed(event.buffer[b])) {
                self->sink->Push(TimedHit{stamp, hit->note, hit->velocity});
                // The rest of a burst or flam is stamped on the same line as this note.
                self->frames->holdSteps(stamp + soundmixer::FrameClock::kBurstNanoseconds);
            }
        }
    }
    return 0;
}

// JACK's notification thread: a port appeared, so look for sources to connect.
void PortRegistered(jack_port_id_t, int registered, void* arg) {
    auto* self = static_cast<JackPort*>(arg);
    if (!registered)
        return;
    std::lock_guard guard(self->lock);
    self->rescan = true;
    self->changed.notify_one();
}

void ConnectMatching(JackPort& self) {
    const char** sources =
        jack_get_ports(self.client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    if (!sources)
        return;
    jack_port_t* port = self.port.load(std::memory_order_acquire);
    const char* own = jack_port_name(port);
    for (const char** name = sources; *name; ++name) {
        if (std::string_view(*name).find(self.pattern) == std::string_view::npos)
            continue;
        if (!jack_port_connected_to(port, *name))
            jack_connect(self.client, *name, own);
    }
    jack_free(sources);
}

void RunConnector(JackPort* self) {
    std::unique_lock guard(self->lock);
    while (true) {
        self->changed.wait(guard, [self] { return self->rescan || self->stopping; });
        if (self->stopping)
            return;
        self->rescan = false;
        guard.unlock();
        ConnectMatching(*self);
        guard.lock();
    }
}

void Quiet(const char*) {}

void Close(MidiPort* port) {
    auto* self = static_cast<JackPort*>(port);
    if (self->connector.joinable()) {
        {
            std::lock_guard guard(self->lock);
            self->stopping = true;
            self->changed.notify_one();
        }
        self->connector.join();
    }
    if (self->client) {
        jack_deactivate(self->client);
        jack_client_close(self->client);
    }
    delete self;
}

MidiPort* Open(const MidiPortSettings& settings, HitSink* sink, std::string& why) {
    // libjack reports a missing server on standard error by itself; the input says it once.
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    auto* self = new JackPort;
    self->sink = sink;
    self->pattern = settings.connectPattern;
    jack_status_t status{};
    self->client = jack_client_open(settings.clientName.c_str(), JackNoStartServer, &status);
    if (!self->client) {
        why = "no JACK server";
        Close(self);
        return nullptr;
    }
    self->frames.emplace(static_cast<int>(jack_get_sample_rate(self->client)),
                         static_cast<int>(jack_get_buffer_size(self->client)));
    const char* refused = nullptr;
    if (jack_set_process_callback(self->client, Process, self) != 0 ||
        (!self->pattern.empty() &&
         jack_set_port_registration_callback(self->client, PortRegistered, self) != 0))
        refused = "JACK refused the port's callbacks";
    else if (jack_activate(self->client) != 0)
        refused = "JACK did not start the client";
    else if (jack_port_t* port = jack_port_register(self->client, settings.portName.c_str(),
                                                    JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0))
        self->port.store(port, std::memory_order_release);
    else
        refused = "JACK refused the port";
    if (refused) {
        why = refused;
        Close(self);
        return nullptr;
    }
    if (!self->pattern.empty())
        self->connector = std::thread(RunConnector, self);
    return self;
}

std::string ClientName(MidiPort* port) {
    return jack_get_client_name(static_cast<JackPort*>(port)->client);
}

const MidiBackend Backend{"JACK", Open, Close, ClientName};

} // namespace

const MidiBackend* JackMidiBackend() {
    return &Backend;
}

} // namespace midiport
