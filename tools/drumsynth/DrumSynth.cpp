// The drum synthesizer: recipes for membranes (kicks, toms), snares and metals (hats, cymbals),
// the finishing shared by all of them (tail taper, peak level, quantisation) and the WAVE image.
#include "DrumSynth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string_view>
#include <variant>

namespace {

using Signal = std::vector<double>;
using Channels = std::vector<Signal>;

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Every sample peaks 1 dB below full scale.
const double kPeakLevel = std::pow(10.0, -1.0 / 20.0);
// The last few milliseconds of every sample are exact silence, so cutting off never clicks.
constexpr double kSilentTailMs = 6.0;
// How sharply the closing taper bends: it barely touches the body and takes the tail to zero.
constexpr double kTaperPower = 4.0;
// Below this level (in 8-bit steps) the dither fades out with the signal, so a decayed sound
// lands on true silence instead of a bed of hiss.
constexpr double kDitherFullLevel = 2.0;
constexpr double kDitherBlockMs = 2.0;

// splitmix64: small, fast, and the same sequence on every machine and every run.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        state_ += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    // Uniform in [-1, 1).
    double Bipolar() { return 2.0 * Unit() - 1.0; }
    // Triangular in (-1, 1): the density of TPDF dither, one step either way.
    double Triangular() { return Unit() - Unit(); }

  private:
    std::uint64_t state_;
};

// Second-order filter section (the familiar cookbook designs), transposed direct form II.
class Biquad {
  public:
    static Biquad LowPass(double hz, double q, int rate) {
        const Terms t(hz, q, rate);
        return Biquad((1 - t.cosine) / 2, 1 - t.cosine, (1 - t.cosine) / 2, t);
    }
    static Biquad HighPass(double hz, double q, int rate) {
        const Terms t(hz, q, rate);
        return Biquad((1 + t.cosine) / 2, -(1 + t.cosine), (1 + t.cosine) / 2, t);
    }
    // Unity gain at the centre frequency.
    static Biquad BandPass(double hz, double q, int rate) {
        const Terms t(hz, q, rate);
        return Biquad(t.alpha, 0.0, -t.alpha, t);
    }

    double Process(double x) {
        const double y = b0_ * x + z1_;
        z1_ = b1_ * x - a1_ * y + z2_;
        z2_ = b2_ * x - a2_ * y;
        return y;
    }

  private:
    struct Terms {
        Terms(double hz, double q, int rate) {
            const double w = kTwoPi * hz / rate;
            cosine = std::cos(w);
            alpha = std::sin(w) / (2.0 * q);
        }
        double cosine;
        double alpha;
    };

    Biquad(double b0, double b1, double b2, const Terms& t) {
        const double a0 = 1.0 + t.alpha;
        b0_ = b0 / a0;
        b1_ = b1 / a0;
        b2_ = b2 / a0;
        a1_ = -2.0 * t.cosine / a0;
        a2_ = (1.0 - t.alpha) / a0;
    }

    double b0_, b1_, b2_, a1_, a2_;
    double z1_ = 0.0;
    double z2_ = 0.0;
};

// Square wave with its edges smoothed by polynomial band-limited steps, so the metal banks do
// not fold a haze of aliases back into the audible range at the low sample rates.
class SquareOscillator {
  public:
    SquareOscillator(double hz, int rate, double startPhase)
        : phase_(startPhase), step_(hz / rate) {}

    double Next() {
        double value = phase_ < 0.5 ? 1.0 : -1.0;
        value += Blep(phase_);
        value -= Blep(std::fmod(phase_ + 0.5, 1.0));
        phase_ += step_;
        if (phase_ >= 1.0) {
            phase_ -= 1.0;
        }
        return value;
    }

  private:
    double Blep(double t) const {
        if (t < step_) {
            t /= step_;
            return t + t - t * t - 1.0;
        }
        if (t > 1.0 - step_) {
            t = (t - 1.0) / step_;
            return t * t + t + t + 1.0;
        }
        return 0.0;
    }

    double phase_;
    double step_;
};

double Seconds(int frame, int rate) {
    return static_cast<double>(frame) / rate;
}

// Exponential decay with the given time constant.
double Decay(double seconds, double ms) {
    return std::exp(-seconds * 1000.0 / ms);
}

// Raised-cosine rise over `ms`, so no sound starts with a step.
double Attack(double seconds, double ms) {
    const double progress = seconds * 1000.0 / ms;
    return progress >= 1.0 ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * progress);
}

// White noise per channel: a shared part plus a private part. `spread` is the private share, so
// stereo noise sounds a little wide and still sums to mono without holes.
Channels SpreadNoise(Rng& rng, int channels, int frames, double spread) {
    const double own = channels > 1 ? spread : 0.0;
    const double shared = std::sqrt(1.0 - own * own);
    Channels noise(channels, Signal(frames));
    for (int i = 0; i < frames; ++i) {
        const double common = rng.Bipolar();
        for (auto& channel : noise) {
            channel[i] = shared * common + own * rng.Bipolar();
        }
    }
    return noise;
}

// A struck membrane (kick or tom): a sine whose pitch falls from `startHz` towards `endHz`,
// a second membrane mode above it, soft saturation for punch, and a band-passed noise click
// for the beater or stick.
struct MembraneRecipe {
    double startHz;
    double endHz;
    double sweepMs;
    double decayMs;
    double overtoneRatio;
    double overtoneLevel;
    double overtoneDecayMs;
    double drive; // 0 leaves the body clean
    double clickHz;
    double clickLevel;
    double clickDecayMs;
    double spread;
};

// A snare: two tuned body modes with a slight downward bend, the wires as band-limited noise
// with their own decay, and a short bright crack of the stick.
struct SnareRecipe {
    std::array<double, 2> toneHz;
    std::array<double, 2> toneLevel;
    double toneDecayMs;
    double toneBend; // the body starts this fraction above its pitch and settles within ~10 ms
    double wiresLevel;
    double wiresHighPassHz;
    double wiresLowPassHz;
    double wiresDecayMs;
    double crackHz;
    double crackLevel;
    double crackDecayMs;
    double spread;
};

// Hats and cymbals: banks of six inharmonic square oscillators mixed with noise, through one or
// two band-pass filters and a two-stage high-pass, under a two-stage decay.
struct MetalRecipe {
    double tune;           // scales the bank's frequencies
    double secondBankTune; // a second, detuned bank makes a denser cymbal; 0 for none
    double lowBandHz;      // 0 for none
    double lowBandLevel;
    double highBandHz;
    double bandQ;
    double highPassHz;
    double noiseLevel;
    double fastDecayMs;
    double slowDecayMs;
    double slowLevel; // share of the slow stage in the envelope
    double spread;
};

using Recipe = std::variant<MembraneRecipe, SnareRecipe, MetalRecipe>;

struct Format {
    int channels;
    int rate;
    int bits;
    int frames;
};

struct Voice {
    std::string_view name;
    Format format;
    Recipe recipe;
    std::uint64_t seed;
};

Channels Render(const MembraneRecipe& r, const Format& f, Rng& rng) {
    Signal body(f.frames);
    double phase = 0.0;
    double overtonePhase = 0.0;
    const double driveNorm = r.drive > 0.0 ? std::tanh(r.drive) : 1.0;
    for (int i = 0; i < f.frames; ++i) {
        const double t = Seconds(i, f.rate);
        const double hz = r.endHz + (r.startHz - r.endHz) * Decay(t, r.sweepMs);
        double v = std::sin(phase) * Decay(t, r.decayMs) +
                   r.overtoneLevel * std::sin(overtonePhase) * Decay(t, r.overtoneDecayMs);
        if (r.drive > 0.0) {
            v = std::tanh(r.drive * v) / driveNorm;
        }
        body[i] = v * Attack(t, 0.3);
        phase = std::fmod(phase + kTwoPi * hz / f.rate, kTwoPi);
        overtonePhase = std::fmod(overtonePhase + kTwoPi * hz * r.overtoneRatio / f.rate, kTwoPi);
    }

    Channels out = SpreadNoise(rng, f.channels, f.frames, r.spread);
    for (auto& channel : out) {
        Biquad click = Biquad::BandPass(r.clickHz, 0.9, f.rate);
        for (int i = 0; i < f.frames; ++i) {
            const double t = Seconds(i, f.rate);
            channel[i] = body[i] + r.clickLevel * click.Process(channel[i]) *
                                       Decay(t, r.clickDecayMs) * Attack(t, 0.2);
        }
    }
    return out;
}

Channels Render(const SnareRecipe& r, const Format& f, Rng& rng) {
    Signal body(f.frames);
    std::array<double, 2> phases{0.0, 0.0};
    for (int i = 0; i < f.frames; ++i) {
        const double t = Seconds(i, f.rate);
        const double bend = 1.0 + r.toneBend * Decay(t, 3.0);
        double v = 0.0;
        for (std::size_t k = 0; k < phases.size(); ++k) {
            v += r.toneLevel[k] * std::sin(phases[k]);
            phases[k] = std::fmod(phases[k] + kTwoPi * r.toneHz[k] * bend / f.rate, kTwoPi);
        }
        body[i] = v * Decay(t, r.toneDecayMs) * Attack(t, 0.3);
    }

    Channels wires = SpreadNoise(rng, f.channels, f.frames, r.spread);
    Channels out(f.channels, body);
    for (int c = 0; c < f.channels; ++c) {
        Biquad highPass = Biquad::HighPass(r.wiresHighPassHz, 0.7, f.rate);
        Biquad lowPass = Biquad::LowPass(r.wiresLowPassHz, 0.7, f.rate);
        Biquad crack = Biquad::BandPass(r.crackHz, 1.2, f.rate);
        for (int i = 0; i < f.frames; ++i) {
            const double t = Seconds(i, f.rate);
            const double n = wires[c][i];
            const double rattle = lowPass.Process(highPass.Process(n));
            out[c][i] +=
                Attack(t, 0.4) * (r.wiresLevel * rattle * Decay(t, r.wiresDecayMs) +
                                  r.crackLevel * crack.Process(n) * Decay(t, r.crackDecayMs));
        }
    }
    return out;
}

Channels Render(const MetalRecipe& r, const Format& f, Rng& rng) {
    static constexpr std::array<double, 6> kBankHz{205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    std::vector<SquareOscillator> bank;
    for (const double tune : {r.tune, r.secondBankTune}) {
        if (tune > 0.0) {
            for (const double hz : kBankHz) {
                bank.emplace_back(hz * tune, f.rate, rng.Unit());
            }
        }
    }
    Signal metal(f.frames);
    for (double& v : metal) {
        for (auto& oscillator : bank) {
            v += oscillator.Next();
        }
        v /= static_cast<double>(bank.size());
    }

    Channels out = SpreadNoise(rng, f.channels, f.frames, r.spread);
    for (auto& channel : out) {
        Biquad lowBand =
            Biquad::BandPass(r.lowBandHz > 0.0 ? r.lowBandHz : 1000.0, r.bandQ, f.rate);
        Biquad highBand = Biquad::BandPass(r.highBandHz, r.bandQ, f.rate);
        Biquad highPass1 = Biquad::HighPass(r.highPassHz, 0.7, f.rate);
        Biquad highPass2 = Biquad::HighPass(r.highPassHz, 0.7, f.rate);
        for (int i = 0; i < f.frames; ++i) {
            const double t = Seconds(i, f.rate);
            const double x = metal[i] + r.noiseLevel * channel[i];
            double banded = highBand.Process(x);
            if (r.lowBandHz > 0.0) {
                banded += r.lowBandLevel * lowBand.Process(x);
            }
            const double envelope = (1.0 - r.slowLevel) * Decay(t, r.fastDecayMs) +
                                    r.slowLevel * Decay(t, r.slowDecayMs);
            channel[i] = highPass2.Process(highPass1.Process(banded)) * envelope * Attack(t, 0.3);
        }
    }
    return out;
}

// The closing taper: untouched at the start, bending to zero where the silent tail begins.
Signal EndingTaper(const Format& f) {
    const int silent = static_cast<int>(std::ceil(kSilentTailMs * f.rate / 1000.0));
    const int tailStart = f.frames - silent;
    Signal taper(f.frames, 0.0);
    for (int i = 0; i < tailStart; ++i) {
        taper[i] = 1.0 - std::pow(static_cast<double>(i) / tailStart, kTaperPower);
    }
    return taper;
}

// How much dither each frame of an 8-bit sample gets: full while the sound is well above the
// last steps, fading with it below, none where it has ended. Looked at in short blocks, each
// together with its neighbours, so the dither never lags the sound.
Signal DitherAmount(const Channels& sound, const Signal& taper, int rate) {
    const int frames = static_cast<int>(taper.size());
    const int block = std::max(1, static_cast<int>(kDitherBlockMs * rate / 1000.0));
    const int blocks = (frames + block - 1) / block;
    Signal blockPeak(blocks, 0.0);
    for (const auto& channel : sound) {
        for (int i = 0; i < frames; ++i) {
            blockPeak[i / block] = std::max(blockPeak[i / block], std::abs(channel[i]) * 128.0);
        }
    }
    Signal amount(frames);
    for (int i = 0; i < frames; ++i) {
        const int b = i / block;
        double level = blockPeak[b];
        if (b > 0) {
            level = std::max(level, blockPeak[b - 1]);
        }
        if (b + 1 < blocks) {
            level = std::max(level, blockPeak[b + 1]);
        }
        amount[i] = std::min(1.0, level / kDitherFullLevel) * taper[i];
    }
    return amount;
}

// Tapers the ending, sets the peak level and quantises to interleaved PCM: 16-bit signed
// little-endian, or 8-bit unsigned (128 = silence) with TPDF dither.
std::vector<std::uint8_t> Finish(Channels sound, const Format& f, Rng& rng) {
    const Signal taper = EndingTaper(f);
    double peak = 0.0;
    for (auto& channel : sound) {
        for (int i = 0; i < f.frames; ++i) {
            channel[i] *= taper[i];
            peak = std::max(peak, std::abs(channel[i]));
        }
    }
    const double gain = peak > 0.0 ? kPeakLevel / peak : 0.0;
    for (auto& channel : sound) {
        for (double& v : channel) {
            v *= gain;
        }
    }

    std::vector<std::uint8_t> data;
    data.reserve(static_cast<std::size_t>(f.frames) * f.channels * (f.bits / 8));
    if (f.bits == 16) {
        for (int i = 0; i < f.frames; ++i) {
            for (const auto& channel : sound) {
                const long code = std::clamp(std::lround(channel[i] * 32768.0), -32768L, 32767L);
                const auto word = static_cast<std::uint16_t>(code);
                data.push_back(static_cast<std::uint8_t>(word & 0xFF));
                data.push_back(static_cast<std::uint8_t>(word >> 8));
            }
        }
    } else {
        const Signal dither = DitherAmount(sound, taper, f.rate);
        for (int i = 0; i < f.frames; ++i) {
            for (const auto& channel : sound) {
                const double scaled = channel[i] * 128.0 + dither[i] * rng.Triangular();
                const long code = std::clamp(std::lround(scaled), -128L, 127L);
                data.push_back(static_cast<std::uint8_t>(code + 128));
            }
        }
    }
    return data;
}

void PutTag(std::vector<std::uint8_t>& out, std::string_view tag) {
    out.insert(out.end(), tag.begin(), tag.end());
}

void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// RIFF header, 16-byte "fmt " chunk, and a "data" chunk running to the end of the image (no pad
// byte after odd-sized data).
std::vector<std::uint8_t> WaveImage(const Format& f, const std::vector<std::uint8_t>& data) {
    const auto blockAlign = static_cast<std::uint32_t>(f.channels * (f.bits / 8));
    const auto dataBytes = static_cast<std::uint32_t>(data.size());
    std::vector<std::uint8_t> image;
    image.reserve(44 + data.size());
    PutTag(image, "RIFF");
    Put32(image, 36 + dataBytes);
    PutTag(image, "WAVE");
    PutTag(image, "fmt ");
    Put32(image, 16);
    Put16(image, 1); // uncompressed PCM
    Put16(image, static_cast<std::uint32_t>(f.channels));
    Put32(image, static_cast<std::uint32_t>(f.rate));
    Put32(image, static_cast<std::uint32_t>(f.rate) * blockAlign);
    Put16(image, blockAlign);
    Put16(image, static_cast<std::uint32_t>(f.bits));
    PutTag(image, "data");
    Put32(image, dataBytes);
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

// The kit, in wave-list order, with each item's format and length.
const std::array<Voice, 12>& Kit() {
    static const std::array<Voice, 12> kit{{
        {"Symbal3",
         {1, 44100, 16, 41944},
         MetalRecipe{.tune = 1.0,
                     .secondBankTune = 1.47,
                     .lowBandHz = 3600.0,
                     .lowBandLevel = 0.6,
                     .highBandHz = 8500.0,
                     .bandQ = 0.9,
                     .highPassHz = 2500.0,
                     .noiseLevel = 0.5,
                     .fastDecayMs = 60.0,
                     .slowDecayMs = 170.0,
                     .slowLevel = 0.55,
                     .spread = 0.0},
         0x4B45524F4C494E00ull},
        {"Hi-Hat_Open",
         {2, 32000, 8, 19166},
         MetalRecipe{.tune = 1.0,
                     .secondBankTune = 0.0,
                     .lowBandHz = 0.0,
                     .lowBandLevel = 0.0,
                     .highBandHz = 10000.0,
                     .bandQ = 1.0,
                     .highPassHz = 7000.0,
                     .noiseLevel = 0.35,
                     .fastDecayMs = 30.0,
                     .slowDecayMs = 95.0,
                     .slowLevel = 0.7,
                     .spread = 0.3},
         0x4B45524F4C494E01ull},
        {"Hi-Hat_Close",
         {2, 32000, 8, 8146},
         MetalRecipe{.tune = 1.0,
                     .secondBankTune = 0.0,
                     .lowBandHz = 0.0,
                     .lowBandLevel = 0.0,
                     .highBandHz = 10000.0,
                     .bandQ = 1.0,
                     .highPassHz = 7000.0,
                     .noiseLevel = 0.35,
                     .fastDecayMs = 9.0,
                     .slowDecayMs = 22.0,
                     .slowLevel = 0.5,
                     .spread = 0.3},
         0x4B45524F4C494E02ull},
        {"Snare2",
         {2, 22050, 16, 9915},
         SnareRecipe{.toneHz = {240.0, 415.0},
                     .toneLevel = {0.8, 0.45},
                     .toneDecayMs = 45.0,
                     .toneBend = 0.15,
                     .wiresLevel = 1.6,
                     .wiresHighPassHz = 2000.0,
                     .wiresLowPassHz = 9000.0,
                     .wiresDecayMs = 65.0,
                     .crackHz = 5000.0,
                     .crackLevel = 1.2,
                     .crackDecayMs = 4.0,
                     .spread = 0.3},
         0x4B45524F4C494E03ull},
        {"Snare",
         {2, 22050, 8, 12080},
         SnareRecipe{.toneHz = {185.0, 330.0},
                     .toneLevel = {1.0, 0.5},
                     .toneDecayMs = 50.0,
                     .toneBend = 0.2,
                     .wiresLevel = 1.7,
                     .wiresHighPassHz = 1000.0,
                     .wiresLowPassHz = 7000.0,
                     .wiresDecayMs = 100.0,
                     .crackHz = 3500.0,
                     .crackLevel = 0.8,
                     .crackDecayMs = 5.0,
                     .spread = 0.3},
         0x4B45524F4C494E04ull},
        {"Bass2",
         {1, 22050, 16, 9928},
         MembraneRecipe{.startHz = 180.0,
                        .endHz = 55.0,
                        .sweepMs = 25.0,
                        .decayMs = 85.0,
                        .overtoneRatio = 1.6,
                        .overtoneLevel = 0.15,
                        .overtoneDecayMs = 20.0,
                        .drive = 1.5,
                        .clickHz = 3000.0,
                        .clickLevel = 0.5,
                        .clickDecayMs = 2.0,
                        .spread = 0.0},
         0x4B45524F4C494E05ull},
        {"Bass",
         {2, 22050, 16, 11016},
         MembraneRecipe{.startHz = 150.0,
                        .endHz = 48.0,
                        .sweepMs = 40.0,
                        .decayMs = 110.0,
                        .overtoneRatio = 1.6,
                        .overtoneLevel = 0.1,
                        .overtoneDecayMs = 25.0,
                        .drive = 1.0,
                        .clickHz = 2500.0,
                        .clickLevel = 0.35,
                        .clickDecayMs = 2.0,
                        .spread = 0.2},
         0x4B45524F4C494E06ull},
        {"Snare3",
         {1, 22050, 16, 10838},
         SnareRecipe{.toneHz = {165.0, 290.0},
                     .toneLevel = {1.0, 0.6},
                     .toneDecayMs = 60.0,
                     .toneBend = 0.25,
                     .wiresLevel = 1.8,
                     .wiresHighPassHz = 1500.0,
                     .wiresLowPassHz = 6000.0,
                     .wiresDecayMs = 120.0,
                     .crackHz = 2500.0,
                     .crackLevel = 1.0,
                     .crackDecayMs = 6.0,
                     .spread = 0.0},
         0x4B45524F4C494E07ull},
        {"Highest_Tom",
         {2, 22050, 8, 12203},
         MembraneRecipe{.startHz = 270.0,
                        .endHz = 205.0,
                        .sweepMs = 60.0,
                        .decayMs = 95.0,
                        .overtoneRatio = 1.59,
                        .overtoneLevel = 0.25,
                        .overtoneDecayMs = 40.0,
                        .drive = 0.8,
                        .clickHz = 2000.0,
                        .clickLevel = 0.4,
                        .clickDecayMs = 6.0,
                        .spread = 0.3},
         0x4B45524F4C494E08ull},
        {"Middle_Tom",
         {2, 22050, 8, 10959},
         MembraneRecipe{.startHz = 195.0,
                        .endHz = 148.0,
                        .sweepMs = 60.0,
                        .decayMs = 100.0,
                        .overtoneRatio = 1.59,
                        .overtoneLevel = 0.25,
                        .overtoneDecayMs = 40.0,
                        .drive = 0.8,
                        .clickHz = 1700.0,
                        .clickLevel = 0.4,
                        .clickDecayMs = 6.0,
                        .spread = 0.3},
         0x4B45524F4C494E09ull},
        {"Lower_Tom",
         {2, 22050, 8, 11022},
         MembraneRecipe{.startHz = 135.0,
                        .endHz = 100.0,
                        .sweepMs = 70.0,
                        .decayMs = 105.0,
                        .overtoneRatio = 1.59,
                        .overtoneLevel = 0.25,
                        .overtoneDecayMs = 45.0,
                        .drive = 0.8,
                        .clickHz = 1400.0,
                        .clickLevel = 0.4,
                        .clickDecayMs = 6.0,
                        .spread = 0.3},
         0x4B45524F4C494E0Aull},
        {"Symbal2",
         {1, 22050, 8, 52555},
         MetalRecipe{.tune = 0.92,
                     .secondBankTune = 1.31,
                     .lowBandHz = 3200.0,
                     .lowBandLevel = 0.7,
                     .highBandHz = 7000.0,
                     .bandQ = 0.9,
                     .highPassHz = 2000.0,
                     .noiseLevel = 0.5,
                     .fastDecayMs = 90.0,
                     .slowDecayMs = 520.0,
                     .slowLevel = 0.6,
                     .spread = 0.0},
         0x4B45524F4C494E0Bull},
    }};
    return kit;
}

} // namespace

std::vector<DrumSample> RenderDrumKit() {
    std::vector<DrumSample> samples;
    for (const Voice& voice : Kit()) {
        Rng rng(voice.seed);
        Channels sound = std::visit(
            [&](const auto& recipe) { return Render(recipe, voice.format, rng); }, voice.recipe);
        samples.push_back({std::string(voice.name),
                           WaveImage(voice.format, Finish(std::move(sound), voice.format, rng))});
    }
    return samples;
}
