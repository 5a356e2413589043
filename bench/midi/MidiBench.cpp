// bench_midi: MIDI notes through the real program, measured where its sound comes out. The notes
// come from a JACK client of this tool that places each note on a chosen frame of the JACK clock,
// on a JACK server of the caller's (JACK_DEFAULT_SERVER names it); the program runs under an X
// server of the caller's. scripts/bench-report starts them.
//
//   bench_midi <program> [notes] [-- program options]
//   bench_midi --through-jack <program> [notes] [-- program options]
//
// At the sink (the first form): the program plays through PulseAudio (SDL_AUDIODRIVER=pulse,
// 256-frame periods unless the options give --period) into a null sink whose monitor this tool
// records (KEROLIN_BENCH_SOURCE, default "nullsink.monitor") in fragments of 256 frames, noting
// when each arrives. A note's stamp is the instant of its frame on the JACK clock
// (CLOCK_MONOTONIC here, as the program stamps it); its first sample is timed by the least
// delayed fragment arrivals nearby (MonitorRecorder::RenderedAt; one fragment's arrival alone
// varies by milliseconds). The sink's own timing is in that figure: it renders in blocks, and its
// fragments arrive late by varying amounts.
//
// Through JACK (--through-jack): the program plays through SDL's alsa driver into ALSA's jack
// PCM plugin (a device of a scratch ALSA configuration for the child alone, named in AUDIODEV),
// whose ports feed this tool's own JACK inputs. The notes and the sound are then on one frame
// clock, and a note's delay is exact to the frame: the JACK frame of its first non-zero sample
// less the JACK frame it was placed on. No sound server's timing is in it, but the plugin's ring
// buffer is, constant within a run; the spread is the figure that counts. A JACK back end that
// keeps time by sleeping (the dummy one) does not make up a cycle it ran late: its frames then
// fall behind CLOCK_MONOTONIC by the lateness, a step that the program's two frame clocks (the
// MIDI stamps', the output's) each follow, but after a different number of milliseconds (six
// of their own calls). So the delays of the notes with no cycle reported late from 100 ms before
// them until they sounded are given apart as well.
//
// Delay: single closed hi-hat notes (velocity 40: the sound starts in silence and stays below
// the limiter) at pauses that vary so the notes fall anywhere in the JACK cycle and in the
// output period; the first sample is the first non-zero sample after the note (the mixer writes
// exact zeros while nothing sounds). At the sink, also from the sender's Send call, which adds
// the wait for the next JACK cycle. The program's own count of drums started late (their frame
// had passed when the mixer saw them), from the end of the warm-up, and of late output periods
// is read from its SIGUSR1 report. The notes begin once the program's output runs.
//
// Spacing: bursts of ten notes placed 48 frames (1 ms) apart. The burst's sound is taken apart
// into what was sent, ten copies of a lone note's recording from this run (the same drum at the
// same level, confirmed by the next single note sounding the same), each start found where what
// is left after the earlier ones stops being silent; notes that started together (late, on the
// first frame the mixer could still give them) count as gaps of 0. The gaps between starts are
// counted in output frames. A burst whose sound is not ten lone notes is left out and counted.
// Through JACK each burst note's own delay is reported as well.
#include "bench/support/JackRecorder.h"
#include "bench/support/MonitorRecorder.h"
#include "bench/support/Percentile.h"
#include "bench/support/ProgramDiagnostics.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/JackNoteSender.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench_support::JackRecorder;
using bench_support::MonitorRecorder;
using bench_support::Percentile;
using Clock = MonitorRecorder::Clock; // CLOCK_MONOTONIC
using Note = test_midi::JackNoteSender::Note;
using Sent = test_midi::JackNoteSender::Sent;

using soundmixer::kOutputRate;
constexpr int kFragmentFrames = MonitorRecorder::kFragmentFrames;
constexpr std::uint8_t kNote = 42;     // closed hi-hat: short
constexpr std::uint8_t kVelocity = 40; // ten together stay below the limiter
constexpr int kBurstNotes = 10;
constexpr int kWarmUp = 3; // single notes first, not counted
constexpr int kBursts = 10;

// One channel of a recording, in steps of the 16-bit output.
using Track = std::vector<double>;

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

// The first non-zero frame in [From, Until); -1 when there is none, or when From itself sounds
// (an earlier sound still going: the note's start cannot be told from it).
long FirstSound(const Track& T, long From, long Until) {
    if (From < 0 || From >= static_cast<long>(T.size()) || T[static_cast<std::size_t>(From)] != 0)
        return -1;
    Until = std::min(Until, static_cast<long>(T.size()));
    for (long frame = From; frame < Until; ++frame) {
        if (T[static_cast<std::size_t>(frame)] != 0)
            return frame;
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
std::vector<double> LoneSound(const Track& T, const std::vector<long>& Onsets) {
    const auto frames = static_cast<long>(T.size());
    const auto at = [&](long f) { return T[static_cast<std::size_t>(f)]; };
    for (std::size_t i = 0; i + 1 < Onsets.size(); ++i) {
        const long a = Onsets[i];
        const long b = Onsets[i + 1];
        if (a < 0 || b < 0 || a + kLoneFrames > frames || b + kLoneFrames > frames)
            continue;
        bool same = true;
        for (long f = 0; f < kLoneFrames && same; ++f)
            same = std::fabs(at(a + f) - at(b + f)) <= 1;
        if (!same)
            continue;
        return std::vector<double>(T.begin() + a, T.begin() + a + kLoneFrames);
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
std::vector<long> BurstStarts(const Track& T, long First, int Count,
                              const std::vector<double>& Lone) {
    constexpr long kFit = 8;
    const auto lone = static_cast<long>(Lone.size());
    const long length = lone + kOutputRate / 10;
    if (First < 0 || First + length > static_cast<long>(T.size()))
        return {};
    std::vector<double> left(T.begin() + First, T.begin() + First + length);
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

struct Arguments {
    bool throughJack = false;
    std::string program;
    int notes = 100;
    std::vector<std::string> programOptions;
};

std::optional<Arguments> ParseArguments(int argc, char** argv) {
    Arguments a;
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "--through-jack") == 0) {
        a.throughJack = true;
        ++i;
    }
    if (i >= argc)
        return std::nullopt;
    a.program = argv[i++];
    if (i < argc && std::strcmp(argv[i], "--") != 0)
        a.notes = std::atoi(argv[i++]);
    if (i < argc && std::strcmp(argv[i], "--") != 0)
        return std::nullopt;
    if (i < argc)
        a.programOptions.assign(argv + i + 1, argv + argc);
    if (a.notes <= 0)
        return std::nullopt;
    return a;
}

// The ALSA configuration of the program alone, in a scratch directory given to it as
// XDG_CONFIG_HOME: a PCM device kPcmName on ALSA's jack plugin, whose two ports connect to Left
// and Right, which the program opens through AUDIODEV. (Not the default device: while a
// PulseAudio server runs, ALSA's configuration hands the default device to it after reading
// ours.) Removed when this goes.
class AlsaToJack {
  public:
    static constexpr const char* kPcmName = "kerolin_bench_jack";

    AlsaToJack(const std::string& Left, const std::string& Right) {
        std::string directory = "/tmp/kerolin-bench-alsa-XXXXXX";
        if (!mkdtemp(directory.data()))
            return;
        FDirectory = directory;
        std::error_code error;
        std::filesystem::create_directory(FDirectory + "/alsa", error);
        std::ofstream out(FDirectory + "/alsa/asoundrc");
        out << "pcm." << kPcmName << " {\n"
            << "    type jack\n"
            << "    playback_ports {\n"
            << "        0 \"" << Left << "\"\n"
            << "        1 \"" << Right << "\"\n"
            << "    }\n"
            << "}\n";
        if (!out.flush())
            FDirectory.clear();
    }
    ~AlsaToJack() {
        std::error_code error;
        if (!FDirectory.empty())
            std::filesystem::remove_all(FDirectory, error);
    }
    AlsaToJack(const AlsaToJack&) = delete;
    AlsaToJack& operator=(const AlsaToJack&) = delete;

    // Empty when it could not be written.
    const std::string& Directory() const { return FDirectory; }

  private:
    std::string FDirectory;
};

// Starts the program with MIDI on JACK and Options before the caller's, and waits until the
// sender is connected to its port and its output runs; null, with a line on standard error, when
// either does not come.
std::unique_ptr<test_support::ChildProcess> StartProgram(const Arguments& A,
                                                         const std::vector<std::string>& Options,
                                                         std::vector<std::string> Environment,
                                                         const std::string& ErrorFile,
                                                         test_midi::JackNoteSender& Sender) {
    test_support::ChildProcess::Options with;
    with.Arguments = {"--midi-api", "jack"};
    with.Arguments.insert(with.Arguments.end(), Options.begin(), Options.end());
    with.Arguments.insert(with.Arguments.end(), A.programOptions.begin(), A.programOptions.end());
    with.Environment = std::move(Environment);
    with.ErrorFile = ErrorFile;
    with.EndSignal = SIGTERM;
    auto program = std::make_unique<test_support::ChildProcess>(A.program, with);
    if (program->Pid() <= 0 || !Sender.WaitForPort("Kerolin:drums in", std::chrono::seconds(10)) ||
        !Sender.ConnectTo("Kerolin:drums in")) {
        std::fprintf(stderr, "bench_midi: the program's MIDI port did not appear\n");
        return nullptr;
    }
    if (!bench_support::WaitForOutput(program->Pid(), ErrorFile)) {
        std::fprintf(stderr, "bench_midi: the program's output did not start\n");
        return nullptr;
    }
    if (Sender.SampleRate() != kOutputRate)
        std::fprintf(stderr, "bench_midi: the JACK server runs at %u Hz\n", Sender.SampleRate());
    return program;
}

struct Played {
    std::vector<Sent> singles; // the warm-up's first
    std::vector<Sent> bursts;
    long lateStartsBefore = 0; // notes the program started late during the warm-up
};

// Single notes at varying pauses, then bursts of ten notes 1 ms apart; returns some time after
// the last burst, when its sound has ended.
Played PlayNotes(test_midi::JackNoteSender& Sender, pid_t Program, const std::string& ErrorFile,
                 int Notes) {
    Played played;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(300, 400);
    for (int i = 0; i < kWarmUp + Notes; ++i) {
        if (i == kWarmUp)
            played.lateStartsBefore = bench_support::LateStartsSoFar(Program, ErrorFile);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        // An offset of 0 to 63 frames within the cycle.
        played.singles.push_back(
            Sender.Send({{kNote, kVelocity, 9, static_cast<std::int64_t>(random() % 64)}}));
    }
    for (int b = 0; b < kBursts; ++b) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<Note> burst;
        const std::int64_t offset = static_cast<std::int64_t>(random() % 64);
        for (int k = 0; k < kBurstNotes; ++k)
            burst.push_back({kNote, kVelocity, 9, offset + k * kOutputRate / 1000});
        played.bursts.push_back(Sender.Send(burst));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return played;
}

int SentNotes(const Played& P) {
    return static_cast<int>(P.singles.size()) + static_cast<int>(P.bursts.size()) * kBurstNotes;
}

// The program's own counts, from its SIGUSR1 report.
struct ProgramFigures {
    long lateStarts = 0; // after the warm-up
    long latePeriods = 0;
    long periods = 0;
    long plays = 0;
};

ProgramFigures ReadProgramFigures(pid_t Program, const std::string& ErrorFile, const Played& P) {
    const std::string diagnostics = bench_support::Diagnostics(Program, ErrorFile);
    ProgramFigures figures;
    figures.lateStarts =
        bench_support::DiagnosticsFigure(diagnostics, "late_starts") - P.lateStartsBefore;
    figures.latePeriods = bench_support::DiagnosticsFigure(diagnostics, "late_periods");
    figures.periods = bench_support::DiagnosticsFigure(diagnostics, "periods");
    figures.plays = bench_support::DiagnosticsFigure(diagnostics, "plays");
    return figures;
}

struct BurstFigures {
    std::vector<std::vector<long>> starts; // each burst's, empty for one not taken apart
    std::vector<double> gaps;
    int takenApart = 0;
    int within = 0; // gaps within 48 +- 1
};

// Firsts: each burst's first non-zero frame, -1 where none was found.
BurstFigures TakeBurstsApart(const Track& T, const std::vector<long>& Firsts,
                             const std::vector<double>& Lone) {
    BurstFigures figures;
    for (long first : Firsts) {
        figures.starts.push_back(Lone.empty() || first < 0
                                     ? std::vector<long>{}
                                     : BurstStarts(T, first, kBurstNotes, Lone));
        const std::vector<long>& starts = figures.starts.back();
        if (starts.empty())
            continue;
        ++figures.takenApart;
        for (std::size_t k = 1; k < starts.size(); ++k)
            figures.gaps.push_back(static_cast<double>(starts[k] - starts[k - 1]));
    }
    for (double g : figures.gaps)
        figures.within += std::fabs(g - kOutputRate / 1000.0) <= 1.0 ? 1 : 0;
    return figures;
}

void PrintBursts(const std::vector<double>& Lone, const BurstFigures& B) {
    if (Lone.empty())
        std::printf("midi burst: no two single notes sounded alike, so no burst was taken apart\n");
    else if (!B.gaps.empty())
        std::printf(
            "midi burst: %d of %d bursts of ten notes 1 ms apart taken apart; gaps min %.0f, "
            "max %.0f frames, %d of %zu within 48 +- 1\n",
            B.takenApart, kBursts, Percentile(B.gaps, 0.0), Percentile(B.gaps, 1.0), B.within,
            B.gaps.size());
    else
        std::printf("midi burst: none of %d bursts sounded as ten single notes near their "
                    "stamps\n",
                    kBursts);
}

void PrintProgram(const ProgramFigures& F, int SentNotes, int Xruns) {
    std::printf("program: %ld of %d notes started; after the warm-up %ld started late (their frame "
                "had passed when the mixer saw them); %ld of %ld output periods late\n",
                F.plays, SentNotes, F.lateStarts, F.latePeriods, F.periods);
    std::printf("jack: %d cycles missed by a client during the run (a client that misses a cycle "
                "never sees that cycle's notes)\n",
                Xruns);
}

// A note JACK never handed over (its cycle missed) is the MIDI system's loss, and shows as a play
// fewer; a note the program started that is not in the recording is ours.
int ExitStatus(int Missed, const ProgramFigures& F, int SentNotes) {
    const long lostByJack = F.plays >= 0 ? SentNotes - F.plays : 0;
    return Missed <= lostByJack ? 0 : 1;
}

int RunAtSink(const Arguments& A) {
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
    const auto kerolin =
        StartProgram(A, {}, test_support::EnvironmentWith({{"SDL_AUDIODRIVER", "pulse"}}),
                     errorFile.Path(), sender);
    if (!kerolin)
        return 1;
    const Played played = PlayNotes(sender, kerolin->Pid(), errorFile.Path(), A.notes);
    recorder.Stop();
    const ProgramFigures program = ReadProgramFigures(kerolin->Pid(), errorFile.Path(), played);
    const int xruns = sender.Xruns();

    std::vector<double> fromStamp, fromCall;
    std::vector<long> onsets;
    int missed = 0;
    const std::vector<Sent>& sent = played.singles;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::int64_t until =
            i + 1 < sent.size() ? sent[i + 1].callNs : played.bursts[0].callNs;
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

    Track track(static_cast<std::size_t>(recorder.Frames()));
    for (long f = 0; f < recorder.Frames(); ++f)
        track[static_cast<std::size_t>(f)] = recorder.Left(f);
    const std::vector<double> lone = LoneSound(track, onsets);
    std::vector<long> firsts;
    for (std::size_t b = 0; b < played.bursts.size(); ++b) {
        const std::int64_t until =
            b + 1 < played.bursts.size() ? played.bursts[b + 1].callNs : INT64_MAX;
        double atNs = 0;
        firsts.push_back(FirstSound(recorder, played.bursts[b].callNs, until, &atNs));
    }
    const BurstFigures bursts = TakeBurstsApart(track, firsts, lone);

    std::printf("midi delay: %d notes, %zu found; note stamp to first sample at the sink: "
                "p1 %.2f ms, p50 %.2f ms, p99 %.2f ms, spread p99-p1 %.3f ms\n",
                A.notes, fromStamp.size(), Percentile(fromStamp, 0.01), Percentile(fromStamp, 0.5),
                Percentile(fromStamp, 0.99),
                Percentile(fromStamp, 0.99) - Percentile(fromStamp, 0.01));
    std::printf("midi delay from the sender's send call: p50 %.2f ms, p99 %.2f ms\n",
                Percentile(fromCall, 0.5), Percentile(fromCall, 0.99));
    PrintBursts(lone, bursts);
    const int sentNotes = SentNotes(played);
    PrintProgram(program, sentNotes, xruns);
    std::printf(
        "RESULT midi_stamp_ms_p50=%.2f midi_stamp_ms_p99=%.2f midi_stamp_spread_ms=%.3f "
        "midi_send_ms_p50=%.2f midi_send_ms_p99=%.2f burst_gap_min=%.0f burst_gap_max=%.0f "
        "burst_gaps_within=%d burst_gaps=%zu bursts_taken_apart=%d missed=%d late_starts=%ld "
        "late_periods=%ld periods=%ld plays=%ld notes_sent=%d jack_xruns=%d\n",
        Percentile(fromStamp, 0.5), Percentile(fromStamp, 0.99),
        Percentile(fromStamp, 0.99) - Percentile(fromStamp, 0.01), Percentile(fromCall, 0.5),
        Percentile(fromCall, 0.99), bursts.gaps.empty() ? -1.0 : Percentile(bursts.gaps, 0.0),
        bursts.gaps.empty() ? -1.0 : Percentile(bursts.gaps, 1.0), bursts.within,
        bursts.gaps.size(), bursts.takenApart, missed, program.lateStarts, program.latePeriods,
        program.periods, program.plays, sentNotes, xruns);
    return ExitStatus(missed, program, sentNotes);
}

// How long before a note the server must have kept time for the note to count as quiet: the
// program's frame clocks follow a step of JACK's frames against CLOCK_MONOTONIC once six calls
// in a row are off their line (32 ms at 256-frame periods), each waiting for 10 ms after a note.
constexpr int kQuietMs = 100;
constexpr long kQuietFrames = kOutputRate * kQuietMs / 1000;

// Whether no cycle was reported late from kQuietFrames before Note until Sound.
bool QuietBefore(const std::vector<JackRecorder::LateCycle>& LateCycles, long Note, long Sound) {
    return std::none_of(LateCycles.begin(), LateCycles.end(), [&](const auto& Late) {
        return Late.Index >= Note - kQuietFrames && Late.Index <= Sound;
    });
}

// Delays in frames, as the report gives them.
struct Delays {
    double p1 = -1, p50 = -1, p99 = -1, least = -1, most = -1;
    double Spread() const { return p99 < 0 ? -1 : p99 - p1; }
};

Delays DelaysOf(const std::vector<double>& Frames) {
    if (Frames.empty())
        return {};
    return {Percentile(Frames, 0.01), Percentile(Frames, 0.5), Percentile(Frames, 0.99),
            Percentile(Frames, 0.0), Percentile(Frames, 1.0)};
}

// What a run through JACK measured, in frames of JACK's clock.
struct JackFigures {
    std::vector<double> delays; // each counted single note's
    std::vector<double> quiet;  // those of notes with no late cycle near them (QuietBefore)
    int missed = 0;
    std::vector<double> lone;
    BurstFigures bursts;
    std::vector<double> burstDelays; // each burst note's, against its own frame
    std::size_t lateCycles = 0;
    double lostMs = 0; // JACK's frames behind CLOCK_MONOTONIC over the recording
};

JackFigures MeasureThroughJack(const JackRecorder& Ears, const Played& P) {
    JackFigures figures;
    Track track(static_cast<std::size_t>(Ears.Frames()));
    for (long f = 0; f < Ears.Frames(); ++f)
        track[static_cast<std::size_t>(f)] = std::round(Ears.Left(f) * 32768.0);
    const auto at = [&](const Sent& S, std::size_t Note) {
        return Ears.IndexOf(S.noteFrames[Note]);
    };
    const std::vector<JackRecorder::LateCycle> lateCycles = Ears.LateCycles();
    figures.lateCycles = lateCycles.size();
    figures.lostMs = Ears.LostBetween(64L * Ears.CycleFrames(), Ears.Frames() - 1) / 1e6;

    std::vector<long> onsets;
    const std::vector<Sent>& sent = P.singles;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const long until = i + 1 < sent.size() ? at(sent[i + 1], 0) : at(P.bursts[0], 0);
        const long frame = FirstSound(track, at(sent[i], 0), until);
        if (i < kWarmUp)
            continue;
        onsets.push_back(frame);
        if (frame < 0) {
            ++figures.missed;
            continue;
        }
        figures.delays.push_back(static_cast<double>(frame - at(sent[i], 0)));
        if (QuietBefore(lateCycles, at(sent[i], 0), frame))
            figures.quiet.push_back(figures.delays.back());
    }

    figures.lone = LoneSound(track, onsets);
    std::vector<long> firsts;
    for (std::size_t b = 0; b < P.bursts.size(); ++b) {
        const long until =
            b + 1 < P.bursts.size() ? at(P.bursts[b + 1], 0) : static_cast<long>(track.size());
        firsts.push_back(FirstSound(track, at(P.bursts[b], 0), until));
    }
    figures.bursts = TakeBurstsApart(track, firsts, figures.lone);
    for (std::size_t b = 0; b < figures.bursts.starts.size(); ++b) {
        for (std::size_t k = 0; k < figures.bursts.starts[b].size(); ++k)
            figures.burstDelays.push_back(
                static_cast<double>(figures.bursts.starts[b][k] - at(P.bursts[b], k)));
    }
    return figures;
}

void PrintThroughJack(const JackFigures& F, const ProgramFigures& Program, const JackRecorder& Ears,
                      int Notes, int SentNotes, int Xruns, double MsPerFrame) {
    const Delays all = DelaysOf(F.delays);
    const Delays quiet = DelaysOf(F.quiet);
    const Delays burst = DelaysOf(F.burstDelays);
    std::printf("midi through jack: %d notes, %zu found; note's frame to its first sample, both "
                "on JACK's frame clock (%u-frame cycles): p1 %.0f, p50 %.0f, p99 %.0f frames "
                "(%.2f, %.2f, %.2f ms); spread p99-p1 %.0f frames = %.3f ms; min %.0f, max %.0f "
                "frames\n",
                Notes, F.delays.size(), Ears.CycleFrames(), all.p1, all.p50, all.p99,
                all.p1 * MsPerFrame, all.p50 * MsPerFrame, all.p99 * MsPerFrame, all.Spread(),
                all.Spread() * MsPerFrame, all.least, all.most);
    std::printf("  the delay is the program's own (its MIDI stamp to the frame it starts the drum "
                "on) plus what ALSA's jack plugin holds in its ring buffer (constant within a "
                "run); no sound server is in it\n");
    if (F.quiet.empty())
        std::printf("  none of them had %d ms before it with no cycle reported late\n", kQuietMs);
    else
        std::printf(
            "  of them %zu with no cycle reported late in the %d ms before them nor until they "
            "sounded: p1 %.0f, p50 %.0f, p99 %.0f frames; spread p99-p1 %.0f frames = %.3f "
            "ms; min %.0f, max %.0f frames\n",
            F.quiet.size(), kQuietMs, quiet.p1, quiet.p50, quiet.p99, quiet.Spread(),
            quiet.Spread() * MsPerFrame, quiet.least, quiet.most);
    PrintBursts(F.lone, F.bursts);
    if (!F.burstDelays.empty())
        std::printf("midi burst notes, each against its own frame: delay min %.0f, p50 %.0f, max "
                    "%.0f frames\n",
                    burst.least, burst.p50, burst.most);
    PrintProgram(Program, SentNotes, Xruns);
    std::printf("jack: %zu cycles reported late while recording; over the recording JACK's frames "
                "fell behind CLOCK_MONOTONIC by %.1f ms (a driver that keeps time by sleeping "
                "does not make up a late cycle)\n",
                F.lateCycles, F.lostMs);
    std::printf("recording: %d cycles not where the one before ended%s\n", Ears.IrregularCycles(),
                Ears.Overflowed() ? "; the recording ran out of room" : "");
    std::printf(
        "RESULT jack_delay_frames_p1=%.0f jack_delay_frames_p50=%.0f jack_delay_frames_p99=%.0f "
        "jack_delay_frames_min=%.0f jack_delay_frames_max=%.0f jack_spread_frames=%.0f "
        "jack_spread_ms=%.3f jack_delay_ms_p50=%.2f quiet_notes=%zu quiet_spread_frames=%.0f "
        "quiet_spread_ms=%.3f burst_gap_min=%.0f burst_gap_max=%.0f burst_gaps_within=%d "
        "burst_gaps=%zu bursts_taken_apart=%d burst_delay_min=%.0f burst_delay_max=%.0f "
        "missed=%d late_starts=%ld late_periods=%ld periods=%ld plays=%ld notes_sent=%d "
        "jack_xruns=%d jack_late_cycles=%zu jack_lost_ms=%.1f irregular_cycles=%d\n",
        all.p1, all.p50, all.p99, all.least, all.most, all.Spread(), all.Spread() * MsPerFrame,
        all.p50 * MsPerFrame, F.quiet.size(), quiet.Spread(),
        quiet.Spread() < 0 ? -1.0 : quiet.Spread() * MsPerFrame,
        F.bursts.gaps.empty() ? -1.0 : Percentile(F.bursts.gaps, 0.0),
        F.bursts.gaps.empty() ? -1.0 : Percentile(F.bursts.gaps, 1.0), F.bursts.within,
        F.bursts.gaps.size(), F.bursts.takenApart, burst.least, burst.most, F.missed,
        Program.lateStarts, Program.latePeriods, Program.periods, Program.plays, SentNotes, Xruns,
        F.lateCycles, F.lostMs, Ears.IrregularCycles());
}

int RunThroughJack(const Arguments& A) {
    // Room for the whole run: start-up, the notes at 350 ms on average, the bursts.
    const double seconds = 30 + (kWarmUp + A.notes) * 0.4 + kBursts * 0.5;
    JackRecorder ears("bench-ears", seconds);
    if (!ears.Ok()) {
        std::fprintf(stderr, "bench_midi: %s\n", ears.Error().c_str());
        return 1;
    }
    test_midi::JackNoteSender sender("bench-pads");
    if (!sender.Ok()) {
        std::fprintf(stderr, "bench_midi: %s\n", sender.Error().c_str());
        return 1;
    }
    const AlsaToJack alsa(ears.PortName(0), ears.PortName(1));
    const bench_support::ScratchFile errorFile("kerolin-bench-midi-stderr");
    if (alsa.Directory().empty() || errorFile.Path().empty()) {
        std::fprintf(stderr, "bench_midi: no scratch file\n");
        return 1;
    }
    const auto kerolin =
        StartProgram(A, {"--audio-driver", "alsa"},
                     test_support::EnvironmentWith({{"XDG_CONFIG_HOME", alsa.Directory()},
                                                    {"SDL_AUDIODRIVER", ""},
                                                    {"AUDIODEV", AlsaToJack::kPcmName}}),
                     errorFile.Path(), sender);
    if (!kerolin)
        return 1;
    ears.Start();
    const Played played = PlayNotes(sender, kerolin->Pid(), errorFile.Path(), A.notes);
    ears.Stop();
    const ProgramFigures program = ReadProgramFigures(kerolin->Pid(), errorFile.Path(), played);

    const JackFigures figures = MeasureThroughJack(ears, played);
    if (figures.delays.empty()) {
        std::fprintf(stderr, "bench_midi: no drum found in the recording\n");
        return 1;
    }
    const int sentNotes = SentNotes(played);
    PrintThroughJack(figures, program, ears, A.notes, sentNotes, sender.Xruns(),
                     1000.0 / sender.SampleRate());
    return ExitStatus(figures.missed, program, sentNotes);
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Arguments> arguments = ParseArguments(argc, argv);
    if (!arguments) {
        std::fprintf(stderr, "usage: bench_midi [--through-jack] <program> [notes] [-- program "
                             "options]\n");
        return 2;
    }
    return arguments->throughJack ? RunThroughJack(*arguments) : RunAtSink(*arguments);
}
