// The JACK output on a JACK server of the benchmark's own (the dummy back end, synchronous,
// 64-frame cycles at 48 kHz):
//   cycle    the mixer's render inside the process callback, per cycle, with 64 voices sounding:
//            p50 / p99 / max against the cycle's length, and the cycles JACK reported missed;
//   notes    the sound module (libdsound.so) as the program loads it, with MIDI on the output's
//            own port: notes sent on chosen frames of a cycle, each note's delay to its first
//            sample, exact to the frame (a probe records the ports on the server's frame clock),
//            at cycles of 64, 128 and 256 frames, and a burst of notes 1 ms apart.
//            It needs the module's note table ("KerolinSoundSetNotes"); without it, it says so.
// Usage: bench_jack_output [cycle|notes|all] [SECONDS]
#include "platform/sound/NoteTable.h"
#include "platform/sound/SoundConfiguration.h"
#include "platform/sound/SoundDiagnostics.h"
#include "platform/sound/jack/JackOutput.h"
#include "platform/sound/mixer/PcmFormat.h"
#include "platform/sound/mixer/SoundDevice.h"
#include "tests/midi/OwnJackServer.h"
#include "tests/platform/sound/JackOutputProbe.h"
#include "tests/platform/sound/MonoBuffer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using soundmixer::testing::JackOutputProbe;

std::int64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Times every render the output calls, into room made beforehand.
struct TimedTarget {
    soundmixer::RenderTarget inner;
    soundmixer::OutputBackend output;
    std::vector<std::int64_t> times = std::vector<std::int64_t>(1 << 21);
    std::atomic<std::size_t> count{0};

    static void render(void* context, void* out, int frames) {
        auto& self = *static_cast<TimedTarget*>(context);
        const std::int64_t start = nowNs();
        self.inner.render(self.inner.renderContext, out, frames);
        const std::size_t n = self.count.load(std::memory_order_relaxed);
        if (n < self.times.size()) {
            self.times[n] = nowNs() - start;
            self.count.store(n + 1, std::memory_order_release);
        }
    }

    soundmixer::OutputBackend backend() {
        soundmixer::OutputBackend table = output;
        table.context = this;
        table.open = [](void* context, const soundmixer::OutputFormat& format,
                        const soundmixer::RenderTarget& target) {
            auto& self = *static_cast<TimedTarget*>(context);
            self.inner = target;
            soundmixer::RenderTarget timed = target;
            timed.render = &TimedTarget::render;
            timed.renderContext = &self;
            return self.output.open(self.output.context, format, timed);
        };
        table.close = [](void* context, soundmixer::OutputStream* stream) {
            auto& self = *static_cast<TimedTarget*>(context);
            self.output.close(self.output.context, stream);
        };
        table.alive = [](void* context, soundmixer::OutputStream* stream) {
            auto& self = *static_cast<TimedTarget*>(context);
            return self.output.alive(self.output.context, stream);
        };
        table.nativeRate = [](void* context) {
            auto& self = *static_cast<TimedTarget*>(context);
            return self.output.nativeRate(self.output.context);
        };
        return table;
    }
};

// A looping drum-like mono buffer of two seconds at `rate`.
IDirectSoundBuffer* loopingDrum(IDirectSound& device, int rate, double frequency) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(2 * rate));
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double t = static_cast<double>(n) / rate;
        samples[n] = static_cast<std::int16_t>(3000.0 * std::exp(-3.0 * t) *
                                               std::sin(2 * M_PI * frequency * t));
    }
    return soundmixer::testing::monoBuffer(device, rate, samples);
}

double percentile(std::vector<std::int64_t> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return static_cast<double>(values[index]);
}

void cycleFigures(int seconds) {
    soundmixer::jack::JackChoice choice;
    choice.connectPattern = ""; // the dummy driver's ports would play nothing anyway
    soundmixer::jack::JackOutput jack(&choice);
    TimedTarget timed;
    timed.output = jack.backend();
    const soundmixer::OutputBackend backend = timed.backend();
    soundmixer::SoundDevice::Options options;
    options.format = soundmixer::atNativeRate(
        backend, {soundmixer::kOutputRate, 256, soundmixer::OutputSampleType::Float32});
    soundmixer::SoundDevice* device = nullptr;
    if (soundmixer::SoundDevice::create(backend, options, &device) != DS_OK) {
        std::printf("cycle: the JACK output did not open\n");
        return;
    }
    constexpr int kVoices = 64;
    std::vector<IDirectSoundBuffer*> voices;
    for (int v = 0; v < kVoices; ++v) {
        if (IDirectSoundBuffer* buffer = loopingDrum(*device, options.format.rate, 90.0 + 37 * v)) {
            voices.push_back(buffer);
        }
    }
    device->beginBatch();
    for (IDirectSoundBuffer* voice : voices) {
        voice->Play(0, 0, DSBPLAY_LOOPING);
    }
    device->commitBatch();
    std::this_thread::sleep_for(500ms); // every voice is sounding
    const std::uint32_t xrunsBefore = soundmixer::jack::xruns();
    const std::size_t from = timed.count.load(std::memory_order_acquire);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::size_t to = timed.count.load(std::memory_order_acquire);
    const std::uint32_t xruns = soundmixer::jack::xruns() - xrunsBefore;
    const std::vector<std::int64_t> times(timed.times.begin() + static_cast<std::ptrdiff_t>(from),
                                          timed.times.begin() + static_cast<std::ptrdiff_t>(to));
    const double cycleUs = 1e6 * 64 / options.format.rate;
    std::printf("cycle: %d voices, 64-frame cycles at %d Hz (%.0f us), %zu cycles in %d s\n",
                kVoices, options.format.rate, cycleUs, times.size(), seconds);
    std::printf("cycle: render in the process callback p50 %.1f us, p99 %.1f us, max %.1f us\n",
                percentile(times, 0.5) / 1e3, percentile(times, 0.99) / 1e3,
                percentile(times, 1.0) / 1e3);
    std::printf("cycle: most voices in one block %u, xruns reported %u\n",
                device->mixer().statistics().peakVoices.load(), xruns);
    for (IDirectSoundBuffer* voice : voices) {
        voice->Release();
    }
    device->Release();
}

// The sound module's functions, as the program finds them.
struct Module {
    void* library = nullptr;
    KerolinSoundConfigureProc configure = nullptr;
    HRESULT (*create)(const GUID*, IDirectSound**, void*) = nullptr;
    KerolinSoundSetNotesProc setNotes = nullptr;
    KerolinSoundGetStatisticsProc statistics = nullptr;

    bool load() {
        library = dlopen(KEROLIN_SOUND_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            return false;
        }
        configure =
            reinterpret_cast<KerolinSoundConfigureProc>(dlsym(library, "KerolinSoundConfigure"));
        create = reinterpret_cast<decltype(create)>(dlsym(library, "DirectSoundCreate"));
        setNotes =
            reinterpret_cast<KerolinSoundSetNotesProc>(dlsym(library, "KerolinSoundSetNotes"));
        statistics = reinterpret_cast<KerolinSoundGetStatisticsProc>(
            dlsym(library, "KerolinSoundGetStatistics"));
        return configure != nullptr && create != nullptr && statistics != nullptr;
    }
};

// A click: full at its first frame, gone after 100.
IDirectSoundBuffer* click(IDirectSound& device, int rate) {
    std::vector<std::int16_t> samples(100);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        samples[n] = static_cast<std::int16_t>(20000.0 * (1.0 - n / 100.0));
    }
    return soundmixer::testing::monoBuffer(device, rate, samples);
}

// Each note's delay from its frame to its first sample, in frames; -1 when it never sounded.
std::vector<long> delaysOf(const JackOutputProbe::Recording& recording,
                           const std::vector<jack_nframes_t>& noteFrames) {
    std::vector<long> delays;
    for (const jack_nframes_t frame : noteFrames) {
        const auto at = std::find(recording.frames.begin(), recording.frames.end(), frame);
        const auto from = static_cast<std::size_t>(at - recording.frames.begin());
        const auto sound = recording.firstSound(from, 0.05f);
        delays.push_back(at == recording.frames.end() || !sound
                             ? -1
                             : static_cast<long>(recording.frames[*sound] - frame));
    }
    return delays;
}

// At cycles of `cycle` frames: 100 notes on offsets spread over the cycle, each note's delay
// from its frame to its first sample (the spread should be 0), and a burst of ten notes 48
// frames (1 ms) apart, the frames between their starts.
// Sends `notes` and gives each one's delay from its frame to its first sample.
std::vector<long> sendAndMeasure(JackOutputProbe& probe,
                                 const std::vector<test_midi::JackNoteSender::Note>& notes,
                                 std::vector<jack_nframes_t>* frames = nullptr) {
    probe.startRecording(static_cast<std::size_t>(notes.back().frame + 48000));
    probe.waitForFrames(1024, 10s);
    const auto sent = probe.sender().Send(notes);
    probe.waitForRecording(60s);
    if (frames != nullptr) {
        *frames = sent.noteFrames;
    }
    return delaysOf(probe.recording(), sent.noteFrames);
}

// At cycles of `cycle` frames: 100 notes on offsets spread over the cycle, each note's delay
// from its frame to its first sample (the spread should be 0), and a burst of ten notes 48
// frames (1 ms) apart, the frames between their starts.
void noteDelays(JackOutputProbe& probe, int cycle) {
    probe.setBufferSize(cycle);
    std::vector<long> lone;
    const std::int64_t apart = 4 * cycle + 37; // lone notes, on every offset in turn
    for (int round = 0; round < 2; ++round) {
        std::vector<test_midi::JackNoteSender::Note> notes;
        for (int k = 0; k < 50; ++k) {
            notes.push_back({38, 127, 9, (k + 1) * apart + round * 13});
        }
        const std::vector<long> delays = sendAndMeasure(probe, notes);
        lone.insert(lone.end(), delays.begin(), delays.end());
    }
    const auto [least, most] = std::minmax_element(lone.begin(), lone.end());
    std::printf("notes: %d-frame cycles: %zu notes, delay to the first sample %ld..%ld frames "
                "(spread %ld), %ld unheard\n",
                cycle, lone.size(), *least, *most, *most - *least,
                static_cast<long>(std::count(lone.begin(), lone.end(), -1L)));
    std::vector<test_midi::JackNoteSender::Note> burst;
    for (int k = 0; k < 10; ++k) {
        burst.push_back({38, 127, 9, apart + 48 * k});
    }
    std::vector<jack_nframes_t> frames;
    const std::vector<long> delays = sendAndMeasure(probe, burst, &frames);
    std::printf("notes: %d-frame cycles: ten notes 1 ms apart, frames between starts:", cycle);
    for (std::size_t k = 1; k < delays.size(); ++k) {
        std::printf(" %ld",
                    static_cast<long>(frames[k] - frames[k - 1]) + delays[k] - delays[k - 1]);
    }
    std::printf("\n");
}

void noteFigures() {
    JackOutputProbe probe("bench-probe-" + std::to_string(getpid()));
    Module module;
    if (!probe.ok() || !module.load()) {
        std::printf("notes: %s\n", !probe.ok() ? probe.error().c_str() : dlerror());
        return;
    }
    const std::string connect = probe.inputPattern();
    const std::string sources = "bench-probe-" + std::to_string(getpid()) + "-notes:";
    KerolinSoundConfiguration configuration{};
    configuration.size = sizeof(configuration);
    configuration.audioDriver = kKerolinSoundJackDriver;
    configuration.jackConnect = connect.c_str();
    configuration.midiPortName = "drums in";
    configuration.midiConnect = sources.c_str();
    module.configure(&configuration);
    IDirectSound* device = nullptr;
    if (module.create(nullptr, &device, nullptr) != DS_OK) {
        std::printf("notes: the module's JACK output did not open\n");
        return;
    }
    KerolinSoundStatistics statistics{};
    module.statistics(&statistics);
    IDirectSoundBuffer* sound = click(*device, static_cast<int>(statistics.outputRate));
    if (module.setNotes == nullptr) {
        std::printf("notes: this sound module has no note table yet; no delays measured\n");
    } else {
        KerolinSoundRegion region;
        region.buffer = sound;
        module.setNotes(device, &region, 1);
        probe.sender().WaitUntilConnected(10s);
        probe.waitUntilConnected(10s);
        for (const int cycle : {64, 128, 256}) {
            noteDelays(probe, cycle);
        }
    }
    if (sound != nullptr) {
        sound->Release();
    }
    device->Release();
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "all";
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    test_midi::OwnJackServer server;
    if (!server.Start()) {
        std::printf("jackd did not start\n");
        return 1;
    }
    if (what == "cycle" || what == "all") {
        cycleFigures(seconds);
    }
    if (what == "notes" || what == "all") {
        noteFigures();
    }
    return 0;
}
