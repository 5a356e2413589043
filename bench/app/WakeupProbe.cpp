// bench_wakeup_probe: how late this machine wakes a real-time thread, the way it wakes the mixing
// thread. Prints figures; asserts nothing.
//
//   bench_wakeup_probe <seconds> [period_us]
//
// The thread takes the mixing thread's policy (round-robin, priority 10, where the process may
// choose one) and sleeps one period at a time, as the mixing thread waits between periods. A
// wait more than two periods long is counted as the mixer counts a late period. Run beside the
// program under the same load, it tells the late periods the machine makes from those the
// program makes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_wakeup_probe <seconds> [period_us]\n");
        return 2;
    }
    const auto seconds = std::chrono::seconds(std::atol(argv[1]));
    const auto period = std::chrono::microseconds(argc > 2 ? std::atol(argv[2]) : 5333);

    sched_param wanted{};
    wanted.sched_priority = std::min(10, sched_get_priority_max(SCHED_RR));
    const bool realTime = pthread_setschedparam(pthread_self(), SCHED_RR, &wanted) == 0;

    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + seconds;
    auto last = Clock::now();
    long waits = 0;
    long late = 0;
    Clock::duration longest{};
    while (last < end) {
        std::this_thread::sleep_for(period);
        const auto now = Clock::now();
        const auto gap = now - last;
        last = now;
        ++waits;
        longest = std::max(longest, gap);
        if (gap > 2 * period) {
            ++late;
        }
    }
    const auto longestUs = std::chrono::duration_cast<std::chrono::microseconds>(longest).count();
    std::printf("wakeup probe: %s, %ld waits of %ld us, %ld late (over two periods), longest "
                "%.1f ms\n",
                realTime ? "round-robin priority 10" : "ordinary thread (no real-time allowed)",
                waits, static_cast<long>(period.count()), late,
                static_cast<double>(longestUs) / 1000.0);
    std::printf("RESULT probe_late=%ld probe_longest_us=%ld probe_waits=%ld\n", late,
                static_cast<long>(longestUs), waits);
    return 0;
}
