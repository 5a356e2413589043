/*
 * Records two JACK input ports into arrays sized in advance, while a test thread waits for,
 * searches or copies what has arrived. startRecording sets up the arrays and arms the process
 * callback, which appends one cycle at a time and then publishes the new counts. Readers load
 * recorded_ first and touch only the samples below it, so they can look while recording goes on.
 * armed_ and busy_ together keep the callback out of the arrays while they are replaced.
 */
#include "tests/platform/sound/JackOutputProbe.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <thread>

namespace soundmixer::testing {

using namespace std::chrono_literals;

std::optional<std::size_t> JackOutputProbe::Recording::firstSound(std::size_t from,
                                                                  float threshold) const {
    for (std::size_t i = from; i < left.size(); ++i) {
        if (std::fabs(left[i]) > threshold || std::fabs(right[i]) > threshold) {
            return i;
        }
    }
    return std::nullopt;
}

// The binary search relies on cycleStarts rising, which holds because record() appends each cycle
// at a higher sample index than the last.
bool JackOutputProbe::Recording::startsCycle(std::size_t index) const {
    return std::binary_search(cycleStarts.begin(), cycleStarts.end(), index);
}

JackOutputProbe::JackOutputProbe(const std::string& name)
    : name_(name), sender_(std::make_unique<test_midi::JackNoteSender>(name + "-notes")) {
    if (!sender_->Ok()) {
        error_ = sender_->Error();
        return;
    }
    jack_status_t status{};
    // JackNoStartServer makes the open fail when no server runs, instead of launching one.
    client_ = jack_client_open((name + "-rec").c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) {
        error_ = "the probe's recorder could not open";
        return;
    }
    inLeft_ = jack_port_register(client_, "in_L", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    inRight_ = jack_port_register(client_, "in_R", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // Both callbacks are set before jack_activate, since JACK does not take them on an active
    // client.
    jack_set_process_callback(client_, &JackOutputProbe::process, this);
    jack_set_xrun_callback(client_, &JackOutputProbe::countXrun, this);
    if (inLeft_ == nullptr || inRight_ == nullptr || jack_activate(client_) != 0) {
        error_ = "the probe's recorder could not start";
        jack_client_close(client_);
        // With client_ null again, ok() reports the failure and the destructor does not close the
        // client a second time.
        client_ = nullptr;
    }
}

JackOutputProbe::~JackOutputProbe() {
    if (client_ != nullptr) {
        // Once deactivated, the client gets no more process calls, so none can touch the members
        // destroyed after this body.
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// timeout, and it gets one more look after the last sleep.
template <typename Condition>
bool JackOutputProbe::waitUntil(Condition ready, std::chrono::milliseconds timeout) const {
    // Waits on the state the server's threads change, looked at every few milliseconds.
    for (const auto end = std::chrono::steady_clock::now() + timeout; !ready();
         std::this_thread::sleep_for(2ms)) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
    }
    return true;
}

bool JackOutputProbe::connectFrom(const std::string& left, const std::string& right) {
    // A connection that is there already counts.
    const auto connect = [this](const std::string& from, jack_port_t* to) {
        const int result = jack_connect(client_, from.c_str(), jack_port_name(to));
        return result == 0 || result == EEXIST;
    };
    // If the left connection fails, the right one is not tried. Calling again after a partial
    // success is fine, because the side already connected counts as done.
    return client_ != nullptr && connect(left, inLeft_) && connect(right, inRight_);
}

bool JackOutputProbe::waitUntilConnected(std::chrono::milliseconds timeout) {
    return waitUntil(
        [this] { return jack_port_connected(inLeft_) > 0 && jack_port_connected(inRight_) > 0; },
        timeout);
}

void JackOutputProbe::startRecording(std::size_t frames) {
    // The process callback may be in a cycle that saw the old arming: it ends first.
    armed_.store(false);
    // The callback raises busy_ before it reads armed_. So once busy_ is seen at zero here, a
    // later callback finds armed_ false and leaves the arrays alone.
    while (busy_.load() != 0) {
        std::this_thread::yield();
    }
    recording_ = {};
    recording_.left.resize(frames);
    recording_.right.resize(frames);
    recording_.frames.resize(frames);
    // The cycle arrays need no more than `frames` entries, as each recorded cycle takes at least
    // one sample.
    recording_.cycleStarts.resize(frames);
    recording_.cycleFrames.resize(frames);
    recording_.cycleTimes.resize(frames);
    recording_.cycleCalls.resize(frames);
    capacity_ = frames;
    cycles_.store(0);
    recorded_.store(0);
    // Arming comes last: a callback that sees true also sees the new arrays, the capacity and the
    // zeroed counts.
    armed_.store(true);
}

// A count above the capacity given to startRecording is never reached, so the wait then ends in
// false at the timeout.
bool JackOutputProbe::waitForFrames(std::size_t frames, std::chrono::milliseconds timeout) {
    return waitUntil([this, frames] { return recorded_.load() >= frames; }, timeout);
}

bool JackOutputProbe::waitForRecording(std::chrono::milliseconds timeout) {
    return waitForFrames(capacity_, timeout);
}

bool JackOutputProbe::waitForSound(std::chrono::milliseconds timeout, float threshold) {
    // Kept across the polls, so each sample is examined once however often the condition runs.
    std::size_t looked = 0;
    return waitUntil(
        [&] {
            const std::size_t filled = recorded_.load(std::memory_order_acquire);
            for (; looked < filled; ++looked) {
                if (std::fabs(recording_.left[looked]) > threshold ||
                    std::fabs(recording_.right[looked]) > threshold) {
                    return true;
                }
            }
            return false;
        },
        timeout);
}

JackOutputProbe::Recording JackOutputProbe::recording() const {
    const std::size_t filled = recorded_.load(std::memory_order_acquire);
    Recording copy;
    copy.left.assign(recording_.left.begin(), recording_.left.begin() + filled);
    copy.right.assign(recording_.right.begin(), recording_.right.begin() + filled);
    copy.frames.assign(recording_.frames.begin(), recording_.frames.begin() + filled);
    // A cycle counted after `filled` was read is left out.
    auto cycles = static_cast<std::ptrdiff_t>(cycles_.load(std::memory_order_acquire));
    // With 128 samples read and cycles starting at 0, 64 and 128, the third is dropped. None is
    // missing below `filled`, because record() publishes a cycle before its samples.
    while (cycles > 0 && recording_.cycleStarts[static_cast<std::size_t>(cycles - 1)] >= filled) {
        --cycles;
    }
    copy.cycleStarts.assign(recording_.cycleStarts.begin(),
                            recording_.cycleStarts.begin() + cycles);
    copy.cycleFrames.assign(recording_.cycleFrames.begin(),
                            recording_.cycleFrames.begin() + cycles);
    copy.cycleTimes.assign(recording_.cycleTimes.begin(), recording_.cycleTimes.begin() + cycles);
    copy.cycleCalls.assign(recording_.cycleCalls.begin(), recording_.cycleCalls.begin() + cycles);
    return copy;
}

bool JackOutputProbe::setBufferSize(int frames) {
    return client_ != nullptr &&
           jack_set_buffer_size(client_, static_cast<jack_nframes_t>(frames)) == 0;
}

int JackOutputProbe::countXrun(void* self) {
    static_cast<JackOutputProbe*>(self)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int JackOutputProbe::process(jack_nframes_t frames, void* arg) {
    auto& self = *static_cast<JackOutputProbe*>(arg);
    self.busy_.fetch_add(1);
    // A full recording stays untouched until the next startRecording, as further cycles are
    // skipped here.
    if (self.armed_.load() && self.recorded_.load() < self.capacity_) {
        self.record(frames);
    }
    self.busy_.fetch_sub(1);
    return 0;
}

void JackOutputProbe::record(jack_nframes_t frames) {
    // Taken before any other work, so that the copying does not add to the call time.
    const jack_time_t called = jack_get_time();
    JackOutputProbe& self = *this;
    const std::size_t at = self.recorded_.load(std::memory_order_relaxed);
    const auto* left = static_cast<const float*>(jack_port_get_buffer(self.inLeft_, frames));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(self.inRight_, frames));
    const jack_nframes_t cycleFrame = jack_last_frame_time(self.client_);
    // The last cycle may be cut: with a capacity of 100 and cycles of 64, the second one stores 36
    // samples, though cycleFrames still says 64.
    const std::size_t count = std::min<std::size_t>(frames, self.capacity_ - at);
    Recording& recording = self.recording_;
    std::copy_n(left, count, recording.left.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy_n(right, count, recording.right.begin() + static_cast<std::ptrdiff_t>(at));
    for (std::size_t i = 0; i < count; ++i) {
        recording.frames[at + i] = cycleFrame + static_cast<jack_nframes_t>(i);
    }
    const std::size_t cycle = self.cycles_.load(std::memory_order_relaxed);
    recording.cycleStarts[cycle] = at;
    recording.cycleFrames[cycle] = frames;
    recording.cycleTimes[cycle] = jack_frames_to_time(self.client_, cycleFrame);
    recording.cycleCalls[cycle] = called;
    // The cycle count goes out before the sample count, and both after the data. A reader that
    // sees the new recorded_ therefore finds the samples and their cycle complete.
    self.cycles_.store(cycle + 1, std::memory_order_release);
    self.recorded_.store(at + count, std::memory_order_release);
}

} // namespace soundmixer::testing
