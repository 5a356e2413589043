#include "platform/sound/mixer/Resampler.h"

#include <algorithm>
#include <cmath>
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

double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double quarterSquare = x * x / 4.0;
    for (int k = 1; k < 64; ++k) {
        term *= quarterSquare / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17) {
            break;
        }
    }
    return sum;
}

} // namespace

BandLimitedResampler::BandLimitedResampler(int inputRate, int outputRate)
    : inputRate_(inputRate), outputRate_(outputRate) {
    const std::int64_t divisor = std::gcd(inputRate, outputRate);
    upFactor_ = outputRate / divisor;
    downFactor_ = inputRate / divisor;

    // Cutoff in cycles per input sample: relative to the lower of the two Nyquist frequencies.
    const double lowerRateRatio = std::min(1.0, static_cast<double>(outputRate) / inputRate);
    const double cutoff = 0.5 * kCutoff * lowerRateRatio;
    halfWidth_ = static_cast<int>(std::ceil(kHalfWidth / lowerRateRatio));
    tapCount_ = (2 * halfWidth_ + 7) / 8 * 8;

    interpolatePhases_ = upFactor_ > kMaximumPhaseRows;
    phaseCount_ = interpolatePhases_ ? kMaximumPhaseRows : static_cast<int>(upFactor_);

    // Row p holds the taps for an output instant p / phaseCount_ of an input sample after input
    // sample i0; tap k weighs input sample i0 - halfWidth_ + 1 + k. The extra last row (phase 1)
    // lets interpolation between rows run up to the next input sample.
    const double windowNorm = besselI0(kKaiserBeta);
    table_.assign(static_cast<std::size_t>(phaseCount_ + 1) * tapCount_, 0.0f);
    std::vector<double> row(static_cast<std::size_t>(tapCount_));
    for (int phase = 0; phase <= phaseCount_; ++phase) {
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
}

std::int64_t BandLimitedResampler::outputFrames(std::int64_t inputFrames) const {
    return (inputFrames * upFactor_ + downFactor_ - 1) / downFactor_;
}

void BandLimitedResampler::convert(std::span<const float> input, float* output,
                                   int outputStride) const {
    const auto inputFrames = static_cast<std::int64_t>(input.size());
    const std::int64_t frames = outputFrames(inputFrames);
    if (upFactor_ == 1 && downFactor_ == 1) {
        for (std::int64_t n = 0; n < frames; ++n) {
            output[n * outputStride] = input[static_cast<std::size_t>(n)];
        }
        return;
    }
    // Zero margins on both sides so that every tap reads inside the array.
    const std::int64_t margin = tapCount_;
    std::vector<float> padded(static_cast<std::size_t>(inputFrames + 2 * margin), 0.0f);
    std::copy(input.begin(), input.end(), padded.begin() + margin);

    std::vector<float> blended(static_cast<std::size_t>(tapCount_));
    for (std::int64_t n = 0; n < frames; ++n) {
        const std::int64_t position = n * downFactor_;
        const std::int64_t base = position / upFactor_;
        const std::int64_t remainder = position % upFactor_;
        const float* taps;
        if (!interpolatePhases_) {
            taps = &table_[static_cast<std::size_t>(remainder) * tapCount_];
        } else {
            const double rowPosition = static_cast<double>(remainder) * phaseCount_ / upFactor_;
            const int row = static_cast<int>(rowPosition);
            const auto weight = static_cast<float>(rowPosition - row);
            const float* lower = &table_[static_cast<std::size_t>(row) * tapCount_];
            const float* upper = lower + tapCount_;
            for (int k = 0; k < tapCount_; ++k) {
                blended[static_cast<std::size_t>(k)] = lower[k] + weight * (upper[k] - lower[k]);
            }
            taps = blended.data();
        }
        const float* samples = &padded[static_cast<std::size_t>(margin + base - halfWidth_ + 1)];
        // Eight partial sums, so the compiler can keep them in one vector register.
        float lanes[8] = {};
        for (int k = 0; k < tapCount_; k += 8) {
            for (int lane = 0; lane < 8; ++lane) {
                lanes[lane] += taps[k + lane] * samples[k + lane];
            }
        }
        output[n * outputStride] = ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) +
                                   ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
    }
}

} // namespace soundmixer
