// The percentile the benchmarks report: linear between the two nearest of the sorted values.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace bench_support {

// Fraction from 0 (the least) to 1 (the most); Values must not be empty.
inline double Percentile(std::vector<double> Values, double Fraction) {
    std::sort(Values.begin(), Values.end());
    const double at = Fraction * static_cast<double>(Values.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(at));
    const std::size_t above = std::min(below + 1, Values.size() - 1);
    return Values[below] + (Values[above] - Values[below]) * (at - static_cast<double>(below));
}

} // namespace bench_support
