// The JACK back end, on libjack itself: each event's frame offset inside the cycle is kept, so a
// hit is stamped with the cycle's start plus its offset and a burst keeps its spacing to the
// frame. The process callback only parses and queues. A thread of this back end's own connects
// source ports, woken by the port-registration callback, and opens the client again when the
// server stopped under it and is back, or opens it first when there was no server at the start.
// It never starts a server itself.
#include "platform/clock/FrameClock.h"
#include "platform/midi/MidiBackend.h"
#include "platform/midi/MidiParser.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <time.h>

namespace midiport {

namespace {

struct JackPort : MidiPort {
    // Null while the server is gone. Set and cleared on the watcher thread (and by Open and
    // Close when it is not running), never while the client is active.
    jack_client_t* client = nullptr;
    // Registered once the client is active (null before): a port that is listed takes
    // connections, which the server refuses for a client not yet active.
    std::atomic<jack_port_t*> port{nullptr};
    HitSink* sink = nullptr;
    // Set once closing has begun: the process callback queues nothing from then on. It counts
    // its calls under way, so that closing can wait for the last one (see StopHits).
    std::atomic<bool> closing{false};
    std::atomic<int> processing{0};
    MidiParser parser;
    std::string pattern;
    std::string clientName; // as asked for
    std::string portName;
    // JACK's frames on CLOCK_MONOTONIC, from the times the process callback is called. (JACK's
    // own cycle times follow its driver's estimate; on the dummy back end of a loaded machine
    // they were found tens of milliseconds off the wall clock, and the frames run ~10 % slow.)
    // The clock follows the steps of a driver that lost time, as an output's does.
    std::optional<timing::FrameClock> frames;

    std::thread watcher;
    std::mutex lock;
    std::condition_variable changed;
    // The name the server gave at the last opening (empty while the server is gone): the watcher
    // writes it, the controlling thread reads it.
    std::string givenName;
    bool rescan = true;
    bool serverGone = false;
    bool stopping = false;
};

// How often the watcher looks for a server that stopped to be back.
constexpr std::chrono::seconds kRetryEvery{1};

// How long closing waits for the server. One that answers at all does within a few cycles; one
// that is frozen (stopped, or hung) never does, and the program must end all the same.
constexpr std::chrono::seconds kCloseWaitsAtMost{3};

// The real-time thread: this cycle's events become hits in the sink.
void QueueHits(JackPort* self, jack_nframes_t frames, jack_nframes_t cycleFrame) {
    jack_port_t* port = self->port.load(std::memory_order_acquire);
    if (!port)
        return;
    void* buffer = jack_port_get_buffer(port, frames);
    const jack_nframes_t count = jack_midi_get_event_count(buffer);

    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0)
            continue;
        const std::int64_t stamp =
            self->frames->timeAt(static_cast<std::int64_t>(cycleFrame) + event.time);
        for (std::size_t b = 0; b < event.size; ++b) {
            if (auto hit = self->parser.FeedEvent(event.buffer[b])) {
                const bool control = hit->kind == ChannelEvent::Kind::ControlChange;
                self->sink->Push(TimedHit{stamp, hit->number, hit->value, control});
                // The rest of a burst or flam is stamped on the same line as this note.
                self->frames->holdSteps(stamp + timing::FrameClock::kBurstNanoseconds);
            }
        }
    }
}

// The real-time thread, once a cycle.
int Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackPort*>(arg);
    // Every cycle feeds the loop, so it stays locked between notes.
    const jack_nframes_t cycleFrame = jack_last_frame_time(self->client);
    self->frames->observe(MonotonicNowNs(), cycleFrame, static_cast<int>(frames));
    self->processing.fetch_add(1);
    if (!self->closing.load())
        QueueHits(self, frames, cycleFrame);
    self->processing.fetch_sub(1, std::memory_order_release);
    return 0;
}

// Once this returns the process callback never calls the sink again, whatever the server does
// later (a close that gives up on a frozen server leaves the client behind): a call under way is
// waited for, as it never blocks, and a later one finds `closing` set.
void StopHits(JackPort& self) {
    self.closing.store(true);
    while (self.processing.load() != 0)
        std::this_thread::yield();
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

// libjack's thread, once the server has stopped or dropped the client: the watcher closes it.
void ServerGone(jack_status_t, const char*, void* arg) {
    auto* self = static_cast<JackPort*>(arg);
    std::lock_guard guard(self->lock);
    self->serverGone = true;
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

void CloseClient(JackPort& self) {
    if (!self.client)
        return;
    self.port.store(nullptr, std::memory_order_release);
    jack_deactivate(self.client);
    jack_client_close(self.client);
    self.client = nullptr;
}

// Lets go of a client whose server has gone, without closing it. Closing such a client can wait
// forever: libjack may end the client's own thread while that thread holds one of the client's
// locks (seen under load, about once in a hundred server stops), and the close then waits for
// that lock while it holds libjack's lock over every client open and close of the process. The
// port could then never open again, and the program could not end. What is left of the client
// (a waiting thread and a little memory) stays until the program ends.
void AbandonClient(JackPort& self) {
    self.port.store(nullptr, std::memory_order_release);
    self.client = nullptr;
}

// Opens the client with its port on the server, activated; false, with Why, when it cannot
// (NoServer then says whether it was because no server is running).
bool OpenClient(JackPort& self, std::string& why, bool* noServer = nullptr) {
    // "Kerolin", or "Kerolin-2", "Kerolin-3", ... when it is taken, as on the ALSA sequencer
    // (JACK's own choice would be "Kerolin-01").
    const auto options = static_cast<jack_options_t>(JackNoStartServer | JackUseExactName);
    jack_status_t status{};
    for (int n = 1; n < 100 && !self.client; ++n) {
        const std::string name =
            n == 1 ? self.clientName : self.clientName + "-" + std::to_string(n);
        status = {};
        self.client = jack_client_open(name.c_str(), options, &status);
        // A name that is taken fails as a refusal of the server's (JackNameNotUnique is not
        // set); only a server that cannot be reached ends the search.
        if (!self.client && (status & JackServerFailed))
            break;
    }
    if (!self.client) {
        why = (status & JackServerFailed) ? "no JACK server" : "JACK refused the client";
        if (noServer)
            *noServer = (status & JackServerFailed) != 0;
        return false;
    }
    self.frames.emplace(static_cast<int>(jack_get_sample_rate(self.client)),
                        static_cast<int>(jack_get_buffer_size(self.client)));
    self.parser = {};
    jack_on_info_shutdown(self.client, ServerGone, &self);
    const char* refused = nullptr;
    if (jack_set_process_callback(self.client, Process, &self) != 0 ||
        (!self.pattern.empty() &&
         jack_set_port_registration_callback(self.client, PortRegistered, &self) != 0))
        refused = "JACK refused the port's callbacks";
    else if (jack_activate(self.client) != 0)
        refused = "JACK did not start the client";
    else if (jack_port_t* port = jack_port_register(self.client, self.portName.c_str(),
                                                    JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0))
        self.port.store(port, std::memory_order_release);
    else
        refused = "JACK refused the port";
    if (refused) {
        why = refused;
        CloseClient(self);
        return false;
    }
    return true;
}

// The server stopped, or was not there at the start: lets go of what is left of the client and
// opens a new one once the server is there. False when the back end is closing meanwhile. Called
// with the lock held.
bool Reopen(JackPort& self, std::unique_lock<std::mutex>& guard) {
    AbandonClient(self);
    self.givenName.clear();
    self.sink->SystemGone();
    while (true) {
        if (self.changed.wait_for(guard, kRetryEvery, [&self] { return self.stopping; }))
            return false;
        self.serverGone = false;
        guard.unlock();
        std::string why;
        const bool open = OpenClient(self, why);
        // Another program may have taken the name while the server was away.
        const std::string given = open ? jack_get_client_name(self.client) : "";
        guard.lock();
        if (self.stopping)
            return false; // what was opened, Close closes
        // A server that stopped again at once is looked for again after a pause.
        if (open && !self.serverGone) {
            self.givenName = given;
            self.rescan = true;
            self.sink->SystemBack();
            return true;
        }
        if (open) {
            AbandonClient(self);
        }
    }
}

void RunWatcher(JackPort* self) {
    std::unique_lock guard(self->lock);
    while (true) {
        self->changed.wait(guard,
                           [self] { return self->rescan || self->serverGone || self->stopping; });
        if (self->stopping)
            return;
        if (self->serverGone) {
            if (!Reopen(*self, guard))
                return;
            continue;
        }
        self->rescan = false;
        if (self->pattern.empty())
            continue;
        guard.unlock();
        ConnectMatching(*self);
        guard.lock();
    }
}

void Quiet(const char*) {}

// Ends the watcher, closes the client and deletes the port; each may wait on the server.
void Finish(JackPort* self) {
    if (self->watcher.joinable())
        self->watcher.join();
    bool serverGone = false;
    {
        std::lock_guard guard(self->lock);
        serverGone = self->serverGone;
    }
    if (serverGone)
        AbandonClient(*self); // its server went before the watcher saw it
    else
        CloseClient(*self);
    delete self;
}

bool Close(MidiPort* port) {
    auto* self = static_cast<JackPort*>(port);
    StopHits(*self);
    {
        std::lock_guard guard(self->lock);
        self->stopping = true; // the watcher calls the sink no more
        self->changed.notify_one();
    }
    // The watcher may be in a call to the server, and closing the client is one: a frozen server
    // answers neither. So they finish on a thread of their own, waited for a bounded time and
    // let go, with what is left of the port, when the server does not answer. Such a thread
    // waiting in libjack does not hold up the program's exit.
    std::promise<void> finished;
    std::future<void> answered = finished.get_future();
    std::thread closer([self, finished = std::move(finished)]() mutable {
        Finish(self);
        finished.set_value();
    });
    if (answered.wait_for(kCloseWaitsAtMost) == std::future_status::ready) {
        closer.join();
        return true;
    }
    closer.detach();
    return false;
}

MidiPort* Open(const MidiPortSettings& settings, HitSink* sink, std::string& why) {
    // libjack reports a missing server on standard error by itself; the input says it once.
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    auto* self = new JackPort;
    self->sink = sink;
    self->pattern = settings.connectPattern;
    self->clientName = settings.clientName;
    self->portName = settings.portName;
    bool noServer = false;
    if (OpenClient(*self, why, &noServer)) {
        self->givenName = jack_get_client_name(self->client);
    } else if (noServer) {
        // A server started after the program: the watcher looks for it as for one that stopped.
        sink->SystemGone();
        self->serverGone = true;
    } else {
        Close(self);
        return nullptr;
    }
    self->watcher = std::thread(RunWatcher, self);
    return self;
}

std::string ClientName(MidiPort* port) {
    auto* self = static_cast<JackPort*>(port);
    std::lock_guard guard(self->lock);
    return self->givenName;
}

const MidiBackend Backend{"JACK", Open, Close, ClientName};

} // namespace

const MidiBackend* JackMidiBackend() {
    return &Backend;
}

} // namespace midiport
