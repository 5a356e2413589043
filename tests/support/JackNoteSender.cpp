/*
 * Sends a batch of MIDI notes through a JACK output port and reports when each one was written, in
 * nanoseconds and in frames. The constructor opens the client and starts it, the waiting methods
 * let a test hold on until ports and connections exist, and Send hands a batch to Process, which
 * runs on JACK's own thread. The two sides share the note arrays: armed_ passes them to Process,
 * and the semaphore done_ passes the results back. Connect the output before sending, since Send
 * blocks until Process has written the last note.
 */
#include "tests/support/JackNoteSender.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <jack/midiport.h>

namespace test_midi {

namespace {

std::int64_t ClockNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

JackNoteSender::JackNoteSender(const std::string& ClientName) {
    sem_init(&done_, 0, 0);
    jack_status_t status{};
    client_ = jack_client_open(ClientName.c_str(), JackNoStartServer, &status);
    if (!client_) {
        const char* server = getenv("JACK_DEFAULT_SERVER");
        error_ = std::string("no JACK server to send MIDI on (JACK_DEFAULT_SERVER=") +
                 (server ? server : "") + ")";
        return;
    }
    // Filled before activation because Process dereferences frames_ in its first cycle.
    frames_.emplace(static_cast<int>(jack_get_sample_rate(client_)),
                    static_cast<int>(jack_get_buffer_size(client_)));
    port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, Process, this);
    jack_set_port_registration_callback(client_, Registered, this);
    jack_set_port_connect_callback(client_, Connected, this);
    jack_set_xrun_callback(client_, Xrun, this);
    if (!port_ || jack_activate(client_) != 0) {
        error_ = "the JACK sender could not start";
        jack_client_close(client_);
        // With client_ null the destructor does not close it a second time, and Send returns an
        // empty result.
        client_ = nullptr;
    }
}

JackNoteSender::~JackNoteSender() {
    if (client_) {
        // Callbacks must stop before done_ is destroyed, because Process posts to it.
        jack_deactivate(client_);
        jack_client_close(client_);
    }
    sem_destroy(&done_);
}

std::string JackNoteSender::PortName() const {
    return port_ ? jack_port_name(port_) : "";
}

std::uint32_t JackNoteSender::SampleRate() const {
    return client_ ? jack_get_sample_rate(client_) : 0;
}

bool JackNoteSender::HasPort(const std::string& Port) const {
    return client_ && jack_port_by_name(client_, Port.c_str()) != nullptr;
}

// Ready runs with lock_ held, and is tested before the deadline, so even a zero Timeout checks the
// state once.
bool JackNoteSender::WaitUntil(const std::function<bool()>& Ready,
                               std::chrono::milliseconds Timeout) {
    // The server's callbacks wake the wait, but one may come before the running graph shows
    // what it announces (a connection made by another client), so the state is looked at again
    // every few milliseconds as well.
    const auto end = std::chrono::steady_clock::now() + Timeout;
    std::unique_lock guard(lock_);
    while (!Ready()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        changed_.wait_for(guard, std::chrono::milliseconds(5));
    }
    return true;
}

bool JackNoteSender::WaitForPort(const std::string& Port, std::chrono::milliseconds Timeout) {
    return WaitUntil([&] { return HasPort(Port); }, Timeout);
}

bool JackNoteSender::ConnectTo(const std::string& Destination) {
    return client_ && jack_connect(client_, PortName().c_str(), Destination.c_str()) == 0;
}

bool JackNoteSender::WaitUntilConnected(std::chrono::milliseconds Timeout) {
    return WaitUntil([&] { return port_ && jack_port_connected(port_) > 0; }, Timeout);
}

void JackNoteSender::Registered(jack_port_id_t, int, void* Self) {
    auto* self = static_cast<JackNoteSender*>(Self);
    std::lock_guard guard(self->lock_);
    self->changed_.notify_all();
}

void JackNoteSender::Connected(jack_port_id_t, jack_port_id_t, int, void* Self) {
    Registered(0, 0, Self);
}

// Blocks the caller until the batch is written. Notes beyond MaxNotes are dropped, and an empty
// batch or a missing client gives an empty result at once.
JackNoteSender::Sent JackNoteSender::Send(const std::vector<Note>& Notes) {
    Sent sent;
    if (!client_ || Notes.empty())
        return sent;
    noteCount_ = std::min<int>(static_cast<int>(Notes.size()), MaxNotes);
    for (int i = 0; i < noteCount_; ++i)
        notes_[i] = Notes[static_cast<std::size_t>(i)];
    firstFrame_ = -1;
    nextNote_ = 0;
    sent.callNs = ClockNs(CLOCK_MONOTONIC);
    // The release store publishes the plain fields written above; Process reads them only after
    // its acquire load sees true.
    armed_.store(true, std::memory_order_release);
    // A signal can interrupt the wait, and returning then would read results that Process is still
    // writing.
    while (sem_wait(&done_) != 0 && errno == EINTR) {
    }
    sent.noteNs.assign(noteNs_, noteNs_ + noteCount_);
    sent.noteFrames.assign(noteFrames_, noteFrames_ + noteCount_);
    return sent;
}

int JackNoteSender::Xrun(void* Self) {
    static_cast<JackNoteSender*>(Self)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int JackNoteSender::Process(jack_nframes_t Frames, void* Self) {
    auto* self = static_cast<JackNoteSender*>(Self);
    void* buffer = jack_port_get_buffer(self->port_, Frames);
    // JACK needs the MIDI buffer cleared in each cycle before events are written, so this comes
    // ahead of the early returns.
    jack_midi_clear_buffer(buffer);
    const jack_nframes_t cycleFrame = jack_last_frame_time(self->client_);
    self->frames_->observe(ClockNs(CLOCK_MONOTONIC), cycleFrame, static_cast<int>(Frames));
    if (!self->armed_.load(std::memory_order_acquire))
        return 0;

    // The sending starts on a cycle whose graph has the output connected, so its first note is
    // never written where nothing reads it.
    if (self->firstFrame_ < 0) {
        if (jack_port_connected(self->port_) == 0)
            return 0;
        self->firstFrame_ = cycleFrame;
    }

    while (self->nextNote_ < self->noteCount_) {
        const Note& note = self->notes_[self->nextNote_];
        // Position of the note within this cycle. With firstFrame_ 48000, note.frame 300 and 256
        // frames a cycle, the first cycle gives 300 and leaves the note; the next, at 48256, gives
        // 44 and writes it there. Notes must be in ascending frame order, as the loop stops at the
        // first one not yet due.
        const std::int64_t offset = self->firstFrame_ + note.frame - cycleFrame;
        if (offset >= static_cast<std::int64_t>(Frames))
            break;
        // A note whose frame has already passed, as after a skipped cycle, goes out at the start
        // of this one.
        const jack_nframes_t at = static_cast<jack_nframes_t>(std::max<std::int64_t>(offset, 0));
        // The status byte joins the kind and the channel: on channel 2, note on is 0x92 and note
        // off 0x82.
        const std::uint8_t bytes[3] = {
            static_cast<std::uint8_t>((note.off ? 0x80 : 0x90) | (note.channel & 0x0F)), note.note,
            note.velocity};
        jack_midi_event_write(buffer, at, bytes, 3);
        self->noteNs_[self->nextNote_] =
            self->frames_->timeAt(static_cast<std::int64_t>(cycleFrame) + at);
        self->noteFrames_[self->nextNote_] = cycleFrame + at;
        // As the program's input does: a burst is stamped on one line.
        self->frames_->holdSteps(self->noteNs_[self->nextNote_] +
                                 timing::FrameClock::kBurstNanoseconds);
        ++self->nextNote_;
    }
    if (self->nextNote_ == self->noteCount_) {
        // Disarmed before the post: once woken, the caller may arm the next batch, and a later
        // store of false would cancel it.
        self->armed_.store(false, std::memory_order_relaxed);
        sem_post(&self->done_);
    }
    return 0;
}

} // namespace test_midi
