/*
 * Records both input ports into buffers sized up front, placing a cycle at its JACK frame less the
 * first recorded frame. The constructor opens and activates the client, but both callbacks return
 * at once until Start sets the recording flag. From then on Process copies samples and notes when
 * the cycle was called, while Xrun logs late reports. Results are read after Stop, because
 * deactivating the client ends the callbacks that write them.
 */
#include "bench/support/JackRecorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <jack/statistics.h>

namespace bench_support {

JackRecorder::JackRecorder(const std::string& ClientName, double Seconds) {
    jack_status_t status{};
    // With JackNoStartServer the open fails when no server is running instead of launching one.
    FClient = jack_client_open(ClientName.c_str(), JackNoStartServer, &status);
    if (!FClient) {
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        FError = std::string("no JACK server to record on (JACK_DEFAULT_SERVER=") +
                 (server ? server : "") + ")";
        return;
    }
    const auto room = static_cast<std::size_t>(std::ceil(Seconds * jack_get_sample_rate(FClient)));
    FLeft.assign(room, 0.0f);
    FRight.assign(room, 0.0f);
    FCycleFrames = jack_get_buffer_size(FClient);
    FRate = jack_get_sample_rate(FClient);
    // Two seconds at 48000 Hz in cycles of 256 frames need 96000 / 256 + 1 = 376 slots; the extra
    // one covers a remainder, and the max prevents a division by zero.
    FCalls.assign(room / std::max<jack_nframes_t>(FCycleFrames, 1) + 1, 0);
    FPorts[0] = jack_port_register(FClient, "in_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    FPorts[1] = jack_port_register(FClient, "in_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(FClient, Process, this);
    jack_set_xrun_callback(FClient, Xrun, this);
    if (!FPorts[0] || !FPorts[1] || jack_activate(FClient) != 0) {
        FError = "the JACK recorder could not start";
        // Clearing the client after closing it makes Ok() false and keeps the destructor from
        // closing it twice.
        jack_client_close(FClient);
        FClient = nullptr;
        return;
    }
    FActive = true;
}

JackRecorder::~JackRecorder() {
    if (FClient) {
        Stop();
        jack_client_close(FClient);
    }
}

std::string JackRecorder::PortName(int Channel) const {
    return FPorts[Channel] ? jack_port_name(FPorts[Channel]) : "";
}

void JackRecorder::Start() {
    FRecording.store(true, std::memory_order_release);
}

void JackRecorder::Stop() {
    if (FClient && FActive)
        jack_deactivate(FClient);
    FActive = false;
}

std::int64_t JackRecorder::CalledAt(long Index) const {
    if (Index < 0 || Index >= Frames() || FCycleFrames == 0)
        return 0;
    // With cycles of 256 frames, index 700 falls in slot 2, which covers frames 512 to 767.
    return FCalls[static_cast<std::size_t>(Index / FCycleFrames)];
}

double JackRecorder::LostBetween(long From, long Until) const {
    // Each call's lateness against the frames, least over the 64 cycles up to the frame.
    const auto least = [&](long Index) {
        double lateness = INFINITY;
        for (int c = 0; c < 64; ++c) {
            const long frame = Index - c * static_cast<long>(FCycleFrames);
            const std::int64_t at = CalledAt(frame);
            if (at != 0)
                lateness = std::min(lateness, static_cast<double>(at) -
                                                  static_cast<double>(frame) * 1e9 / FRate);
        }
        return lateness;
    };
    // If the least lateness is 5 ms at From and 7 ms at Until, the frames lost 2 ms between them;
    // the clock's arbitrary origin cancels out.
    return least(Until) - least(From);
}

std::vector<JackRecorder::LateCycle> JackRecorder::LateCycles() const {
    const int count = std::min(FLateCount.load(std::memory_order_acquire), kMaxLateCycles);
    std::vector<LateCycle> cycles;
    for (int i = 0; i < count; ++i)
        cycles.push_back({IndexOf(FLateCycles[i].frame), FLateCycles[i].delayedMicroseconds});
    return cycles;
}

int JackRecorder::Xrun(void* Self) {
    auto* self = static_cast<JackRecorder*>(Self);
    if (!self->FRecording.load(std::memory_order_acquire))
        return 0;
    const int at = self->FLateCount.load(std::memory_order_relaxed);
    if (at < kMaxLateCycles) {
        self->FLateCycles[at] = {jack_last_frame_time(self->FClient),
                                 jack_get_xrun_delayed_usecs(self->FClient)};
        // Stored after the entry is filled, so a reader that acquires the count sees complete
        // entries; once the array is full, further reports are dropped.
        self->FLateCount.store(at + 1, std::memory_order_release);
    }
    return 0;
}

int JackRecorder::Process(jack_nframes_t Frames, void* Self) {
    auto* self = static_cast<JackRecorder*>(Self);
    if (!self->FRecording.load(std::memory_order_acquire))
        return 0;
    const jack_nframes_t frame = jack_last_frame_time(self->FClient);
    if (!self->FStarted) {
        self->FStarted = true;
        self->FFirst = frame;
        self->FExpected = frame;
    }
    // After a 256-frame cycle at frame 1000 the next is expected at 1256; one at 1512 counts as
    // irregular and leaves a gap of 256 zeros.
    if (frame != self->FExpected)
        self->FIrregular.fetch_add(1, std::memory_order_release);
    self->FExpected = frame + Frames;

    const long at = self->IndexOf(frame);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    // A cycle is kept whole or not at all, so the copy below stays inside both buffers.
    if (at + static_cast<long>(Frames) > static_cast<long>(self->FLeft.size())) {
        self->FOverflowed.store(true, std::memory_order_release);
        return 0;
    }
    for (int channel = 0; channel < 2; ++channel) {
        const auto* in =
            static_cast<const float*>(jack_port_get_buffer(self->FPorts[channel], Frames));
        float* out = (channel == 0 ? self->FLeft : self->FRight).data() + at;
        std::copy(in, in + Frames, out);
    }
    self->FCalls[static_cast<std::size_t>(at / self->FCycleFrames)] = now;
    const long end = at + static_cast<long>(Frames);
    // The end only grows, and is released after the samples and call time are written.
    if (end > self->FEnd.load(std::memory_order_relaxed))
        self->FEnd.store(end, std::memory_order_release);
    return 0;
}

} // namespace bench_support
