// Drums in a recording: the kit rendered alone through the mixer, and the decomposition.
#include "tests/app/DrumCapture.h"

#include "DrumSynth.h"
#include "platform/sound/DSound.h"
#include "platform/sound/mixer/OfflineOutput.h"
#include "platform/sound/mixer/PeakLimiter.h"
#include "platform/sound/mixer/SoundDevice.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

namespace drum_capture {

namespace {

// The kit's images all have this shape: RIFF header, 16-byte "fmt " chunk at 20, "data" chunk
// header at 36, samples from 44 to the end.
constexpr std::size_t kFormatOffset = 20;
constexpr std::size_t kSamplesOffset = 44;

// Releases a platform object when it goes.
template <typename T> struct Released {
    T* Object = nullptr;
    ~Released() {
        if (Object)
            Object->Release();
    }
};

void Check(HRESULT Result, const char* What) {
    if (Result != DS_OK)
        throw std::runtime_error(std::string("mixer: ") + What + " failed");
}

// A voice of Drum on Device, set up as the wave list sets one up: a sample buffer holding the
// drum and a duplicate of it at the start, at the drum's own rate, centred, at full volume. The
// caller releases both.
std::pair<IDirectSoundBuffer*, IDirectSoundBuffer*> MakeVoice(soundmixer::SoundDevice& Device,
                                                              const DrumSample& Drum) {
    WAVEFORMATEX format{};
    std::memcpy(&format, Drum.image.data() + kFormatOffset, 16);
    const auto dataBytes = static_cast<DWORD>(Drum.image.size() - kSamplesOffset);
    DSBUFFERDESC description{};
    description.dwSize = kDsBufferDescSize;
    description.dwFlags =
        DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS;
    description.dwBufferBytes = dataBytes;
    description.lpwfxFormat = &format;
    IDirectSoundBuffer* main = nullptr;
    Check(Device.CreateSoundBuffer(&description, &main, nullptr), "buffer");
    void* region = nullptr;
    DWORD regionBytes = 0;
    Check(main->Lock(0, dataBytes, &region, &regionBytes, nullptr, nullptr, 0), "lock");
    std::memcpy(region, Drum.image.data() + kSamplesOffset, std::min(regionBytes, dataBytes));
    Check(main->Unlock(region, regionBytes, nullptr, 0), "unlock");
    IDirectSoundBuffer* voice = nullptr;
    Check(Device.DuplicateSoundBuffer(main, &voice), "duplicate");
    voice->Stop();
    voice->SetCurrentPosition(0);
    voice->SetFrequency(0);
    voice->SetPan(0);
    voice->SetVolume(0);
    return {main, voice};
}

// Kit's drums started at the given output frames, rendered offline Frames long.
Stereo RenderPlayed(const std::vector<DrumSample>& Kit, const std::map<int, long>& StartOfDrum,
                    long Frames) {
    soundmixer::OfflineOutput output;
    soundmixer::SoundDevice::Options options;
    options.format = {kOutputRate, 256, soundmixer::OutputSampleType::Int16};
    Released<soundmixer::SoundDevice> device;
    Check(soundmixer::SoundDevice::create(output.backend(), options, &device.Object), "create");

    std::vector<Released<IDirectSoundBuffer>> buffers(2 * StartOfDrum.size());
    std::vector<std::pair<long, IDirectSoundBuffer*>> voices;
    for (const auto& [drum, start] : StartOfDrum) {
        const auto [main, voice] =
            MakeVoice(*device.Object, Kit.at(static_cast<std::size_t>(drum)));
        buffers[2 * voices.size()].Object = main;
        buffers[2 * voices.size() + 1].Object = voice;
        voices.emplace_back(start, voice);
    }
    std::sort(voices.begin(), voices.end());

    std::vector<std::int16_t> rendered(static_cast<std::size_t>(2 * Frames));
    long at = 0;
    const auto renderUntil = [&](long Until) {
        if (Until > at && !output.render(rendered.data() + 2 * at, static_cast<int>(Until - at)))
            throw std::runtime_error("mixer: no output stream");
        at = std::max(at, Until);
    };
    for (const auto& [start, voice] : voices) {
        renderUntil(std::min(start, Frames));
        Check(voice->Play(0, 0, 0), "play");
    }
    renderUntil(Frames);
    Stereo sound(rendered.size());
    std::transform(rendered.begin(), rendered.end(), sound.begin(),
                   [](std::int16_t Code) { return static_cast<float>(Code) / 32768.0f; });
    return sound;
}

Stereo RenderAlone(const std::vector<DrumSample>& Kit, int Drum) {
    const DrumSample& sample = Kit[static_cast<std::size_t>(Drum)];
    WAVEFORMATEX format{};
    std::memcpy(&format, sample.image.data() + kFormatOffset, 16);
    const auto sourceFrames =
        static_cast<long>((sample.image.size() - kSamplesOffset) / format.nBlockAlign);
    return RenderPlayed(Kit, {{Drum, 0}},
                        sourceFrames * kOutputRate / static_cast<long>(format.nSamplesPerSec) +
                            512);
}

// Above this, something sounds (about -20 dBFS; every drum starts near full scale).
constexpr float kDetectionLevel = 0.1f;
// The stretch that tells drums apart: their first 50 ms.
constexpr long kFitFrames = kOutputRate / 20;
// How far before the first loud frame a voice may have begun (its first frames can be quiet).
constexpr long kStartSearchFrames = 96;
// Below this a fitted drum is taken out of the fit; from kLowestLevel to kHighestLevel it counts
// as started (the output's limiter turns a pile-up down somewhat).
constexpr double kDropLevel = 0.3;
constexpr double kLowestLevel = 0.5;
constexpr double kHighestLevel = 1.25;
// After a loud place that no drum explains, the search resumes this much later.
constexpr long kSkipFrames = kOutputRate / 100;
// How far back a peak of the drums found still holds the output's limiter down, and how far
// ahead it turns down for one: its release fades out well within the first, its look-ahead
// lies within the second.
constexpr long kLimiterMemoryFrames = kOutputRate / 2;
constexpr long kLimiterLookAheadFrames = 2 * soundmixer::PeakLimiter::kLookAheadFrames;
// How far the plain sum of the drums found may lie from the program's own sum before its
// limiter: each drum alone is rounded to 16 bits, and the sum once more (half a step each, for
// the twelve of the kit and the output).
constexpr float kRoundingAllowance = 6.5f / 32768.0f;

double Dot(const float* A, const float* B, long Samples) {
    double sum = 0;
    for (long i = 0; i < Samples; ++i)
        sum += static_cast<double>(A[i]) * B[i];
    return sum;
}

// Solves Matrix x = Vector (n x n, row-major) in place by elimination with partial pivoting;
// false when the matrix is singular.
bool Solve(std::vector<double>& Matrix, std::vector<double>& Vector) {
    const std::size_t n = Vector.size();
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < n; ++row) {
            if (std::abs(Matrix[row * n + col]) > std::abs(Matrix[pivot * n + col]))
                pivot = row;
        }
        if (std::abs(Matrix[pivot * n + col]) < 1e-12)
            return false;
        for (std::size_t k = 0; k < n; ++k)
            std::swap(Matrix[col * n + k], Matrix[pivot * n + k]);
        std::swap(Vector[col], Vector[pivot]);
        for (std::size_t row = col + 1; row < n; ++row) {
            const double factor = Matrix[row * n + col] / Matrix[col * n + col];
            for (std::size_t k = col; k < n; ++k)
                Matrix[row * n + k] -= factor * Matrix[col * n + k];
            Vector[row] -= factor * Vector[col];
        }
    }
    for (std::size_t col = n; col-- > 0;) {
        for (std::size_t k = col + 1; k < n; ++k)
            Vector[col] -= Matrix[col * n + k] * Vector[k];
        Vector[col] /= Matrix[col * n + col];
    }
    return true;
}

struct Fit {
    std::vector<int> Drums;
    std::vector<double> Levels;
    double Remaining = 0; // energy left unexplained in the fitted stretch
};

// The least-squares mix of the drums that explains Projections (each drum's product with the
// stretch) best, dropping drums that come out too quiet or negative.
Fit FitDrums(const std::vector<std::vector<double>>& Gram, const std::vector<double>& Projections,
             double Energy) {
    std::vector<int> active(Projections.size());
    for (std::size_t i = 0; i < active.size(); ++i)
        active[i] = static_cast<int>(i);
    while (!active.empty()) {
        const std::size_t n = active.size();
        std::vector<double> matrix(n * n);
        std::vector<double> levels(n);
        for (std::size_t r = 0; r < n; ++r) {
            levels[r] = Projections[static_cast<std::size_t>(active[r])];
            for (std::size_t c = 0; c < n; ++c)
                matrix[r * n + c] =
                    Gram[static_cast<std::size_t>(active[r])][static_cast<std::size_t>(active[c])];
        }
        if (!Solve(matrix, levels))
            break;
        std::vector<int> kept;
        for (std::size_t r = 0; r < n; ++r) {
            if (levels[r] >= kDropLevel)
                kept.push_back(active[r]);
        }
        if (kept.size() == n) {
            Fit fit{active, levels, Energy};
            for (std::size_t r = 0; r < n; ++r)
                fit.Remaining -= levels[r] * Projections[static_cast<std::size_t>(active[r])];
            return fit;
        }
        active = kept;
    }
    return Fit{{}, {}, Energy};
}

} // namespace

std::vector<Stereo> RenderKitAlone() {
    const std::vector<DrumSample> samples = RenderDrumKit();
    std::vector<Stereo> kit;
    for (int drum = 0; drum < static_cast<int>(samples.size()); ++drum)
        kit.push_back(RenderAlone(samples, drum));
    return kit;
}

Stereo RenderKitPlayed(const std::map<int, long>& StartOfDrum, long Frames) {
    return RenderPlayed(RenderDrumKit(), StartOfDrum, Frames);
}

std::vector<std::string> KitNames() {
    std::vector<std::string> names;
    for (const DrumSample& drum : RenderDrumKit())
        names.push_back(drum.name);
    return names;
}

void WaitForMoreOutput(const std::string& Path, std::chrono::milliseconds Duration) {
    std::error_code error;
    const auto written = [&] { return static_cast<long>(std::filesystem::file_size(Path, error)); };
    const long enough = written() + 4L * kOutputRate * Duration.count() / 1000;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (written() < enough && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::uintmax_t RecordedBytes(const std::string& Path) {
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(Path, error);
    return error ? 0 : bytes;
}

Stereo ReadRawCapture(const std::string& Path, std::uintmax_t MaxBytes) {
    std::vector<std::int16_t> samples = test_support::ReadRawStereo16(Path);
    // Whole frames only: two channels of two bytes.
    samples.resize(std::min<std::uintmax_t>(samples.size(), MaxBytes / 4 * 2));
    Stereo sound(samples.size());
    std::transform(samples.begin(), samples.end(), sound.begin(),
                   [](std::int16_t Code) { return static_cast<float>(Code) / 32768.0f; });
    return sound;
}

Decomposition FindDrumStarts(Stereo Recording, const std::vector<Stereo>& Kit) {
    const long frames = static_cast<long>(Recording.size() / 2);
    const std::size_t drums = Kit.size();
    // Every drum's first stretch, zero-padded, and their products with each other.
    std::vector<Stereo> heads(drums, Stereo(2 * kFitFrames, 0.0f));
    for (std::size_t d = 0; d < drums; ++d)
        std::copy_n(Kit[d].begin(), std::min(Kit[d].size(), heads[d].size()), heads[d].begin());
    std::vector<std::vector<double>> gram(drums, std::vector<double>(drums));
    for (std::size_t a = 0; a < drums; ++a) {
        for (std::size_t b = 0; b < drums; ++b)
            gram[a][b] = Dot(heads[a].data(), heads[b].data(), 2 * kFitFrames);
    }

    Decomposition found;
    // The drums taken out so far, summed as they would sound without the output's limiter.
    Stereo played(Recording.size(), 0.0f);
    const Stereo recorded = Recording;
    // Whether the recording from Loud on is the drums found, turned down by the output's
    // limiter: where they pile up over the ceiling it takes them down, by no more than their
    // highest peak near there needs, so the recording falls short of their plain sum by at most
    // that much and never goes past it; short of a pile-up it is their plain sum. A drum that was
    // played and not found adds more, or of either sign. (Taking the drums out at their fitted
    // levels leaves that shortfall behind, loud enough near an attack to look like another
    // start; so does a level fitted short because the limiter turned down drums that began
    // later within the fitted stretch.)
    const auto limiterTrace = [&](long Loud) {
        const long from = std::max(0L, Loud - kLimiterMemoryFrames);
        const long to = std::min(frames, Loud + kSkipFrames + kLimiterLookAheadFrames);
        float highest = 0.0f;
        for (long n = 2 * from; n < 2 * to; ++n)
            highest = std::max(highest, std::abs(played[static_cast<std::size_t>(n)]));
        const float ceiling = soundmixer::PeakLimiter::kCeiling;
        const float mostTurnedDown = highest > ceiling ? 1.0f - ceiling / highest : 0.0f;
        for (long n = 2 * Loud; n < 2 * std::min(frames, Loud + kSkipFrames); ++n) {
            const float sounded = played[static_cast<std::size_t>(n)];
            const float shortfall = recorded[static_cast<std::size_t>(n)] - sounded;
            if (shortfall * sounded > 0.0f && std::abs(shortfall) > kRoundingAllowance)
                return false;
            if (std::abs(shortfall) > mostTurnedDown * std::abs(sounded) + kRoundingAllowance)
                return false;
        }
        return true;
    };
    // The start frame near Loud whose best mix of drums leaves the least unexplained.
    const auto bestFitNear = [&](long Loud, long* Start) {
        Fit best;
        *Start = -1;
        for (long start = std::max(0L, Loud - kStartSearchFrames); start <= Loud; ++start) {
            const long length = std::min(kFitFrames, frames - start);
            const float* stretch = Recording.data() + 2 * start;
            std::vector<double> projections(drums);
            for (std::size_t d = 0; d < drums; ++d)
                projections[d] = Dot(stretch, heads[d].data(), 2 * length);
            Fit fit = FitDrums(gram, projections, Dot(stretch, stretch, 2 * length));
            if (*Start < 0 || fit.Remaining < best.Remaining) {
                best = std::move(fit);
                *Start = start;
            }
        }
        return best;
    };
    // Takes the drums of Best that sound at a plausible level out of the recording; false when
    // there are none.
    const auto takeOut = [&](const Fit& Best, long Start) {
        bool explained = false;
        for (std::size_t i = 0; i < Best.Drums.size(); ++i) {
            const double level = Best.Levels[i];
            if (level < kLowestLevel || level > kHighestLevel)
                continue;
            explained = true;
            const Stereo& drum = Kit[static_cast<std::size_t>(Best.Drums[i])];
            const std::size_t at = static_cast<std::size_t>(2 * Start);
            for (std::size_t n = 0; n < drum.size() && at + n < Recording.size(); ++n) {
                Recording[at + n] -= static_cast<float>(level) * drum[n];
                played[at + n] += drum[n];
            }
            found.Starts.push_back({Start, Best.Drums[i], level});
        }
        return explained;
    };

    long from = 0;
    long lastStart = -1;
    while (true) {
        long loud = from;
        while (loud < frames &&
               std::abs(Recording[static_cast<std::size_t>(2 * loud)]) <= kDetectionLevel &&
               std::abs(Recording[static_cast<std::size_t>(2 * loud + 1)]) <= kDetectionLevel)
            ++loud;
        if (loud >= frames)
            break;

        // A start frame is fitted once: what an earlier fit left there is not another drum.
        long start = -1;
        const Fit best = bestFitNear(loud, &start);
        if (start > lastStart && takeOut(best, start)) {
            lastStart = start;
            from = loud;
            continue;
        }
        found.Unexplained.push_back(loud);
        from = loud + kSkipFrames;
        // Drums that began within the stretch an earlier start was fitted over leave that fit
        // short of them, and the output's limiter, turning the pile-up down, leaves more of the
        // earlier drums behind than a clean mix would: look for them there, step by step,
        // rather than only where the recording is loud.
        if (lastStart >= 0 && loud < lastStart + kFitFrames) {
            for (long near = loud + kStartSearchFrames;
                 near < lastStart + kFitFrames && near < frames; near += kStartSearchFrames) {
                const Fit later = bestFitNear(near, &start);
                if (start > lastStart && takeOut(later, start)) {
                    lastStart = start;
                    from = near;
                    break;
                }
            }
        }
    }
    // Judged once every drum is found: a drum found later, a little after the place, can be what
    // took the pile-up over the ceiling there.
    std::erase_if(found.Unexplained, limiterTrace);
    std::stable_sort(found.Starts.begin(), found.Starts.end(),
                     [](const DrumStart& A, const DrumStart& B) { return A.Frame < B.Frame; });
    return found;
}

std::vector<int> DrumsOf(const Decomposition& Found) {
    std::vector<int> drums;
    for (const DrumStart& start : Found.Starts)
        drums.push_back(start.Drum);
    return drums;
}

std::string Describe(const Decomposition& Found, const std::vector<std::string>& Names) {
    std::string text;
    char item[96];
    for (const DrumStart& start : Found.Starts) {
        const std::string name = start.Drum >= 0 && start.Drum < static_cast<int>(Names.size())
                                     ? Names[static_cast<std::size_t>(start.Drum)]
                                     : std::to_string(start.Drum);
        std::snprintf(item, sizeof item, "%s@%.3fs(%.2f) ", name.c_str(),
                      static_cast<double>(start.Frame) / kOutputRate, start.Level);
        text += item;
    }
    for (long at : Found.Unexplained) {
        std::snprintf(item, sizeof item, "?@%.3fs ", static_cast<double>(at) / kOutputRate);
        text += item;
    }
    return text.empty() ? "silence" : text;
}

std::string Describe(const Decomposition& Found) {
    return Describe(Found, KitNames());
}

} // namespace drum_capture
