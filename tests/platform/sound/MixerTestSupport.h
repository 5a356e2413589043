// Helpers of the mixer tests: an offline device with its output, buffers filled from generated
// PCM, and measurements of tones in rendered audio.
#pragma once

#include "platform/sound/DSound.h"
#include "platform/sound/mixer/ConvertedSamples.h"
#include "platform/sound/mixer/OfflineOutput.h"
#include "platform/sound/mixer/PcmFormat.h"
#include "platform/sound/mixer/SoundDevice.h"
#include "tests/support/ToneFit.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace soundmixer::testing {

// Interleaved float samples (±1) to PCM bytes of `format`.
inline std::vector<std::uint8_t> encodePcm(const PcmFormat& format,
                                           const std::vector<float>& interleaved) {
    // 8-bit PCM is unsigned with silence at 128, so 0 becomes 128, 1 becomes 255 and -1 becomes 1.
    // Any other width takes the 16-bit branch.
    std::vector<std::uint8_t> bytes;
    for (const float sample : interleaved) {
        if (format.bitsPerSample == 8) {
            const long value = std::lround(sample * 127.0f) + 128;
            // The clamp works on the wide integer, before the cast: a sample of 1.1 gives 268,
            // which the cast alone would wrap to 12.
            bytes.push_back(static_cast<std::uint8_t>(std::clamp(value, 0L, 255L)));
        } else {
            const auto value = static_cast<std::int16_t>(
                std::clamp(std::lround(sample * 32767.0f), -32768L, 32767L));
            // The two bytes are copied in the host's own order, which is low byte first on a
            // little-endian machine.
            std::uint8_t pair[2];
            std::memcpy(pair, &value, 2);
            bytes.insert(bytes.end(), pair, pair + 2);
        }
    }
    return bytes;
}

// A decaying chord with channels that differ, so a swapped or dropped channel shows.
inline std::vector<float> drumLikeSignal(const PcmFormat& format, int frames) {
    // The two partials reach 0.6 and 0.2 at most, so no sample passes 0.8 and encodePcm has
    // nothing to clip. Channel 0 is built on 440 Hz, any other on 660 Hz.
    std::vector<float> samples;
    for (int n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / format.rate;
        const double decay = std::exp(-6.0 * t);
        for (int channel = 0; channel < format.channels; ++channel) {
            const double frequency = channel == 0 ? 440.0 : 660.0;
            samples.push_back(static_cast<float>(
                0.6 * decay * std::sin(2 * std::numbers::pi * frequency * t) +
                0.2 * decay * std::sin(2 * std::numbers::pi * 3.1 * frequency * t)));
        }
    }
    return samples;
}

using test_support::decibels;
using test_support::fitTone;
using test_support::ToneFit;

// A device on an offline output rendering float frames, and helpers to make buffers on it.
class OfflineDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(openDevice(), DS_OK); }
    // gtest runs TearDown even when SetUp failed, so there may be no device to release. The
    // release happens while output_, whose backend the device was created on, still exists.
    void TearDown() override {
        if (device_ != nullptr) {
            device_->Release();
        }
    }

    // The new device goes into device_ without a release of the old one, so a test that wants
    // another sample type or clock must first release the device SetUp made.
    HRESULT openDevice(OutputSampleType type = OutputSampleType::Float32,
                       MonotonicClock clock = {}) {
        SoundDevice::Options options;
        options.format = {kOutputRate, 256, type};
        options.reopenInterval = std::chrono::milliseconds(0);
        options.clock = clock;
        return SoundDevice::create(output_.backend(), options, &device_);
    }

    IDirectSoundBuffer* createBuffer(const PcmFormat& format, DWORD bytes,
                                     DWORD flags = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN |
                                                   DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS) {
        const WAVEFORMATEX record = format.toWaveFormat();
        DSBUFFERDESC description{};
        description.dwSize = kDsBufferDescSize;
        description.dwFlags = flags;
        description.dwBufferBytes = bytes;
        // The description only points at the format, so `record` has to live until
        // CreateSoundBuffer returns.
        description.lpwfxFormat = &record;
        IDirectSoundBuffer* buffer = nullptr;
        // ASSERT needs a function returning void, so a refusal is only recorded here and the
        // caller gets the pointer as the call left it.
        EXPECT_EQ(device_->CreateSoundBuffer(&description, &buffer, nullptr), DS_OK);
        return buffer;
    }

    // A buffer holding `bytes`, written through Lock and Unlock as a program loads one.
    IDirectSoundBuffer* loadBuffer(const PcmFormat& format,
                                   const std::vector<std::uint8_t>& bytes) {
        IDirectSoundBuffer* buffer = createBuffer(format, static_cast<DWORD>(bytes.size()));
        void* first = nullptr;
        void* second = nullptr;
        DWORD firstBytes = 0;
        DWORD secondBytes = 0;
        // A lock that starts at 0 and spans exactly the buffer's length does not wrap, so the
        // whole sound lies in the first region and the second needs no copy. The copy is sized by
        // what Lock granted.
        EXPECT_EQ(buffer->Lock(0, static_cast<DWORD>(bytes.size()), &first, &firstBytes, &second,
                               &secondBytes, 0),
                  DS_OK);
        std::memcpy(first, bytes.data(), firstBytes);
        EXPECT_EQ(buffer->Unlock(first, firstBytes, second, secondBytes), DS_OK);
        return buffer;
    }

    std::vector<float> render(int frames) { return output_.render(frames); }

    // Only the playing bit is tested, since a looping buffer reports DSBSTATUS_LOOPING beside it
    // and a comparison of the whole status would fail.
    static bool isPlaying(IDirectSoundBuffer* buffer) {
        DWORD status = 0;
        EXPECT_EQ(buffer->GetStatus(&status), DS_OK);
        return (status & DSBSTATUS_PLAYING) != 0;
    }

    OfflineOutput output_;
    SoundDevice* device_ = nullptr;
};

} // namespace soundmixer::testing
