// bench_voice_flood: a stuck sequencer's flood of starts on one drum of the wave list, mixed by
// the project's mixer offline (the controlling thread's starts and the mixing of each period timed
// in turn on this thread). Prints the cost of a start and of a period against the period's length
// (a period whose starts and mixing together took longer than it lasts would play late), the
// voices the drum keeps, resident memory before and after, and when a note after the flood is
// heard.
//
//   bench_voice_flood [notes per second] [seconds]     (default 10000 and 10)
#include "bench/support/Percentile.h"
#include "platform/sound/mixer/OfflineOutput.h"
#include "platform/sound/mixer/SoundDevice.h"
#include "sound/DXSounds.h"
#include "toolkit/Forms.h"
#include "wave/Wave.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr int kPeriodFrames = 256;
constexpr double kSampleSeconds = 2.0; // as long as a cymbal's tail

long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// A 16-bit mono noise burst with a slow decay, kSampleSeconds long.
std::unique_ptr<TWave> drumWave() {
    const int frames = static_cast<int>(kSampleSeconds * kRate);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames));
    std::uint32_t seed = 1;
    for (int n = 0; n < frames; ++n) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(static_cast<std::int32_t>(seed)) / 2147483648.0;
        samples[static_cast<std::size_t>(n)] =
            static_cast<std::int16_t>(8000 * noise * std::exp(-2.0 * n / kRate));
    }
    auto wave = std::make_unique<TWave>();
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = kRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = kRate * 2;
    wave->SetFormatSize(static_cast<std::int32_t>(kPcmWaveFormatSize));
    std::memcpy(wave->Format(), &format, kPcmWaveFormatSize);
    wave->SetSize(frames * 2);
    std::memcpy(wave->Data(), samples.data(), samples.size() * 2);
    return wave;
}

} // namespace

int main(int argc, char** argv) {
    const double notesPerSecond = argc > 1 ? std::atof(argv[1]) : 10000;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10;

    soundmixer::OfflineOutput output;
    soundmixer::SoundDevice* device = nullptr;
    soundmixer::SoundDevice::Options options;
    options.format = {kRate, kPeriodFrames, soundmixer::OutputSampleType::Float32};
    if (soundmixer::SoundDevice::create(output.backend(), options, &device) != DS_OK)
        return 1;
    auto form = std::make_unique<tk::TForm>(nullptr);
    auto* sound = new TDXSound(form.get());
    sound->SetDirectSoundCreate([device](const GUID*, IDirectSound** out, void*) -> HRESULT {
        device->AddRef();
        *out = device;
        return DS_OK;
    });
    sound->SetOptions({soGlobalFocus});
    auto* list = new TDXWaveList(form.get());
    list->SetDXSound(sound);
    TWaveCollectionItem* drum = list->Items()->Add();
    drum->SetName("Symbal3");
    drum->SetWave(drumWave().get());
    sound->Initialize();
    output.render(kPeriodFrames);

    const long rssBefore = residentKiB();
    const double periodMs = 1000.0 * kPeriodFrames / kRate;
    const auto periods = static_cast<long>(seconds * kRate / kPeriodFrames);
    std::vector<double> startMs, mixMs;
    std::vector<float> block(2 * kPeriodFrames);
    long late = 0;
    double owed = 0; // notes due but not started yet
    long notes = 0;
    for (long period = 0; period < periods; ++period) {
        owed += notesPerSecond * kPeriodFrames / kRate;
        const auto startsBegin = Clock::now();
        for (; owed >= 1; owed -= 1, ++notes)
            drum->Play(false);
        const auto mixBegin = Clock::now();
        output.render(block.data(), kPeriodFrames);
        const auto mixEnd = Clock::now();
        const double starts =
            std::chrono::duration<double, std::milli>(mixBegin - startsBegin).count();
        const double mix = std::chrono::duration<double, std::milli>(mixEnd - mixBegin).count();
        startMs.push_back(starts);
        mixMs.push_back(mix);
        late += starts + mix > periodMs ? 1 : 0;
    }
    const long rssAfter = residentKiB();
    const int voices = drum->VoiceCount();

    // Quiet until every start has ended, then one note: the frames until it is heard.
    output.render(static_cast<int>((kSampleSeconds + 0.5) * kRate));
    drum->Play(false);
    const std::vector<float> after = output.render(4 * kPeriodFrames);
    long heardAt = -1;
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i] != 0.0f) {
            heardAt = static_cast<long>(i / 2);
            break;
        }
    }

    std::printf("notes: %ld in %.1f s (%.0f a second), one drum of %.1f s\n", notes, seconds,
                notesPerSecond, kSampleSeconds);
    std::printf("starts per period (%.2f ms): p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", periodMs,
                bench_support::Percentile(startMs, 0.5), bench_support::Percentile(startMs, 0.99),
                bench_support::Percentile(startMs, 1.0));
    std::printf("mixing per period: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                bench_support::Percentile(mixMs, 0.5), bench_support::Percentile(mixMs, 0.99),
                bench_support::Percentile(mixMs, 1.0));
    std::printf("late periods (starts + mixing over %.2f ms): %ld of %ld\n", periodMs, late,
                periods);
    std::printf("voices the drum keeps: %d\n", voices);
    std::printf("resident memory: %ld KiB before, %ld KiB after\n", rssBefore, rssAfter);
    std::printf("a note after the flood: heard %ld frames after its start's period began\n",
                heardAt);
    form.reset();
    device->Release();
    return 0;
}
