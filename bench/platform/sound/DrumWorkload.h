// The benchmark's workload: twelve synthetic drum samples in the sample bank's formats and
// lengths, and a schedule of voice starts at Poisson times.
#pragma once

#include "platform/sound/mixer/PcmFormat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace drumbench {

struct DrumSample {
    std::string name;
    soundmixer::PcmFormat format;
    std::int64_t frames = 0;
    std::vector<std::uint8_t> bytes; // PCM in `format`
    std::int64_t mixerFrames = 0;    // length at the mixer's rate
};

// The twelve samples: cymbals and hi-hats as decaying noise, drums as decaying pitch sweeps.
std::vector<DrumSample> makeDrumKit(int mixerRate, std::uint64_t seed);

struct VoiceStart {
    std::int64_t block;
    int sample;
};

struct Schedule {
    int blockFrames = 0;
    std::int64_t warmBlocks = 0;
    std::int64_t measuredBlocks = 0;
    std::vector<VoiceStart> starts;       // sorted by block
    std::int64_t measuredVoiceFrames = 0; // voice frames sounding inside the measured blocks
    int peakVoices = 0;
    double meanVoiceSeconds = 0.0;
};

// Starts at Poisson times with rate voices / mean voice length, each a uniformly chosen sample,
// quantised to block starts.
Schedule makeSchedule(const std::vector<DrumSample>& kit, double voices, double warmSeconds,
                      double measuredSeconds, int blockFrames, int mixerRate, std::uint64_t seed);

} // namespace drumbench
