// A read-only report for soak runs and benchmarks: on SIGUSR1 the program writes one line to
// standard error with what the sound module has counted since it was loaded (the most voices
// mixed at once, periods that came late or took too long, the voices each sample needed at
// once). Nothing else changes: the signal has no other use, the report only reads counters the
// sound module keeps anyway, and it runs on a thread of its own that does nothing but wait for
// the signal, so the controlling thread and the mixing thread never see it.
#include "app/Diagnostics.h"

#include "platform/sound/SoundDiagnostics.h"
#include "platform/system/ModuleSearchPath.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

// The sound module when the program has loaded it (looked for where the library loader loads
// it from); never loads it. The caller closes the handle.
void* LoadedSoundModule() {
    for (const auto& candidate : moduleSearchPath("DSound.dll")) {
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
                     "most_duplicates=%s late_starts=%u plays=%llu jack_xruns=%u\n",
                     statistics.peakVoices, statistics.underruns, statistics.latePeriods,
                     statistics.slowPeriods, static_cast<unsigned long long>(statistics.periods),
                     static_cast<unsigned long long>(statistics.renderedFrames),
                     statistics.openDevices, statistics.periodFrames, statistics.outputRate,
                     statistics.longestPeriodGapMicroseconds, statistics.sampleBlocks,
                     duplicates.c_str(), statistics.lateStarts,
                     static_cast<unsigned long long>(statistics.plays), statistics.xruns);
    } else {
        std::fprintf(stderr, "kerolin-diagnostics: the sound module keeps no statistics\n");
    }
    dlclose(module);
}

} // namespace

void StartDiagnostics() {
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
