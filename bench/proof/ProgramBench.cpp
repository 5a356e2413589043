// bench_program: the real program measured from outside, under an X server and a sound server
// of the caller's (scripts/bench-report starts both).
//
//   bench_program startup <program> [runs]    time from starting the program to its window's
//                                             map event, and resident memory once it runs
//   bench_program latency <program> [presses] time from an X key press to the drum's first
//                                             sample reaching the sound server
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
// a real device adds its own output latency on top.
#include "tests/support/ChildProcess.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr int kRate = 48000;
constexpr int kFragmentFrames = 256;

double Percentile(std::vector<double> Values, double Fraction) {
    std::sort(Values.begin(), Values.end());
    const double at = Fraction * static_cast<double>(Values.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(at));
    const std::size_t above = std::min(below + 1, Values.size() - 1);
    return Values[below] + (Values[above] - Values[below]) * (at - static_cast<double>(below));
}

long ResidentKiB(pid_t Pid) {
    std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// The program under test, its diagnostics and the disk driver's notices kept out of the report;
// ended with SIGTERM when it goes.
test_support::ChildProcess StartProgram(const std::string& Path,
                                        const std::map<std::string, std::string>& Environment) {
    test_support::ChildProcess::Options options;
    options.Environment = test_support::EnvironmentWith(Environment);
    options.ErrorFile = "/dev/null";
    options.EndSignal = SIGTERM;
    return test_support::ChildProcess(Path, options);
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

int Startup(Display* X, const std::string& Path, int Runs) {
    std::vector<double> times;
    std::vector<double> resident;
    for (int run = 0; run < Runs; ++run) {
        XSelectInput(X, DefaultRootWindow(X), SubstructureNotifyMask);
        XSync(X, True); // nothing from earlier runs
        const auto start = Clock::now();
        const auto program = StartProgram(Path, {});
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

// Records the sink's monitor on a thread of its own: the samples, and for each fragment the
// frame it ends at and when it arrived.
class Recorder {
  public:
    struct Fragment {
        long EndFrame;
        Clock::time_point Arrival;
    };

    bool Start(const std::string& Source) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.fragsize = kFragmentFrames * 4;
        int error = 0;
        FStream = pa_simple_new(nullptr, "kerolin-bench", PA_STREAM_RECORD, Source.c_str(),
                                "key-to-sound", &spec, nullptr, &attributes, &error);
        if (!FStream) {
            std::fprintf(stderr, "bench_program: cannot record %s: %s\n", Source.c_str(),
                         pa_strerror(error));
            return false;
        }
        FThread = std::thread([this] { Run(); });
        return true;
    }
    void Stop() {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        if (FStream)
            pa_simple_free(FStream);
        FStream = nullptr;
    }
    ~Recorder() { Stop(); }

    // Safe once stopped.
    const std::vector<std::int16_t>& Samples() const { return FSamples; }
    const std::vector<Fragment>& Fragments() const { return FFragments; }

  private:
    void Run() {
        std::vector<std::int16_t> fragment(kFragmentFrames * 2);
        while (!FStop) {
            int error = 0;
            if (pa_simple_read(FStream, fragment.data(), fragment.size() * 2, &error) < 0)
                break;
            const auto arrival = Clock::now();
            FSamples.insert(FSamples.end(), fragment.begin(), fragment.end());
            FFragments.push_back({static_cast<long>(FSamples.size() / 2), arrival});
        }
    }

    pa_simple* FStream = nullptr;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::vector<std::int16_t> FSamples;
    std::vector<Fragment> FFragments;
};

int Latency(Display* X, const std::string& Path, int Presses) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(X, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "bench_program: the X server has no XTest\n");
        return 1;
    }
    const char* source = std::getenv("KEROLIN_BENCH_SOURCE");
    Recorder recorder;
    if (!recorder.Start(source && *source ? source : "nullsink.monitor"))
        return 1;

    XSelectInput(X, DefaultRootWindow(X), SubstructureNotifyMask);
    XSync(X, True);
    const auto program = StartProgram(Path, {{"SDL_AUDIODRIVER", "pulse"}});
    Window window = 0;
    if (program.Pid() <= 0 || !WaitForMap(X, std::chrono::seconds(10), &window)) {
        std::fprintf(stderr, "bench_program: no window\n");
        return 1;
    }
    // SDL gives its window the focus; then a few ticks for the hub to take up its devices.
    const auto focusBy = Clock::now() + std::chrono::seconds(3);
    Window focus = 0;
    int revert = 0;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        XGetInputFocus(X, &focus, &revert);
    } while (focus != window && Clock::now() < focusBy);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // "Hi-Hat_Close" (255 ms): short, so each press starts in silence. The pauses vary so the
    // presses fall anywhere within the frame timer's 15 ms.
    const KeyCode key = XKeysymToKeycode(X, XK_z);
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(350, 450);
    // A few presses first, not counted: the sink's monitor starts delivering only once the
    // sink has something to play.
    constexpr int kWarmUp = 3;
    std::vector<Clock::time_point> pressed;
    for (int i = 0; i < kWarmUp + Presses; ++i) {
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

    const auto& samples = recorder.Samples();
    const auto& fragments = recorder.Fragments();
    auto loud = [&](long frame) {
        return samples[static_cast<std::size_t>(2 * frame)] != 0 ||
               samples[static_cast<std::size_t>(2 * frame + 1)] != 0;
    };
    std::vector<double> latencies;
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
                if (loud(frame)) {
                    const double after = static_cast<double>(f->EndFrame - frame) / kRate * 1e3;
                    latencies.push_back(Milliseconds(f->Arrival - pressed[i]).count() - after);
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
    std::printf("RESULT latency_ms_p50=%.1f latency_ms_p99=%.1f presses=%d found=%zu "
                "missed=%d\n",
                Percentile(latencies, 0.5), Percentile(latencies, 0.99), Presses, latencies.size(),
                missed);
    return missed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "startup") != 0 && std::strcmp(argv[1], "latency"))) {
        std::fprintf(stderr, "usage: bench_program startup|latency <program> [count]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string program = argv[2];
    const int count = argc > 3 ? std::atoi(argv[3]) : (mode == "startup" ? 10 : 50);
    Display* x = XOpenDisplay(nullptr);
    if (!x) {
        std::fprintf(stderr, "bench_program: no display; nothing measured\n");
        return 1;
    }
    const int status = mode == "startup" ? Startup(x, program, count) : Latency(x, program, count);
    XCloseDisplay(x);
    return status;
}
