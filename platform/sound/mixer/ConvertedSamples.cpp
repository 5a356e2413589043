/*
 * Turns a buffer's PCM bytes into float frames at the mixer's rate and translates frame positions
 * between the two rates. Conversion takes one channel at a time: decode into a padded scratch
 * array, resample, write interleaved behind the lead frames. The lengths and rates stored on the
 * way are what the position methods later work from.
 */
#include "platform/sound/mixer/ConvertedSamples.h"

#include "platform/sound/mixer/Resampler.h"

#include <algorithm>
#include <cmath>

namespace soundmixer {

std::unique_ptr<ConvertedSamples> ConvertedSamples::convert(const PcmFormat& format,
                                                            std::span<const std::uint8_t> bytes,
                                                            int mixerRate) {
    return convert(format, bytes, BandLimitedResampler(format.rate, mixerRate));
}

std::unique_ptr<ConvertedSamples> ConvertedSamples::convert(const PcmFormat& format,
                                                            std::span<const std::uint8_t> bytes,
                                                            const BandLimitedResampler& resampler) {
    const int mixerRate = resampler.outputRate();
    std::unique_ptr<ConvertedSamples> result(new ConvertedSamples());
    // The integer division drops an incomplete last frame: 10 bytes at 4 bytes per frame give 2
    // source frames.
    const auto sourceFrames = static_cast<std::int64_t>(bytes.size()) / format.bytesPerFrame();

    result->channels_ = format.channels;
    result->sourceRate_ = format.rate;
    result->sourceFrames_ = sourceFrames;
    result->mixerRate_ = mixerRate;
    result->frames_ = resampler.outputFrames(sourceFrames);
    result->samples_.assign(
        static_cast<std::size_t>((result->frames_ + kLeadFrames + kTrailFrames) * format.channels),
        0.0f);
    // Each channel is decoded straight between the zero margins the converter reads, into one
    // array used for every channel: fresh memory is costly to touch, so as little as possible.
    const std::int64_t margin = resampler.inputMargin();
    std::vector<float> channelSamples(static_cast<std::size_t>(sourceFrames + 2 * margin), 0.0f);
    for (int channel = 0; channel < format.channels; ++channel) {
        decodePcmChannel(format, bytes, channel, channelSamples.data() + margin);
        // The channel's output begins after the lead frames and advances by the channel count, so
        // channel 1 of a stereo block fills indices 5, 7, 9 and so on.
        float* first =
            result->samples_.data() + std::ptrdiff_t{kLeadFrames} * format.channels + channel;
        resampler.convertWithMargins(channelSamples.data() + margin, sourceFrames, first,
                                     format.channels);
    }
    return result;
}

std::int64_t ConvertedSamples::mixerFrameOf(std::int64_t sourceFrame) const {
    // Frame 100 at 22050 Hz lies at 217.69 at 48000 Hz and gives 218. The upper bound is the
    // length itself, so the position just past the last frame can be expressed.
    const double exact = static_cast<double>(sourceFrame) * mixerRate_ / sourceRate_;
    return std::clamp<std::int64_t>(std::llround(exact), 0, frames_);
}

std::int64_t ConvertedSamples::sourceFrameOf(std::int64_t mixerFrame) const {
    const double exact = static_cast<double>(mixerFrame) * sourceRate_ / mixerRate_;
    return std::clamp<std::int64_t>(std::llround(exact), 0, sourceFrames_);
}

} // namespace soundmixer
