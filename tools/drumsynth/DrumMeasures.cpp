// Decoding of drum sample images and the measures taken on them.
#include "DrumMeasures.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// Little-endian: bytes 44 AC (hex) give 0xAC44 = 44100. Nothing here checks the range, so the
// caller must ensure that at + 1 lies inside b.
std::uint32_t Read16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t Read32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Both halves are unsigned 32-bit values, so a set top bit shifts into place without signed
    // overflow.
    return Read16(b, at) | (Read16(b, at + 2) << 16);
}

// Compares without a length check; DecodeWaveImage tests the 44-byte minimum before its first
// call.
bool TagAt(const std::vector<std::uint8_t>& b, std::size_t at, std::string_view tag) {
    return std::equal(tag.begin(), tag.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

[[noreturn]] void Reject(const std::string& what) {
    throw std::invalid_argument("not a kit-shaped WAVE image: " + what);
}

// Power spectrum (bins 0 … n/2) of the signal zero-padded to a power of two.
std::vector<double> PowerSpectrum(const std::vector<double>& signal) {
    // 1000 samples give n = 1024 and 513 bins. An empty signal gives n = 1 and the DC bin alone,
    // so callers that start at bin 1 find nothing and return 0.
    std::size_t n = 1;
    while (n < signal.size()) {
        n <<= 1;
    }
    std::vector<std::complex<double>> a(n);
    std::copy(signal.begin(), signal.end(), a.begin());

    // Reorders the input by bit-reversed index, which the in-place butterflies below need. j
    // counts in reverse, carrying from the top bit down: for n = 8 it runs 4, 2, 6, 1, 5, 3, 7.
    // Swapping only when i < j exchanges each pair once; otherwise the second visit would undo the
    // first.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    // Each pass merges neighbouring transforms of len / 2 points into one of len, so len must grow
    // from 2 to n in this order.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> unit(std::cos(angle), std::sin(angle));
        for (std::size_t start = 0; start < n; start += len) {
            std::complex<double> w(1.0, 0.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const auto even = a[start + k];
                const auto odd = a[start + k + len / 2] * w;
                a[start + k] = even + odd;
                a[start + k + len / 2] = even - odd;
                w *= unit;
            }
        }
    }
    // The input is real, so the bins above n / 2 mirror those below and are left out.
    std::vector<double> power(n / 2 + 1);
    for (std::size_t k = 0; k < power.size(); ++k) {
        power[k] = std::norm(a[k]);
    }
    return power;
}

// 2 * (bins - 1) recovers the transform length: with 513 bins at 44100 Hz, bin 1 is 44100 / 1024,
// about 43.07 Hz. It needs at least two bins, which holds for callers that loop from bin 1.
double BinHz(std::size_t bin, std::size_t bins, int rate) {
    return static_cast<double>(bin) * rate / (2.0 * static_cast<double>(bins - 1));
}

double FrameMs(std::size_t frame, int rate) {
    return 1000.0 * static_cast<double>(frame) / rate;
}

// Rounds to the nearest frame, so 5 ms at 22050 Hz (110.25) is 110 frames; negative times become
// frame 0.
std::size_t MsFrame(double ms, int rate) {
    return static_cast<std::size_t>(std::max(0.0, std::round(ms * rate / 1000.0)));
}

} // namespace

std::vector<double> DecodedSound::MonoMix() const {
    std::vector<double> mix(Frames(), 0.0);
    for (const auto& channel : codes) {
        for (std::size_t i = 0; i < mix.size(); ++i) {
            mix[i] += channel[i] / (FullScale() * static_cast<double>(channels));
        }
    }
    return mix;
}

DecodedSound DecodeWaveImage(const std::vector<std::uint8_t>& image) {
    // This must come first: the header reads below go up to byte 43 unchecked.
    if (image.size() < 44) {
        Reject("shorter than its 44-byte header");
    }
    if (!TagAt(image, 0, "RIFF") || !TagAt(image, 8, "WAVE")) {
        Reject("no RIFF/WAVE header");
    }
    if (Read32(image, 4) != image.size() - 8) {
        Reject("RIFF size is not the image size minus 8");
    }
    if (!TagAt(image, 12, "fmt ") || Read32(image, 16) != 16) {
        Reject("no 16-byte fmt chunk at byte 12");
    }
    if (!TagAt(image, 36, "data") || Read32(image, 40) != image.size() - 44) {
        Reject("no data chunk running from byte 44 to the end");
    }
    DecodedSound sound;
    sound.formatTag = static_cast<int>(Read16(image, 20));
    sound.channels = static_cast<int>(Read16(image, 22));
    sound.rate = static_cast<int>(Read32(image, 24));
    sound.bytesPerSecond = Read32(image, 28);
    sound.blockAlign = static_cast<int>(Read16(image, 32));
    sound.bits = static_cast<int>(Read16(image, 34));
    // Requiring at least one channel and a block align that matches also keeps the divisor of the
    // frame count from being zero.
    if (sound.formatTag != 1 || (sound.bits != 8 && sound.bits != 16) || sound.channels < 1 ||
        sound.blockAlign != sound.channels * sound.bits / 8) {
        Reject("not 8- or 16-bit PCM with a matching block align");
    }
    // Integer division drops an incomplete frame at the end of the data.
    const std::size_t frames = (image.size() - 44) / static_cast<std::size_t>(sound.blockAlign);
    sound.codes.assign(static_cast<std::size_t>(sound.channels), std::vector<int>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < sound.channels; ++c) {
            const std::size_t at = 44 + i * static_cast<std::size_t>(sound.blockAlign) +
                                   static_cast<std::size_t>(c * sound.bits / 8);
            // 8-bit samples are stored unsigned, so bytes 0, 128 and 255 become -128, 0 and 127.
            // 16-bit samples pass through int16_t to regain their sign: 0xFFFF becomes -1.
            sound.codes[static_cast<std::size_t>(c)][i] =
                sound.bits == 8
                    ? image[at] - 128
                    : static_cast<std::int16_t>(static_cast<std::uint16_t>(Read16(image, at)));
        }
    }
    return sound;
}

double ToDbfs(double fraction) {
    return fraction > 0.0 ? 20.0 * std::log10(fraction) : -std::numeric_limits<double>::infinity();
}

double OnsetMs(const DecodedSound& sound, double thresholdDbfs) {
    // The level is converted to codes once: -20 dBFS in 16 bits is 3276.8, so a code of 3277 is
    // the first to reach it.
    const double threshold = std::pow(10.0, thresholdDbfs / 20.0) * sound.FullScale();
    for (std::size_t i = 0; i < sound.Frames(); ++i) {
        for (const auto& channel : sound.codes) {
            if (std::abs(channel[i]) >= threshold) {
                return FrameMs(i, sound.rate);
            }
        }
    }
    return std::numeric_limits<double>::infinity();
}

double PeakDbfs(const DecodedSound& sound) {
    // Passing the whole duration makes the tail cover every frame, because MsFrame rounds the time
    // back to the same frame count.
    return TailPeakDbfs(sound, FrameMs(sound.Frames(), sound.rate));
}

double TailPeakDbfs(const DecodedSound& sound, double ms) {
    const std::size_t frames = sound.Frames();
    // The min keeps the unsigned subtraction from wrapping when ms is longer than the sound. With
    // ms at 0 the range is empty and the result is minus infinity.
    const std::size_t first = frames - std::min(frames, MsFrame(ms, sound.rate));
    int peak = 0;
    for (const auto& channel : sound.codes) {
        for (std::size_t i = first; i < frames; ++i) {
            peak = std::max(peak, std::abs(channel[i]));
        }
    }
    return ToDbfs(peak / sound.FullScale());
}

std::size_t LongestClippedRun(const DecodedSound& sound) {
    // The rails are uneven: 127 and -128 in 8 bits, 32767 and -32768 in 16.
    const int top = static_cast<int>(sound.FullScale()) - 1;
    const int bottom = -static_cast<int>(sound.FullScale());
    std::size_t longest = 0;
    for (const auto& channel : sound.codes) {
        std::size_t run = 0;
        for (const int code : channel) {
            // A jump straight from one rail to the other continues the run; it starts afresh for
            // each channel.
            run = (code >= top || code <= bottom) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

bool EndsInSilence(const DecodedSound& sound) {
    // The frame test guards back(), which needs a non-empty channel.
    return sound.Frames() > 0 &&
           std::all_of(sound.codes.begin(), sound.codes.end(),
                       [](const auto& channel) { return channel.back() == 0; });
}

// Products are taken about code 0, without subtracting a mean. Identical channels give 1, inverted
// ones -1, and a silent channel gives 0 instead of a division by zero.
double ChannelCorrelation(const DecodedSound& sound) {
    if (sound.channels < 2) {
        return 1.0;
    }
    const auto& left = sound.codes[0];
    const auto& right = sound.codes[1];
    double lr = 0.0;
    double ll = 0.0;
    double rr = 0.0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        lr += static_cast<double>(left[i]) * right[i];
        ll += static_cast<double>(left[i]) * left[i];
        rr += static_cast<double>(right[i]) * right[i];
    }
    return ll > 0.0 && rr > 0.0 ? lr / std::sqrt(ll * rr) : 0.0;
}

double SpectralCentroidHz(const std::vector<double>& signal, int rate) {
    const std::vector<double> power = PowerSpectrum(signal);
    double weighted = 0.0;
    double total = 0.0;
    for (std::size_t k = 1; k < power.size(); ++k) {
        weighted += BinHz(k, power.size(), rate) * power[k];
        total += power[k];
    }
    // A silent or empty signal has no power to weigh and reports 0.
    return total > 0.0 ? weighted / total : 0.0;
}

double DominantFrequencyHz(const std::vector<double>& signal, int rate, double lowHz,
                           double highHz) {
    const std::vector<double> power = PowerSpectrum(signal);
    double best = 0.0;
    double bestHz = 0.0;
    for (std::size_t k = 1; k < power.size(); ++k) {
        const double hz = BinHz(k, power.size(), rate);
        // Both limits are inclusive, and the strict comparison keeps the lower frequency on a tie.
        // If no bin in the band has power, the result stays 0.
        if (hz >= lowHz && hz <= highHz && power[k] > best) {
            best = power[k];
            bestHz = hz;
        }
    }
    return bestHz;
}

double ZeroCrossingsPerSecond(const std::vector<double>& signal, int rate, double fromMs,
                              double toMs) {
    const std::size_t first = std::min(signal.size(), MsFrame(fromMs, rate));
    const std::size_t last = std::min(signal.size(), MsFrame(toMs, rate));
    int previousSign = 0;
    int crossings = 0;
    for (std::size_t i = first; i < last; ++i) {
        const int sign = (signal[i] > 0.0) - (signal[i] < 0.0);
        // Zero samples leave previousSign alone, so +, 0, - counts as one crossing and +, 0, + as
        // none.
        if (sign != 0) {
            crossings += previousSign != 0 && sign != previousSign;
            previousSign = sign;
        }
    }
    // Uses the clamped frames, so a range reaching past the signal's end is averaged over the part
    // that exists.
    const double seconds = static_cast<double>(last - first) / rate;
    return seconds > 0.0 ? crossings / seconds : 0.0;
}

double DecayTimeMs(const std::vector<double>& signal, int rate, double dropDb) {
    // At least one frame, or the loop below would never advance. At 32000 Hz a window is 160
    // frames.
    const std::size_t window = std::max<std::size_t>(1, MsFrame(5.0, rate));
    std::vector<double> levels;
    // Only whole windows are measured; a shorter remainder is ignored, and a signal shorter than
    // one window returns 0.
    for (std::size_t start = 0; start + window <= signal.size(); start += window) {
        double sum = 0.0;
        for (std::size_t i = start; i < start + window; ++i) {
            sum += signal[i] * signal[i];
        }
        levels.push_back(std::sqrt(sum / static_cast<double>(window)));
    }
    if (levels.empty()) {
        return 0.0;
    }
    // The drop is relative to the loudest window: 20 dB puts the threshold at a tenth of its RMS.
    const double threshold =
        *std::max_element(levels.begin(), levels.end()) * std::pow(10.0, -dropDb / 20.0);
    // Searching from the end finds the last loud window even after a quieter gap. The w + 1 gives
    // that window's end: w = 9 with 160-frame windows at 32000 Hz is frame 1600, or 50 ms.
    for (std::size_t w = levels.size(); w-- > 0;) {
        if (levels[w] >= threshold) {
            return FrameMs((w + 1) * window, rate);
        }
    }
    return 0.0;
}
