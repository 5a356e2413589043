// The inner loops of the mixer: add one voice's frames, scaled by its left and right gains, into
// the float stereo accumulator. Built with the vectoriser and one clone per instruction-set level.
#pragma once

#include <cstdint>

namespace soundmixer {

// Converted-at-load path: one multiply-add per output sample. `source` points at the first frame
// to play (interleaved for stereo); accumulator holds 2 * frames floats.
void mixStereo(float* accumulator, const float* source, int frames, float gainLeft,
               float gainRight);
void mixMono(float* accumulator, const float* source, int frames, float gainLeft, float gainRight);

// The same while the gains move linearly: frame i is scaled by gain + (i + 1) * delta, so after
// `frames` frames the gains are gain + frames * delta.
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

// Accumulator to output: the limiter's gains have been applied; these only convert.
void convertToInt16(const float* accumulator, std::int16_t* out, int samples);

} // namespace soundmixer
