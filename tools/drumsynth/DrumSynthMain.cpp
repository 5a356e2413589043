// kerolin_drumsynth <folder>: writes the kit's twelve samples as .wav files into the folder, so
// they can be played and inspected, and prints how each one measures.
#include "DrumMeasures.h"
#include "DrumSynth.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Single-digit indexes get a leading zero so that the files sort by name in kit order: index 0
// gives "00-Symbal3.wav", index 11 gives "11-Symbal2.wav".
std::string FileName(std::size_t index, const std::string& name) {
    return (index < 10 ? "0" : "") + std::to_string(index) + "-" + name + ".wav";
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // Binary mode keeps sample bytes equal to a newline from being expanded on Windows, and trunc
    // replaces a file left by an earlier run.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A stream that failed to open stays failed through write, so this check catches that case
    // too.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void PrintMeasures(const DrumSample& sample) {
    // Measures the finished image, the same bytes that go to disk, by decoding it again.
    const DecodedSound sound = DecodeWaveImage(sample.image);
    const std::vector<double> mono = sound.MonoMix();
    // The arguments must keep the format's order and types, since printf converts nothing to
    // match.
    std::printf(
        "%-13s %dch %5d %2d-bit %6zu B | onset %4.2f ms  peak %6.2f dBFS  clip %zu  "
        "last5ms %7.1f dBFS  last50ms %6.1f dBFS  end %s | centroid %6.0f Hz  body %5.0f Hz  "
        "zc/s %5.0f→%5.0f  -40dB %6.1f ms  L/R %.3f\n",
        sample.name.c_str(), sound.channels, sound.rate, sound.bits, sample.image.size(),
        OnsetMs(sound, -30.0), PeakDbfs(sound), LongestClippedRun(sound), TailPeakDbfs(sound, 5.0),
        TailPeakDbfs(sound, 50.0), EndsInSilence(sound) ? "silent" : "NOT SILENT",
        SpectralCentroidHz(mono, sound.rate), DominantFrequencyHz(mono, sound.rate, 30.0, 1000.0),
        ZeroCrossingsPerSecond(mono, sound.rate, 2.0, 30.0),
        ZeroCrossingsPerSecond(mono, sound.rate, 100.0, 200.0), DecayTimeMs(mono, sound.rate, 40.0),
        ChannelCorrelation(sound));
}

} // namespace

int main(int argc, char** argv) {
    // Wrong usage exits with 2, a failed run with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        // Must precede the writes, because ofstream creates no folders; an existing folder is
        // accepted.
        std::filesystem::create_directories(folder);
        const std::vector<DrumSample> kit = RenderDrumKit();
        std::size_t total = 0;
        for (std::size_t i = 0; i < kit.size(); ++i) {
            // Written before it is measured, so the file remains if measuring throws; the first
            // exception ends the loop.
            WriteFile(folder / FileName(i, kit[i].name), kit[i].image);
            PrintMeasures(kit[i]);
            total += kit[i].image.size();
        }
        std::printf("%zu samples, %zu image bytes, written to %s\n", kit.size(), total,
                    folder.string().c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kerolin_drumsynth: %s\n", error.what());
        return 1;
    }
}
