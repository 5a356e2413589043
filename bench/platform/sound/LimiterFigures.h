// The output limiter's figures for bench_mixer: the kit's six-drum pile-up rendered offline
// (its peak against the ceiling, how many samples touch the ceiling and in what runs) and the
// limiter's own distortion on that pile-up and on a dense pile-up of sines, and its time per frame
// on the sines with each build of its vector passes.
#pragma once

namespace drumbench {

void printLimiterFigures();

} // namespace drumbench
