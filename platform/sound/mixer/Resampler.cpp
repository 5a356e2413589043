#include "platform/sound/mixer/Resampler.h"

#include "platform/sound/mixer/CpuFeatures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>

namespace soundmixer {
namespace {

// Input samples each side of an output instant when converting upward; downward conversions
// widen it by the ratio so the transition band keeps its width relative to the output rate.
constexpr int kHalfWidth = 40;
// Kaiser shape for about 100 dB of stopband attenuation.
constexpr double kKaiserBeta = 10.0;
// Fraction of the lower rate's Nyquist frequency where the filter's response is half: the
// transition band is centred just below Nyquist so that it ends exactly there.
constexpr double kCutoff = 0.92;
constexpr int kMaximumPhaseRows = 4096;

// 1 / k^2, so that the series below multiplies instead of dividing (a division per term was
// most of the time spent designing a table).
constexpr auto kInverseSquares = [] {
    std::array<double, 64> inverses{};
    for (int k = 1; k < 64; ++k) {
        inverses[static_cast<std::size_t>(k)] = 1.0 / (static_cast<double>(k) * k);
    }
    return inverses;
}();

double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double quarterSquare = x * x / 4.0;
    for (int k = 1; k < 64; ++k) {
        term *= quarterSquare * kInverseSquares[static_cast<std::size_t>(k)];
        sum += term;
        if (term < sum * 1e-17) {
            break;
        }
    }
    return sum;
}

// One channel's conversion as the inner loop sees it: output frame n is the dot product of the
// taps of its phase with the input samples around its instant.
struct PolyphaseRun {
    const float* table;        // phase rows of tapCount taps
    int tapCount;              // a multiple of 16
    int phaseCount;            // rows before the extra last one
    bool interpolatePhases;    // rows are blended when there are fewer than upFactor
    std::int64_t upFactor;     // L
    std::int64_t downFactor;   // M
    const float* firstSamples; // the input samples weighed by the taps of output frame 0
    std::int64_t frames;       // output frames
    float* output;
    int outputStride;
    float* blended; // tapCount floats of scratch for blended rows
};

// The sum of the Lanes floats at `vector`, by halving: the upper half added onto the lower.
template <int Lanes> [[gnu::always_inline]] inline float sumOfLanes(const void* vector) {
    if constexpr (Lanes == 4) {
        float lanes[4];
        std::memcpy(lanes, vector, sizeof lanes);
        return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
    } else {
        typedef float Half __attribute__((vector_size(Lanes / 2 * sizeof(float))));
        Half lower;
        Half upper;
        std::memcpy(&lower, vector, sizeof lower);
        std::memcpy(&upper, static_cast<const char*>(vector) + sizeof lower, sizeof upper);
        const Half sum = lower + upper;
        return sumOfLanes<Lanes / 2>(&sum);
    }
}

// Sum of taps[k] * samples[k] for k < count, a multiple of Lanes * Chains. Each chain is a
// vector register of Lanes partial sums; more than one chain lets multiply-adds overlap.
template <int Lanes, int Chains>
[[gnu::always_inline]] inline float dotProduct(const float* taps, const float* samples, int count) {
    typedef float Vector __attribute__((vector_size(Lanes * sizeof(float))));
    Vector sums[Chains] = {};
    for (int k = 0; k < count; k += Lanes * Chains) {
        for (int chain = 0; chain < Chains; ++chain) {
            Vector a;
            Vector b;
            std::memcpy(&a, taps + k + std::ptrdiff_t{chain} * Lanes, sizeof a);
            std::memcpy(&b, samples + k + std::ptrdiff_t{chain} * Lanes, sizeof b);
            sums[chain] += a * b;
        }
    }
    for (int chain = 1; chain < Chains; ++chain) {
        sums[0] += sums[chain];
    }
    return sumOfLanes<Lanes>(&sums[0]);
}

// The loop over output frames. The output instant n * M / L is kept as a whole input sample and
// a phase that step together by M / L, without a division per frame.
template <int Lanes, int Chains>
[[gnu::always_inline]] inline void runPolyphase(const PolyphaseRun& run) {
    const std::int64_t wholeStep = run.downFactor / run.upFactor;
    const std::int64_t phaseStep = run.downFactor % run.upFactor;
    std::int64_t base = 0;
    std::int64_t phase = 0;
    for (std::int64_t n = 0; n < run.frames; ++n) {
        const float* taps;
        if (!run.interpolatePhases) {
            taps = run.table + phase * run.tapCount;
        } else {
            const double rowPosition = static_cast<double>(phase) * run.phaseCount / run.upFactor;
            const int row = static_cast<int>(rowPosition);
            const auto weight = static_cast<float>(rowPosition - row);
            const float* lower = run.table + static_cast<std::ptrdiff_t>(row) * run.tapCount;
            const float* upper = lower + run.tapCount;
            for (int k = 0; k < run.tapCount; ++k) {
                run.blended[k] = lower[k] + weight * (upper[k] - lower[k]);
            }
            taps = run.blended;
        }
        run.output[n * run.outputStride] =
            dotProduct<Lanes, Chains>(taps, run.firstSamples + base, run.tapCount);
        base += wholeStep;
        phase += phaseStep;
        if (phase >= run.upFactor) {
            phase -= run.upFactor;
            ++base;
        }
    }
}

// One function per instruction-set level, each a build of the same loop. (Dispatch is by a
// switch rather than by the loader's indirect functions, which run before sanitizers start.)
__attribute__((target("arch=x86-64-v4"))) void runPolyphaseAvx512(const PolyphaseRun& run) {
    runPolyphase<16, 1>(run);
}
__attribute__((target("arch=x86-64-v3"))) void runPolyphaseAvx2(const PolyphaseRun& run) {
    runPolyphase<8, 2>(run);
}
void runPolyphaseBaseline(const PolyphaseRun& run) {
    runPolyphase<4, 2>(run);
}

} // namespace

std::vector<ResamplerKernel> BandLimitedResampler::supportedKernels() {
    return buildsThisProcessorRuns(ResamplerKernel::Avx512, ResamplerKernel::Avx2,
                                   ResamplerKernel::Baseline);
}

const char* BandLimitedResampler::instructionSet(ResamplerKernel kernel) {
    switch (kernel) {
    case ResamplerKernel::Avx512:
        return "avx512";
    case ResamplerKernel::Avx2:
        return "avx2";
    case ResamplerKernel::Baseline:
        break;
    }
    return "sse2";
}

BandLimitedResampler::BandLimitedResampler(int inputRate, int outputRate)
    : inputRate_(inputRate), outputRate_(outputRate) {
    const std::int64_t divisor = std::gcd(inputRate, outputRate);
    upFactor_ = outputRate / divisor;
    downFactor_ = inputRate / divisor;

    // Cutoff in cycles per input sample: relative to the lower of the two Nyquist frequencies.
    const double lowerRateRatio = std::min(1.0, static_cast<double>(outputRate) / inputRate);
    const double cutoff = 0.5 * kCutoff * lowerRateRatio;
    halfWidth_ = static_cast<int>(std::ceil(kHalfWidth / lowerRateRatio));
    tapCount_ = (2 * halfWidth_ + 15) / 16 * 16;

    interpolatePhases_ = upFactor_ > kMaximumPhaseRows;
    phaseCount_ = interpolatePhases_ ? kMaximumPhaseRows : static_cast<int>(upFactor_);

    // Row p holds the taps for an output instant p / phaseCount_ of an input sample after input
    // sample i0; tap k weighs input sample i0 - halfWidth_ + 1 + k. The extra last row (phase 1)
    // lets interpolation between rows run up to the next input sample.
    const double windowNorm = besselI0(kKaiserBeta);
    table_.assign(static_cast<std::size_t>(phaseCount_ + 1) * tapCount_, 0.0f);
    std::vector<double> row(static_cast<std::size_t>(tapCount_));
    // Sinc and window are even, so row phaseCount_ - p is row p backwards: only the first half
    // is computed.
    const int computedRows = phaseCount_ / 2 + 1;
    for (int phase = 0; phase < computedRows; ++phase) {
        const double fraction = static_cast<double>(phase) / phaseCount_;
        double sum = 0.0;
        for (int k = 0; k < 2 * halfWidth_; ++k) {
            const double distance = fraction + halfWidth_ - 1 - k; // output instant - input index
            const double x = distance / halfWidth_;
            double value = 0.0;
            if (std::abs(x) < 1.0) {
                const double argument = 2.0 * cutoff * distance;
                const double sinc =
                    argument == 0.0 ? 1.0 : std::sin(M_PI * argument) / (M_PI * argument);
                const double window = besselI0(kKaiserBeta * std::sqrt(1.0 - x * x)) / windowNorm;
                value = 2.0 * cutoff * sinc * window;
            }
            row[static_cast<std::size_t>(k)] = value;
            sum += value;
        }
        // Unit gain at 0 Hz for every phase, so a constant stays exactly constant.
        float* out = &table_[static_cast<std::size_t>(phase) * tapCount_];
        for (int k = 0; k < 2 * halfWidth_; ++k) {
            out[k] = static_cast<float>(row[static_cast<std::size_t>(k)] / sum);
        }
    }
    for (int phase = computedRows; phase <= phaseCount_; ++phase) {
        const float* mirror = &table_[static_cast<std::size_t>(phaseCount_ - phase) * tapCount_];
        float* out = &table_[static_cast<std::size_t>(phase) * tapCount_];
        std::reverse_copy(mirror, mirror + std::ptrdiff_t{2} * halfWidth_, out);
    }
}

std::int64_t BandLimitedResampler::outputFrames(std::int64_t inputFrames) const {
    return (inputFrames * upFactor_ + downFactor_ - 1) / downFactor_;
}

namespace {

ResamplerKernel bestKernel() {
    static const ResamplerKernel best = BandLimitedResampler::supportedKernels().front();
    return best;
}

} // namespace

void BandLimitedResampler::convert(std::span<const float> input, float* output,
                                   int outputStride) const {
    convert(bestKernel(), input, output, outputStride);
}

void BandLimitedResampler::convert(ResamplerKernel kernel, std::span<const float> input,
                                   float* output, int outputStride) const {
    const auto inputFrames = static_cast<std::int64_t>(input.size());
    const std::int64_t margin = inputMargin();
    std::vector<float> padded(static_cast<std::size_t>(inputFrames + 2 * margin), 0.0f);
    std::copy(input.begin(), input.end(), padded.begin() + margin);
    run(kernel, padded.data() + margin, inputFrames, output, outputStride);
}

void BandLimitedResampler::convertWithMargins(const float* samples, std::int64_t inputFrames,
                                              float* output, int outputStride) const {
    run(bestKernel(), samples, inputFrames, output, outputStride);
}

void BandLimitedResampler::run(ResamplerKernel kernel, const float* samples,
                               std::int64_t inputFrames, float* output, int outputStride) const {
    const std::int64_t frames = outputFrames(inputFrames);
    if (upFactor_ == 1 && downFactor_ == 1) {
        for (std::int64_t n = 0; n < frames; ++n) {
            output[n * outputStride] = samples[n];
        }
        return;
    }
    std::vector<float> blended(interpolatePhases_ ? static_cast<std::size_t>(tapCount_) : 0);
    PolyphaseRun run{};
    run.table = table_.data();
    run.tapCount = tapCount_;
    run.phaseCount = phaseCount_;
    run.interpolatePhases = interpolatePhases_;
    run.upFactor = upFactor_;
    run.downFactor = downFactor_;
    run.firstSamples = samples - halfWidth_ + 1;
    run.frames = frames;
    run.output = output;
    run.outputStride = outputStride;
    run.blended = blended.data();
    switch (kernel) {
    case ResamplerKernel::Avx512:
        runPolyphaseAvx512(run);
        break;
    case ResamplerKernel::Avx2:
        runPolyphaseAvx2(run);
        break;
    case ResamplerKernel::Baseline:
        runPolyphaseBaseline(run);
        break;
    }
}

} // namespace soundmixer
