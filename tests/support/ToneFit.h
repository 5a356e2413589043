// Measuring a sine in rendered audio: the best-fitting amplitude of one frequency and what is
// left beside it. Header-only and free of the test framework, so the benchmarks use it too.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>

namespace test_support {

struct ToneFit {
    double amplitude = 0.0;
    // RMS of the signal after the fitted sine is taken out of it.
    double residualRms = 0.0;
};

// Least-squares fit of a sine and a cosine of `frequency` to one channel sampled at `rate`;
// the phase is free, so any stretch of a longer signal can be passed.
template <typename Sample>
ToneFit fitTone(std::span<const Sample> signal, double frequency, double rate) {
    const auto phaseAt = [&](std::size_t n) {
        return 2 * std::numbers::pi * frequency * static_cast<double>(n) / rate;
    };
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t n = 0; n < signal.size(); ++n) {
        const double s = std::sin(phaseAt(n));
        const double c = std::cos(phaseAt(n));
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += signal[n] * s;
        yc += signal[n] * c;
    }
    const double determinant = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / determinant;
    const double b = (yc * ss - ys * sc) / determinant;
    double residual = 0;
    for (std::size_t n = 0; n < signal.size(); ++n) {
        const double error = signal[n] - (a * std::sin(phaseAt(n)) + b * std::cos(phaseAt(n)));
        residual += error * error;
    }
    return {std::hypot(a, b), std::sqrt(residual / static_cast<double>(signal.size()))};
}

template <typename Container>
ToneFit fitTone(const Container& signal, double frequency, double rate) {
    return fitTone(std::span<const typename Container::value_type>(signal), frequency, rate);
}

inline double decibels(double ratio) {
    return 20.0 * std::log10(ratio);
}

} // namespace test_support
