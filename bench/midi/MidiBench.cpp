// bench_midi: MIDI notes through the real program, measured at the sound server, under an X
// server, a PulseAudio null sink and a JACK server of the caller's (scripts/bench-report starts
// them; JACK_DEFAULT_SERVER names the JACK server).
//
//   bench_midi <program> [notes] [-- program options]
//
// The program plays through PulseAudio (SDL_AUDIODRIVER=pulse, 256-frame periods) into a null
// sink whose monitor this tool records (KEROLIN_BENCH_SOURCE, default "nullsink.monitor") in
// fragments of 256 frames, noting when each arrives; it takes MIDI from a JACK client of this
// tool that places each note on a chosen frame of the JACK clock.
//
// Delay: single closed hi-hat notes (velocity 40: the sound starts in silence and stays below
// the limiter) at pauses that vary so the notes fall anywhere in the JACK cycle and in the
// output period. Each note's stamp is the instant of its frame on the JACK clock (CLOCK_MONOTONIC
// here, as the program stamps it); its first sample is the first non-zero sample after the note
// (the mixer writes exact zeros while nothing sounds), timed as the least delayed fragment
// arrival nearby places its frame (one fragment's arrival alone varies by milliseconds). Also from
// the sender's Send call, which adds the wait for the next JACK cycle.
//
// Spacing: bursts of ten notes placed 48 frames (1 ms) apart. The burst's sound is taken apart
// with a lone note's recording from this run (the same drum at the same level): each start is
// where subtracting the lone note leaves the least, and the gaps between starts are counted in
// output frames.
#include "bench/support/MonitorRecorder.h"
#include "bench/support/Percentile.h"
#include "tests/midi/JackNoteSender.h"
#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench_support::MonitorRecorder;
using bench_support::Percentile;
using Clock = MonitorRecorder::Clock; // CLOCK_MONOTONIC
using Note = test_midi::JackNoteSender::Note;

using soundmixer::kOutputRate;
constexpr int kFragmentFrames = MonitorRecorder::kFragmentFrames;
constexpr std::uint8_t kNote = 42;     // closed hi-hat: short
constexpr std::uint8_t kVelocity = 40; // ten together stay below the limiter

std::int64_t Nanoseconds(Clock::time_point At) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(At.time_since_epoch()).count();
}

// The first non-zero frame whose fragment arrived after AfterNs and before UntilNs, with the
// instant the sink rendered it; -1 when there is none.
long FirstSound(const MonitorRecorder& R, std::int64_t AfterNs, std::int64_t UntilNs,
                double* AtNs) {
    for (const MonitorRecorder::Fragment& f : R.Fragments()) {
        if (Nanoseconds(f.Arrival) < AfterNs)
            continue;
        if (Nanoseconds(f.Arrival) > UntilNs)
            break;
        for (long frame = f.EndFrame - kFragmentFrames; frame < f.EndFrame; ++frame) {
            if (R.Left(frame) != 0) {
                *AtNs = static_cast<double>(Nanoseconds(R.RenderedAt(frame)));
                return frame;
            }
        }
    }
    return -1;
}

// The starts of Count copies of Lone in Sound from frame First on, each where subtracting Lone
// leaves the least over the next 64 frames.
std::vector<long> TakeApart(std::vector<double> Sound, long First, const std::vector<double>& Lone,
                            int Count) {
    std::vector<long> starts;
    long from = First;
    for (int k = 0; k < Count && from < static_cast<long>(Sound.size()); ++k) {
        long t = from;
        while (t < static_cast<long>(Sound.size()) &&
               std::fabs(Sound[static_cast<std::size_t>(t)]) < 8)
            ++t;
        long best = t;
        double bestLeft = 1e300;
        for (long s = std::max(from, t - 16); s <= t; ++s) {
            double left = 0;
            for (long i = 0; i < 64 && s + i < static_cast<long>(Sound.size()); ++i) {
                const double d =
                    Sound[static_cast<std::size_t>(s + i)] - Lone[static_cast<std::size_t>(i)];
                left += d * d;
            }
            if (left < bestLeft) {
                bestLeft = left;
                best = s;
            }
        }
        for (std::size_t i = 0;
             i < Lone.size() && best + static_cast<long>(i) < static_cast<long>(Sound.size()); ++i)
            Sound[static_cast<std::size_t>(best) + i] -= Lone[i];
        starts.push_back(best);
        from = best + 1;
    }
    return starts;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_midi <program> [notes] [-- program options]\n");
        return 2;
    }
    const std::string program = argv[1];
    const int notes = argc > 2 && std::strcmp(argv[2], "--") != 0 ? std::atoi(argv[2]) : 100;
    std::vector<std::string> options{"--midi-api", "jack"};
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            options.insert(options.end(), argv + i + 1, argv + argc);
            break;
        }
    }

    const char* source = std::getenv("KEROLIN_BENCH_SOURCE");
    MonitorRecorder recorder("kerolin-bench-midi");
    if (!recorder.Start(source && *source ? source : "nullsink.monitor"))
        return 1;
    test_midi::JackNoteSender sender("bench-pads");
    if (!sender.Ok()) {
        std::fprintf(stderr, "bench_midi: %s\n", sender.Error().c_str());
        return 1;
    }
    test_support::ChildProcess::Options with;
    with.Arguments = options;
    with.Environment = test_support::EnvironmentWith({{"SDL_AUDIODRIVER", "pulse"}});
    with.ErrorFile = "/dev/null";
    with.EndSignal = SIGTERM;
    test_support::ChildProcess kerolin(program, with);
    if (kerolin.Pid() <= 0 || !sender.WaitForPort("Kerolin:drums in", std::chrono::seconds(10)) ||
        !sender.ConnectTo("Kerolin:drums in")) {
        std::fprintf(stderr, "bench_midi: the program's MIDI port did not appear\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (sender.SampleRate() != kOutputRate)
        std::fprintf(stderr, "bench_midi: the JACK server runs at %u Hz\n", sender.SampleRate());

    // Single notes; a few first, not counted: the monitor delivers once the sink plays.
    constexpr int kWarmUp = 3;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(300, 400);
    std::vector<test_midi::JackNoteSender::Sent> sent;
    for (int i = 0; i < kWarmUp + notes; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        // An offset of 0 to 63 frames within the cycle.
        sent.push_back(
            sender.Send({{kNote, kVelocity, 9, static_cast<std::int64_t>(random() % 64)}}));
    }
    // Bursts of ten notes 1 ms apart.
    constexpr int kBursts = 10;
    std::vector<test_midi::JackNoteSender::Sent> bursts;
    for (int b = 0; b < kBursts; ++b) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<Note> burst;
        const std::int64_t offset = static_cast<std::int64_t>(random() % 64);
        for (int k = 0; k < 10; ++k)
            burst.push_back({kNote, kVelocity, 9, offset + k * kOutputRate / 1000});
        bursts.push_back(sender.Send(burst));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    recorder.Stop();

    std::vector<double> fromStamp, fromCall;
    std::vector<double> lone;
    int missed = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::int64_t until = i + 1 < sent.size() ? sent[i + 1].callNs : bursts[0].callNs;
        double atNs = 0;
        const long frame = FirstSound(recorder, sent[i].callNs, until, &atNs);
        if (i < kWarmUp)
            continue;
        if (frame < 0) {
            ++missed;
            continue;
        }
        fromStamp.push_back((atNs - static_cast<double>(sent[i].noteNs[0])) / 1e6);
        fromCall.push_back((atNs - static_cast<double>(sent[i].callNs)) / 1e6);
        if (lone.empty()) {
            for (long f = frame; f < frame + kOutputRate / 2 && f < recorder.Frames(); ++f)
                lone.push_back(recorder.Left(f));
        }
    }
    if (fromStamp.empty()) {
        std::fprintf(stderr, "bench_midi: no drum found in the recording\n");
        return 1;
    }

    std::vector<double> gaps;
    int burstsFound = 0;
    for (std::size_t b = 0; b < bursts.size(); ++b) {
        const std::int64_t until = b + 1 < bursts.size() ? bursts[b + 1].callNs : INT64_MAX;
        double atNs = 0;
        const long first = FirstSound(recorder, bursts[b].callNs, until, &atNs);
        if (first < 0)
            continue;
        const long end = std::min<long>(first + kOutputRate / 2, recorder.Frames());
        std::vector<double> sound;
        for (long f = first; f < end; ++f)
            sound.push_back(recorder.Left(f));
        const std::vector<long> starts = TakeApart(sound, 0, lone, 10);
        if (starts.size() != 10)
            continue;
        ++burstsFound;
        for (std::size_t k = 1; k < starts.size(); ++k)
            gaps.push_back(static_cast<double>(starts[k] - starts[k - 1]));
    }
    int within = 0;
    for (double g : gaps)
        within += std::fabs(g - kOutputRate / 1000.0) <= 1.0 ? 1 : 0;

    std::printf("midi delay: %d notes, %zu found; note stamp to first sample at the sink: "
                "p1 %.2f ms, p50 %.2f ms, p99 %.2f ms, spread p99-p1 %.3f ms\n",
                notes, fromStamp.size(), Percentile(fromStamp, 0.01), Percentile(fromStamp, 0.5),
                Percentile(fromStamp, 0.99),
                Percentile(fromStamp, 0.99) - Percentile(fromStamp, 0.01));
    std::printf("midi delay from the sender's send call: p50 %.2f ms, p99 %.2f ms\n",
                Percentile(fromCall, 0.5), Percentile(fromCall, 0.99));
    if (!gaps.empty())
        std::printf(
            "midi burst: %d of %d bursts of ten notes 1 ms apart taken apart; gaps min %.0f, "
            "max %.0f frames, %d of %zu within 48 +- 1\n",
            burstsFound, kBursts, Percentile(gaps, 0.0), Percentile(gaps, 1.0), within,
            gaps.size());
    std::printf("RESULT midi_stamp_ms_p50=%.2f midi_stamp_ms_p99=%.2f midi_stamp_spread_ms=%.3f "
                "midi_send_ms_p50=%.2f midi_send_ms_p99=%.2f burst_gap_min=%.0f burst_gap_max=%.0f "
                "burst_gaps_within=%d burst_gaps=%zu missed=%d\n",
                Percentile(fromStamp, 0.5), Percentile(fromStamp, 0.99),
                Percentile(fromStamp, 0.99) - Percentile(fromStamp, 0.01),
                Percentile(fromCall, 0.5), Percentile(fromCall, 0.99),
                gaps.empty() ? -1.0 : Percentile(gaps, 0.0),
                gaps.empty() ? -1.0 : Percentile(gaps, 1.0), within, gaps.size(), missed);
    return missed == 0 ? 0 : 1;
}
