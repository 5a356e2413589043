#include "LimiterFigures.h"

#include "DrumSynth.h"
#include "platform/sound/mixer/OfflineOutput.h"
#include "platform/sound/mixer/PeakLimiter.h"
#include "platform/sound/mixer/SoundDevice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace drumbench {

namespace {

using namespace soundmixer;

constexpr std::size_t kFormatOffset = 20; // the kit's images: "fmt " record, then "data"
constexpr std::size_t kSamplesOffset = 44;

// The six drums of the pile-up (Shift, A, Space, C, X, D), started together three times, 180 ms
// apart from `first` on, rendered through the mixer at `volume` (hundredths of a decibel) in
// 256-frame periods.
std::vector<float> renderPileUp(LONG volume, int first) {
    const std::vector<DrumSample> kit = RenderDrumKit();
    OfflineOutput output;
    SoundDevice::Options options;
    options.format = {kOutputRate, 256, OutputSampleType::Float32};
    SoundDevice* device = nullptr;
    if (SoundDevice::create(output.backend(), options, &device) != DS_OK) {
        return {};
    }
    constexpr int kDrums[] = {0, 1, 11, 6, 4, 5};
    constexpr int kPresses = 3;
    constexpr int kApart = kOutputRate * 180 / 1000;
    std::vector<IDirectSoundBuffer*> voices;
    for (int press = 0; press < kPresses; ++press) {
        for (const int drum : kDrums) {
            const DrumSample& sample = kit[static_cast<std::size_t>(drum)];
            WAVEFORMATEX format{};
            std::memcpy(&format, sample.image.data() + kFormatOffset, 16);
            const auto bytes = static_cast<DWORD>(sample.image.size() - kSamplesOffset);
            DSBUFFERDESC description{kDsBufferDescSize, DSBCAPS_CTRLVOLUME, bytes, 0, &format, {}};
            IDirectSoundBuffer* buffer = nullptr;
            device->CreateSoundBuffer(&description, &buffer, nullptr);
            void* region = nullptr;
            DWORD size = 0;
            buffer->Lock(0, bytes, &region, &size, nullptr, nullptr, 0);
            std::memcpy(region, sample.image.data() + kSamplesOffset, size);
            buffer->Unlock(region, size, nullptr, 0);
            buffer->SetVolume(volume);
            voices.push_back(buffer);
        }
    }
    device->waitForConversions();
    const int frames = first + kPresses * kApart + kOutputRate;
    std::vector<float> out(static_cast<std::size_t>(2 * frames));
    // Periods as an output asks for them; a start falls on the first frame of a period only
    // when `first` puts it there.
    int at = 0;
    const auto renderTo = [&](int end) {
        while (at < end) {
            const int period = std::min(256 - at % 256, end - at);
            output.render(out.data() + 2 * at, period);
            at += period;
        }
    };
    for (int press = 0; press < kPresses; ++press) {
        renderTo(first + press * kApart);
        for (int i = 0; i < 6; ++i) {
            voices[static_cast<std::size_t>(press * 6 + i)]->Play(0, 0, 0);
        }
    }
    renderTo(frames);
    for (IDirectSoundBuffer* voice : voices) {
        voice->Release();
    }
    device->Release();
    return out;
}

// The limiter's own distortion: the limited output against the input scaled by the gain the
// limiter applied, smoothed over 1 ms. What is left is what the gain changes added beyond a
// smooth turn-down. In decibels below the output.
double distortionDb(const std::vector<float>& input, const std::vector<float>& limited) {
    const std::size_t frames = input.size() / 2;
    std::vector<double> gain(frames, 1.0);
    double last = 1.0;
    for (std::size_t n = 0; n < frames; ++n) {
        const std::size_t louder =
            std::abs(input[2 * n]) >= std::abs(input[2 * n + 1]) ? 2 * n : 2 * n + 1;
        if (std::abs(input[louder]) > 1e-3f) {
            last = limited[louder] / input[louder];
        }
        gain[n] = last;
    }
    constexpr int kHalf = kOutputRate / 2000; // 0.5 ms each side
    double error = 0;
    double signal = 0;
    for (std::size_t n = kHalf; n + kHalf < frames; ++n) {
        double smooth = 0;
        for (std::size_t k = n - kHalf; k <= n + kHalf; ++k) {
            smooth += gain[k];
        }
        smooth /= 2 * kHalf + 1;
        for (std::size_t c = 0; c < 2; ++c) {
            const double reference = input[2 * n + c] * smooth;
            error += (limited[2 * n + c] - reference) * (limited[2 * n + c] - reference);
            signal += static_cast<double>(limited[2 * n + c]) * limited[2 * n + c];
        }
    }
    return 10 * std::log10(error / signal);
}

struct CeilingFigures {
    float peak = 0;
    int atCeiling = 0;
    int longestRun = 0;
};

CeilingFigures ceilingFigures(const std::vector<float>& limited) {
    CeilingFigures figures;
    int run = 0;
    for (const float sample : limited) {
        figures.peak = std::max(figures.peak, std::abs(sample));
        if (std::abs(sample) >= PeakLimiter::kCeiling * (1 - 1e-6f)) {
            ++figures.atCeiling;
            figures.longestRun = std::max(figures.longestRun, ++run);
        } else {
            run = 0;
        }
    }
    return figures;
}

// The limiter's own time per frame on `stereo` in 256-frame periods, best of 30 runs, with each
// build of its vector passes; the sines keep it turning down on nearly every frame.
void printLimiterCost(const std::vector<float>& stereo) {
    const int frames = static_cast<int>(stereo.size() / 2);
    std::printf("# limiter time per frame on the sixteen sines, best of 30:");
    for (const char* instructionSet : PeakLimiter::supportedInstructionSets()) {
        double best = 1e30;
        for (int run = 0; run < 30; ++run) {
            std::vector<float> work = stereo;
            PeakLimiter limiter(kOutputRate, 0.08f, instructionSet);
            const auto start = std::chrono::steady_clock::now();
            for (int at = 0; at < frames; at += 256) {
                limiter.process(work.data() + 2 * at, std::min(256, frames - at));
            }
            const std::chrono::duration<double, std::nano> spent =
                std::chrono::steady_clock::now() - start;
            best = std::min(best, spent.count() / frames);
        }
        std::printf(" %s %.2f ns", instructionSet, best);
    }
    std::printf("\n");
}

} // namespace

void printLimiterFigures() {
    std::printf("\n# output limiter: ceiling %.4f (%.2f dBFS), look-ahead within the block up to "
                "%d frames (%.2f ms), no added latency\n",
                PeakLimiter::kCeiling, 20 * std::log10(PeakLimiter::kCeiling),
                PeakLimiter::kLookAheadFrames,
                1000.0 * PeakLimiter::kLookAheadFrames / kOutputRate);

    // The pile-up at its own level, and 20 dB down (where the limiter has nothing to do), which
    // brought back up is what the limiter was given. Started on a period's first frame, the
    // limiter cannot look ahead at the attacks at all; a timed start falls anywhere in a period.
    for (const int first : {0, 128}) {
        const std::vector<float> limited = renderPileUp(0, first);
        std::vector<float> input = renderPileUp(-2000, first);
        float inputPeak = 0;
        for (float& sample : input) {
            sample *= 10.0f;
            inputPeak = std::max(inputPeak, std::abs(sample));
        }
        const CeilingFigures drums = ceilingFigures(limited);
        std::printf("# six drums pressed together three times, starting %s: input peak %.2f "
                    "(%+.1f dBFS); output peak %.5f (%s the ceiling); samples at the ceiling %d, "
                    "longest run %d; limiter distortion %.1f dB below the output\n",
                    first == 0 ? "on a period's first frame" : "mid-period", inputPeak,
                    20 * std::log10(inputPeak), drums.peak,
                    drums.peak <= PeakLimiter::kCeiling ? "within" : "ABOVE", drums.atCeiling,
                    drums.longestRun, -distortionDb(input, limited));
    }

    // Sixteen sines of random pitch and phase, 0.25 each, entering one by one over 100 ms and
    // held for a second: a dense pile-up up to about four times full scale.
    std::mt19937 random(15);
    std::uniform_real_distribution<double> pitch(80.0, 4000.0);
    std::uniform_real_distribution<double> phase(0.0, 2 * std::numbers::pi);
    const int frames = kOutputRate * 11 / 10;
    std::vector<float> sines(static_cast<std::size_t>(2 * frames), 0.0f);
    for (int s = 0; s < 16; ++s) {
        const double f = pitch(random);
        const double p = phase(random);
        const int start = s * kOutputRate / 160;
        for (int n = start; n < frames; ++n) {
            const auto value =
                static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * f * n / kOutputRate + p));
            sines[static_cast<std::size_t>(2 * n)] += value;
            sines[static_cast<std::size_t>(2 * n + 1)] += s % 2 == 0 ? value : -value;
        }
    }
    std::vector<float> limitedSines = sines;
    PeakLimiter limiter(kOutputRate);
    for (int at = 0; at < frames; at += 256) {
        limiter.process(limitedSines.data() + 2 * at, std::min(256, frames - at));
    }
    const CeilingFigures tones = ceilingFigures(limitedSines);
    std::printf("# sixteen sines piling up to four times full scale: output peak %.5f (%s the "
                "ceiling); limiter distortion %.1f dB below the output\n",
                tones.peak, tones.peak <= PeakLimiter::kCeiling ? "within" : "ABOVE",
                -distortionDb(sines, limitedSines));
    printLimiterCost(sines);
}

} // namespace drumbench
