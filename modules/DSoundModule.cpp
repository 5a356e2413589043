// The sound back-end module's exported functions: the device creation function, the output
// choice, the timed start and the batches the program resolves by name, and the diagnostic and
// fault-injection entry points for tests.
#include "platform/sound/DSound.h"
#include "platform/sound/NoteTable.h"
#include "platform/sound/SoundConfiguration.h"
#include "platform/sound/SoundDiagnostics.h"
#include "platform/sound/TimedPlay.h"
#include "platform/sound/mixer/SoundBuffer.h"
#include "platform/sound/mixer/SoundDevice.h"
#include "platform/sound/sdl/SdlOutput.h"
#include "record/RecordingTap.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Every device of this module counts into one record, so the figures outlive the devices.
soundmixer::MixerStatistics& moduleStatistics() {
    static soundmixer::MixerStatistics statistics;
    return statistics;
}

// The output devices created from now on open, as the program last configured it.
struct ModuleOutput {
    soundmixer::OutputFormat format{soundmixer::kOutputRate, kDefaultPeriodFrames,
                                    soundmixer::OutputSampleType::Int16};
    soundmixer::sdl::OutputChoice choice;
    std::string recordPath;
    // Started with the first device once a path is given; finished when the module unloads
    // (the devices have closed their outputs by then). The tap goes first.
    std::unique_ptr<record::Recorder> recorder;
    std::unique_ptr<record::RecordingTap> tap;
};

ModuleOutput& moduleOutput() {
    static ModuleOutput output;
    return output;
}

bool validPeriod(std::uint32_t frames) {
    return frames >= kSmallestPeriodFrames && frames <= kLargestPeriodFrames &&
           (frames & (frames - 1)) == 0;
}

// Whether a record of `size` bytes reaches to the end of the field at `offset`.
constexpr bool holds(std::uint32_t size, std::size_t offset, std::size_t fieldSize) {
    return size >= offset + fieldSize;
}

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT
KerolinSoundConfigure(const KerolinSoundConfiguration* configuration) {
    if (configuration == nullptr || configuration->size < sizeof(configuration->size)) {
        return DSERR_INVALIDPARAM;
    }
    // Only the fields the caller knows are read; the others keep their defaults.
    KerolinSoundConfiguration known{};
    std::memcpy(&known, configuration, std::min<std::size_t>(configuration->size, sizeof(known)));
    const std::uint32_t size = configuration->size;
    std::uint32_t period = kDefaultPeriodFrames;
    if (holds(size, offsetof(KerolinSoundConfiguration, periodFrames),
              sizeof(known.periodFrames)) &&
        known.periodFrames != 0) {
        period = known.periodFrames;
    }
    if (!validPeriod(period)) {
        return DSERR_INVALIDPARAM;
    }
    const auto text = [size](std::size_t offset, const char* value) {
        return holds(size, offset, sizeof(value)) && value != nullptr ? std::string(value)
                                                                      : std::string();
    };
    ModuleOutput& output = moduleOutput();
    output.format.periodFrames = static_cast<int>(period);
    output.choice.driverName =
        text(offsetof(KerolinSoundConfiguration, audioDriver), known.audioDriver);
    output.choice.deviceName =
        text(offsetof(KerolinSoundConfiguration, deviceName), known.deviceName);
    output.recordPath = text(offsetof(KerolinSoundConfiguration, recordPath), known.recordPath);
    return DS_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT
KerolinSoundListOutputs(KerolinSoundListLine line, void* context) {
    if (line == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    struct Target {
        KerolinSoundListLine line;
        void* context;
    } target{line, context};
    const auto forward = [](void* to, soundmixer::sdl::Listed kind, const char* text) {
        static constexpr KerolinSoundOutputKind kinds[] = {
            KerolinSoundOutputKind::Driver, KerolinSoundOutputKind::DriverInUse,
            KerolinSoundOutputKind::Device, KerolinSoundOutputKind::NoDriver};
        const auto* t = static_cast<Target*>(to);
        t->line(t->context, kinds[static_cast<int>(kind)], text);
    };
    soundmixer::sdl::listOutputs(&moduleOutput().choice, forward, &target);
    return DS_OK;
}

extern "C" __attribute__((visibility("default"))) const char* KerolinSoundOutputFailure() {
    static std::string failure;
    failure = soundmixer::sdl::lastOpenFailure();
    return failure.c_str();
}

extern "C" __attribute__((visibility("default"))) HRESULT
DirectSoundCreate(const GUID* device, IDirectSound** out, void* outer) {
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
    ModuleOutput& output = moduleOutput();
    options.format = output.format;
    options.statistics = &moduleStatistics();
    soundmixer::OutputBackend backend = soundmixer::sdl::outputBackend(&output.choice);
    if (!output.recordPath.empty() && !output.recorder) {
        record::Recorder::Options recording;
        recording.path = output.recordPath;
        recording.format = record::RecordingTap::formatOf(output.format);
        output.recorder = record::Recorder::start(recording);
        output.recordPath.clear(); // tried once; a path that failed has been reported
        if (output.recorder) {
            output.tap = std::make_unique<record::RecordingTap>(backend, *output.recorder);
        }
    }
    if (output.tap) {
        backend = output.tap->backend();
    }
    soundmixer::SoundDevice* created = nullptr;
    const HRESULT result = soundmixer::SoundDevice::create(backend, options, &created);
    *out = created;
    return result;
}

extern "C" __attribute__((visibility("default"))) HRESULT
KerolinSoundPlayAt(IDirectSoundBuffer* buffer, DWORD flags, std::int64_t startNanoseconds) {
    auto* own = dynamic_cast<soundmixer::SoundBuffer*>(buffer);
    if (own == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    return own->playAt(flags, startNanoseconds);
}

extern "C" __attribute__((visibility("default"))) HRESULT
KerolinSoundStopAt(IDirectSoundBuffer* buffer, std::int64_t stopNanoseconds) {
    auto* own = dynamic_cast<soundmixer::SoundBuffer*>(buffer);
    if (own == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    return own->stopAt(stopNanoseconds);
}

extern "C" __attribute__((visibility("default"))) HRESULT
KerolinSoundBeginBatch(IDirectSound* device) {
    auto* own = dynamic_cast<soundmixer::SoundDevice*>(device);
    if (own == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    own->beginBatch();
    return DS_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT
KerolinSoundCommitBatch(IDirectSound* device) {
    auto* own = dynamic_cast<soundmixer::SoundDevice*>(device);
    if (own == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    own->commitBatch();
    return DS_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT
KerolinSoundSetNotes(IDirectSound* device, const KerolinSoundRegion* regions, std::uint32_t count) {
    auto* own = dynamic_cast<soundmixer::SoundDevice*>(device);
    if (own == nullptr || (regions == nullptr && count != 0) ||
        count > soundmixer::NoteTable::kMaxRegions) {
        return DSERR_INVALIDPARAM;
    }
    if (count == 0) {
        own->setNoteTable(nullptr);
        return DS_OK;
    }
    auto table = soundmixer::NoteTable::fromRegions({regions, count});
    if (!table) {
        return DSERR_INVALIDPARAM;
    }
    own->setNoteTable(std::move(table));
    return DS_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT KerolinSoundNoteOn(IDirectSound* device,
                                                                             std::uint8_t note,
                                                                             std::uint8_t velocity,
                                                                             std::int64_t stampNs) {
    auto* own = dynamic_cast<soundmixer::SoundDevice*>(device);
    if (own == nullptr || note > 127 || velocity > 127) {
        return DSERR_INVALIDPARAM;
    }
    return own->noteOn(note, velocity, stampNs);
}

extern "C" __attribute__((visibility("default"))) HRESULT
KerolinSoundControlChange(IDirectSound* device, std::uint8_t control, std::uint8_t value,
                          std::int64_t stampNs) {
    auto* own = dynamic_cast<soundmixer::SoundDevice*>(device);
    if (own == nullptr || control > 127 || value > 127) {
        return DSERR_INVALIDPARAM;
    }
    own->controlChange(control, value, stampNs);
    return DS_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT
KerolinSoundGetStatistics(KerolinSoundStatistics* statistics) {
    if (statistics == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    const auto& counters = moduleStatistics();
    constexpr auto relaxed = std::memory_order_relaxed;
    *statistics = {};
    statistics->renderedFrames = counters.renderedFrames.load(relaxed);
    statistics->periods = counters.periods.load(relaxed);
    statistics->latePeriods = counters.latePeriods.load(relaxed);
    statistics->slowPeriods = counters.slowPeriods.load(relaxed);
    statistics->longestPeriodGapMicroseconds = counters.longestPeriodGapMicroseconds.load(relaxed);
    statistics->underruns = statistics->latePeriods + statistics->slowPeriods;
    statistics->sampleBlocks = counters.sampleBlocks.load(relaxed);
    static_assert(std::size(KerolinSoundStatistics{}.mostDuplicates) ==
                  soundmixer::MixerStatistics::kTrackedSampleBlocks);
    for (int block = 0; block < soundmixer::MixerStatistics::kTrackedSampleBlocks; ++block) {
        statistics->mostDuplicates[block] = counters.mostDuplicates[block].load(relaxed);
    }
    statistics->peakVoices = counters.peakVoices.load(relaxed);
    statistics->lateStarts = counters.lateStarts.load(relaxed);
    statistics->plays = counters.plays.load(relaxed);
    statistics->openDevices = static_cast<std::uint32_t>(soundmixer::sdl::openStreamCount());
    statistics->periodFrames = static_cast<std::uint32_t>(moduleOutput().format.periodFrames);
    statistics->outputRate = static_cast<std::uint32_t>(moduleOutput().format.rate);
    return DS_OK;
}

extern "C" __attribute__((visibility("default"))) void KerolinSoundResetStatistics() {
    auto& counters = moduleStatistics();
    constexpr auto relaxed = std::memory_order_relaxed;
    counters.renderedFrames.store(0, relaxed);
    counters.periods.store(0, relaxed);
    counters.latePeriods.store(0, relaxed);
    counters.slowPeriods.store(0, relaxed);
    counters.longestPeriodGapMicroseconds.store(0, relaxed);
    counters.peakVoices.store(0, relaxed);
    counters.lateStarts.store(0, relaxed);
    // The blocks keep their numbers (sampleBlocks goes on counting); only their peaks start over.
    for (auto& most : counters.mostDuplicates) {
        most.store(0, relaxed);
    }
}

extern "C" __attribute__((visibility("default"))) void KerolinSoundInjectDeviceLoss() {
    soundmixer::sdl::injectDeviceLoss();
}
