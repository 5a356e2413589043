// The ALSA sequencer back end: a client with one writable port whose events the sequencer stamps
// on a queue of ours with real time, so a hit carries the instant the sequencer received it. A
// reader thread of its own takes the events; it also follows the system's announcements to
// connect source ports that appear after start.
#include "platform/midi/MidiBackend.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace midiport {

namespace {

struct AlsaPort : MidiPort {
    snd_seq_t* seq = nullptr;
    int port = -1;
    int queue = -1;
    HitSink* sink = nullptr;
    std::string pattern;
    // CLOCK_MONOTONIC at the queue's time 0.
    std::int64_t queueStartNs = 0;
    int stopFd = -1;
    std::thread reader;
};

void Quiet(const char*, int, const char*, int, const char*, ...) {}

bool ClientNameTaken(snd_seq_t* seq, const std::string& name) {
    snd_seq_client_info_t* info = nullptr;
    snd_seq_client_info_alloca(&info);
    snd_seq_client_info_set_client(info, -1);
    while (snd_seq_query_next_client(seq, info) >= 0) {
        if (name == snd_seq_client_info_get_name(info))
            return true;
    }
    return false;
}

// "Kerolin", or "Kerolin-2", "Kerolin-3", ... when it is taken.
std::string FreeClientName(snd_seq_t* seq, const std::string& wanted) {
    std::string name = wanted;
    for (int n = 2; ClientNameTaken(seq, name) && n < 100; ++n)
        name = wanted + "-" + std::to_string(n);
    return name;
}

void ConnectIfMatching(AlsaPort& self, int client, int port) {
    if (self.pattern.empty() || client == snd_seq_client_id(self.seq))
        return;
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    if (snd_seq_get_any_port_info(self.seq, client, port, info) < 0)
        return;
    const unsigned wanted = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    if ((snd_seq_port_info_get_capability(info) & wanted) != wanted)
        return;
    snd_seq_client_info_t* clientInfo = nullptr;
    snd_seq_client_info_alloca(&clientInfo);
    if (snd_seq_get_any_client_info(self.seq, client, clientInfo) < 0)
        return;
    const std::string name = std::string(snd_seq_client_info_get_name(clientInfo)) + ":" +
                             snd_seq_port_info_get_name(info);
    if (name.find(self.pattern) != std::string::npos)
        snd_seq_connect_from(self.seq, self.port, client, port);
}

void ConnectAllMatching(AlsaPort& self) {
    snd_seq_client_info_t* clientInfo = nullptr;
    snd_seq_port_info_t* portInfo = nullptr;
    snd_seq_client_info_alloca(&clientInfo);
    snd_seq_port_info_alloca(&portInfo);
    snd_seq_client_info_set_client(clientInfo, -1);
    while (snd_seq_query_next_client(self.seq, clientInfo) >= 0) {
        const int client = snd_seq_client_info_get_client(clientInfo);
        snd_seq_port_info_set_client(portInfo, client);
        snd_seq_port_info_set_port(portInfo, -1);
        while (snd_seq_query_next_port(self.seq, portInfo) >= 0)
            ConnectIfMatching(self, client, snd_seq_port_info_get_port(portInfo));
    }
}

// The instant the sequencer received the event: our queue's real time when the port stamped it,
// else (an event that reached us unstamped) the moment it is read, which is late by this
// thread's wake-up but never wrong by a clock.
std::int64_t StampOf(const AlsaPort& self, const snd_seq_event_t& event) {
    const bool stampedByUs = event.queue == self.queue &&
                             (event.flags & SND_SEQ_TIME_STAMP_MASK) == SND_SEQ_TIME_STAMP_REAL;
    if (!stampedByUs)
        return MonotonicNowNs();
    return self.queueStartNs + static_cast<std::int64_t>(event.time.time.tv_sec) * 1'000'000'000 +
           event.time.time.tv_nsec;
}

void Handle(AlsaPort& self, const snd_seq_event_t& event) {
    switch (event.type) {
    case SND_SEQ_EVENT_NOTEON:
    case SND_SEQ_EVENT_NOTE: // a note with its length, as some players send: a hit all the same
        if (event.data.note.velocity == 0)
            return; // a note-off in disguise; drums are one-shot
        self.sink->Push(
            TimedHit{StampOf(self, event), event.data.note.note, event.data.note.velocity});
        return;
    case SND_SEQ_EVENT_CONTROLLER:
        if (event.data.control.param > 127 || event.data.control.value < 0 ||
            event.data.control.value > 127)
            return;
        self.sink->Push(TimedHit{StampOf(self, event),
                                 static_cast<std::uint8_t>(event.data.control.param),
                                 static_cast<std::uint8_t>(event.data.control.value), true});
        return;
    case SND_SEQ_EVENT_PORT_START:
        ConnectIfMatching(self, event.data.addr.client, event.data.addr.port);
        return;
    default:
        return;
    }
}

void RunReader(AlsaPort* self) {
    const int count = snd_seq_poll_descriptors_count(self->seq, POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
    snd_seq_poll_descriptors(self->seq, fds.data(), static_cast<unsigned>(count), POLLIN);
    fds.back() = {self->stopFd, POLLIN, 0};
    while (true) {
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (fds.back().revents)
            return;
        snd_seq_event_t* event = nullptr;
        while (snd_seq_event_input(self->seq, &event) >= 0 && event)
            Handle(*self, *event);
    }
}

bool Close(MidiPort* port) {
    auto* self = static_cast<AlsaPort*>(port);
    if (self->reader.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(self->stopFd, &one, sizeof one);
        self->reader.join();
    }
    if (self->stopFd >= 0)
        close(self->stopFd);
    if (self->seq)
        snd_seq_close(self->seq);
    delete self;
    return true;
}

MidiPort* Open(const MidiPortSettings& settings, HitSink* sink, std::string& why) {
    snd_lib_error_set_handler(Quiet);
    auto* self = new AlsaPort;
    self->sink = sink;
    self->pattern = settings.connectPattern;
    // Duplex, though we only read: starting our queue is an event we send to the sequencer, and
    // an input-only client cannot send, which would leave the queue's clock standing at 0.
    if (snd_seq_open(&self->seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        self->seq = nullptr;
        why = "no ALSA sequencer";
        Close(self);
        return nullptr;
    }
    snd_seq_set_client_name(self->seq, FreeClientName(self->seq, settings.clientName).c_str());
    self->queue = snd_seq_alloc_named_queue(self->seq, "drums in");

    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    snd_seq_port_info_set_name(info, settings.portName.c_str());
    snd_seq_port_info_set_capability(info, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    snd_seq_port_info_set_type(info,
                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_port_info_set_timestamping(info, 1);
    snd_seq_port_info_set_timestamp_real(info, 1);
    snd_seq_port_info_set_timestamp_queue(info, self->queue);
    self->stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (self->queue < 0 || snd_seq_create_port(self->seq, info) < 0 || self->stopFd < 0) {
        why = "the ALSA sequencer refused the port";
        Close(self);
        return nullptr;
    }
    self->port = snd_seq_port_info_get_port(info);
    if (snd_seq_start_queue(self->seq, self->queue, nullptr) < 0 ||
        snd_seq_drain_output(self->seq) < 0) {
        why = "the ALSA sequencer would not start the port's clock";
        Close(self);
        return nullptr;
    }
    self->queueStartNs = MonotonicNowNs();

    if (!self->pattern.empty()) {
        // The announcements tell of ports that appear later.
        snd_seq_connect_from(self->seq, self->port, SND_SEQ_CLIENT_SYSTEM,
                             SND_SEQ_PORT_SYSTEM_ANNOUNCE);
        ConnectAllMatching(*self);
    }
    self->reader = std::thread(RunReader, self);
    return self;
}

std::string ClientName(MidiPort* port) {
    snd_seq_client_info_t* info = nullptr;
    snd_seq_client_info_alloca(&info);
    snd_seq_get_client_info(static_cast<AlsaPort*>(port)->seq, info);
    return snd_seq_client_info_get_name(info);
}

const MidiBackend Backend{"ALSA", Open, Close, ClientName};

} // namespace

const MidiBackend* AlsaMidiBackend() {
    return &Backend;
}

} // namespace midiport
