// bench_focus_press: a drum key pressed right after the program's window gets the focus back,
// against one pressed while it kept the focus, with the program at rest between presses
// (--tick 1). The focus is taken by a window of the benchmark's own, given back, and the key
// put down a chosen delay later through the X test extension; the drum counts as started when
// the program's own report (SIGUSR1, the sound module's count of Plays) shows it. Prints the
// delay from the key to the start, per delay after the focus.
//
//   bench_focus_press <program> [rounds] [-- program arguments]
#include "bench/support/Percentile.h"
#include "tests/support/ChildProcess.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double milliseconds(Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The plays= figure of the last report in the program's standard error; -1 without one.
long long lastPlays(const std::string& text) {
    const std::size_t at = text.rfind(" plays=");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + 7);
}

// Asks for reports until one shows more than Before plays; the time it showed.
Clock::time_point waitForPlay(pid_t pid, const std::string& errors, long long before) {
    const auto giveUp = Clock::now() + 5s;
    while (Clock::now() < giveUp) {
        kill(pid, SIGUSR1);
        std::this_thread::sleep_for(200us);
        if (lastPlays(readFile(errors)) > before)
            return Clock::now();
    }
    return giveUp;
}

long long currentPlays(pid_t pid, const std::string& errors) {
    const std::size_t size = readFile(errors).size();
    kill(pid, SIGUSR1);
    for (int i = 0; i < 1000; ++i) {
        const std::string text = readFile(errors);
        if (text.size() > size && text.back() == '\n')
            return lastPlays(text);
        std::this_thread::sleep_for(1ms);
    }
    return -1;
}

bool waitForMap(Display* x, Window other, Window* mapped) {
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
        while (XPending(x) > 0) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.type == MapNotify && event.xmap.window != other) {
                *mapped = event.xmap.window;
                return true;
            }
        }
        pollfd fd{ConnectionNumber(x), POLLIN, 0};
        poll(&fd, 1, 10);
    }
    return false;
}

void focus(Display* x, Window window) {
    XSetInputFocus(x, window, RevertToParent, CurrentTime);
    XSync(x, False);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_focus_press <program> [rounds] [-- arguments]\n");
        return 2;
    }
    const int rounds = argc > 2 && std::string(argv[2]) != "--" ? std::atoi(argv[2]) : 20;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--") {
            arguments.assign(argv + i + 1, argv + argc);
            break;
        }
    }
    if (arguments.empty())
        arguments = {"--tick", "1"};

    Display* x = XOpenDisplay(nullptr);
    if (!x)
        return 1;
    const Window root = DefaultRootWindow(x);
    const Window other = XCreateSimpleWindow(x, root, 600, 0, 200, 200, 0, 0, 0);
    XSelectInput(x, root, SubstructureNotifyMask);
    XMapWindow(x, other);
    XSync(x, False);
    const std::string errors = "/tmp/bench-focus-press-" + std::to_string(getpid()) + ".txt";
    test_support::ChildProcess::Options options;
    options.Arguments = arguments;
    options.Environment = test_support::EnvironmentWith({{"SDL_AUDIODRIVER", "dummy"}});
    options.ErrorFile = errors;
    options.EndSignal = SIGTERM;
    test_support::ChildProcess program(argv[1], options);
    Window window = 0;
    if (!waitForMap(x, other, &window)) {
        std::fprintf(stderr, "bench_focus_press: no window\n");
        return 1;
    }
    XSelectInput(x, root, NoEventMask);
    std::this_thread::sleep_for(1s);
    const KeyCode key = XKeysymToKeycode(x, XStringToKeysym("x"));

    const std::vector<double> delaysMs = {-1, 0, 0.5, 1, 2, 3, 5};
    std::printf("key to drum start, %d rounds each, program arguments:", rounds);
    for (const std::string& argument : arguments)
        std::printf(" %s", argument.c_str());
    std::printf("\n");
    for (const double delay : delaysMs) {
        std::vector<double> latencies;
        for (int round = 0; round < rounds; ++round) {
            focus(x, delay < 0 ? window : other);
            std::this_thread::sleep_for(300ms); // the program rests: nothing held
            const long long before = currentPlays(program.Pid(), errors);
            if (delay >= 0) {
                focus(x, window);
                std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(delay));
            }
            XTestFakeKeyEvent(x, key, True, CurrentTime);
            XFlush(x);
            const auto down = Clock::now();
            latencies.push_back(milliseconds(waitForPlay(program.Pid(), errors, before) - down));
            XTestFakeKeyEvent(x, key, False, CurrentTime);
            XFlush(x);
            std::this_thread::sleep_for(50ms);
        }
        if (delay < 0)
            std::printf("  focus kept:                 ");
        else
            std::printf("  %4.1f ms after the focus:    ", delay);
        std::printf(
            "p50 %5.1f ms, p90 %5.1f ms, max %5.1f ms, over 20 ms: %ld of %d\n",
            bench_support::Percentile(latencies, 0.5), bench_support::Percentile(latencies, 0.9),
            bench_support::Percentile(latencies, 1.0),
            std::count_if(latencies.begin(), latencies.end(), [](double ms) { return ms > 20; }),
            rounds);
        std::fflush(stdout);
    }
    program.Terminate(5s);
    std::remove(errors.c_str());
    XCloseDisplay(x);
    return 0;
}
