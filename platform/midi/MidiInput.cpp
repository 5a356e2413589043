// The input's notifier thread waits on an event counter the back end bumps after each hit and
// calls Wake, so a MIDI system's real-time thread never calls into the controlling thread's
// machinery (which takes locks).
#include "platform/midi/MidiInput.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace midiport {

std::int64_t MonotonicNowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The cast to 64 bits comes before the multiplication; 2 s and 5 ns give 2,000,000,005.
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

namespace {

void Bump(int fd) {
    const std::uint64_t one = 1;
    // A non-blocking counter: the write never waits; a full counter already means "wake".
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

void Drain(int fd) {
    // One read returns the whole count and resets it to 0, so five bumps before it lead to a
    // single wake.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(fd, &count, sizeof count);
}

} // namespace

void MidiInput::QueueSink::Push(const TimedHit& Hit) {
    if (!queue.push(Hit))
        dropped.fetch_add(1, std::memory_order_relaxed);
    // The bump follows even a dropped hit: a full queue is when the controlling thread most needs
    // waking.
    Bump(eventFd);
}

void MidiInput::QueueSink::SystemGone() {
    // Stored before the bump, so the wake that follows finds SystemPresent() already changed.
    present.store(false, std::memory_order_release);
    Bump(eventFd);
}

void MidiInput::QueueSink::SystemBack() {
    present.store(true, std::memory_order_release);
    Bump(eventFd);
}

MidiInput::MidiInput(const MidiBackend* Backend, std::function<void()> Wake)
    : backend_(Backend), wake_(std::move(Wake)) {
    sink_.eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

std::unique_ptr<MidiInput> MidiInput::Open(const MidiInputSettings& Settings,
                                           const std::function<void()>& Wake, std::string& Why) {
    const MidiBackend* order[2] = {AlsaMidiBackend(), JackMidiBackend()};
    if (Settings.api == MidiApi::Alsa)
        order[1] = nullptr;
    if (Settings.api == MidiApi::Jack)
        order[0] = nullptr;

    std::string tried;
    for (const MidiBackend* backend : order) {
        if (!backend)
            continue;
        std::string failed;
        std::unique_ptr<MidiInput> input = OpenOn(*backend, Settings, Wake, failed);
        if (input || !failed.empty())
            tried += (tried.empty() ? "" : ", ") + failed;
        if (input) {
            Why = tried;
            return input;
        }
    }
    Why = tried;
    return nullptr;
}

std::unique_ptr<MidiInput> MidiInput::OpenOn(const MidiBackend& Backend,
                                             const MidiInputSettings& Settings,
                                             std::function<void()> Wake, std::string& Why) {
    Why.clear();
    std::unique_ptr<MidiInput> input(new MidiInput(&Backend, std::move(Wake)));
    // Checked before the port opens, because the back end may call the sink, and so bump the
    // counter, while open is still running.
    if (input->sink_.eventFd < 0 || input->stopFd_ < 0) {
        Why = "cannot make an event counter";
        return nullptr;
    }
    const MidiPortSettings port{Settings.clientName, "drums in", Settings.connectPattern};
    input->port_ = Backend.open(port, &input->sink_, Why);
    if (!input->port_)
        return nullptr;
    // Hits pushed before this thread starts are not missed: the counter keeps their bumps and the
    // first poll returns at once. The raw pointer stays valid because the destructor joins the
    // thread through Close.
    input->notifier_ = std::thread([raw = input.get()] { raw->RunNotifier(); });
    return input;
}

MidiInput::~MidiInput() {
    Close();
    // The counters are closed only after Close, as the back end and the notifier use them until
    // then.
    if (sink_.eventFd >= 0)
        close(sink_.eventFd);
    if (stopFd_ >= 0)
        close(stopFd_);
}

bool MidiInput::Close() {
    // Clearing port_ makes a second call, such as the destructor's, skip the back end and return
    // true. The back end stops first, so nothing enters the queue while the notifier ends.
    const bool answered = !port_ || backend_->close(std::exchange(port_, nullptr));
    if (notifier_.joinable()) {
        Bump(stopFd_);
        notifier_.join();
    }
    return answered;
}

std::optional<TimedHit> MidiInput::Take() {
    return sink_.queue.pop();
}

void MidiInput::RunNotifier() {
    pollfd fds[2] = {{sink_.eventFd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    while (true) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Stop is looked at before hits, so a wake still pending at closing is not delivered.
        if (fds[1].revents)
            return;
        if (fds[0].revents) {
            // Drained before the wake: a hit that arrives during wake_ raises the counter again
            // and brings another round. Draining afterwards could erase that signal and leave the
            // hit waiting.
            Drain(sink_.eventFd);
            if (wake_)
                wake_();
        }
    }
}

} // namespace midiport
