/*
 * Synthesises a bank of PCM drum samples from a fixed table, then draws a random timetable of
 * voice starts over it. The two steps meet in each sample's mixerFrames: the schedule uses those
 * lengths for the start rate and the overlap counts, so both calls need the same mixerRate. Each
 * function seeds its own generator and shares no state with the other.
 */
#include "DrumWorkload.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace drumbench {
namespace {

struct KitEntry {
    const char* name;
    int channels;
    int rate;
    int bits;
    std::int64_t frames;
    bool noisy; // cymbal or hi-hat
};

// The bank: names, formats and frame counts.
constexpr KitEntry kKit[] = {
    {"Symbal3", 1, 44100, 16, 41944, true},     {"Hi-Hat_Open", 2, 32000, 8, 19166, true},
    {"Hi-Hat_Close", 2, 32000, 8, 8146, true},  {"Snare2", 2, 22050, 16, 9915, true},
    {"Snare", 2, 22050, 8, 12080, true},        {"Bass2", 1, 22050, 16, 9928, false},
    {"Bass", 2, 22050, 16, 11016, false},       {"Snare3", 1, 22050, 16, 10838, true},
    {"Highest_Tom", 2, 22050, 8, 12203, false}, {"Middle_Tom", 2, 22050, 8, 10959, false},
    {"Lower_Tom", 2, 22050, 8, 11022, false},   {"Symbal2", 1, 22050, 8, 52555, true},
};

} // namespace

std::vector<DrumSample> makeDrumKit(int mixerRate, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> noise(0.0, 0.3);
    std::vector<DrumSample> kit;
    int index = 0;
    for (const KitEntry& entry : kKit) {
        DrumSample sample;
        sample.name = entry.name;
        sample.format = {entry.channels, entry.bits, entry.rate};
        sample.frames = entry.frames;
        const double seconds = static_cast<double>(entry.frames) / entry.rate;
        // The index counts noisy entries too, so Bass2, at index 5, settles at 185 Hz.
        const double pitch = 60.0 + 25.0 * index;
        double phase = 0.0;
        for (std::int64_t n = 0; n < entry.frames; ++n) {
            const double t = static_cast<double>(n) / entry.rate;
            // Scaled to the sample's length, so every sample decays to about e^-5 (0.7%) by its
            // end.
            const double envelope = std::exp(-5.0 * t / seconds);
            // The frequency falls from three times the pitch towards the pitch, so phase is summed
            // frame by frame; multiplying the current frequency by t would bend the sweep.
            phase += 2 * std::numbers::pi * pitch * (1.0 + 2.0 * std::exp(-30.0 * t)) / entry.rate;
            for (int channel = 0; channel < entry.channels; ++channel) {
                // Noise is drawn afresh per channel; tonal channels differ by one radian of phase.
                const double value = entry.noisy ? envelope * noise(random)
                                                 : 0.8 * envelope * std::sin(phase + channel);
                const double clamped = std::clamp(value, -1.0, 1.0);
                if (entry.bits == 8) {
                    // 8-bit PCM is unsigned around 128: -1, 0 and 1 become 1, 128 and 255.
                    sample.bytes.push_back(
                        static_cast<std::uint8_t>(std::lround(clamped * 127) + 128));
                } else {
                    const auto v = static_cast<std::int16_t>(std::lround(clamped * 32767));
                    // 16-bit samples are signed, low byte first.
                    sample.bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
                    sample.bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
                }
            }
        }
        // Rounds up to keep a partial last frame: 9915 frames at 22050 Hz become 21584 at 48000.
        sample.mixerFrames = (entry.frames * mixerRate + entry.rate - 1) / entry.rate;
        kit.push_back(std::move(sample));
        ++index;
    }
    return kit;
}

Schedule makeSchedule(const std::vector<DrumSample>& kit, double voices, double warmSeconds,
                      double measuredSeconds, int blockFrames, int mixerRate, std::uint64_t seed) {
    Schedule schedule;
    schedule.blockFrames = blockFrames;
    const double blockSeconds = static_cast<double>(blockFrames) / mixerRate;
    schedule.warmBlocks = static_cast<std::int64_t>(std::ceil(warmSeconds / blockSeconds));
    schedule.measuredBlocks = static_cast<std::int64_t>(std::ceil(measuredSeconds / blockSeconds));
    double meanFrames = 0.0;
    for (const DrumSample& sample : kit) {
        meanFrames += static_cast<double>(sample.mixerFrames);
    }
    // The kit must not be empty: its size divides here and bounds the pick below.
    meanFrames /= static_cast<double>(kit.size());
    schedule.meanVoiceSeconds = meanFrames / mixerRate;
    // The exponential distribution needs a positive rate; silence still gets its block counts and
    // mean length.
    if (voices <= 0.0) {
        return schedule;
    }
    std::mt19937_64 random(seed);
    // Starts per second are voices over mean length: 64 voices of 0.5 s need 128.
    std::exponential_distribution<double> gap(voices / schedule.meanVoiceSeconds);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(kit.size()) - 1);
    const std::int64_t totalBlocks = schedule.warmBlocks + schedule.measuredBlocks;
    const std::int64_t windowStart = schedule.warmBlocks * blockFrames;
    const std::int64_t windowEnd = totalBlocks * blockFrames;
    std::vector<std::int64_t> liveUntil;
    for (double t = gap(random);; t += gap(random)) {
        const auto block = static_cast<std::int64_t>(t / blockSeconds);
        if (block >= totalBlocks) {
            break;
        }
        const int sample = pick(random);
        schedule.starts.push_back({block, sample});
        const std::int64_t start = block * blockFrames;
        const std::int64_t end = start + kit[static_cast<std::size_t>(sample)].mixerFrames;
        // Counts only the overlap with the measured window: with a window from 1000, a voice over
        // 900 to 1300 adds 300.
        schedule.measuredVoiceFrames +=
            std::max<std::int64_t>(0, std::min(end, windowEnd) - std::max(start, windowStart));
        // A voice ending exactly at this start is dropped before the new one counts. The peak
        // includes warm-up blocks.
        std::erase_if(liveUntil, [start](std::int64_t until) { return until <= start; });
        liveUntil.push_back(end);
        schedule.peakVoices = std::max(schedule.peakVoices, static_cast<int>(liveUntil.size()));
    }
    return schedule;
}

} // namespace drumbench
