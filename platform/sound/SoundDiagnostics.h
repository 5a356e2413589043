// Diagnostic and test entry points of the sound back-end module, looked up by name with
// GetProcAddress (or dlsym) by the soak test and the fault-injection tests; the program never
// calls them.
#pragma once

#include "platform/system/SystemApi.h"

#include <cstdint>

// Counters of the mixers the module has driven since it was loaded.
struct KerolinSoundStatistics {
    std::uint64_t renderedFrames; // frames handed to output devices
    std::uint64_t periods;        // output callbacks served
    // Periods that came late (more than two period lengths after the previous one) or took
    // longer to render than they last; underruns is their sum.
    std::uint32_t underruns;
    std::uint32_t latePeriods;
    std::uint32_t slowPeriods;
    std::uint32_t peakVoices;   // most voices sounding at once in one block
    std::uint32_t openDevices;  // output streams open right now
    std::uint32_t periodFrames; // frames per period of the output streams
    std::uint32_t outputRate;   // frames per second of the output streams
    // Longest time between the starts of two periods, in microseconds.
    std::uint32_t longestPeriodGapMicroseconds;
    // Sample blocks the module made (a buffer's bytes, shared by its duplicates), and for the
    // first 32 of them in the order they were made, the most duplicates that shared one at once.
    std::uint32_t sampleBlocks;
    std::uint32_t mostDuplicates[32];
    // Timed starts whose output frame had passed when the mixer saw them (they sounded at once).
    std::uint32_t lateStarts;
    // Plays of sample buffers the program issued.
    std::uint64_t plays;
    // Cycles a JACK server reported missed while the JACK output played (the output plays on).
    std::uint32_t xruns;
};

// "KerolinSoundGetStatistics": fills the record; returns 0 (DSERR_INVALIDPARAM for null).
using KerolinSoundGetStatisticsProc = HRESULT (*)(KerolinSoundStatistics* statistics);
// "KerolinSoundResetStatistics": zeroes the counters (peak voice count, late starts, xruns and
// most duplicates included; sample blocks keep their numbers).
using KerolinSoundResetStatisticsProc = void (*)();
// "KerolinSoundInjectDeviceLoss": behaves as if every open output device had gone away: the
// next call on any buffer notices it and reports DSERR_BUFFERLOST, until an output is opened
// again (by Restore, or by making a buffer).
using KerolinSoundInjectDeviceLossProc = void (*)();

extern "C" {
HRESULT KerolinSoundGetStatistics(KerolinSoundStatistics* statistics);
void KerolinSoundResetStatistics();
void KerolinSoundInjectDeviceLoss();
}
