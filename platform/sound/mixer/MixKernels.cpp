#include "platform/sound/mixer/MixKernels.h"

#include <algorithm>

namespace soundmixer {

// Each kernel is built three times (AVX-512, AVX2 with FMA, baseline SSE2); the loader picks the
// best one the processor runs. The results differ only in the last bit of a float.

__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default"))) void
mixStereo(float* __restrict accumulator, const float* __restrict source, int frames, float gainLeft,
          float gainRight) {
    for (int i = 0; i < frames; ++i) {
        accumulator[2 * i] += gainLeft * source[2 * i];
        accumulator[2 * i + 1] += gainRight * source[2 * i + 1];
    }
}

__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default"))) void
mixMono(float* __restrict accumulator, const float* __restrict source, int frames, float gainLeft,
        float gainRight) {
    for (int i = 0; i < frames; ++i) {
        const float sample = source[i];
        accumulator[2 * i] += gainLeft * sample;
        accumulator[2 * i + 1] += gainRight * sample;
    }
}

void mixStereoRamp(float* __restrict accumulator, const float* __restrict source, int frames,
                   float gainLeft, float gainRight, float deltaLeft, float deltaRight) {
    for (int i = 0; i < frames; ++i) {
        const auto steps = static_cast<float>(i + 1);
        accumulator[2 * i] += (gainLeft + steps * deltaLeft) * source[2 * i];
        accumulator[2 * i + 1] += (gainRight + steps * deltaRight) * source[2 * i + 1];
    }
}

void mixMonoRamp(float* __restrict accumulator, const float* __restrict source, int frames,
                 float gainLeft, float gainRight, float deltaLeft, float deltaRight) {
    for (int i = 0; i < frames; ++i) {
        const auto steps = static_cast<float>(i + 1);
        const float sample = source[i];
        accumulator[2 * i] += (gainLeft + steps * deltaLeft) * sample;
        accumulator[2 * i + 1] += (gainRight + steps * deltaRight) * sample;
    }
}

namespace {

inline float catmullRom(float before, float at, float after, float later, float t) {
    const float a = -0.5f * before + 1.5f * at - 1.5f * after + 0.5f * later;
    const float b = before - 2.5f * at + 2.0f * after - 0.5f * later;
    const float c = -0.5f * before + 0.5f * after;
    return ((a * t + b) * t + c) * t + at;
}

} // namespace

std::uint64_t mixInterpolated(float* accumulator, const float* frame0, int channels,
                              std::uint64_t position, std::uint64_t step, int frames,
                              float gainLeft, float gainRight, float deltaLeft, float deltaRight) {
    constexpr float kFractionScale = 1.0f / 4294967296.0f;
    for (int i = 0; i < frames; ++i) {
        const auto index = static_cast<std::int64_t>(position >> 32);
        const float t = static_cast<float>(static_cast<std::uint32_t>(position)) * kFractionScale;
        const float* at = frame0 + index * channels;
        const float left = catmullRom(at[-channels], at[0], at[channels], at[2 * channels], t);
        float right = left;
        if (channels == 2) {
            right = catmullRom(at[-1], at[1], at[3], at[5], t);
        }
        const auto steps = static_cast<float>(i + 1);
        accumulator[2 * i] += (gainLeft + steps * deltaLeft) * left;
        accumulator[2 * i + 1] += (gainRight + steps * deltaRight) * right;
        position += step;
    }
    return position;
}

__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default"))) void
convertToInt16(const float* __restrict accumulator, std::int16_t* __restrict out, int samples) {
    for (int i = 0; i < samples; ++i) {
        const float scaled = std::clamp(accumulator[i] * 32767.0f, -32767.0f, 32767.0f);
        // Round half away from zero without a library call, so the loop vectorises.
        out[i] = static_cast<std::int16_t>(scaled + (scaled >= 0.0f ? 0.5f : -0.5f));
    }
}

} // namespace soundmixer
