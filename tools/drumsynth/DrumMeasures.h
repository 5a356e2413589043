// Reading a drum sample's WAVE image back and measuring what a listener hears in it: where it
// starts, how loud it peaks, how it ends, where its energy sits, its pitch and how long it rings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A decoded uncompressed PCM image: the format fields and each channel's sample codes, centred
// on zero (8-bit codes have 128 taken off) so that 0 is silence.
struct DecodedSound {
    int formatTag = 0;
    int channels = 0;
    int rate = 0;
    int bits = 0;
    int blockAlign = 0;
    std::uint32_t bytesPerSecond = 0;
    std::vector<std::vector<int>> codes;

    std::size_t Frames() const { return codes.empty() ? 0 : codes.front().size(); }
    // Full scale in codes: 128 for 8-bit, 32768 for 16-bit.
    double FullScale() const { return bits == 8 ? 128.0 : 32768.0; }
    // The channels averaged, as fractions of full scale.
    std::vector<double> MonoMix() const;
};

// Decodes an image of the kit's shape: RIFF header, 16-byte "fmt " chunk, "data" chunk running
// to the end. Throws std::invalid_argument naming what is wrong with any other image.
DecodedSound DecodeWaveImage(const std::vector<std::uint8_t>& image);

// Level of `fraction` of full scale in dB; minus infinity for 0.
double ToDbfs(double fraction);

// Time of the first frame in which any channel reaches `thresholdDbfs`; infinity if none does.
double OnsetMs(const DecodedSound& sound, double thresholdDbfs);
// Highest absolute sample over all channels.
double PeakDbfs(const DecodedSound& sound);
// Highest absolute sample over the last `ms` of the sound.
double TailPeakDbfs(const DecodedSound& sound, double ms);
// Longest run of consecutive samples sitting on either rail of the format, in any channel.
std::size_t LongestClippedRun(const DecodedSound& sound);
// Whether the final frame is exact silence in every channel.
bool EndsInSilence(const DecodedSound& sound);
// Pearson correlation of the first two channels; 1 for a mono sound.
double ChannelCorrelation(const DecodedSound& sound);

// Power-weighted mean frequency of the whole signal (the DC bin left out).
double SpectralCentroidHz(const std::vector<double>& signal, int rate);
// Frequency of the strongest spectral line between `lowHz` and `highHz`.
double DominantFrequencyHz(const std::vector<double>& signal, int rate, double lowHz,
                           double highHz);
// Sign changes per second between `fromMs` and `toMs`.
double ZeroCrossingsPerSecond(const std::vector<double>& signal, int rate, double fromMs,
                              double toMs);
// End of the last 5 ms window whose RMS level is within `dropDb` of the loudest window.
double DecayTimeMs(const std::vector<double>& signal, int rate, double dropDb);
