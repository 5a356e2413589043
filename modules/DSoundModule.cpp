// The sound back-end module's exported functions: the device creation function, the output
// choice, the timed start and the batches the program resolves by name, and the diagnostic and
// fault-injection entry points for tests.
#include "platform/sound/DSound.h"
#include "platform/sound/NoteTable.h"
#include "platform/sound/SoundConfiguration.h"
#include "platform/sound/SoundDiagnostics.h"
#include "platform/sound/TimedPlay.h"
#include "platform/sound/jack/JackOutput.h"
#include "platform/sound/mixer/SoundBuffer.h"
#include "platform/sound/mixer/SoundDevice.h"
#include "platform/sound/sdl/SdlOutput.h"
#include "record/RecordingTap.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    // With the driver "jack": the module's own JACK client in place of SDL. The table's state is
    // made with the first device that plays through it and kept, as the devices use it.
    soundmixer::jack::JackChoice jackChoice;
    std::unique_ptr<soundmixer::jack::JackOutput> jack;
    std::string recordPath;
    bool recordingFailed = false; // at its start, while it ran, or when it was finished
    // Told when the recording fails while the program plays; the recorder's writer calls it, up
    // to its last write when the module unloads: declared before it, these outlive it.
    std::mutex watcherMutex;
    KerolinSoundRecordingFailed watcher = nullptr;
    void* watcherContext = nullptr;
    // Started with the first device once a path is given; finished when the module unloads
    // (the devices have closed their outputs by then). The tap goes first.
    std::unique_ptr<record::Recorder> recorder;
    std::unique_ptr<record::RecordingTap> tap;
};

ModuleOutput& moduleOutput() {
    static ModuleOutput output;
    return output;
}

bool playsThroughJack() {
    return moduleOutput().choice.driverName == kKerolinSoundJackDriver;
}

// The output table the configuration chooses.
soundmixer::OutputBackend chosenBackend() {
    ModuleOutput& output = moduleOutput();
    if (!playsThroughJack()) {
        return soundmixer::sdl::outputBackend(&output.choice);
    }
    if (!output.jack) {
        output.jack = std::make_unique<soundmixer::jack::JackOutput>(&output.jackChoice);
    }
    return output.jack->backend();
}

// The format the devices open: JACK carries float samples at the server's own rate.
soundmixer::OutputFormat chosenFormat(const soundmixer::OutputBackend& backend) {
    soundmixer::OutputFormat format = moduleOutput().format;
    if (playsThroughJack()) {
        format.sampleType = soundmixer::OutputSampleType::Float32;
    }
    return soundmixer::atNativeRate(backend, format);
}

// The lines of the JACK output's listing after the drivers: the server's playback ports, or why
// there are none.
void listJackPorts(soundmixer::sdl::ListingLine forward, void* target) {
    std::vector<std::string> ports;
    const auto collect = [](void* to, const char* name) {
        static_cast<std::vector<std::string>*>(to)->emplace_back(name);
    };
    if (!soundmixer::jack::listPlaybackPorts(collect, &ports)) {
        forward(target, soundmixer::sdl::Listed::NoDriver, "no JACK server is running");
        return;
    }
    forward(target, soundmixer::sdl::Listed::DriverInUse, kKerolinSoundJackDriver);
    for (const std::string& port : ports) {
        forward(target, soundmixer::sdl::Listed::Device, port.c_str());
    }
}

bool validPeriod(std::uint32_t frames) {
    return frames >= kSmallestPeriodFrames && frames <= kLargestPeriodFrames &&
           (frames & (frames - 1)) == 0;
}

// Whether a record of `size` bytes reaches to the end of the field at `offset`.
constexpr bool holds(std::uint32_t size, std::size_t offset, std::size_t fieldSize) {
    return size >= offset + fieldSize;
}

// Starts the recording the program configured, once: with the first device, or earlier when the
// program asks. False when it could not start (said in one line).
bool startRecording(ModuleOutput& output, const soundmixer::OutputBackend& backend,
                    const soundmixer::OutputFormat& format) {
    if (output.recordPath.empty() || output.recorder)
        return true;
    record::Recorder::Options recording;
    recording.path = output.recordPath;
    recording.format = record::RecordingTap::formatOf(format);
    recording.failed = [&output] {
        const std::lock_guard lock(output.watcherMutex);
        if (output.watcher != nullptr)
            output.watcher(output.watcherContext);
    };
    output.recorder = record::Recorder::start(std::move(recording));
    output.recordPath.clear(); // tried once; a path that failed has been reported
    if (!output.recorder) {
        output.recordingFailed = true;
        return false;
    }
    output.tap = std::make_unique<record::RecordingTap>(backend, *output.recorder);
    return true;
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
    // JACK's fields: a null connection pattern differs from an empty one.
    output.jackChoice.connectPattern.reset();
    if (holds(size, offsetof(KerolinSoundConfiguration, jackConnect), sizeof(known.jackConnect)) &&
        known.jackConnect != nullptr) {
        output.jackChoice.connectPattern = known.jackConnect;
    }
    output.jackChoice.midiPortName =
        text(offsetof(KerolinSoundConfiguration, midiPortName), known.midiPortName);
    output.jackChoice.midiConnectPattern =
        text(offsetof(KerolinSoundConfiguration, midiConnect), known.midiConnect);
    return DS_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT
KerolinSoundListOutputs(KerolinSoundListLine line, void* context) {
    if (line == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    // SDL's drivers, with the module's JACK client among them ("jack" is ours even where SDL has
    // a driver of that name), then the driver in use and its devices.
    struct Target {
        KerolinSoundListLine line;
        void* context;
        bool jackListed = false;
    } target{line, context};
    const auto forward = [](void* to, soundmixer::sdl::Listed kind, const char* text) {
        static constexpr KerolinSoundOutputKind kKinds[] = {
            KerolinSoundOutputKind::Driver, KerolinSoundOutputKind::DriverInUse,
            KerolinSoundOutputKind::Device, KerolinSoundOutputKind::NoDriver};
        auto* t = static_cast<Target*>(to);
        const bool driver = kind == soundmixer::sdl::Listed::Driver;
        if (driver && std::string_view(text) == kKerolinSoundJackDriver) {
            return;
        }
        if (!driver && !std::exchange(t->jackListed, true)) {
            t->line(t->context, KerolinSoundOutputKind::Driver, kKerolinSoundJackDriver);
        }
        t->line(t->context, kKinds[static_cast<int>(kind)], text);
    };
    if (!playsThroughJack()) {
        soundmixer::sdl::listOutputs(&moduleOutput().choice, forward, &target);
        return DS_OK;
    }
    // SDL's driver is not started: the JACK server's playback ports are the devices.
    soundmixer::sdl::listDrivers(forward, &target);
    listJackPorts(forward, &target);
    return DS_OK;
}

extern "C" __attribute__((visibility("default"))) const char* KerolinSoundOutputFailure() {
    static std::string failure;
    failure = playsThroughJack() ? soundmixer::jack::lastOpenFailure()
                                 : soundmixer::sdl::lastOpenFailure();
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
    soundmixer::OutputBackend backend = chosenBackend();
    // The mixer is made at the rate the output runs at, and the recording takes it too.
    options.format = chosenFormat(backend);
    output.format.rate = options.format.rate;
    options.statistics = &moduleStatistics();
    startRecording(output, backend, options.format);
    if (output.tap) {
        backend = output.tap->backend();
    }
    soundmixer::SoundDevice* created = nullptr;
    const HRESULT result = soundmixer::SoundDevice::create(backend, options, &created);
    *out = created;
    return result;
}

extern "C" __attribute__((visibility("default"))) HRESULT KerolinSoundStartRecording() {
    ModuleOutput& output = moduleOutput();
    // The recording takes the rate the output will run at (a JACK server's own).
    const soundmixer::OutputBackend backend = chosenBackend();
    const soundmixer::OutputFormat format = chosenFormat(backend);
    output.format.rate = format.rate;
    return startRecording(output, backend, format) ? DS_OK : DSERR_GENERIC;
}

extern "C" __attribute__((visibility("default"))) void
KerolinSoundWatchRecording(KerolinSoundRecordingFailed failed, void* context) {
    ModuleOutput& output = moduleOutput();
    const std::lock_guard lock(output.watcherMutex);
    output.watcher = failed;
    output.watcherContext = context;
}

extern "C" __attribute__((visibility("default"))) const char* KerolinSoundRecordingFailure() {
    const ModuleOutput& output = moduleOutput();
    return output.recorder && output.recorder->failed() ? output.recorder->failure().c_str() : "";
}

extern "C" __attribute__((visibility("default"))) HRESULT KerolinSoundFinishRecording() {
    ModuleOutput& output = moduleOutput();
    if (output.recorder) {
        output.recorder->finish();
        output.recordingFailed = output.recordingFailed || output.recorder->failed();
    }
    return output.recordingFailed ? DSERR_GENERIC : DS_OK;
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
    constexpr auto kRelaxed = std::memory_order_relaxed;
    *statistics = {};
    statistics->renderedFrames = counters.renderedFrames.load(kRelaxed);
    statistics->periods = counters.periods.load(kRelaxed);
    statistics->latePeriods = counters.latePeriods.load(kRelaxed);
    statistics->slowPeriods = counters.slowPeriods.load(kRelaxed);
    statistics->longestPeriodGapMicroseconds = counters.longestPeriodGapMicroseconds.load(kRelaxed);
    statistics->underruns = statistics->latePeriods + statistics->slowPeriods;
    statistics->sampleBlocks = counters.sampleBlocks.load(kRelaxed);
    static_assert(std::size(KerolinSoundStatistics{}.mostDuplicates) ==
                  soundmixer::MixerStatistics::kTrackedSampleBlocks);
    for (int block = 0; block < soundmixer::MixerStatistics::kTrackedSampleBlocks; ++block) {
        statistics->mostDuplicates[block] = counters.mostDuplicates[block].load(kRelaxed);
    }
    statistics->peakVoices = counters.peakVoices.load(kRelaxed);
    statistics->lateStarts = counters.lateStarts.load(kRelaxed);
    statistics->plays = counters.plays.load(kRelaxed);
    statistics->openDevices = static_cast<std::uint32_t>(soundmixer::sdl::openStreamCount() +
                                                         soundmixer::jack::openStreamCount());
    // JACK's cycles are as long as its server makes them.
    const int jackCycle = soundmixer::jack::cycleFrames();
    statistics->periodFrames = static_cast<std::uint32_t>(
        playsThroughJack() && jackCycle > 0 ? jackCycle : moduleOutput().format.periodFrames);
    statistics->outputRate = static_cast<std::uint32_t>(moduleOutput().format.rate);
    statistics->xruns = soundmixer::jack::xruns();
    return DS_OK;
}

extern "C" __attribute__((visibility("default"))) void KerolinSoundResetStatistics() {
    auto& counters = moduleStatistics();
    constexpr auto kRelaxed = std::memory_order_relaxed;
    counters.renderedFrames.store(0, kRelaxed);
    counters.periods.store(0, kRelaxed);
    counters.latePeriods.store(0, kRelaxed);
    counters.slowPeriods.store(0, kRelaxed);
    counters.longestPeriodGapMicroseconds.store(0, kRelaxed);
    counters.peakVoices.store(0, kRelaxed);
    counters.lateStarts.store(0, kRelaxed);
    soundmixer::jack::resetXruns();
    // The blocks keep their numbers (sampleBlocks goes on counting); only their peaks start over.
    for (auto& most : counters.mostDuplicates) {
        most.store(0, kRelaxed);
    }
}

extern "C" __attribute__((visibility("default"))) void KerolinSoundInjectDeviceLoss() {
    soundmixer::sdl::injectDeviceLoss();
}
