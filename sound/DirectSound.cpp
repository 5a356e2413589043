// The sound device.
#include "sound/DirectSound.h"

#include "runtime/DXConsts.h"
#include "sound/DirectSoundBuffer.h"

#include <algorithm>

namespace {

LPDIRECTSOUNDCREATE ModuleDirectSoundCreate() {
    return reinterpret_cast<LPDIRECTSOUNDCREATE>(LoadDXLibrary("DSound.dll", "DirectSoundCreate"));
}

} // namespace

TDirectSound::TDirectSound(const TDirectSoundCreateFunction& Create) {
    IDirectSound** slot = FInterface.Receive();
    const HRESULT result =
        Create ? Create(nullptr, slot, nullptr) : ModuleDirectSoundCreate()(nullptr, slot, nullptr);
    if (result != DS_OK) {
        // A creation function that fails may still have handed something out; it is not ours.
        *slot = nullptr;
        throw EDirectSoundError(FormatDXMessage(SCannotInitialize, SDirectSound.Text));
    }
}

TDirectSound::~TDirectSound() {
    while (!FBuffers.empty())
        delete FBuffers.back(); // each buffer takes itself off the list
}

IDirectSound* TDirectSound::SoundInterface() const {
    if (!FInterface)
        throw EDirectSoundError(FormatDXMessage(SNotCreated, "IDirectSound"));
    return FInterface.Get();
}

void TDirectSound::AddBuffer(TDirectSoundBuffer* Buffer) {
    FBuffers.push_back(Buffer);
}

void TDirectSound::RemoveBuffer(TDirectSoundBuffer* Buffer) {
    const auto it = std::ranges::find(FBuffers, Buffer);
    if (it != FBuffers.end())
        FBuffers.erase(it);
}
