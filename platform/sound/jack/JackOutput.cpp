#include "platform/sound/jack/JackOutput.h"

#include "platform/sound/mixer/MixKernels.h"
#include "platform/system/Say.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <dlfcn.h>
#include <future>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace soundmixer::jack {
namespace {

// libjack keeps what its initialisers allocated for the life of the process. Loaded with this
// module alone and unloaded with it (a program that loads and unloads the module), those blocks
// would be lost; pinned, it stays as it does in the program, which links it for its MIDI input.
[[maybe_unused]] const bool kJackPinned =
    dlopen("libjack.so.0", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;

// How often the watcher looks for a server that stopped (or was not there) to be back.
constexpr std::chrono::seconds kRetryEvery{1};
// How long closing waits for the server. One that answers at all does within a few cycles; one
// that is frozen never does, and the program must end all the same.
constexpr std::chrono::seconds kCloseWaitsAtMost{3};

std::atomic<std::uint32_t>& xrunCount() {
    static std::atomic<std::uint32_t> count{0};
    return count;
}

std::atomic<int>& lastCycleFrames() {
    static std::atomic<int> frames{0};
    return frames;
}

std::atomic<std::uint32_t>& startedClients() {
    static std::atomic<std::uint32_t> count{0};
    return count;
}

std::atomic<int>& streamCount() {
    static std::atomic<int> count{0};
    return count;
}

std::string& lastFailure() {
    static std::string failure;
    return failure;
}

void quiet(const char*) {}

// libjack says on standard error by itself that there is no server; the output says it once.
void quietLibjack() {
    jack_set_error_function(&quiet);
    jack_set_info_function(&quiet);
}

void say(const JackChoice& choice, const std::string& line) {
    if (choice.report) {
        choice.report(line);
        return;
    }
    systemsay::sayProblem(line);
}

struct JackStream : OutputStream {
    JackChoice choice; // a copy: the watcher reads it while the program may change the original
    RenderTarget target;
    // The client and its ports. Set on the watcher thread (or by open and close while it does
    // not run), never while the client is active.
    jack_client_t* client = nullptr;
    jack_port_t* left = nullptr;
    jack_port_t* right = nullptr;
    jack_port_t* midi = nullptr;
    std::unique_ptr<CycleRenderer> renderer;
    // Set once closing has begun: the process callback renders nothing from then on. It counts
    // its calls under way, so that closing can wait for the last one.
    std::atomic<bool> closing{false};
    std::atomic<int> processing{0};
    // The server went away under the client; cleared once a client plays again.
    std::atomic<bool> lost{false};

    std::thread watcher;
    std::mutex lock;
    std::condition_variable changed;
    bool rescan = false;
    bool serverGone = false;
    bool waiting = false; // no server since the start
    bool stopping = false;
};

// Mixing thread: the cycle's MIDI messages, in order, before it is rendered.
void handEvents(JackStream& stream, jack_nframes_t frames) {
    if (stream.midi == nullptr) {
        return;
    }
    void* buffer = jack_port_get_buffer(stream.midi, frames);
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) == 0) {
            stream.renderer->event(event.buffer, event.size, static_cast<int>(event.time));
        }
    }
}

// The mixing thread, once a cycle.
int process(jack_nframes_t frames, void* arg) {
    auto& stream = *static_cast<JackStream*>(arg);
    auto* left = static_cast<float*>(jack_port_get_buffer(stream.left, frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(stream.right, frames));
    stream.processing.fetch_add(1);
    if (stream.closing.load()) {
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
    } else {
        lastCycleFrames().store(static_cast<int>(frames), std::memory_order_relaxed);
        stream.renderer->begin(static_cast<int>(frames));
        handEvents(stream, frames);
        stream.renderer->render(left, right, static_cast<int>(frames));
    }
    stream.processing.fetch_sub(1);
    return 0;
}

// Once this returns the process callback never renders again, whatever the server does later
// (a close that gives up on a frozen server leaves the client behind).
void stopRendering(JackStream& stream) {
    stream.closing.store(true);
    while (stream.processing.load() != 0) {
        std::this_thread::yield();
    }
}

int countXrun(void*) {
    xrunCount().fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int rateChanged(jack_nframes_t rate, void* arg) {
    static_cast<JackStream*>(arg)->renderer->setServerRate(static_cast<int>(rate));
    return 0;
}

// The next cycle brings its own length, and the mixer is told of it then, on its own thread;
// the scratch is made for the longest cycle, so nothing is resized here.
int periodChanged(jack_nframes_t, void*) {
    return 0;
}

// The mix adds no latency of its own: a MIDI message sounds in the cycle it came in, so the
// MIDI port's capture latency is the outputs', and the outputs' playback latency the port's.
void reportLatency(jack_latency_callback_mode_t mode, void* arg) {
    auto& stream = *static_cast<JackStream*>(arg);
    jack_latency_range_t range{0, 0};
    if (mode == JackCaptureLatency) {
        if (stream.midi != nullptr) {
            jack_port_get_latency_range(stream.midi, JackCaptureLatency, &range);
        }
        jack_port_set_latency_range(stream.left, JackCaptureLatency, &range);
        jack_port_set_latency_range(stream.right, JackCaptureLatency, &range);
        return;
    }
    if (stream.midi == nullptr) {
        return;
    }
    jack_latency_range_t right{0, 0};
    jack_port_get_latency_range(stream.left, JackPlaybackLatency, &range);
    jack_port_get_latency_range(stream.right, JackPlaybackLatency, &right);
    range.min = std::max(range.min, right.min);
    range.max = std::max(range.max, right.max);
    jack_port_set_latency_range(stream.midi, JackPlaybackLatency, &range);
}

// JACK's notification thread: a port appeared, so look for MIDI sources to connect.
void portRegistered(jack_port_id_t, int registered, void* arg) {
    auto* stream = static_cast<JackStream*>(arg);
    if (registered == 0) {
        return;
    }
    const std::lock_guard guard(stream->lock);
    stream->rescan = true;
    stream->changed.notify_one();
}

// libjack's thread, once the server has stopped or dropped the client: the watcher lets it go.
void serverGone(jack_status_t, const char*, void* arg) {
    auto* stream = static_cast<JackStream*>(arg);
    stream->lost.store(true, std::memory_order_release);
    const std::lock_guard guard(stream->lock);
    stream->serverGone = true;
    stream->changed.notify_one();
}

// The client named `name`, or "name-2", "name-3", ... when it is taken, as the MIDI input names
// its own; null (with `status`) when the server refuses it or is not there.
jack_client_t* openNamedClient(const std::string& name, jack_status_t& status) {
    const auto options = static_cast<jack_options_t>(JackNoStartServer | JackUseExactName);
    for (int n = 1; n < 100; ++n) {
        const std::string tried = n == 1 ? name : name + "-" + std::to_string(n);
        status = {};
        if (jack_client_t* client = jack_client_open(tried.c_str(), options, &status)) {
            return client;
        }
        // A name that is taken fails as a refusal of the server's; only a server that cannot be
        // reached ends the search.
        if ((status & JackServerFailed) != 0) {
            break;
        }
    }
    return nullptr;
}

// The first two input ports of `ports` not of this client (fewer when there are not two).
std::vector<std::string> firstTwo(const char** ports, std::string_view own,
                                  const std::optional<std::string>& pattern) {
    std::vector<std::string> chosen;
    for (const char** name = ports; ports != nullptr && *name != nullptr; ++name) {
        const std::string_view port(*name);
        if (port.starts_with(own) || (pattern && port.find(*pattern) == std::string_view::npos)) {
            continue;
        }
        chosen.emplace_back(port);
        if (chosen.size() == 2) {
            break;
        }
    }
    return chosen;
}

void connectOutputs(JackStream& stream) {
    const auto& pattern = stream.choice.connectPattern;
    if (pattern && pattern->empty()) {
        return;
    }
    const unsigned long flags = pattern ? JackPortIsInput : JackPortIsInput | JackPortIsPhysical;
    const char** ports = jack_get_ports(stream.client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
    const std::string own = std::string(jack_get_client_name(stream.client)) + ":";
    const std::vector<std::string> chosen = firstTwo(ports, own, pattern);
    if (ports != nullptr) {
        jack_free(ports);
    }
    if (chosen.empty()) {
        return;
    }
    // A single port takes both channels.
    jack_connect(stream.client, jack_port_name(stream.left), chosen.front().c_str());
    jack_connect(stream.client, jack_port_name(stream.right), chosen.back().c_str());
}

void connectMidiSources(JackStream& stream) {
    const std::string& pattern = stream.choice.midiConnectPattern;
    if (stream.midi == nullptr || pattern.empty()) {
        return;
    }
    const char** sources =
        jack_get_ports(stream.client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    if (sources == nullptr) {
        return;
    }
    const char* own = jack_port_name(stream.midi);
    for (const char** name = sources; *name != nullptr; ++name) {
        if (std::string_view(*name).find(pattern) != std::string_view::npos &&
            jack_port_connected_to(stream.midi, *name) == 0) {
            jack_connect(stream.client, *name, own);
        }
    }
    jack_free(sources);
}

void closeClient(JackStream& stream) {
    if (stream.client == nullptr) {
        return;
    }
    jack_deactivate(stream.client);
    jack_client_close(stream.client);
    stream.client = nullptr;
}

// Lets go of a client whose server has gone, without closing it: closing such a client can wait
// forever (see platform/midi/jack/JackMidi.cpp). What is left of it stays until the program ends.
void abandonClient(JackStream& stream) {
    stream.client = nullptr;
}

// Registers the ports and callbacks on the open client and starts it; "" or why it could not.
const char* startClient(JackStream& stream) {
    jack_client_t* client = stream.client;
    stream.renderer->setServerRate(static_cast<int>(jack_get_sample_rate(client)));
    stream.left = jack_port_register(client, "out_L", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    stream.right =
        jack_port_register(client, "out_R", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    stream.midi = nullptr;
    if (!stream.choice.midiPortName.empty()) {
        stream.midi = jack_port_register(client, stream.choice.midiPortName.c_str(),
                                         JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (stream.midi == nullptr) {
            return "JACK refused the MIDI port";
        }
    }
    if (stream.left == nullptr || stream.right == nullptr) {
        return "JACK refused the output ports";
    }
    jack_on_info_shutdown(client, &serverGone, &stream);
    if (jack_set_process_callback(client, &process, &stream) != 0 ||
        jack_set_xrun_callback(client, &countXrun, &stream) != 0 ||
        jack_set_sample_rate_callback(client, &rateChanged, &stream) != 0 ||
        jack_set_buffer_size_callback(client, &periodChanged, &stream) != 0 ||
        jack_set_latency_callback(client, &reportLatency, &stream) != 0 ||
        (!stream.choice.midiConnectPattern.empty() &&
         jack_set_port_registration_callback(client, &portRegistered, &stream) != 0)) {
        return "JACK refused the client's callbacks";
    }
    if (jack_activate(client) != 0) {
        return "JACK did not start the client";
    }
    // It plays from here on (its ports take connections from now on, too).
    stream.lost.store(false, std::memory_order_release);
    startedClients().fetch_add(1, std::memory_order_release);
    connectOutputs(stream);
    connectMidiSources(stream);
    return "";
}

// Opens the client (or takes `pending`, already open) and starts it; false, with `why`, when it
// cannot (`noServer` then says whether it was because no server is running).
bool openClient(JackStream& stream, std::string& why, bool* noServer = nullptr,
                jack_client_t* pending = nullptr) {
    jack_status_t status{};
    stream.client =
        pending != nullptr ? pending : openNamedClient(stream.choice.clientName, status);
    if (stream.client == nullptr) {
        const bool serverFailed = (status & JackServerFailed) != 0;
        why = serverFailed ? "no JACK server" : "JACK refused the client";
        if (noServer != nullptr) {
            *noServer = serverFailed;
        }
        return false;
    }
    if (const char* refused = startClient(stream); *refused != '\0') {
        why = refused;
        closeClient(stream);
        return false;
    }
    return true;
}

// While no server was there since the start, the mixer's time goes on unheard, a cycle of
// kUnheardCycle at a time, on the watcher thread (no client renders meanwhile): the program sees
// an output that plays, and what it starts must end as it would have.
constexpr std::chrono::milliseconds kUnheardCycle{20};

void keepTime(JackStream& stream, std::chrono::steady_clock::time_point& keptUntil) {
    const int frames = stream.renderer->rate() * static_cast<int>(kUnheardCycle.count()) / 1000;
    const auto now = std::chrono::steady_clock::now();
    // A machine that slept a long time does not make up more than a second.
    keptUntil = std::max(keptUntil, now - std::chrono::seconds(1));
    stream.processing.fetch_add(1);
    for (; keptUntil + kUnheardCycle <= now; keptUntil += kUnheardCycle) {
        if (stream.closing.load()) {
            break;
        }
        stream.renderer->renderUnheard(frames);
    }
    stream.processing.fetch_sub(1);
}

// The server stopped, or was not there at the start: lets go of what is left of the client and
// opens a new one once a server is there. False when the stream is closing meanwhile. Called
// with the lock held.
bool reconnect(JackStream& stream, std::unique_lock<std::mutex>& guard) {
    abandonClient(stream);
    auto keptUntil = std::chrono::steady_clock::now();
    auto nextTry = keptUntil + kRetryEvery;
    while (true) {
        const auto wake = stream.waiting ? std::min(nextTry, keptUntil + kUnheardCycle) : nextTry;
        if (stream.changed.wait_until(guard, wake, [&stream] { return stream.stopping; })) {
            return false;
        }
        if (stream.waiting) {
            guard.unlock();
            keepTime(stream, keptUntil);
            guard.lock();
        }
        if (std::chrono::steady_clock::now() < nextTry) {
            continue;
        }
        nextTry = std::chrono::steady_clock::now() + kRetryEvery;
        stream.serverGone = false;
        guard.unlock();
        std::string why;
        const bool open = openClient(stream, why);
        guard.lock();
        if (stream.stopping) {
            return false; // what was opened, close closes
        }
        // A server that stopped again at once is looked for again after a pause.
        if (open && !stream.serverGone) {
            if (std::exchange(stream.waiting, false)) {
                say(stream.choice, std::string("a JACK server is there; playing as ") +
                                       jack_get_client_name(stream.client));
            }
            return true;
        }
        if (open) {
            stream.lost.store(true, std::memory_order_release);
            abandonClient(stream);
        }
    }
}

void runWatcher(JackStream* stream) {
    std::unique_lock guard(stream->lock);
    while (true) {
        stream->changed.wait(guard, [stream] {
            return stream->rescan || stream->serverGone || stream->waiting || stream->stopping;
        });
        if (stream->stopping) {
            return;
        }
        if (stream->serverGone || stream->waiting) {
            if (!reconnect(*stream, guard)) {
                return;
            }
            continue;
        }
        stream->rescan = false;
        guard.unlock();
        connectMidiSources(*stream);
        guard.lock();
    }
}

// Ends the watcher, closes the client and deletes the stream; each may wait on the server.
void finish(JackStream* stream) {
    if (stream->watcher.joinable()) {
        stream->watcher.join();
    }
    bool gone = false;
    {
        const std::lock_guard guard(stream->lock);
        gone = stream->serverGone;
    }
    if (gone) {
        abandonClient(*stream); // its server went before the watcher saw it
    } else {
        closeClient(*stream);
    }
    delete stream;
}

} // namespace

std::optional<NoteEvent> noteEventOf(const std::uint8_t* bytes, std::size_t size, int frame) {
    if (size < 3) {
        return std::nullopt;
    }
    NoteEvent note;
    note.frame = frame;
    note.status = static_cast<std::uint8_t>(bytes[0] & 0xF0);
    note.data1 = static_cast<std::uint8_t>(bytes[1] & 0x7F);
    note.data2 = static_cast<std::uint8_t>(bytes[2] & 0x7F);
    if (note.status == 0x90 && note.data2 == 0) {
        note.status = 0x80;
    }
    if (note.status != 0x80 && note.status != 0x90 && note.status != 0xB0) {
        return std::nullopt;
    }
    return note;
}

CycleRenderer::CycleRenderer(const RenderTarget& target, int rate, int periodFrames)
    : target_(target),
      scratch_(std::make_unique<float[]>(2 * static_cast<std::size_t>(kMaxCycleFrames))),
      serverRate_(rate), toldRate_(rate), toldPeriod_(periodFrames) {}

void CycleRenderer::begin(int frames) {
    const int rate = serverRate_.load(std::memory_order_relaxed);
    if (rate > 0 && rate != toldRate_) {
        if (target_.rate != nullptr) {
            target_.rate(target_.eventContext, rate);
        }
        toldRate_ = rate;
    }
    if (frames != toldPeriod_ && frames <= kMaxCycleFrames) {
        if (target_.period != nullptr) {
            target_.period(target_.eventContext, frames);
        }
        toldPeriod_ = frames;
    }
}

void CycleRenderer::event(const std::uint8_t* bytes, std::size_t size, int frame) {
    if (target_.event == nullptr) {
        return;
    }
    if (const auto note = noteEventOf(bytes, size, frame)) {
        target_.event(target_.eventContext, *note);
    }
}

void CycleRenderer::render(float* left, float* right, int frames) {
    if (frames > kMaxCycleFrames) {
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
        return;
    }
    float* mix = scratch_.get();
    target_.render(target_.renderContext, mix, frames);
    for (int i = 0; i < frames; ++i) {
        left[i] = mix[kStereo * i];
        right[i] = mix[kStereo * i + 1];
    }
}

void CycleRenderer::renderUnheard(int frames) {
    if (target_.renderUnheard == nullptr || frames > kMaxCycleFrames) {
        return;
    }
    begin(frames);
    target_.renderUnheard(target_.eventContext, scratch_.get(), frames);
}

JackOutput::JackOutput(const JackChoice* choice) : choice_(choice) {}

JackOutput::~JackOutput() {
    if (pendingClient_ != nullptr) {
        jack_client_close(static_cast<jack_client_t*>(pendingClient_));
    }
}

OutputBackend JackOutput::backend() {
    OutputBackend table;
    table.context = this;
    table.realTime = true;
    table.open = &JackOutput::open;
    table.close = &JackOutput::close;
    table.alive = &JackOutput::alive;
    table.nativeRate = &JackOutput::nativeRate;
    return table;
}

int JackOutput::nativeRate(void* context) {
    auto& self = *static_cast<JackOutput*>(context);
    quietLibjack();
    if (self.pendingClient_ == nullptr) {
        jack_status_t status{};
        self.pendingClient_ = openNamedClient(self.choice_->clientName, status);
    }
    auto* client = static_cast<jack_client_t*>(self.pendingClient_);
    return client != nullptr ? static_cast<int>(jack_get_sample_rate(client)) : 0;
}

OutputStream* JackOutput::open(void* context, const OutputFormat& format,
                               const RenderTarget& target) {
    auto& self = *static_cast<JackOutput*>(context);
    quietLibjack();
    if (format.sampleType != OutputSampleType::Float32) {
        lastFailure() = "JACK takes float samples only";
        return nullptr;
    }
    auto stream = std::make_unique<JackStream>();
    stream->choice = *self.choice_;
    stream->target = target;
    stream->renderer = std::make_unique<CycleRenderer>(target, format.rate, format.periodFrames);
    std::string why;
    bool noServer = false;
    auto* pending = static_cast<jack_client_t*>(std::exchange(self.pendingClient_, nullptr));
    const bool opened = openClient(*stream, why, &noServer, pending);
    const bool first = !std::exchange(self.openedBefore_, true);
    if (!opened && !(noServer && first)) {
        lastFailure() = why;
        return nullptr;
    }
    lastFailure().clear();
    if (!opened) {
        // A server started after the program: the watcher looks for it as for one that stopped.
        stream->waiting = true;
        say(stream->choice,
            "no JACK server; " + stream->choice.clientName + " plays once one is there");
    }
    stream->watcher = std::thread(&runWatcher, stream.get());
    streamCount().fetch_add(1, std::memory_order_relaxed);
    return stream.release();
}

void JackOutput::close(void*, OutputStream* base) {
    auto* stream = static_cast<JackStream*>(base);
    streamCount().fetch_sub(1, std::memory_order_relaxed);
    const JackChoice choice = stream->choice; // the stream may outlive the wait
    stopRendering(*stream);
    {
        const std::lock_guard guard(stream->lock);
        stream->stopping = true;
        stream->changed.notify_one();
    }
    // The watcher may be in a call to the server, and closing the client is one: a frozen server
    // answers neither. So they finish on a thread of their own, waited for a bounded time and
    // let go when the server does not answer; the mixer is not called again either way.
    std::promise<void> finished;
    std::future<void> answered = finished.get_future();
    std::thread closer([stream, finished = std::move(finished)]() mutable {
        finish(stream);
        finished.set_value();
    });
    if (answered.wait_for(kCloseWaitsAtMost) == std::future_status::ready) {
        closer.join();
        return;
    }
    closer.detach();
    say(choice, "the JACK server did not answer; the audio output was let go");
}

bool JackOutput::alive(void*, OutputStream* base) {
    return !static_cast<JackStream*>(base)->lost.load(std::memory_order_acquire);
}

std::uint32_t xruns() {
    return xrunCount().load(std::memory_order_relaxed);
}

void resetXruns() {
    xrunCount().store(0, std::memory_order_relaxed);
}

int openStreamCount() {
    return streamCount().load(std::memory_order_relaxed);
}

std::uint32_t clientsStarted() {
    return startedClients().load(std::memory_order_acquire);
}

int cycleFrames() {
    return lastCycleFrames().load(std::memory_order_relaxed);
}

std::string lastOpenFailure() {
    return lastFailure();
}

bool listPlaybackPorts(void (*line)(void* context, const char* port), void* context) {
    quietLibjack();
    jack_status_t status{};
    jack_client_t* client = jack_client_open("Kerolin-list", JackNoStartServer, &status);
    if (client == nullptr) {
        return false;
    }
    // The physical ones first, as they are the ones the output connects to by default.
    for (const bool physical : {true, false}) {
        const char** ports =
            jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
        for (const char** name = ports; ports != nullptr && *name != nullptr; ++name) {
            const jack_port_t* port = jack_port_by_name(client, *name);
            const bool isPhysical =
                port != nullptr && (jack_port_flags(port) & JackPortIsPhysical) != 0;
            if (isPhysical == physical) {
                line(context, *name);
            }
        }
        if (ports != nullptr) {
            jack_free(ports);
        }
    }
    jack_client_close(client);
    return true;
}

} // namespace soundmixer::jack
