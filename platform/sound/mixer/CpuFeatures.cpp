#include "platform/sound/mixer/CpuFeatures.h"

namespace soundmixer {

// The x86-64-v3 builds may use any instruction of that level, not only the vector ones the loops
// are written for: the compiler emits BMI instructions (andn, tzcnt) in the limiter and the rate
// converter. A virtual processor may report AVX2 without them, so each is asked for (of the level's
// others, LZCNT and MOVBE cannot be asked by every compiler the project builds with).
bool runsAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("sse4.2");
}

bool runsAvx512() {
    __builtin_cpu_init();
    return runsAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
}

} // namespace soundmixer
