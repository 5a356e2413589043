// Which builds of the mixer's vector loops this processor runs: one answer for the mixing
// kernels and the sample-rate converter alike.
#pragma once

#include <vector>

namespace soundmixer {

// AVX-512 (F, BW, VL, DQ) with AVX2 and FMA: what the x86-64-v4 builds use.
bool runsAvx512();
// AVX2 with FMA: what the x86-64-v3 builds use.
bool runsAvx2();

// Of the builds of one loop (or set of loops), one for each level, those this processor runs,
// best first: the mixer takes the first, tests compare them all.
template <typename Build>
std::vector<Build> buildsThisProcessorRuns(Build avx512, Build avx2, Build baseline) {
    std::vector<Build> builds;
    if (runsAvx512()) {
        builds.push_back(avx512);
    }
    if (runsAvx2()) {
        builds.push_back(avx2);
    }
    builds.push_back(baseline);
    return builds;
}

} // namespace soundmixer
