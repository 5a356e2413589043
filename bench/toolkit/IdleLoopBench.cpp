// Runs the application's real message loop with a frame timer at Interval 15 on a shown window
// for a few seconds, then prints the CPU time the process used (percent of one core) and how
// late the ticks came (p50, p99, max in ms). A loop that spins uses 100 % of a core.
//
//   bench_idle_loop [seconds]        (needs a display: DISPLAY must be set)
#include "runtime/Timer.h"
#include "toolkit/Forms.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::printf("bench_idle_loop: DISPLAY is not set; nothing measured\n");
        return 0;
    }
    constexpr DWORD interval = 15;

    tk::Application->ShowErrorBoxes = false;
    tk::Application->Initialize();
    tk::TForm* form = nullptr;
    tk::Application->CreateForm(form);
    form->SetCaption("bench_idle_loop");
    form->SetClientWidth(200);
    form->SetClientHeight(50);
    form->Show();

    std::vector<Clock::time_point> ticks;
    ticks.reserve(static_cast<std::size_t>(seconds * 1000 / interval) + 16);
    auto* timer = new TDXTimer(form);
    // Ticks whether or not the window has the focus, so the figures do not depend on the desktop.
    timer->SetActiveOnly(false);
    timer->SetInterval(interval);
    timer->OnTimer = TDXTimerEvent([&](tk::TObject*, int) { ticks.push_back(Clock::now()); });

    // Let the window appear before measuring.
    const auto settle = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < settle)
        tk::Application->HandleMessage();

    timer->Loaded(); // starts it, as loading a stored definition would
    const double cpuStart = CpuSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end && !tk::Application->Terminated())
        tk::Application->HandleMessage();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;

    // Lateness: how much longer than the interval each gap between two ticks was.
    std::vector<double> lateness;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        const double gap =
            std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count();
        lateness.push_back(std::max(0.0, gap - interval));
    }
    std::printf("bench_idle_loop: %.1f s, %zu ticks at Interval %u ms (%d per second measured)\n",
                wall, ticks.size(), interval, timer->FramesPerSecond());
    std::printf("cpu: %.2f %% of one core\n", 100.0 * cpu / wall);
    std::printf("lateness: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", Percentile(lateness, 0.50),
                Percentile(lateness, 0.99),
                lateness.empty() ? 0.0 : *std::max_element(lateness.begin(), lateness.end()));
    tk::DoneApplication();
    return 0;
}
