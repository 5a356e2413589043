// bench_midi: MIDI notes through the real program, measured at the sound server, under an X
// server, a PulseAudio null sink and a JACK server of the caller's (scripts/bench-report starts
// them; JACK_DEFAULT_SERVER names the JACK server).
//
//   bench_midi <program> [notes] [-- program options]
//
// The program plays through PulseAudio (SDL_AUDIODRIVER=pulse, 256-frame periods unless the
// options give --period) into a null sink whose monitor this tool records (KEROLIN_BENCH_SOURCE,
// default "nullsink.monitor") in fragments of 256 frames, noting when each arrives; it takes
// MIDI from a JACK client of this tool that places each note on a chosen frame of the JACK
// clock.
//
// Delay: single closed hi-hat notes (velocity 40: the sound starts in silence and stays below
// the limiter) at pauses that vary so the notes fall anywhere in the JACK cycle and in the
// output period. Each note's stamp is the instant of its frame on the JACK clock (CLOCK_MONOTONIC
// here, as the program stamps it); its first sample is the first non-zero sample after the note
// (the mixer writes exact zeros while nothing sounds), timed by the least delayed fragment
// arrivals nearby (MonitorRecorder::RenderedAt; one fragment's arrival alone varies by
// milliseconds). Also from the sender's Send call, which adds the wait for the next JACK cycle.
// The program's own count of drums started late (their frame had passed when the mixer saw
// them), from the end of the warm-up, and of late output periods is read from its SIGUSR1
// report. The notes begin once the program's output runs.
//
// Spacing: bursts of ten notes placed 48 frames (1 ms) apart. The burst's sound is taken apart
// into what was sent, ten copies of a lone note's recording from this run (the same drum at the
// same level, confirmed by the next single note sounding the same), each start found where what
// is left after the earlier ones stops being silent; notes that started together (late, on the
// first frame the mixer could still give them) count as gaps of 0. The gaps between starts are
// counted in output frames. A burst whose sound is not ten lone notes is left out and counted.
#include "bench/support/MonitorRecorder.h"
#include "bench/support/Percentile.h"
#include "bench/support/ProgramDiagnostics.h"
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
#include <unistd.h>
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
constexpr int kBurstNotes = 10;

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

// The frames a lone note's sound is compared over, from its first non-zero sample: the closed
// hi-hat lasts about 255 ms.
constexpr long kLoneFrames = kOutputRate / 4;

// The sound of one note alone, to take bursts apart with: the first single note whose recording
// the next single note repeats (to within one step of the output's rounding), so that a note
// whose recording was disturbed is not taken for it. Onsets: each counted single note's first
// non-zero frame, -1 for one not found. Empty when no two neighbours agree.
std::vector<double> LoneSound(const MonitorRecorder& R, const std::vector<long>& Onsets) {
    for (std::size_t i = 0; i + 1 < Onsets.size(); ++i) {
        const long a = Onsets[i];
        const long b = Onsets[i + 1];
        if (a < 0 || b < 0 || b + kLoneFrames > R.Frames())
            continue;
        bool same = true;
        for (long f = 0; f < kLoneFrames && same; ++f)
            same = std::abs(R.Left(a + f) - R.Left(b + f)) <= 1;
        if (!same)
            continue;
        std::vector<double> lone;
        for (long f = 0; f < kLoneFrames; ++f)
            lone.push_back(R.Left(a + f));
        return lone;
    }
    return {};
}

// Where each note of a burst starts, in recorded frames, from what was sent: Count notes, each
// sounding as Lone. Taken in order from First (the first note's first non-zero sample): the next
// start is the first frame where what is left, once the notes already found are taken away, is
// more than their rounding (each note adds at most a step), and as many notes start there as
// copies of Lone make up what is left over the next few frames (notes that started late sound
// together, as one louder note). Empty when the burst's sound is not Count lone sounds: what is
// left once all are taken away must be a small part of it.
std::vector<long> BurstStarts(const MonitorRecorder& R, long First, int Count,
                              const std::vector<double>& Lone) {
    constexpr long kFit = 8;
    const auto lone = static_cast<long>(Lone.size());
    const long length = lone + kOutputRate / 10;
    if (First + length > R.Frames())
        return {};
    std::vector<double> left(static_cast<std::size_t>(length));
    for (long f = 0; f < length; ++f)
        left[static_cast<std::size_t>(f)] = R.Left(First + f);
    const auto at = [&](long f) -> double& { return left[static_cast<std::size_t>(f)]; };
    double energy = 0;
    for (double v : left)
        energy += v * v;
    double loneFit = 0;
    for (long i = 0; i < kFit; ++i)
        loneFit += Lone[static_cast<std::size_t>(i)] * Lone[static_cast<std::size_t>(i)];

    std::vector<long> starts;
    long start = 0;
    while (static_cast<int>(starts.size()) < Count) {
        const double rounding = static_cast<double>(starts.size()) + 1;
        while (start + kFit < length && std::fabs(at(start)) <= rounding)
            ++start;
        if (start + kFit >= length)
            return {};
        double fit = 0;
        for (long i = 0; i < kFit; ++i)
            fit += at(start + i) * Lone[static_cast<std::size_t>(i)];
        const long copies =
            std::clamp(std::lround(fit / loneFit), 1L, Count - static_cast<long>(starts.size()));
        for (long i = 0; i < lone && start + i < length; ++i)
            at(start + i) -= static_cast<double>(copies) * Lone[static_cast<std::size_t>(i)];
        starts.insert(starts.end(), static_cast<std::size_t>(copies), First + start);
    }
    double rest = 0;
    for (double v : left)
        rest += v * v;
    return rest <= 1e-2 * energy ? starts : std::vector<long>{};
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
    const bench_support::ScratchFile errorFile("kerolin-bench-midi-stderr");
    if (errorFile.Path().empty()) {
        std::fprintf(stderr, "bench_midi: no scratch file\n");
        return 1;
    }
    test_support::ChildProcess::Options with;
    with.Arguments = options;
    with.Environment = test_support::EnvironmentWith({{"SDL_AUDIODRIVER", "pulse"}});
    with.ErrorFile = errorFile.Path();
    with.EndSignal = SIGTERM;
    test_support::ChildProcess kerolin(program, with);
    if (kerolin.Pid() <= 0 || !sender.WaitForPort("Kerolin:drums in", std::chrono::seconds(10)) ||
        !sender.ConnectTo("Kerolin:drums in")) {
        std::fprintf(stderr, "bench_midi: the program's MIDI port did not appear\n");
        return 1;
    }
    if (!bench_support::WaitForOutput(kerolin.Pid(), errorFile.Path())) {
        std::fprintf(stderr, "bench_midi: the program's output did not start\n");
        return 1;
    }
    if (sender.SampleRate() != kOutputRate)
        std::fprintf(stderr, "bench_midi: the JACK server runs at %u Hz\n", sender.SampleRate());

    // Single notes; a few first, not counted: the monitor delivers once the sink plays.
    constexpr int kWarmUp = 3;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(300, 400);
    std::vector<test_midi::JackNoteSender::Sent> sent;
    long lateStartsBefore = 0; // notes started late during the warm-up
    for (int i = 0; i < kWarmUp + notes; ++i) {
        if (i == kWarmUp)
            lateStartsBefore = bench_support::LateStartsSoFar(kerolin.Pid(), errorFile.Path());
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
        for (int k = 0; k < kBurstNotes; ++k)
            burst.push_back({kNote, kVelocity, 9, offset + k * kOutputRate / 1000});
        bursts.push_back(sender.Send(burst));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    recorder.Stop();
    const std::string diagnostics = bench_support::Diagnostics(kerolin.Pid(), errorFile.Path());
    const long lateStarts =
        bench_support::DiagnosticsFigure(diagnostics, "late_starts") - lateStartsBefore;
    const long latePeriods = bench_support::DiagnosticsFigure(diagnostics, "late_periods");
    const long periods = bench_support::DiagnosticsFigure(diagnostics, "periods");
    const long plays = bench_support::DiagnosticsFigure(diagnostics, "plays");
    const int xruns = sender.Xruns();

    std::vector<double> fromStamp, fromCall;
    std::vector<long> onsets;
    int missed = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::int64_t until = i + 1 < sent.size() ? sent[i + 1].callNs : bursts[0].callNs;
        double atNs = 0;
        const long frame = FirstSound(recorder, sent[i].callNs, until, &atNs);
        if (i < kWarmUp)
            continue;
        onsets.push_back(frame);
        if (frame < 0) {
            ++missed;
            continue;
        }
        fromStamp.push_back((atNs - static_cast<double>(sent[i].noteNs[0])) / 1e6);
        fromCall.push_back((atNs - static_cast<double>(sent[i].callNs)) / 1e6);
    }
    if (fromStamp.empty()) {
        std::fprintf(stderr, "bench_midi: no drum found in the recording\n");
        return 1;
    }

    const std::vector<double> lone = LoneSound(recorder, onsets);
    std::vector<double> gaps;
    int burstsFound = 0;
    for (std::size_t b = 0; b < bursts.size() && !lone.empty(); ++b) {
        const std::int64_t until = b + 1 < bursts.size() ? bursts[b + 1].callNs : INT64_MAX;
        double atNs = 0;
        const long first = FirstSound(recorder, bursts[b].callNs, until, &atNs);
        if (first < 0)
            continue;
        const std::vector<long> starts = BurstStarts(recorder, first, kBurstNotes, lone);
        if (starts.empty())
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
    if (lone.empty())
        std::printf("midi burst: no two single notes sounded alike, so no burst was taken apart\n");
    else if (!gaps.empty())
        std::printf(
            "midi burst: %d of %d bursts of ten notes 1 ms apart taken apart; gaps min %.0f, "
            "max %.0f frames, %d of %zu within 48 +- 1\n",
            burstsFound, kBursts, Percentile(gaps, 0.0), Percentile(gaps, 1.0), within,
            gaps.size());
    else
        std::printf("midi burst: none of %d bursts sounded as ten single notes near their "
                    "stamps\n",
                    kBursts);
    const int sentNotes = (kWarmUp + notes) + kBursts * kBurstNotes;
    std::printf("program: %ld of %d notes started; after the warm-up %ld started late (their frame "
                "had passed when the mixer saw them); %ld of %ld output periods late\n",
                plays, sentNotes, lateStarts, latePeriods, periods);
    std::printf("jack: %d cycles missed by a client during the run (a client that misses a cycle "
                "never sees that cycle's notes)\n",
                xruns);
    std::printf(
        "RESULT midi_stamp_ms_p50=%.2f midi_stamp_ms_p99=%.2f midi_stamp_spread_ms=%.3f "
        "midi_send_ms_p50=%.2f midi_send_ms_p99=%.2f burst_gap_min=%.0f burst_gap_max=%.0f "
        "burst_gaps_within=%d burst_gaps=%zu bursts_taken_apart=%d missed=%d late_starts=%ld "
        "late_periods=%ld periods=%ld plays=%ld notes_sent=%d jack_xruns=%d\n",
        Percentile(fromStamp, 0.5), Percentile(fromStamp, 0.99),
        Percentile(fromStamp, 0.99) - Percentile(fromStamp, 0.01), Percentile(fromCall, 0.5),
        Percentile(fromCall, 0.99), gaps.empty() ? -1.0 : Percentile(gaps, 0.0),
        gaps.empty() ? -1.0 : Percentile(gaps, 1.0), within, gaps.size(), burstsFound, missed,
        lateStarts, latePeriods, periods, plays, sentNotes, xruns);
    // A note JACK never handed over (its cycle missed) is the MIDI system's loss, and shows as
    // a play fewer; a note the program started that is not in the recording is ours.
    const long lostByJack = plays >= 0 ? sentNotes - plays : 0;
    return missed <= lostByJack ? 0 : 1;
}
