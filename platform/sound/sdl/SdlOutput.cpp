#include "platform/sound/sdl/SdlOutput.h"

#include <SDL.h>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace soundmixer::sdl {
namespace {

struct SdlStream : OutputStream {
    SDL_AudioDeviceID device = 0;
    RenderFunction render = nullptr;
    void* renderContext = nullptr;
    int bytesPerFrame = 4;
    std::atomic<bool> injectedLoss{false};
};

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
    stream.render(stream.renderContext, out, length / stream.bytesPerFrame);
}

OutputStream* open(void*, const OutputFormat& format, RenderFunction render, void* renderContext) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return nullptr;
    }
    auto stream = std::make_unique<SdlStream>();
    stream->render = render;
    stream->renderContext = renderContext;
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
    stream->device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (stream->device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    openStreams().add(stream.get());
    SDL_PauseAudioDevice(stream->device, 0);
    return stream.release();
}

void close(void*, OutputStream* base) {
    std::unique_ptr<SdlStream> stream(static_cast<SdlStream*>(base));
    openStreams().remove(stream.get());
    // Waits for SDL's audio thread to end: the callback never runs after this.
    SDL_CloseAudioDevice(stream->device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool alive(void*, OutputStream* base) {
    const auto& stream = *static_cast<SdlStream*>(base);
    return !stream.injectedLoss.load(std::memory_order_acquire) &&
           SDL_GetAudioDeviceStatus(stream.device) != SDL_AUDIO_STOPPED;
}

} // namespace

OutputBackend outputBackend() {
    OutputBackend table;
    table.context = nullptr;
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

} // namespace soundmixer::sdl
