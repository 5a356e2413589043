// bench_program: the real program measured from outside, under an X server and a sound server
// of the caller's (scripts/bench-report starts both).
//
//   bench_program startup <program> [runs]    time from starting the program to its window's
//                                             map event, and resident memory once it runs
//   bench_program latency <program> [presses] time from an X key press to the drum's first
//                                             sample reaching the sound server, and the
//                                             periods the program's output counted late
//   bench_program idle <program> [seconds]    processor time the program takes while its
//                                             window has the focus and no key is pressed
//   bench_program jack-latency <program> [presses]
//                                             time from an X key press to the drum's first
//                                             sample at the program's JACK port, --tick 1
//
// Words after "--" are handed to the program ("-- --tick 1", "-- --period 128").
//
// Idle: the processor time (user and system, from /proc) the program takes over the seconds
// after its window has had the focus for one second, as a share of one core.
//
// Start-up: the root window's substructure events are selected before the program starts, so
// the map event is taken as it arrives (no polling). Resident memory (VmRSS) is read one second
// after the map, with the frame timer ticking.
//
// Latency: the program plays through PulseAudio (SDL_AUDIODRIVER=pulse) into a null sink whose
// monitor this tool records (KEROLIN_BENCH_SOURCE, default "nullsink.monitor") in fragments of
// 256 frames, noting when each fragment arrives. Keys are pressed with XTest, as xdotool does;
// the press time is the middle of the call and the round trip that confirms the server has
// taken it. The drum's first sample is the first non-zero sample after the press (the mixer
// writes exact zeros while nothing sounds); its time is the arrival of its fragment less the
// frames after it in that fragment at the stream's rate. That is when the sink rendered it: a
// null sink renders about its configured latency (about 1.3 ms here) before it would play, and
// a real device adds its own output latency on top. A fragment's arrival also carries this
// tool's own wake-up delay, so the figures are printed a second time with each first sample
// timed as bench_midi times it (MonitorRecorder::RenderedAt); the two differ by about 1 ms.
// The presses begin once the program's output runs, and drums started late are counted from
// the end of the warm-up.
//
// JACK latency: a JACK server of this tool's own (synchronous, dummy back end, 64-frame cycles
// at 48 kHz) and a probe recording the program's ports (it plays with --audio-driver jack
// --tick 1, connected to the probe by --jack-connect). A synchronous server runs the program
// and then the probe in the same cycle, so the drum's first sample has reached the port when
// the probe's call of that cycle comes: that call, on JACK's clock (jack_get_time), less the
// press is the figure. A press is timed on the same clock just before its XTest call. Each press
// has a recording of its own, opened a few cycles before it, in which the drum's first sample is
// the first that is not silent (the mixer writes exact zeros while nothing sounds, and the
// hi-hat has faded before the next press).
// The sample's frame as JACK places it on its clock (jack_frames_to_time, in its cycle) is
// printed too, but it is no time of arrival here: the dummy back end keeps time by sleeping and
// does not make up a cycle it ran late, and JACK's smoothed time line follows such steps slowly,
// so frames land tens to hundreds of milliseconds from when they came, some before the press.
// JACK's clock against CLOCK_MONOTONIC and CLOCK_MONOTONIC_RAW is printed once: jack2 1.9.21
// keeps the latter, which the former drifts from as it is slewed.
#include "bench/support/MonitorRecorder.h"
#include "bench/support/Percentile.h"
#include "bench/support/ProgramDiagnostics.h"
#include "tests/midi/OwnJackServer.h"
#include "tests/platform/sound/JackOutputProbe.h"
#include "tests/support/ChildProcess.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <jack/jack.h>
#include <map>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

using bench_support::Diagnostics;
using bench_support::DiagnosticsFigure;
using bench_support::MonitorRecorder;
using bench_support::Percentile;
using soundmixer::kOutputRate;
constexpr int kFragmentFrames = MonitorRecorder::kFragmentFrames;

long ResidentKiB(pid_t Pid) {
    std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// How the program under test is started: its path and the options it gets.
struct Program {
    std::string Path;
    std::vector<std::string> Arguments;
};

// The program under test, its standard error going to ErrorFile (its diagnostics and the disk
// driver's notices kept out of the report); ended with SIGTERM when it goes.
test_support::ChildProcess StartProgram(const Program& Started,
                                        const std::map<std::string, std::string>& Environment,
                                        const std::string& ErrorFile = "/dev/null") {
    test_support::ChildProcess::Options options;
    options.Arguments = Started.Arguments;
    options.Environment = test_support::EnvironmentWith(Environment);
    options.ErrorFile = ErrorFile;
    options.EndSignal = SIGTERM;
    return test_support::ChildProcess(Started.Path, options);
}

// Waits for the next map of a window on the screen; false after Timeout.
bool WaitForMap(Display* X, std::chrono::milliseconds Timeout, Window* Mapped) {
    const auto end = Clock::now() + Timeout;
    while (Clock::now() < end) {
        while (XPending(X) > 0) {
            XEvent event;
            XNextEvent(X, &event);
            if (event.type == MapNotify) {
                *Mapped = event.xmap.window;
                return true;
            }
        }
        pollfd fd{ConnectionNumber(X), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        poll(&fd, 1, static_cast<int>(std::max<long>(1, left.count())));
    }
    return false;
}

int Startup(Display* X, const Program& Started, int Runs) {
    std::vector<double> times;
    std::vector<double> resident;
    for (int run = 0; run < Runs; ++run) {
        XSelectInput(X, DefaultRootWindow(X), SubstructureNotifyMask);
        XSync(X, True); // nothing from earlier runs
        const auto start = Clock::now();
        const auto program = StartProgram(Started, {});
        Window window = 0;
        if (program.Pid() <= 0 || !WaitForMap(X, std::chrono::seconds(10), &window)) {
            std::fprintf(stderr, "bench_program: run %d: no window\n", run + 1);
            return 1;
        }
        times.push_back(Milliseconds(Clock::now() - start).count());
        XSelectInput(X, DefaultRootWindow(X), NoEventMask);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        resident.push_back(static_cast<double>(ResidentKiB(program.Pid())) / 1024.0);
    }
    std::printf("startup: %d runs, window mapped after p50 %.1f ms, max %.1f ms, min %.1f ms\n",
                Runs, Percentile(times, 0.5), Percentile(times, 1.0), Percentile(times, 0.0));
    std::printf("resident: 1 s after the map p50 %.1f MiB, max %.1f MiB\n",
                Percentile(resident, 0.5), Percentile(resident, 1.0));
    std::printf("RESULT startup_ms_p50=%.1f startup_ms_max=%.1f rss_mib_p50=%.1f "
                "rss_mib_max=%.1f\n",
                Percentile(times, 0.5), Percentile(times, 1.0), Percentile(resident, 0.5),
                Percentile(resident, 1.0));
    return 0;
}

// Maps of windows are taken from here on (before the program starts, so none is missed).
void WatchForMaps(Display* X) {
    XSelectInput(X, DefaultRootWindow(X), SubstructureNotifyMask);
    XSync(X, True);
}

// Waits for the started program's window (WatchForMaps came first) and for the focus SDL gives
// it, then lets a few ticks pass for the hub to take up its devices. False (and a line on
// standard error) when no window shows.
bool WaitForFocus(Display* X, const test_support::ChildProcess& Started) {
    Window window = 0;
    if (Started.Pid() <= 0 || !WaitForMap(X, std::chrono::seconds(10), &window)) {
        std::fprintf(stderr, "bench_program: no window\n");
        return false;
    }
    XSelectInput(X, DefaultRootWindow(X), NoEventMask);
    const auto focusBy = Clock::now() + std::chrono::seconds(3);
    Window focus = 0;
    int revert = 0;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        XGetInputFocus(X, &focus, &revert);
    } while (focus != window && Clock::now() < focusBy);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
}

// Processor time of a process so far (user and system), from /proc/<pid>/stat.
double ProcessorSeconds(pid_t Pid) {
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // Fields after the command name (which may hold blanks) start after the last ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            user = std::stoull(field);
        if (index == 15) {
            system = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int Idle(Display* X, const Program& Started, int Seconds) {
    WatchForMaps(X);
    const auto program = StartProgram(Started, {{"SDL_AUDIODRIVER", "dummy"}});
    if (!WaitForFocus(X, program))
        return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double before = ProcessorSeconds(program.Pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(Seconds));
    const double used = ProcessorSeconds(program.Pid()) - before;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double percent = 100.0 * used / elapsed;
    std::printf("idle: %.1f s with the focus and no key, %.2f s of processor time: %.1f %% of one "
                "core\n",
                elapsed, used, percent);
    std::printf("RESULT idle_cpu_percent=%.1f\n", percent);
    return 0;
}

int Latency(Display* X, const Program& Started, int Presses) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(X, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "bench_program: the X server has no XTest\n");
        return 1;
    }
    const char* source = std::getenv("KEROLIN_BENCH_SOURCE");
    MonitorRecorder recorder("kerolin-bench");
    if (!recorder.Start(source && *source ? source : "nullsink.monitor"))
        return 1;

    const bench_support::ScratchFile errorFile("kerolin-bench-stderr");
    if (errorFile.Path().empty()) {
        std::fprintf(stderr, "bench_program: no scratch file\n");
        return 1;
    }
    WatchForMaps(X);
    const auto program = StartProgram(Started, {{"SDL_AUDIODRIVER", "pulse"}}, errorFile.Path());
    if (!WaitForFocus(X, program))
        return 1;
    if (!bench_support::WaitForOutput(program.Pid(), errorFile.Path())) {
        std::fprintf(stderr, "bench_program: the program's output did not start\n");
        return 1;
    }

    // "Hi-Hat_Close" (255 ms): short, so each press starts in silence. The pauses vary so the
    // presses fall anywhere within the frame timer's 15 ms.
    const KeyCode key = XKeysymToKeycode(X, XK_z);
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(350, 450);
    // A few presses first, not counted: the sink's monitor starts delivering only once the
    // sink has something to play.
    constexpr int kWarmUp = 3;
    std::vector<Clock::time_point> pressed;
    long lateStartsBefore = 0; // drums started late during the warm-up
    for (int i = 0; i < kWarmUp + Presses; ++i) {
        if (i == kWarmUp)
            lateStartsBefore = bench_support::LateStartsSoFar(program.Pid(), errorFile.Path());
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        const auto before = Clock::now();
        XTestFakeKeyEvent(X, key, True, CurrentTime);
        XSync(X, False);
        const auto after = Clock::now();
        pressed.push_back(before + (after - before) / 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        XTestFakeKeyEvent(X, key, False, CurrentTime);
        XSync(X, False);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    recorder.Stop();
    const std::string diagnostics = Diagnostics(program.Pid(), errorFile.Path());

    const auto& fragments = recorder.Fragments();
    std::vector<double> latencies;
    std::vector<double> rendered; // the same, timed by RenderedAt
    int missed = 0;
    for (std::size_t i = kWarmUp; i < pressed.size(); ++i) {
        // From the fragment that arrived at the press (the sound cannot be in an earlier one)
        // until the next press.
        const auto first = std::find_if(fragments.begin(), fragments.end(),
                                        [&](const auto& f) { return f.Arrival >= pressed[i]; });
        if (first == fragments.end()) {
            ++missed;
            continue;
        }
        const Clock::time_point until =
            i + 1 < pressed.size() ? pressed[i + 1] : fragments.back().Arrival;
        long onset = -1;
        for (auto f = first; f != fragments.end() && f->Arrival < until && onset < 0; ++f) {
            for (long frame = f->EndFrame - kFragmentFrames; frame < f->EndFrame; ++frame) {
                if (recorder.Sounds(frame)) {
                    const double after =
                        static_cast<double>(f->EndFrame - frame) / kOutputRate * 1e3;
                    latencies.push_back(Milliseconds(f->Arrival - pressed[i]).count() - after);
                    rendered.push_back(
                        Milliseconds(recorder.RenderedAt(frame) - pressed[i]).count());
                    onset = frame;
                    break;
                }
            }
        }
        if (onset < 0)
            ++missed;
    }
    if (latencies.empty()) {
        std::fprintf(stderr, "bench_program: no drum found in the recording\n");
        return 1;
    }
    std::printf("latency: %d presses, %zu drums found, key press to first sample at the sink: "
                "p50 %.1f ms, p99 %.1f ms, min %.1f ms, max %.1f ms\n",
                Presses, latencies.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.99),
                Percentile(latencies, 0.0), Percentile(latencies, 1.0));
    std::printf("the same timed as bench_midi times a note, by the least delayed fragments "
                "nearby: p50 %.1f ms, p99 %.1f ms, min %.1f ms, max %.1f ms\n",
                Percentile(rendered, 0.5), Percentile(rendered, 0.99), Percentile(rendered, 0.0),
                Percentile(rendered, 1.0));
    const long periods = DiagnosticsFigure(diagnostics, "periods");
    const long late = DiagnosticsFigure(diagnostics, "late_periods");
    const long periodFrames = DiagnosticsFigure(diagnostics, "period_frames");
    const long lateStarts = DiagnosticsFigure(diagnostics, "late_starts") - lateStartsBefore;
    std::printf(
        "output: %ld periods of %ld frames, %ld late (more than two periods after the "
        "previous one); after the warm-up %ld drums started late (their frame had passed)\n",
        periods, periodFrames, late, lateStarts);
    std::printf("RESULT latency_ms_p50=%.1f latency_ms_p99=%.1f presses=%d found=%zu "
                "missed=%d periods=%ld late_periods=%ld period_frames=%ld late_starts=%ld\n",
                Percentile(latencies, 0.5), Percentile(latencies, 0.99), Presses, latencies.size(),
                missed, periods, late, periodFrames, lateStarts);
    return missed == 0 ? 0 : 1;
}

// Microseconds on Clock, the unit of JACK's clock.
std::int64_t Microseconds(clockid_t Clock) {
    timespec now{};
    clock_gettime(Clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// JACK's clock (jack_get_time) less Clock, in microseconds: read between two readings of the
// latter, the closest pair of a few taken.
std::int64_t JackClockOffset(clockid_t Clock) {
    std::int64_t best = 0;
    std::int64_t narrowest = INT64_MAX;
    for (int i = 0; i < 20; ++i) {
        const std::int64_t before = Microseconds(Clock);
        const auto jack = static_cast<std::int64_t>(jack_get_time());
        const std::int64_t after = Microseconds(Clock);
        if (after - before < narrowest) {
            narrowest = after - before;
            best = jack - (before + after) / 2;
        }
    }
    return best;
}

// One press's drum, as the probe recorded it; times in milliseconds after the press.
struct JackOnset {
    bool found = false;     // a sound that reached the port after the press
    double reached = 0;     // when the cycle that holds its first sample called the recorder
    double framed = 0;      // its frame as JACK placed it on its clock, in that cycle
    double framedLater = 0; // the same frame converted once the recording is done
};

// The drum's first sample in Recording, made from before the press at PressedUs (JACK's
// clock): the first sample that is not silent, in a cycle that came after the press.
JackOnset FindJackOnset(const soundmixer::testing::JackOutputProbe& Probe,
                        const soundmixer::testing::JackOutputProbe::Recording& Recording,
                        std::int64_t PressedUs) {
    JackOnset onset;
    const auto first = Recording.firstSound(0, 0.0f);
    if (!first)
        return onset;
    const auto cycleAfter =
        std::upper_bound(Recording.cycleStarts.begin(), Recording.cycleStarts.end(), *first);
    const auto cycle = static_cast<std::size_t>(cycleAfter - Recording.cycleStarts.begin()) - 1;
    const auto sincePress = [PressedUs](double Us) {
        return (Us - static_cast<double>(PressedUs)) / 1e3;
    };
    onset.reached = sincePress(static_cast<double>(Recording.cycleCalls[cycle]));
    if (onset.reached < 0)
        return onset; // sound from before the press: not this press's drum
    onset.found = true;
    const double offsetUs = static_cast<double>(*first - Recording.cycleStarts[cycle]) * 1e6 /
                            jack_get_sample_rate(Probe.client());
    onset.framed = sincePress(static_cast<double>(Recording.cycleTimes[cycle]) + offsetUs);
    onset.framedLater = sincePress(
        static_cast<double>(jack_frames_to_time(Probe.client(), Recording.frames[*first])));
    return onset;
}

// What the presses found, in milliseconds after each press.
struct JackPresses {
    std::vector<double> reached;     // to the cycle that brought the first sample to the port
    std::vector<double> framed;      // to its frame on JACK's clock, converted in its cycle
    std::vector<double> framedLater; // the same, converted once the recording was done
    std::vector<double> quiet;       // reached, of presses with no cycle reported late
    int missed = 0;
};

// What else a run reports beside the presses.
struct JackRun {
    int xruns;                    // cycles the server reported late to the probe
    long programXruns;            // and to the program
    long lateStarts;              // drums the program started late after the warm-up
    std::int64_t monotonicOffset; // JACK's clock less CLOCK_MONOTONIC, microseconds
    std::int64_t rawOffset;       // and less CLOCK_MONOTONIC_RAW
};

void PrintJackFigures(int Presses, const JackPresses& Found, const JackRun& Run) {
    const double p50 = Percentile(Found.reached, 0.5);
    const double p99 = Percentile(Found.reached, 0.99);
    const double max = Percentile(Found.reached, 1.0);
    std::printf("jack-latency: %d presses, p50 %.2f ms, p99 %.2f ms, max %.2f ms (to the cycle "
                "that brought the first sample to the port)\n",
                Presses, p50, p99, max);
    const auto before =
        std::count_if(Found.framed.begin(), Found.framed.end(), [](double v) { return v < 0; });
    std::printf("to the first sample's frame on JACK's clock (jack_frames_to_time in its cycle): "
                "p50 %.2f ms, p99 %.2f ms, min %.2f ms, max %.2f ms; %ld of %zu frames placed "
                "before the press (JACK's time line lags the dummy back end's late cycles); "
                "converted after the recording instead: p50 %.2f ms, p99 %.2f ms\n",
                Percentile(Found.framed, 0.5), Percentile(Found.framed, 0.99),
                Percentile(Found.framed, 0.0), Percentile(Found.framed, 1.0),
                static_cast<long>(before), Found.framed.size(), Percentile(Found.framedLater, 0.5),
                Percentile(Found.framedLater, 0.99));
    // Every press may have had a late cycle on a busy machine.
    const auto quietAt = [&Found](double F) {
        return Found.quiet.empty() ? 0.0 : Percentile(Found.quiet, F);
    };
    const auto over =
        std::count_if(Found.reached.begin(), Found.reached.end(), [](double v) { return v > 5.0; });
    std::printf("%ld presses over 5 ms; the %zu presses with no cycle reported late while they "
                "were recorded: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                static_cast<long>(over), Found.quiet.size(), quietAt(0.5), quietAt(0.99),
                quietAt(1.0));
    std::printf("%zu drums found, %d missed, min %.2f ms; cycles the server reported late: %d "
                "(the program counted %ld); after the warm-up %ld drums started late\n",
                Found.reached.size(), Found.missed, Percentile(Found.reached, 0.0), Run.xruns,
                Run.programXruns, Run.lateStarts);
    std::printf("RESULT jack_latency_ms_p50=%.2f jack_latency_ms_p99=%.2f jack_latency_ms_max=%.2f "
                "over_5ms=%ld quiet=%zu quiet_ms_p99=%.2f jack_frame_ms_p50=%.2f "
                "jack_frame_ms_p99=%.2f frames_before_press=%ld presses=%d "
                "found=%zu missed=%d xruns=%d late_starts=%ld monotonic_offset_us=%lld "
                "raw_offset_us=%lld\n",
                p50, p99, max, static_cast<long>(over), Found.quiet.size(), quietAt(0.99),
                Percentile(Found.framed, 0.5), Percentile(Found.framed, 0.99),
                static_cast<long>(before), Presses, Found.reached.size(), Found.missed, Run.xruns,
                Run.lateStarts, static_cast<long long>(Run.monotonicOffset),
                static_cast<long long>(Run.rawOffset));
}

int JackLatency(Display* X, const Program& Started, int Presses) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(X, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "bench_program: the X server has no XTest\n");
        return 1;
    }
    // Declared in this order so that they go in the other: the program (SIGTERM, so that it
    // closes its client; a killed client would hold the synchronous server's cycles), the
    // probe, the server.
    test_midi::OwnJackServer server; // JACK_DEFAULT_SERVER for the probe and the program
    if (!server.Start()) {
        std::fprintf(stderr, "bench_program: the JACK server did not start (jackd)\n");
        return 1;
    }
    soundmixer::testing::JackOutputProbe probe("kerolin-keybench");
    if (!probe.ok()) {
        std::fprintf(stderr, "bench_program: %s\n", probe.error().c_str());
        return 1;
    }
    // Presses are timed on JACK's clock itself, whichever system clock it keeps.
    const std::int64_t monotonicOffset = JackClockOffset(CLOCK_MONOTONIC);
    const std::int64_t rawOffset = JackClockOffset(CLOCK_MONOTONIC_RAW);
    std::printf("JACK's clock less CLOCK_MONOTONIC: %+lld us, less CLOCK_MONOTONIC_RAW: %+lld us; "
                "presses are timed on JACK's clock (jack_get_time)\n",
                static_cast<long long>(monotonicOffset), static_cast<long long>(rawOffset));

    const bench_support::ScratchFile errorFile("kerolin-bench-stderr");
    if (errorFile.Path().empty()) {
        std::fprintf(stderr, "bench_program: no scratch file\n");
        return 1;
    }
    Program onJack{
        Started.Path,
        {"--audio-driver", "jack", "--tick", "1", "--jack-connect", probe.inputPattern()}};
    onJack.Arguments.insert(onJack.Arguments.end(), Started.Arguments.begin(),
                            Started.Arguments.end());
    WatchForMaps(X);
    auto program = StartProgram(onJack, {}, errorFile.Path());
    if (!WaitForFocus(X, program))
        return 1;
    if (!probe.waitUntilConnected(std::chrono::seconds(5))) {
        std::fprintf(stderr, "bench_program: the program's JACK output did not connect\n");
        return 1;
    }

    // "Hi-Hat_Close" (255 ms): short, so each press starts in silence. The pauses vary so the
    // presses fall anywhere within the 1 ms tick and the 64-frame cycle.
    const KeyCode key = XKeysymToKeycode(X, XK_z);
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(250, 350);
    constexpr std::size_t kRecordedFrames = 4800; // 100 ms: the drum sounds within a few
    constexpr int kWarmUp = 3;
    JackPresses found;
    long lateStartsBefore = 0;
    for (int i = 0; i < kWarmUp + Presses; ++i) {
        if (i == kWarmUp)
            lateStartsBefore = bench_support::LateStartsSoFar(program.Pid(), errorFile.Path());
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        const int xrunsBefore = probe.xruns();
        probe.startRecording(kRecordedFrames);
        if (!probe.waitForFrames(128, std::chrono::seconds(2))) {
            std::fprintf(stderr, "bench_program: the JACK server stopped running cycles\n");
            return 1;
        }
        const auto pressed = static_cast<std::int64_t>(jack_get_time());
        XTestFakeKeyEvent(X, key, True, CurrentTime);
        XSync(X, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        XTestFakeKeyEvent(X, key, False, CurrentTime);
        XSync(X, False);
        probe.waitForRecording(std::chrono::seconds(2));
        const JackOnset onset = FindJackOnset(probe, probe.recording(), pressed);
        if (i < kWarmUp)
            continue;
        if (!onset.found) {
            ++found.missed;
            continue;
        }
        found.reached.push_back(onset.reached);
        if (probe.xruns() == xrunsBefore)
            found.quiet.push_back(onset.reached);
        found.framed.push_back(onset.framed);
        found.framedLater.push_back(onset.framedLater);
    }
    const std::string diagnostics = Diagnostics(program.Pid(), errorFile.Path());
    if (found.reached.empty()) {
        std::fprintf(stderr, "bench_program: no drum found in the recordings\n");
        return 1;
    }
    const long lateStarts = DiagnosticsFigure(diagnostics, "late_starts") - lateStartsBefore;
    PrintJackFigures(Presses, found,
                     {probe.xruns(), DiagnosticsFigure(diagnostics, "jack_xruns"), lateStarts,
                      monotonicOffset, rawOffset});
    return found.missed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc < 3 ||
        (mode != "startup" && mode != "latency" && mode != "idle" && mode != "jack-latency")) {
        std::fprintf(stderr, "usage: bench_program startup|latency|idle|jack-latency <program> "
                             "[count] [-- program options]\n");
        return 2;
    }
    Program program{argv[2], {}};
    int first = 3;
    int count = mode == "latency" ? 50 : mode == "jack-latency" ? 100 : 10;
    if (argc > first && std::strcmp(argv[first], "--") != 0)
        count = std::atoi(argv[first++]);
    if (argc > first && std::strcmp(argv[first], "--") == 0)
        program.Arguments.assign(argv + first + 1, argv + argc);
    Display* x = XOpenDisplay(nullptr);
    if (!x) {
        std::fprintf(stderr, "bench_program: no display; nothing measured\n");
        return 1;
    }
    const int status = mode == "startup"        ? Startup(x, program, count)
                       : mode == "latency"      ? Latency(x, program, count)
                       : mode == "jack-latency" ? JackLatency(x, program, count)
                                                : Idle(x, program, count);
    XCloseDisplay(x);
    return status;
}
