// A read-only report for soak runs and benchmarks: on SIGUSR1 the program writes one line to
// standard error with what the sound module has counted since it was loaded (the most voices
// mixed at once, periods that came late or took too long, the voices each sample needed at
// once). Nothing else changes: the signal has no other use, the report only reads counters the
// sound module keeps anyway, and it runs on a thread of its own that does nothing but wait for
// the signal, so the user-interface thread and the mixing thread never see it.
#include "platform/sound/SoundDiagnostics.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The sound module when the program has loaded it (looked for where the library loader finds
// it: beside the program or in ../lib/kerolin); never loads it. The caller closes the handle.
void* LoadedSoundModule() {
    std::array<char, 4096> path{};
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0)
        return nullptr;
    const std::filesystem::path folder =
        std::filesystem::path(std::string(path.data(), static_cast<std::size_t>(length)))
            .parent_path();
    for (const auto& candidate :
         {folder / "libdsound.so", folder / ".." / "lib" / "kerolin" / "libdsound.so"}) {
        if (void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_NOLOAD))
            return module;
    }
    return nullptr;
}

void Report() {
    void* module = LoadedSoundModule();
    if (!module) {
        std::fprintf(stderr, "kerolin-diagnostics: no sound module loaded\n");
        return;
    }
    const auto getStatistics =
        reinterpret_cast<KerolinSoundGetStatisticsProc>(dlsym(module, "KerolinSoundGetStatistics"));
    KerolinSoundStatistics statistics{};
    if (getStatistics && getStatistics(&statistics) == 0) {
        // Voices per sample: the program starts every drum on a duplicate of the drum's buffer,
        // and the drums' buffers are the first blocks made, in the wave list's order.
        std::string duplicates;
        const std::uint32_t blocks = std::min<std::uint32_t>(statistics.sampleBlocks, 32);
        for (std::uint32_t block = 0; block < blocks; ++block) {
            duplicates += (block ? "," : "") + std::to_string(statistics.mostDuplicates[block]);
        }
        std::fprintf(stderr,
                     "kerolin-diagnostics: peak_voices=%u underruns=%u late_periods=%u "
                     "slow_periods=%u periods=%llu rendered_frames=%llu open_outputs=%u "
                     "period_frames=%u rate=%u longest_period_gap_us=%u sample_blocks=%u "
                     "most_duplicates=%s\n",
                     statistics.peakVoices, statistics.underruns, statistics.latePeriods,
                     statistics.slowPeriods, static_cast<unsigned long long>(statistics.periods),
                     static_cast<unsigned long long>(statistics.renderedFrames),
                     statistics.openDevices, statistics.periodFrames, statistics.outputRate,
                     statistics.longestPeriodGapMicroseconds, statistics.sampleBlocks,
                     duplicates.c_str());
    } else {
        std::fprintf(stderr, "kerolin-diagnostics: the sound module keeps no statistics\n");
    }
    dlclose(module);
}

// Blocks SIGUSR1 in the main thread before any other thread exists (during static
// initialisation), so every thread started later blocks it too and only the listener takes it.
class SignalListener {
  public:
    SignalListener() {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGUSR1);
        if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0)
            return;
        std::thread([signals] {
            int received = 0;
            while (sigwait(&signals, &received) == 0)
                Report();
        }).detach();
    }
};

const SignalListener Listener;

} // namespace
