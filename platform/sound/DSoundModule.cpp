// The sound back-end module's exported functions: the device creation function the program
// resolves by name, and the diagnostic and fault-injection entry points for tests.
#include "platform/sound/DSound.h"
#include "platform/sound/SoundDiagnostics.h"
#include "platform/sound/mixer/SoundDevice.h"
#include "platform/sound/sdl/SdlOutput.h"

namespace {

// Every device of this module counts into one record, so the figures outlive the devices.
soundmixer::MixerStatistics& moduleStatistics() {
    // Built on the first call and shared by every later one. Devices receive its address through
    // their options, so it has to stay in place for as long as the module is loaded.
    static soundmixer::MixerStatistics statistics;
    return statistics;
}

// Used both to create devices and to fill periodFrames and outputRate in the statistics, so a
// change here reaches both. 256 frames at 48000 per second make a period of about 5.3 ms.
const soundmixer::OutputFormat kOutputFormat{48000, 256, soundmixer::OutputSampleType::Int16};

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT
DirectSoundCreate(const GUID* device, IDirectSound** out, void* outer) {
    // Tested before anything is written through it. Once it is known to be valid, *out is cleared,
    // so the early returns below leave the caller a null pointer and not a stale one.
    if (out == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    *out = nullptr;
    if (outer != nullptr) {
        return DSERR_NOAGGREGATION;
    }
    // Only the default output exists here: no identifier, or the all-zero one.
    if (device != nullptr && *device != GUID{}) {
        return DSERR_NODRIVER;
    }
    soundmixer::SoundDevice::Options options;
    options.format = kOutputFormat;
    options.statistics = &moduleStatistics();
    // Starts null because it is copied to *out whatever the result; a create that fails without
    // setting it hands back null.
    soundmixer::SoundDevice* created = nullptr;
    const HRESULT result =
        soundmixer::SoundDevice::create(soundmixer::sdl::outputBackend(), options, &created);
    *out = created;
    return result;
}

extern "C" __attribute__((visibility("default"))) HRESULT
KerolinSoundGetStatistics(KerolinSoundStatistics* statistics) {
    if (statistics == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    const auto& counters = moduleStatistics();
    // Each load is atomic by itself but unordered against the others, so figures taken while the
    // mixer runs may come from slightly different moments.
    constexpr auto relaxed = std::memory_order_relaxed;
    *statistics = {};
    statistics->renderedFrames = counters.renderedFrames.load(relaxed);
    statistics->periods = counters.periods.load(relaxed);
    statistics->latePeriods = counters.latePeriods.load(relaxed);
    statistics->slowPeriods = counters.slowPeriods.load(relaxed);
    statistics->longestPeriodGapMicroseconds = counters.longestPeriodGapMicroseconds.load(relaxed);
    // Adds the two copies loaded above instead of reading the counters again, so the record always
    // agrees with itself: 3 late and 2 slow periods give 5.
    statistics->underruns = statistics->latePeriods + statistics->slowPeriods;
    statistics->sampleBlocks = counters.sampleBlocks.load(relaxed);
    // Stops the build if the two array lengths drift apart, since the loop below indexes both with
    // one bound.
    static_assert(std::size(KerolinSoundStatistics{}.mostDuplicates) ==
                  soundmixer::MixerStatistics::kTrackedSampleBlocks);
    for (int block = 0; block < soundmixer::MixerStatistics::kTrackedSampleBlocks; ++block) {
        statistics->mostDuplicates[block] = counters.mostDuplicates[block].load(relaxed);
    }
    statistics->peakVoices = counters.peakVoices.load(relaxed);
    // Asked of the SDL output at the time of the call, so a statistics reset does not affect it.
    statistics->openDevices = static_cast<std::uint32_t>(soundmixer::sdl::openStreamCount());
    statistics->periodFrames = static_cast<std::uint32_t>(kOutputFormat.periodFrames);
    statistics->outputRate = static_cast<std::uint32_t>(kOutputFormat.rate);
    return DS_OK;
}

extern "C" __attribute__((visibility("default"))) void KerolinSoundResetStatistics() {
    // The counters are cleared one by one, not in a single step: a period mixed meanwhile can
    // leave some of them already above 0. Underruns need no store, being summed from two counters
    // cleared here.
    auto& counters = moduleStatistics();
    constexpr auto relaxed = std::memory_order_relaxed;
    counters.renderedFrames.store(0, relaxed);
    counters.periods.store(0, relaxed);
    counters.latePeriods.store(0, relaxed);
    counters.slowPeriods.store(0, relaxed);
    counters.longestPeriodGapMicroseconds.store(0, relaxed);
    counters.peakVoices.store(0, relaxed);
    // The blocks keep their numbers (sampleBlocks goes on counting); only their peaks start over.
    for (auto& most : counters.mostDuplicates) {
        most.store(0, relaxed);
    }
}

extern "C" __attribute__((visibility("default"))) void KerolinSoundInjectDeviceLoss() {
    // Gives no result; by the buffer interface, a lost output shows as DSERR_BUFFERLOST from calls
    // such as GetStatus and Play.
    soundmixer::sdl::injectDeviceLoss();
}
