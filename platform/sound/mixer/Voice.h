// One playing sound in the mixer: the state the mixing thread keeps for a sound buffer, and the
// status word it publishes for the controlling thread to read without waiting.
#pragma once

#include "platform/sound/mixer/ConvertedSamples.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace soundmixer {

// 32.32 fixed-point frame positions and steps; one mixer frame per output frame is the
// converted-at-load path.
constexpr std::uint64_t kUnitStep = std::uint64_t{1} << 32;

// One stream of frames being added to the mix: the voice's sound, or the fading tail of a sound
// that was cut off.
struct Playback {
    const ConvertedSamples* samples = nullptr; // holds one mixer reference while set
    std::uint64_t position = 0;                // 32.32 mixer frames
    std::uint64_t step = kUnitStep;            // 32.32 mixer frames per output frame
    float gainLeft = 1.0f;
    float gainRight = 1.0f;
    float targetLeft = 1.0f;
    float targetRight = 1.0f;
    std::uint64_t startFrame = 0; // the output frame it starts on; before it, it waits silently
    std::uint64_t stopFrame = 0;  // a timed stop: the output frame it fades out from; 0: none
    int rampFrames = 0;           // frames left until the gains reach their targets
    bool looping = false;
    bool fading = false; // a tail: it ends when its ramp reaches silence

    bool active() const { return samples != nullptr; }
};

// What the controlling thread reads about a voice: the serial number of the last command the
// mixer applied to it, whether it sounds (and loops), and its position in source frames.
struct VoiceStatus {
    std::uint32_t serial = 0;
    bool sounding = false;
    bool looping = false;
    std::uint32_t sourceFrame = 0;

    std::uint64_t pack() const {
        return (std::uint64_t{serial} << 32) | (sounding ? 1ull << 31 : 0) |
               (looping ? 1ull << 30 : 0) | (sourceFrame & kFrameMask);
    }
    static VoiceStatus unpack(std::uint64_t word) {
        return {static_cast<std::uint32_t>(word >> 32), (word >> 31 & 1) != 0,
                (word >> 30 & 1) != 0, static_cast<std::uint32_t>(word & kFrameMask)};
    }
    static constexpr std::uint64_t kFrameMask = (1ull << 30) - 1;
};

// How positions of one buffer map between its own frames and the mixer's.
class FrameMapping {
  public:
    FrameMapping(int sourceRate, int mixerRate, std::int64_t sourceFrames);

    // The mixer position (32.32) nearest to a source frame.
    std::uint64_t mixerPositionOf(std::int64_t sourceFrame) const;
    // The source frame nearest to a mixer position, at most the frame count. Integer only: the
    // mixing thread asks for it for every voice in every block.
    std::uint32_t sourceFrameOf(std::uint64_t mixerPosition) const {
        const std::uint64_t frame = ((mixerPosition >> 32) * sourcePerMixerFrame_ + kHalf) >> 32;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(frame, sourceFrames_));
    }

  private:
    static constexpr std::uint64_t kHalf = std::uint64_t{1} << 31;
    int sourceRate_;
    int mixerRate_;
    std::uint64_t sourceFrames_;
    std::uint64_t sourcePerMixerFrame_; // 32.32
};

// The settings a voice starts with, before any command reached it.
struct VoiceSettings {
    float gainLeft = 1.0f;
    float gainRight = 1.0f;
    std::uint64_t step = kUnitStep;
};

class Voice {
  public:
    Voice(const FrameMapping& mapping, const VoiceSettings& settings) : mapping_(mapping) {
        main_.gainLeft = main_.targetLeft = settings.gainLeft;
        main_.gainRight = main_.targetRight = settings.gainRight;
        main_.step = settings.step;
    }
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    const FrameMapping& mapping() const { return mapping_; }

    // Written by the mixing thread, read by the controlling thread.
    std::atomic<std::uint64_t> published{0};
    // Set by the mixing thread once a detached voice will never be touched again; the
    // controlling thread frees it after seeing this.
    std::atomic<bool> retired{false};

  private:
    friend class Mixer;

    const FrameMapping mapping_;
    // Everything below belongs to whichever thread mixes (see Mixer).
    Playback main_; // the sound; its position is kept while stopped
    Playback tail_; // the fading end of a sound that was cut off
    std::uint32_t serial_ = 0;
    bool detached_ = false;
    bool listed_ = false;
    int cutFrames_ = 0; // frames a cut fades over; 0: the mixer's fade
    Voice* previous_ = nullptr;
    Voice* next_ = nullptr;
};

} // namespace soundmixer
