// The PCM layouts a sound buffer may hold (8-bit unsigned or 16-bit signed, one or two channels,
// any rate) and their decoding to float samples at full scale ±1.
#pragma once

#include "platform/sound/WaveFormat.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace soundmixer {

struct PcmFormat {
    int channels = 0;
    int bitsPerSample = 0;
    int rate = 0;

    int bytesPerFrame() const { return channels * bitsPerSample / 8; }

    // Reads only the first 16 bytes of the record, so records taken from 16-byte "fmt " chunks
    // are fine. Empty when the record is not a PCM layout the mixer plays.
    static std::optional<PcmFormat> fromWaveFormat(const WAVEFORMATEX& record);
    // The complete 18-byte record describing this layout (cbSize 0).
    WAVEFORMATEX toWaveFormat() const;

    friend bool operator==(const PcmFormat&, const PcmFormat&) = default;
};

// The rates a buffer may have, in frames per second.
constexpr int kMinimumRate = 100;
constexpr int kMaximumRate = 200000;

// Decodes one channel of the whole frames of interleaved PCM bytes into `out`, which holds
// bytes.size() / bytesPerFrame() floats. A trailing partial frame is ignored.
void decodePcmChannel(const PcmFormat& format, std::span<const std::uint8_t> bytes, int channel,
                      float* out);
// Decodes whole frames of interleaved PCM bytes into one float array per channel. A trailing
// partial frame is ignored.
std::vector<std::vector<float>> decodePcm(const PcmFormat& format,
                                          std::span<const std::uint8_t> bytes);

} // namespace soundmixer
