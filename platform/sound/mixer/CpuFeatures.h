// Which builds of the mixer's vector loops this processor runs: one answer for the mixing
// kernels and the sample-rate converter alike.
#pragma once

namespace soundmixer {

// AVX-512 (F, BW, VL, DQ) with AVX2 and FMA: what the x86-64-v4 builds use.
bool runsAvx512();
// AVX2 with FMA: what the x86-64-v3 builds use.
bool runsAvx2();

} // namespace soundmixer
