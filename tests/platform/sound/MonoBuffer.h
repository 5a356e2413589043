// A sound buffer of a device holding given mono 16-bit samples at a given rate, for the tests and
// benchmarks that play known sounds through an output: written through Lock and Unlock, as a
// program loads one. Samples at the device's own rate come out of the mixer exactly.
#pragma once

#include "platform/sound/DSound.h"
#include "platform/sound/mixer/PcmFormat.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace soundmixer::testing {

// Null when the device refuses the buffer.
inline IDirectSoundBuffer* monoBuffer(IDirectSound& device, int rate,
                                      const std::vector<std::int16_t>& samples) {
    PcmFormat format;
    format.channels = 1;
    format.bitsPerSample = 16;
    format.rate = rate;
    const WAVEFORMATEX record = format.toWaveFormat();
    DSBUFFERDESC description{};
    description.dwSize = kDsBufferDescSize;
    description.dwFlags = DSBCAPS_GLOBALFOCUS;
    description.dwBufferBytes = static_cast<DWORD>(samples.size() * sizeof(std::int16_t));
    description.lpwfxFormat = &record;
    IDirectSoundBuffer* buffer = nullptr;
    if (device.CreateSoundBuffer(&description, &buffer, nullptr) != DS_OK) {
        return nullptr;
    }
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0;
    DWORD secondBytes = 0;
    if (buffer->Lock(0, description.dwBufferBytes, &first, &firstBytes, &second, &secondBytes, 0) ==
        DS_OK) {
        std::memcpy(first, samples.data(), firstBytes);
        buffer->Unlock(first, firstBytes, second, secondBytes);
    }
    return buffer;
}

} // namespace soundmixer::testing
