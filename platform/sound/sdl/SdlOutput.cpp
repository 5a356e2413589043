#include "platform/sound/sdl/SdlOutput.h"

#include <SDL.h>
#include <algorithm>
#include <atomic>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <vector>

namespace soundmixer::sdl {
namespace {

struct SdlStream : OutputStream {
    SDL_AudioDeviceID device = 0;
    RenderFunction render = nullptr;
    void* renderContext = nullptr;
    int bytesPerFrame = 4;
    std::atomic<bool> injectedLoss{false};
    bool priorityChecked = false; // touched by the mixing thread only
};

// Where the system has no RealtimeKit (SDL's route to a real-time policy) but lets this process
// choose one itself (a real-time priority limit, or the capability), the mixing thread takes a
// modest round-robin priority: above every ordinary thread, below the system's own real-time
// work. Elsewhere the call fails and nothing changes.
void raiseMixingThreadPriority() {
    int policy = SCHED_OTHER;
    sched_param current{};
    if (pthread_getschedparam(pthread_self(), &policy, &current) != 0 || policy == SCHED_FIFO ||
        policy == SCHED_RR) {
        return;
    }
    sched_param wanted{};
    wanted.sched_priority = std::min(10, sched_get_priority_max(SCHED_RR));
    pthread_setschedparam(pthread_self(), SCHED_RR, &wanted);
}

// The streams open in this module, so that a test can make them all go away at once.
class OpenStreams {
  public:
    void add(SdlStream* stream) {
        const std::lock_guard lock(mutex_);
        streams_.push_back(stream);
    }
    void remove(SdlStream* stream) {
        const std::lock_guard lock(mutex_);
        std::erase(streams_, stream);
    }
    void loseAll() {
        const std::lock_guard lock(mutex_);
        for (SdlStream* stream : streams_) {
            stream->injectedLoss.store(true, std::memory_order_release);
        }
    }
    int count() {
        const std::lock_guard lock(mutex_);
        return static_cast<int>(streams_.size());
    }

  private:
    std::mutex mutex_;
    std::vector<SdlStream*> streams_;
};

OpenStreams& openStreams() {
    static OpenStreams streams;
    return streams;
}

void SDLCALL fill(void* userdata, Uint8* out, int length) {
    auto& stream = *static_cast<SdlStream*>(userdata);
    if (!stream.priorityChecked) {
        stream.priorityChecked = true;
        raiseMixingThreadPriority();
    }
    stream.render(stream.renderContext, out, length / stream.bytesPerFrame);
}

// ALSA reports every failed probe (no card, no configuration for "default") on standard error
// through its error handler: lines of library chatter when SDL looks for an output on a machine
// without one. The handler is replaced by one that says nothing, in the library SDL loads too,
// held loaded from here on so the setting stays. Without libasound there is nothing to quiet.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error,
                                  const char* format, ...);
void saysNothing(const char*, int, const char*, int, const char*, ...) {}

class QuietAlsa {
  public:
    QuietAlsa() : library_(dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL)) {
        if (library_ == nullptr) {
            return;
        }
        using SetHandler = int (*)(AlsaErrorHandler handler);
        if (auto set = reinterpret_cast<SetHandler>(dlsym(library_, "snd_lib_error_set_handler"))) {
            set(&saysNothing);
        }
    }
    ~QuietAlsa() {
        if (library_ != nullptr) {
            dlclose(library_);
        }
    }
    QuietAlsa(const QuietAlsa&) = delete;
    QuietAlsa& operator=(const QuietAlsa&) = delete;

  private:
    void* library_;
};

void quietAlsa() {
    static QuietAlsa quiet;
}

// Why the last output could not be opened, in SDL's words; empty after one opened.
std::string& lastFailure() {
    static std::string failure;
    return failure;
}

// Makes the chosen driver SDL's own, above the environment's; a choice without a driver lets
// the environment (or SDL's probing) decide again. Only takes effect when the audio subsystem
// starts.
void applyDriverChoice(const OutputChoice* choice) {
    if (choice == nullptr) {
        return;
    }
    if (!choice->driverName.empty()) {
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, choice->driverName.c_str(),
                                SDL_HINT_OVERRIDE);
    } else {
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    }
}

// Starts SDL's audio (once more: SDL counts the starts) with the chosen driver.
bool startAudio(const OutputChoice* choice) {
    quietAlsa();
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        applyDriverChoice(choice);
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        lastFailure() = SDL_GetError();
        return false;
    }
    return true;
}

OutputStream* open(void* context, const OutputFormat& format, const RenderTarget& target) {
    const auto* choice = static_cast<const OutputChoice*>(context);
    // A period is a few milliseconds long; on a busy machine an ordinary thread can wake later
    // than that and the device runs dry. SDL starts the mixing thread at its most urgent priority;
    // this makes that a real-time policy (granted directly or through RealtimeKit where the
    // system allows it; otherwise the thread just stays ordinary). The default priority leaves
    // the user's own setting of the hint in charge.
    SDL_SetHintWithPriority(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, "1", SDL_HINT_DEFAULT);
    if (!startAudio(choice)) {
        return nullptr;
    }
    auto stream = std::make_unique<SdlStream>();
    stream->render = target.render;
    stream->renderContext = target.renderContext;
    const bool isFloat = format.sampleType == OutputSampleType::Float32;
    stream->bytesPerFrame = isFloat ? 8 : 4;

    SDL_AudioSpec wanted{};
    wanted.freq = format.rate;
    wanted.format = isFloat ? AUDIO_F32SYS : AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = static_cast<Uint16>(format.periodFrames);
    wanted.callback = &fill;
    wanted.userdata = stream.get();
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts for the hardware if it must, and the callback always
    // gets the period and format asked for.
    const char* deviceName = nullptr;
    if (choice != nullptr && !choice->deviceName.empty()) {
        deviceName = choice->deviceName.c_str();
    }
    stream->device = SDL_OpenAudioDevice(deviceName, 0, &wanted, &obtained, 0);
    if (stream->device == 0) {
        lastFailure() = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    lastFailure().clear();
    openStreams().add(stream.get());
    SDL_PauseAudioDevice(stream->device, 0);
    return stream.release();
}

void close(void*, OutputStream* base) {
    std::unique_ptr<SdlStream> stream(static_cast<SdlStream*>(base));
    openStreams().remove(stream.get());
    // Waits for the mixing thread to end: the callback never runs after this.
    SDL_CloseAudioDevice(stream->device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool alive(void*, OutputStream* base) {
    const auto& stream = *static_cast<SdlStream*>(base);
    return !stream.injectedLoss.load(std::memory_order_acquire) &&
           SDL_GetAudioDeviceStatus(stream.device) != SDL_AUDIO_STOPPED;
}

} // namespace

OutputBackend outputBackend(const OutputChoice* choice) {
    OutputBackend table;
    // The table's functions only read the choice.
    table.context = const_cast<OutputChoice*>(choice);
    table.realTime = true;
    table.open = &open;
    table.close = &close;
    table.alive = &alive;
    return table;
}

void injectDeviceLoss() {
    openStreams().loseAll();
}

int openStreamCount() {
    return openStreams().count();
}

std::string lastOpenFailure() {
    return lastFailure();
}

void listDrivers(ListingLine line, void* context) {
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
        line(context, Listed::Driver, SDL_GetAudioDriver(i));
    }
}

void listOutputs(const OutputChoice* choice, ListingLine line, void* context) {
    listDrivers(line, context);
    if (!startAudio(choice)) {
        line(context, Listed::NoDriver, lastFailure().c_str());
        return;
    }
    line(context, Listed::DriverInUse, SDL_GetCurrentAudioDriver());
    // The devices SDL can name; some drivers (the silent and the file ones among them) have only
    // their default device, and list nothing.
    for (int i = 0; i < SDL_GetNumAudioDevices(0); ++i) {
        if (const char* name = SDL_GetAudioDeviceName(i, 0)) {
            line(context, Listed::Device, name);
        }
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

} // namespace soundmixer::sdl
