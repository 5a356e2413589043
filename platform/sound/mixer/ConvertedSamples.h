// A buffer's samples as the mixer plays them: float frames at the mixer's rate, converted once
// from the buffer's own PCM bytes. Immutable once made; shared by a buffer and its duplicates.
#pragma once

#include "platform/sound/mixer/PcmFormat.h"
#include "platform/sound/mixer/Resampler.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace soundmixer {

class ConvertedSamples {
  public:
    // Silent frames kept before the first and after the last frame, so interpolation near the
    // ends reads zeros instead of leaving the array.
    static constexpr int kLeadFrames = 2;
    static constexpr int kTrailFrames = 4;

    // Decodes whole frames of `bytes` (in `format`) and converts them to the resampler's output
    // rate; its input rate must be the format's.
    static std::unique_ptr<ConvertedSamples> convert(const PcmFormat& format,
                                                     std::span<const std::uint8_t> bytes,
                                                     const BandLimitedResampler& resampler);
    // The same with a resampler made for the occasion (designing one takes a while: keep one per
    // rate where many buffers are converted).
    static std::unique_ptr<ConvertedSamples>
    convert(const PcmFormat& format, std::span<const std::uint8_t> bytes, int mixerRate);

    int channels() const { return channels_; }
    // Frames at the mixer's rate.
    std::int64_t frames() const { return frames_; }
    int sourceRate() const { return sourceRate_; }
    std::int64_t sourceFrames() const { return sourceFrames_; }
    int mixerRate() const { return mixerRate_; }
    // Frame `index` (from -kLeadFrames to frames() + kTrailFrames - 1), channels interleaved.
    const float* frame(std::int64_t index) const {
        return samples_.data() + (index + kLeadFrames) * channels_;
    }

    // Mixer frame nearest to a source frame, and back.
    std::int64_t mixerFrameOf(std::int64_t sourceFrame) const;
    std::int64_t sourceFrameOf(std::int64_t mixerFrame) const;

    // References held by the mixing thread: counted up by the sending side for every command
    // that carries this block, counted down by the mixing thread when it lets go of it. The
    // block is freed (on the sending side) only once this is 0 and nobody else holds it.
    mutable std::atomic<int> mixerReferences{0};

  private:
    ConvertedSamples() = default;

    int channels_ = 0;
    std::int64_t frames_ = 0;
    int sourceRate_ = 0;
    std::int64_t sourceFrames_ = 0;
    int mixerRate_ = 0;
    std::vector<float> samples_;
};

} // namespace soundmixer
