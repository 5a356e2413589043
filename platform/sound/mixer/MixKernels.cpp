/*
 * Adds voices into a stereo float accumulator and converts the finished mix to 16-bit samples. The
 * constant-gain and conversion loops are compiled once per instruction-set level and gathered in
 * tables of function pointers, of which the processor's best is chosen on first use. The ramping
 * and interpolating loops exist in one build each. The mixing loops add to what the accumulator
 * already holds, so the caller clears it before the first voice of a block.
 */
#include "platform/sound/mixer/MixKernels.h"

#include "platform/sound/mixer/CpuFeatures.h"

#include <algorithm>
#include <immintrin.h>

namespace soundmixer {
namespace {

// The loop bodies, inlined into one function per instruction-set level below so that the
// vectoriser builds each for that level. (Dispatch is by a table rather than by the loader's
// indirect functions, which run before sanitizers start and crash them.)

[[gnu::always_inline]] inline void mixStereoBody(float* __restrict accumulator,
                                                 const float* __restrict source, int frames,
                                                 float gainLeft, float gainRight) {
    for (int i = 0; i < frames; ++i) {
        accumulator[kStereo * i] += gainLeft * source[kStereo * i];
        accumulator[kStereo * i + 1] += gainRight * source[kStereo * i + 1];
    }
}

// One mono sample feeds both sides of a frame, so the source index moves by one while the
// accumulator index moves by two.
[[gnu::always_inline]] inline void mixMonoBody(float* __restrict accumulator,
                                               const float* __restrict source, int frames,
                                               float gainLeft, float gainRight) {
    for (int i = 0; i < frames; ++i) {
        const float sample = source[i];
        accumulator[kStereo * i] += gainLeft * sample;
        accumulator[kStereo * i + 1] += gainRight * sample;
    }
}

[[gnu::always_inline]] inline void convertToInt16Body(const float* __restrict accumulator,
                                                      std::int16_t* __restrict out, int samples) {
    for (int i = 0; i < samples; ++i) {
        // The clamp is symmetric, so -32768 is never produced, and it keeps the cast below in
        // range. A sample of 0.5 scales to 16383.5 and becomes 16384; -0.5 becomes -16384.
        const float scaled = std::clamp(accumulator[i] * 32767.0f, -32767.0f, 32767.0f);
        // Round half away from zero without a library call, so the loop vectorises.
        out[i] = static_cast<std::int16_t>(scaled + (scaled >= 0.0f ? 0.5f : -0.5f));
    }
}

__attribute__((target("arch=x86-64-v4"))) void mixStereoAvx512(float* accumulator,
                                                               const float* source, int frames,
                                                               float gainLeft, float gainRight) {
    mixStereoBody(accumulator, source, frames, gainLeft, gainRight);
}
// Mono into stereo: each sample is duplicated across a left-right pair by one permute, so a
// frame costs one multiply-add per channel and no unpacking of the accumulator. (The vectoriser
// de-interleaves the accumulator instead, at twice the instructions.)
__attribute__((target("arch=x86-64-v4"))) void mixMonoAvx512(float* accumulator,
                                                             const float* source, int frames,
                                                             float gainLeft, float gainRight) {
    // The gains alternate left, right to match the accumulator's interleaving, so one multiply-add
    // serves both channels at once.
    const __m512 gains = _mm512_setr_ps(
        gainLeft, gainRight, gainLeft, gainRight, gainLeft, gainRight, gainLeft, gainRight,
        gainLeft, gainRight, gainLeft, gainRight, gainLeft, gainRight, gainLeft, gainRight);
    // Sixteen mono samples make 32 accumulator floats, which is two registers. The lower index set
    // doubles samples 0 to 7 (s0 s0 s1 s1 ...), the upper one samples 8 to 15.
    const __m512i lower = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    const __m512i upper =
        _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
    // The masked form with every lane set: the plain one trips a false uninitialised-value
    // warning in the compiler's own header.
    constexpr __mmask16 kAllLanes = 0xFFFF;
    int i = 0;
    // Only full groups of 16 frames are taken, so no load or store passes the end of either array.
    // With 37 frames, two passes cover 32 and 5 are left.
    for (; i + 16 <= frames; i += 16) {
        const __m512 samples = _mm512_loadu_ps(source + i);
        float* out = accumulator + kStereo * i;
        _mm512_storeu_ps(
            out, _mm512_fmadd_ps(gains, _mm512_maskz_permutexvar_ps(kAllLanes, lower, samples),
                                 _mm512_loadu_ps(out)));
        _mm512_storeu_ps(
            out + 16, _mm512_fmadd_ps(gains, _mm512_maskz_permutexvar_ps(kAllLanes, upper, samples),
                                      _mm512_loadu_ps(out + 16)));
    }
    // The frames short of a full group go through the scalar body; i is still the first frame not
    // yet mixed, and a count of zero does nothing.
    mixMonoBody(accumulator + kStereo * i, source + i, frames - i, gainLeft, gainRight);
}
__attribute__((target("arch=x86-64-v4"))) void
convertToInt16Avx512(const float* accumulator, std::int16_t* out, int samples) {
    convertToInt16Body(accumulator, out, samples);
}

__attribute__((target("arch=x86-64-v3"))) void mixStereoAvx2(float* accumulator,
                                                             const float* source, int frames,
                                                             float gainLeft, float gainRight) {
    mixStereoBody(accumulator, source, frames, gainLeft, gainRight);
}
__attribute__((target("arch=x86-64-v3"))) void
mixMonoAvx2(float* accumulator, const float* source, int frames, float gainLeft, float gainRight) {
    const __m256 gains = _mm256_setr_ps(gainLeft, gainRight, gainLeft, gainRight, gainLeft,
                                        gainRight, gainLeft, gainRight);
    // The same doubling at half the width: 8 mono samples fill two registers of 8 floats, the
    // lower index set taking samples 0 to 3 and the upper one 4 to 7.
    const __m256i lower = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i upper = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    int i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m256 samples = _mm256_loadu_ps(source + i);
        float* out = accumulator + kStereo * i;
        _mm256_storeu_ps(out, _mm256_fmadd_ps(gains, _mm256_permutevar8x32_ps(samples, lower),
                                              _mm256_loadu_ps(out)));
        _mm256_storeu_ps(out + 8, _mm256_fmadd_ps(gains, _mm256_permutevar8x32_ps(samples, upper),
                                                  _mm256_loadu_ps(out + 8)));
    }
    mixMonoBody(accumulator + kStereo * i, source + i, frames - i, gainLeft, gainRight);
}
__attribute__((target("arch=x86-64-v3"))) void convertToInt16Avx2(const float* accumulator,
                                                                  std::int16_t* out, int samples) {
    convertToInt16Body(accumulator, out, samples);
}

void mixStereoBaseline(float* accumulator, const float* source, int frames, float gainLeft,
                       float gainRight) {
    mixStereoBody(accumulator, source, frames, gainLeft, gainRight);
}
void mixMonoBaseline(float* accumulator, const float* source, int frames, float gainLeft,
                     float gainRight) {
    mixMonoBody(accumulator, source, frames, gainLeft, gainRight);
}
void convertToInt16Baseline(const float* accumulator, std::int16_t* out, int samples) {
    convertToInt16Body(accumulator, out, samples);
}

constexpr MixKernels kAvx512{mixStereoAvx512, mixMonoAvx512, convertToInt16Avx512, "avx512"};
constexpr MixKernels kAvx2{mixStereoAvx2, mixMonoAvx2, convertToInt16Avx2, "avx2"};
constexpr MixKernels kBaseline{mixStereoBaseline, mixMonoBaseline, convertToInt16Baseline, "sse2"};

// Cubic through four neighbouring frames, evaluated between the middle two. At t = 0 it yields
// `at` and at t = 1 it yields `after`, so successive segments join without a step. For the values
// 0, 0, 1, 1 and t = 0.5 the coefficients are a = -1, b = 1.5, c = 0.5, and the result is 0.5.
inline float catmullRom(float before, float at, float after, float later, float t) {
    const float a = -0.5f * before + 1.5f * at - 1.5f * after + 0.5f * later;
    const float b = before - 2.5f * at + 2.0f * after - 0.5f * later;
    const float c = -0.5f * before + 0.5f * after;
    return ((a * t + b) * t + c) * t + at;
}

} // namespace

const MixKernels& bestMixKernels() {
    // The choice is made once, on the first call. The vector is a temporary, but its pointers lead
    // to tables with static lifetime, so the reference stays valid. The baseline is always in the
    // list, so front() has an element to return.
    static const MixKernels& best = *supportedMixKernels().front();
    return best;
}

const MixKernels& baselineMixKernels() {
    return kBaseline;
}

std::vector<const MixKernels*> supportedMixKernels() {
    return buildsThisProcessorRuns(&kAvx512, &kAvx2, &kBaseline);
}

void mixStereoRamp(float* __restrict accumulator, const float* __restrict source, int frames,
                   float gainLeft, float gainRight, float deltaLeft, float deltaRight) {
    for (int i = 0; i < frames; ++i) {
        // Counting from 1 makes the first frame move already and the last one land on gain +
        // frames * delta. Computing the gain from the index, not by repeated addition, keeps
        // rounding errors from piling up.
        const auto steps = static_cast<float>(i + 1);
        accumulator[kStereo * i] += (gainLeft + steps * deltaLeft) * source[kStereo * i];
        accumulator[kStereo * i + 1] += (gainRight + steps * deltaRight) * source[kStereo * i + 1];
    }
}

void mixMonoRamp(float* __restrict accumulator, const float* __restrict source, int frames,
                 float gainLeft, float gainRight, float deltaLeft, float deltaRight) {
    for (int i = 0; i < frames; ++i) {
        const auto steps = static_cast<float>(i + 1);
        const float sample = source[i];
        accumulator[kStereo * i] += (gainLeft + steps * deltaLeft) * sample;
        accumulator[kStereo * i + 1] += (gainRight + steps * deltaRight) * sample;
    }
}

std::uint64_t mixInterpolated(float* accumulator, const float* frame0, int channels,
                              std::uint64_t position, std::uint64_t step, int frames,
                              float gainLeft, float gainRight, float deltaLeft, float deltaRight) {
    // This is 2 to the power of -32: it turns the low half of a 32.32 position into a fraction of
    // a frame.
    constexpr float kFractionScale = 1.0f / 4294967296.0f;
    for (int i = 0; i < frames; ++i) {
        // A position of 0x180000000 splits into frame 1 and t = 0.5.
        const auto index = static_cast<std::int64_t>(position >> 32);
        const float t = static_cast<float>(static_cast<std::uint32_t>(position)) * kFractionScale;
        // The interpolation reads one frame before this one and two after it. The caller must keep
        // the position before the block's end; then the last frame reaches at most two frames into
        // the trailing padding.
        const float* at = frame0 + index * channels;
        const float left =
            catmullRom(at[-channels], at[0], at[channels], at[std::ptrdiff_t{2} * channels], t);
        float right = left;
        // The right samples sit one float after the left ones, so -1, 1, 3 and 5 are the right
        // channel of the same four frames. A mono block keeps the left value for both sides.
        if (channels == 2) {
            right = catmullRom(at[-1], at[1], at[3], at[5], t);
        }
        const auto steps = static_cast<float>(i + 1);
        accumulator[kStereo * i] += (gainLeft + steps * deltaLeft) * left;
        accumulator[kStereo * i + 1] += (gainRight + steps * deltaRight) * right;
        // The position is 64-bit integer arithmetic, so no rounding builds up over a long sound,
        // and the returned value continues exactly in the next run.
        position += step;
    }
    return position;
}

} // namespace soundmixer
