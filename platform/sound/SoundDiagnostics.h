// Diagnostic and test entry points of the sound back-end module, looked up by name with
// GetProcAddress (or dlsym) by the soak test and the fault-injection tests; the program never
// calls them.
#pragma once

#include "platform/system/SystemApi.h"

#include <cstdint>

// Counters of the mixer behind every device the module has opened, since the module was loaded.
struct KerolinSoundStatistics {
    std::uint64_t renderedFrames; // frames handed to the output device
    std::uint64_t callbacks;      // periods rendered
    std::uint32_t underruns;      // periods started late or commands dropped for a full queue
    std::uint32_t peakVoices;     // most voices sounding at once in one period
    std::uint32_t periodFrames;   // frames per period of the open device, 0 when none is open
    std::uint32_t deviceRate;     // frames per second of the open device, 0 when none is open
};

// "KerolinSoundGetStatistics": fills the record; returns 0.
using KerolinSoundGetStatisticsProc = HRESULT (*)(KerolinSoundStatistics* statistics);
// "KerolinSoundResetStatistics": zeroes the underrun count and the peak voice count.
using KerolinSoundResetStatisticsProc = void (*)();
// "KerolinSoundInjectDeviceLoss": behaves as if the open output device had gone away: every
// buffer reports DSERR_BUFFERLOST until it is restored on a device opened anew.
using KerolinSoundInjectDeviceLossProc = void (*)();

extern "C" {
HRESULT KerolinSoundGetStatistics(KerolinSoundStatistics* statistics);
void KerolinSoundResetStatistics();
void KerolinSoundInjectDeviceLoss();
}
