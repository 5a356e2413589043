// The inner loops of the mixer: add one voice's frames, scaled by its left and right gains, into
// the float stereo accumulator. The hot ones come in one build per instruction-set level and are
// picked once for the processor at hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace soundmixer {

// Samples per frame of the stereo accumulator, as a pointer offset: `kStereo * frame` is
// computed as wide as the pointer it moves.
constexpr std::ptrdiff_t kStereo = 2;

// Converted-at-load path: one multiply-add per output sample. `source` points at the first frame
// to play (interleaved for stereo); accumulator holds 2 * frames floats.
using MixFunction = void (*)(float* accumulator, const float* source, int frames, float gainLeft,
                             float gainRight);
// Accumulator (already within full scale) to 16-bit samples, rounded.
using ConvertFunction = void (*)(const float* accumulator, std::int16_t* out, int samples);

struct MixKernels {
    MixFunction mixStereo;
    MixFunction mixMono;
    ConvertFunction convertToInt16;
    const char* instructionSet; // "avx512", "avx2" or "sse2", for the benchmark's report
};

// The fastest set this processor runs (AVX-512, AVX2 with FMA, or the SSE2 baseline). The
// results differ between the sets only in the last bit of a float.
const MixKernels& bestMixKernels();
// The baseline set, for comparisons.
const MixKernels& baselineMixKernels();
// Every set this processor runs, best first (for tests that compare them).
std::vector<const MixKernels*> supportedMixKernels();

// The same while the gains move linearly: frame i is scaled by gain + (i + 1) * delta, so after
// `frames` frames the gains are gain + frames * delta. Short (a fade), so not multi-versioned.
void mixStereoRamp(float* accumulator, const float* source, int frames, float gainLeft,
                   float gainRight, float deltaLeft, float deltaRight);
void mixMonoRamp(float* accumulator, const float* source, int frames, float gainLeft,
                 float gainRight, float deltaLeft, float deltaRight);

// Played at another rate: 4-point cubic (Catmull-Rom) interpolation from the converted frames.
// `frame0` is the pointer to frame 0 of the block (frames before it and after the end are
// readable padding); `position` is 32.32 fixed point in frames and advances by `step` per
// output frame. Gains ramp as above (delta 0 for constant gains). Returns the new position.
std::uint64_t mixInterpolated(float* accumulator, const float* frame0, int channels,
                              std::uint64_t position, std::uint64_t step, int frames,
                              float gainLeft, float gainRight, float deltaLeft, float deltaRight);

} // namespace soundmixer
