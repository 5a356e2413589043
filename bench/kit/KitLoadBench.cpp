// How fast a sampled kit loads and what it costs in memory: the largest kit of hydrogen-drumkits
// and a synthetic SFZ kit of 256 MiB of 16-bit samples, each read once to warm the page cache
// and then timed. Figures: seconds, MB/s of decoded audio (counted as 16-bit at each file's own
// rate and channels), and resident growth. With the sound module beside the program and a note
// table in it, the kit is also handed to the table on SDL's dummy output and its buffers let go,
// and the growth is set against the samples in the form the mixer keeps them (32-bit float
// frames at the mixer's rate).
//
//   bench_kit_load [kit path ...]     the kits to time instead of the two above
#include "app/SampledKit.h"
#include "kit/KitLoader.h"
#include "platform/sound/SoundDiagnostics.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sndfile.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kHydrogenKits = "/usr/share/hydrogen/data/drumkits";
// The mixer's rate when the module does not say.
constexpr int kMixerRate = 48000;

double residentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

std::uintmax_t folderBytes(const fs::path& folder) {
    std::uintmax_t total = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            total += entry.file_size();
    return total;
}

fs::path largestHydrogenKit() {
    fs::path largest;
    std::uintmax_t most = 0;
    if (!fs::is_directory(kHydrogenKits))
        return largest;
    for (const fs::directory_entry& kit : fs::directory_iterator(kHydrogenKits))
        if (const std::uintmax_t bytes = folderBytes(kit.path()); bytes > most) {
            most = bytes;
            largest = kit.path();
        }
    return largest;
}

// 256 MiB of 16-bit samples: 64 stereo files of 2 MiB frames... written once into `folder`.
std::string syntheticSfz(const fs::path& folder) {
    fs::create_directories(folder);
    constexpr int kFiles = 64;
    constexpr int kFrames = (256 << 20) / kFiles / 4; // stereo, 16-bit
    std::string sfz;
    std::vector<short> samples(static_cast<std::size_t>(kFrames) * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<short>((i * 7919) % 20000 - 10000);
    for (int f = 0; f < kFiles; ++f) {
        const std::string name = "s" + std::to_string(f) + ".wav";
        sfz += "<region> sample=" + name + " key=" + std::to_string(36 + f % 48) +
               " lovel=" + std::to_string(1 + (f / 48) * 64) + "\n";
        SF_INFO info{};
        info.samplerate = f % 2 ? 44100 : 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open((folder / name).c_str(), SFM_WRITE, &info);
        if (!file)
            continue;
        sf_writef_short(file, samples.data(), kFrames);
        sf_close(file);
    }
    std::ofstream(folder / "kit.sfz") << sfz;
    return (folder / "kit.sfz").string();
}

struct Module {
    void* handle = nullptr;
    LPDIRECTSOUNDCREATE create = nullptr;
    KerolinSoundSetNotesProc setNotes = nullptr;
    KerolinSoundGetStatisticsProc statistics = nullptr;
};

Module soundModule() {
    Module module;
    const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "libdsound.so";
    module.handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module.handle)
        return module;
    module.create =
        reinterpret_cast<LPDIRECTSOUNDCREATE>(dlsym(module.handle, "DirectSoundCreate"));
    module.setNotes =
        reinterpret_cast<KerolinSoundSetNotesProc>(dlsym(module.handle, "KerolinSoundSetNotes"));
    module.statistics = reinterpret_cast<KerolinSoundGetStatisticsProc>(
        dlsym(module.handle, "KerolinSoundGetStatistics"));
    return module;
}

void timeKit(const std::string& path, const Module& module) {
    std::printf("%s\n", path.c_str());
    // Once to warm the page cache, once timed.
    { const kit::LoadedKit warm = kit::loadSampledKit(path, false); }
    const double before = residentMiB();
    const auto start = std::chrono::steady_clock::now();
    kit::LoadedKit loaded = kit::loadSampledKit(path, false);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double decodedMB = 0;
    for (const kit::DecodedSample& sample : loaded.decoded)
        decodedMB += static_cast<double>(sample.frames) * sample.channels * 2 / 1e6;
    std::printf("  %zu samples, %zu regions, %zu problems\n", loaded.kit.samples.size(),
                loaded.kit.regions.size(), loaded.kit.problems.size());
    std::printf("  load: %.3f s, %.1f MB decoded, %.0f MB/s (target >= 100)\n", seconds, decodedMB,
                decodedMB / seconds);
    std::printf("  resident growth with the decoded samples: %.1f MiB (%.2f x their %.1f MiB)\n",
                residentMiB() - before, (residentMiB() - before) / (decodedMB * 1e6 / (1 << 20)),
                decodedMB * 1e6 / (1 << 20));
    if (!module.create || !module.setNotes) {
        std::printf("  note table: not measured (the sound module beside the program has none)\n");
        return;
    }
    IDirectSound* device = nullptr;
    if (module.create(nullptr, &device, nullptr) != DS_OK || !device) {
        std::printf("  note table: not measured (no output)\n");
        return;
    }
    KerolinSoundStatistics figures{};
    const int mixerRate =
        module.statistics && module.statistics(&figures) == DS_OK && figures.outputRate != 0
            ? static_cast<int>(figures.outputRate)
            : kMixerRate;
    double mixerMiB = 0;
    for (const kit::DecodedSample& sample : loaded.decoded)
        mixerMiB += static_cast<double>(sample.frames) * mixerRate / sample.rate * sample.channels *
                    4 / (1 << 20);
    const HRESULT result = SetKitNotes(device, loaded, module.setNotes);
    loaded = {};
    const double growth = residentMiB() - before;
    std::printf("  note table (%s): resident growth %.1f MiB, %.2f x the mixer's %.1f MiB of "
                "float frames at %d Hz (target <= 1.1)\n",
                result == DS_OK ? "set" : "refused", growth, growth / mixerMiB, mixerMiB,
                mixerRate);
    module.setNotes(device, nullptr, 0);
    device->Release();
}

} // namespace

int main(int argc, char** argv) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const Module module = soundModule();
    std::vector<std::string> kits(argv + 1, argv + argc);
    fs::path scratch;
    if (kits.empty()) {
        if (const fs::path largest = largestHydrogenKit(); !largest.empty())
            kits.push_back(largest.string());
        scratch = fs::temp_directory_path() / ("kerolin-kit-bench-" + std::to_string(getpid()));
        kits.push_back(syntheticSfz(scratch));
    }
    for (const std::string& path : kits)
        timeKit(path, module);
    if (!scratch.empty())
        fs::remove_all(scratch);
    return 0;
}
