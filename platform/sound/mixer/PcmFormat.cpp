/*
 * Translates between wave format records and the mixer's own PCM layout, and decodes sample bytes
 * to floats. A record is accepted only after its fields are checked against each other, which
 * gives the decoders a frame size above zero to divide by. decodePcm splits the sound by channel
 * and leaves each to decodePcmChannel.
 */
#include "platform/sound/mixer/PcmFormat.h"

#include <cstring>

namespace soundmixer {

std::optional<PcmFormat> PcmFormat::fromWaveFormat(const WAVEFORMATEX& record) {
    if (record.wFormatTag != WAVE_FORMAT_PCM) {
        return std::nullopt;
    }
    const PcmFormat format{record.nChannels, record.wBitsPerSample,
                           static_cast<int>(record.nSamplesPerSec)};
    const bool channelsOk = format.channels == 1 || format.channels == 2;
    const bool bitsOk = format.bitsPerSample == 8 || format.bitsPerSample == 16;
    // Compared as the unsigned field, since a huge rate could turn negative in the int above.
    const bool rateOk = record.nSamplesPerSec >= static_cast<DWORD>(kMinimumRate) &&
                        record.nSamplesPerSec <= static_cast<DWORD>(kMaximumRate);
    if (!channelsOk || !bitsOk || !rateOk || record.nBlockAlign != format.bytesPerFrame()) {
        return std::nullopt;
    }
    return format;
}

WAVEFORMATEX PcmFormat::toWaveFormat() const {
    WAVEFORMATEX record{};
    record.wFormatTag = WAVE_FORMAT_PCM;
    record.nChannels = static_cast<WORD>(channels);
    record.nSamplesPerSec = static_cast<DWORD>(rate);
    record.nBlockAlign = static_cast<WORD>(bytesPerFrame());
    // For 16-bit stereo at 44100 this is 44100 * 4 = 176400 bytes per second.
    record.nAvgBytesPerSec = record.nSamplesPerSec * record.nBlockAlign;
    record.wBitsPerSample = static_cast<WORD>(bitsPerSample);
    record.cbSize = 0;
    return record;
}

void decodePcmChannel(const PcmFormat& format, std::span<const std::uint8_t> bytes, int channel,
                      float* out) {
    const auto stride = static_cast<std::size_t>(format.bytesPerFrame());
    const std::size_t frames = bytes.size() / stride;
    // The channel's offset inside a frame: channel 1 starts 2 bytes in at 16 bits, 1 byte in at 8.
    const std::uint8_t* in = bytes.data() + channel * format.bitsPerSample / 8;
    if (format.bitsPerSample == 8) {
        for (std::size_t frame = 0; frame < frames; ++frame, in += stride) {
            // Unsigned bytes rest at 128, so 0 gives -1, 128 gives 0 and 255 gives 127/128.
            out[frame] = (static_cast<int>(*in) - 128) * (1.0f / 128.0f);
        }
        return;
    }
    for (std::size_t frame = 0; frame < frames; ++frame, in += stride) {
        std::int16_t value;
        // Copied rather than read through a cast pointer, as the bytes may not be aligned for 16
        // bits.
        std::memcpy(&value, in, sizeof value); // little-endian host
        out[frame] = value * (1.0f / 32768.0f);
    }
}

std::vector<std::vector<float>> decodePcm(const PcmFormat& format,
                                          std::span<const std::uint8_t> bytes) {
    const std::size_t frames = bytes.size() / static_cast<std::size_t>(format.bytesPerFrame());
    std::vector<std::vector<float>> channels(static_cast<std::size_t>(format.channels),
                                             std::vector<float>(frames));
    for (int channel = 0; channel < format.channels; ++channel) {
        decodePcmChannel(format, bytes, channel,
                         channels[static_cast<std::size_t>(channel)].data());
    }
    return channels;
}

} // namespace soundmixer
