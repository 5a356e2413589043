// bench_mixer: the mixer's cost per output frame per sounding voice on a drum-kit workload (the
// bank's twelve formats, Poisson starts, 48 kHz stereo), its real-time factor, the largest voice
// count it mixes in real time on one core with 256-frame periods, the quality of the band-limited
// conversion at load, what recording (--record) costs the mixing thread per frame, and the output
// limiter on pile-ups (its ceiling and its own distortion). Prints figures; asserts nothing.
//
//   bench_mixer [--voices 0,64,256] [--fmt f32,s16] [--block 512] [--seconds 10] [--warmup 3]
//               [--reps 3] [--seed 1] [--no-capacity] [--no-quality] [--no-record]
//               [--no-limiter]
//
// For instruction counts, run one configuration under callgrind, collecting only inside the
// measured window:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*renderMeasuredWindow*'
//       bench_mixer --voices 64 --fmt f32 --reps 1 --no-capacity --no-quality
// and divide the instructions by the voice frames the run prints (subtract a --voices 0 run for
// the fixed part).
#include "DrumWorkload.h"
#include "LimiterFigures.h"
#include "platform/sound/mixer/MixKernels.h"
#include "platform/sound/mixer/OfflineOutput.h"
#include "platform/sound/mixer/Resampler.h"
#include "platform/sound/mixer/SoundDevice.h"
#include "record/Recorder.h"
#include "tests/support/ToneFit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <span>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace soundmixer;
using namespace drumbench;

namespace {

struct Options {
    // The 0 entry comes first on purpose: main takes the fixed cost per frame from a run without
    // voices and subtracts it in the rows after it, so a list that puts 0 last, or omits it,
    // leaves the marginal column at "-".
    std::vector<double> voices{0, 64, 256};
    std::vector<OutputSampleType> formats{OutputSampleType::Float32, OutputSampleType::Int16};
    int block = 512;
    double seconds = 10;
    double warmup = 3;
    int reps = 3;
    std::uint64_t seed = 1;
    bool capacity = true;
    bool quality = true;
    bool record = true;
    bool limiter = true;
};

// Cuts at commas and drops empty parts, so "0,,64" gives two entries, 0 and 64. Spaces are kept as
// part of an entry.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, ',');) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

// Later switches override earlier ones, since each assigns straight into options. Returns false on
// an unknown switch, which main turns into exit status 2; a missing value ends the process with
// the same status from inside the lambda.
bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Takes the next word of the command line and moves i past it, so the loop does not read
        // the value as a switch. It has to be called once per switch that takes a value; a second
        // call would swallow the following argument.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value for %s\n", argument.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (argument == "--voices") {
            // The defaults are cleared first, so the given list replaces them instead of adding to
            // them. Text that is not a number becomes 0 through atof, which is a run without
            // voices.
            options.voices.clear();
            for (const auto& part : split(value())) {
                options.voices.push_back(std::atof(part.c_str()));
            }
        } else if (argument == "--fmt") {
            options.formats.clear();
            for (const auto& part : split(value())) {
                // s16 is the one spelling that selects Int16; any other text selects Float32.
                options.formats.push_back(part == "s16" ? OutputSampleType::Int16
                                                        : OutputSampleType::Float32);
            }
        } else if (argument == "--block") {
            options.block = std::clamp(std::atoi(value().c_str()), 16, 4096);
        } else if (argument == "--seconds") {
            options.seconds = std::atof(value().c_str());
        } else if (argument == "--warmup") {
            options.warmup = std::atof(value().c_str());
        } else if (argument == "--reps") {
            // At least one repetition, because median needs a value to return and the "best"
            // column takes the minimum of the same vector.
            options.reps = std::max(1, std::atoi(value().c_str()));
        } else if (argument == "--seed") {
            options.seed = std::strtoull(value().c_str(), nullptr, 10);
        } else if (argument == "--no-capacity") {
            options.capacity = false;
        } else if (argument == "--no-quality") {
            options.quality = false;
        } else if (argument == "--no-record") {
            options.record = false;
        } else if (argument == "--no-limiter") {
            options.limiter = false;
        } else {
            std::fprintf(stderr, "unknown argument %s (see the head of MixerBench.cpp)\n",
                         argument.c_str());
            return false;
        }
    }
    return true;
}

// CPU time of the calling thread alone, so work done by other threads, such as the device's
// conversion thread, is not counted, nor is time spent waiting. Two seconds and 5 ns come out as
// 2,000,000,005. Only differences between two readings on the same thread mean anything.
std::int64_t threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Elapsed time on the steady clock, which does not jump when the system time is set. It includes
// the time the thread is scheduled out, which is why costs are taken from threadCpuNs and this
// serves for the real-time factor.
std::int64_t wallNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Keeps the compiler from dropping rendered output.
void keep(const void* pointer) {
    // Emits no instruction. Passing the pointer as an input together with the memory clobber makes
    // the compiler assume the pointed-to data is read here, so the stores before it have to
    // happen.
    asm volatile("" : : "r"(pointer) : "memory");
}

const char* formatName(OutputSampleType type) {
    return type == OutputSampleType::Int16 ? "s16" : "f32";
}

// The sample bank on an offline device, started the way the wave list starts its voices: reuse
// the first idle duplicate of the sample or make a new one, then Stop, SetCurrentPosition(0),
// SetFrequency(0), SetPan(0), SetVolume(0), Play. (Cost of these calls is part of the figures.)
class KitPlayer {
  public:
    KitPlayer(const std::vector<DrumSample>& kit, OutputSampleType type, int block) {
        SoundDevice::Options options;
        options.format = {kOutputRate, block, type};
        // Ending the process here means that the other methods and the destructor can use device_
        // without a null check.
        if (SoundDevice::create(output_.backend(), options, &device_) != DS_OK) {
            std::fprintf(stderr, "cannot open the offline device\n");
            std::exit(1);
        }
        // The setup time runs from here to the end of the loop and covers creating, locking,
        // copying and unlocking on this thread.
        const std::int64_t cpu = threadCpuNs();
        for (const DrumSample& sample : kit) {
            const WAVEFORMATEX record = sample.format.toWaveFormat();
            DSBUFFERDESC description{
                kDsBufferDescSize, 0x80E0, static_cast<DWORD>(sample.bytes.size()), 0, &record, {}};
            IDirectSoundBuffer* buffer = nullptr;
            device_->CreateSoundBuffer(&description, &buffer, nullptr);
            void* region = nullptr;
            DWORD bytes = 0;
            // Locking from offset 0 over the full length cannot wrap around the end of the buffer,
            // so the second region is passed as null and the copy uses the size that Lock reports.
            buffer->Lock(0, description.dwBufferBytes, &region, &bytes, nullptr, nullptr, 0);
            std::memcpy(region, sample.bytes.data(), bytes);
            buffer->Unlock(region, bytes, nullptr, 0);
            mains_.push_back(buffer);
        }
        setupMs_ = static_cast<double>(threadCpuNs() - cpu) / 1e6;
        // One pool and one cursor per drum, indexed like kit and mains_. The pools start empty and
        // grow in start().
        voices_.resize(kit.size());
        cursors_.resize(kit.size());
        out_.resize(static_cast<std::size_t>(2 * block) *
                    (type == OutputSampleType::Int16 ? 1 : 2));
    }
    // Duplicates go first, then the buffers they were made from, then the device. output_ is a
    // member, so it is destroyed after this body and still exists while the device that was opened
    // on its backend shuts down.
    ~KitPlayer() {
        for (auto& pool : voices_) {
            for (IDirectSoundBuffer* voice : pool) {
                voice->Release();
            }
        }
        for (IDirectSoundBuffer* main : mains_) {
            main->Release();
        }
        device_->Release();
    }
    // The destructor releases raw interface pointers, so a copy would release the same buffers and
    // device twice.
    KitPlayer(const KitPlayer&) = delete;
    KitPlayer& operator=(const KitPlayer&) = delete;

    // Plays duplicates and never the main buffer itself. The pool grows by one when no voice in it
    // is idle, so its size settles at the largest number of overlapping hits of that drum seen so
    // far.
    void start(int sample) {
        auto& pool = voices_[static_cast<std::size_t>(sample)];
        // The walk for an idle voice starts after the one chosen last time, where the oldest
        // (most likely finished) voices are, so that thousands of voices do not make every start
        // walk them all.
        std::size_t& cursor = cursors_[static_cast<std::size_t>(sample)];
        IDirectSoundBuffer* chosen = nullptr;
        // Visits each voice at most once, wrapping at the end. With four voices, the cursor at 2
        // and voice 2 still playing, i = 1 finds voice 3 and the cursor becomes (2 + 1 + 1) % 4 =
        // 0. An empty pool skips the loop, so the modulo never sees zero.
        for (std::size_t i = 0; i < pool.size(); ++i) {
            IDirectSoundBuffer* voice = pool[(cursor + i) % pool.size()];
            DWORD status = 0;
            voice->GetStatus(&status);
            if ((status & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING)) == 0) {
                chosen = voice;
                cursor = (cursor + i + 1) % pool.size();
                break;
            }
        }
        if (chosen == nullptr) {
            // The cursor stays where it is: the new voice goes to the end of the pool, and the
            // next walk begins again at the same older voice.
            device_->DuplicateSoundBuffer(mains_[static_cast<std::size_t>(sample)], &chosen);
            pool.push_back(chosen);
        }
        chosen->Stop();
        chosen->SetCurrentPosition(0);
        chosen->SetFrequency(0);
        chosen->SetPan(0);
        chosen->SetVolume(0);
        chosen->Play(0, 0, 0);
    }

    // The sample type is read back from the device to choose the matching render overload. out_
    // was sized from the constructor's block, so frames must not exceed it; run passes
    // schedule.blockFrames to both.
    void renderBlock(int frames) {
        if (device_->outputFormat().sampleType == OutputSampleType::Int16) {
            output_.render(reinterpret_cast<std::int16_t*>(out_.data()), frames);
        } else {
            output_.render(out_.data(), frames);
        }
        keep(out_.data());
    }

    double setupMs() const { return setupMs_; }
    // The reference belongs to the mixer inside the device, so it must not be used after the
    // player is gone.
    MixerStatistics& statistics() { return device_->mixer().statistics(); }

  private:
    OfflineOutput output_;
    SoundDevice* device_ = nullptr;
    std::vector<IDirectSoundBuffer*> mains_;
    std::vector<std::vector<IDirectSoundBuffer*>> voices_;
    std::vector<std::size_t> cursors_;
    std::vector<float> out_;
    double setupMs_ = 0.0;
};

// cpuNs and wallNs cover the measured window alone, without the warm-up, while setupMs is the cost
// of the KitPlayer constructor that came before both.
struct RunResult {
    double cpuNs = 0;
    double wallNs = 0;
    double setupMs = 0;
    std::uint32_t peakVoices = 0;
};

// The measured window on its own, so that callgrind can collect inside it alone.
[[gnu::noinline]] void renderMeasuredWindow(KitPlayer& player, const Schedule& schedule,
                                            std::size_t& next) {
    const std::int64_t total = schedule.warmBlocks + schedule.measuredBlocks;
    for (std::int64_t block = schedule.warmBlocks; block < total; ++block) {
        // Starts due in this block are issued before it is rendered, so they sound in it. The test
        // is for equality, so the starts must be sorted by block: one whose block had already
        // passed would stop the index there and hold back all that follow.
        for (; next < schedule.starts.size() && schedule.starts[next].block == block; ++next) {
            player.start(schedule.starts[next].sample);
        }
        player.renderBlock(schedule.blockFrames);
    }
}

RunResult run(const std::vector<DrumSample>& kit, const Schedule& schedule, OutputSampleType type) {
    // A new player for each run, so that voice pools grown in one repetition do not make the next
    // one cheaper.
    KitPlayer player(kit, type, schedule.blockFrames);
    // The index into the starts is shared by the warm-up loop and renderMeasuredWindow, which
    // takes it by reference and carries on at the first start not yet played. The voices sounding
    // at the end of the warm-up thus run on into the window.
    std::size_t next = 0;
    for (std::int64_t block = 0; block < schedule.warmBlocks; ++block) {
        for (; next < schedule.starts.size() && schedule.starts[next].block == block; ++next) {
            player.start(schedule.starts[next].sample);
        }
        player.renderBlock(schedule.blockFrames);
    }
    RunResult result;
    const std::int64_t cpu = threadCpuNs();
    const std::int64_t wall = wallNs();
    renderMeasuredWindow(player, schedule, next);
    // The CPU clock is read first here and was also read first before the window, so the two
    // intervals are offset by about one clock call, which is negligible over a window of seconds.
    result.cpuNs = static_cast<double>(threadCpuNs() - cpu);
    result.wallNs = static_cast<double>(wallNs() - wall);
    result.setupMs = player.setupMs();
    // Nothing here resets this counter after the warm-up, so the peak is not tied to the measured
    // window as the two times are.
    result.peakVoices = player.statistics().peakVoices.load();
    return result;
}

// Takes its argument by value, so sorting leaves the caller's vector in order. {3, 1, 2} gives 2,
// and {4, 1, 3, 2} gives the mean of the middle pair, 2.5. The vector must not be empty, or n / 2
// - 1 would wrap around.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

std::string cpuModel() {
    std::ifstream file("/proc/cpuinfo");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("model name", 0) == 0) {
            // The + 2 steps over the colon and the space after it. The first matching line is
            // enough, as /proc/cpuinfo repeats it for each processor; where there is no such line,
            // as on some architectures, the result is "?".
            return line.substr(line.find(':') + 2);
        }
    }
    return "?";
}

// ---------------------------------------------------------------------------------------------
// Real-time capacity: CPU per 256-frame period at V voices, against the period's length.

double cpuShareOfRealTime(const std::vector<DrumSample>& kit, double voices, std::uint64_t seed) {
    // A short run, 0.7 s of warm-up and 1 s measured, because the capacity search calls this many
    // times over.
    const Schedule schedule = makeSchedule(kit, voices, 0.7, 1.0, 256, kOutputRate, seed);
    const RunResult result = run(kit, schedule, OutputSampleType::Int16);
    // The length of the rendered audio in nanoseconds. At 48 kHz, 100 periods of 256 frames last
    // 533 ms, so 400 ms of CPU would be a share of 0.75; below 1 the mixer keeps up.
    const double audioNs = static_cast<double>(schedule.measuredBlocks) * 256 * 1e9 / kOutputRate;
    return result.cpuNs / audioNs;
}

// ---------------------------------------------------------------------------------------------
// Conversion quality.

struct Quality {
    double passbandDeviationDb = 0;      // largest |gain| in dB, 40 Hz .. 9 kHz
    // Starts far below any real figure so that the first tone replaces it in the max; starting at
    // 0 would hide the negative decibels that a good conversion gives.
    double worstToneRejectionDb = -1000; // largest residual after the tone, 40 Hz .. 0.45 * rate
    double sweepResidualDb = 0;          // linear sweep 20 Hz .. 9 kHz against the ideal output
    // Stays 0 if no tone in the scanned range falls that far.
    double minus3dBHz = 0;               // where the response falls by 3 dB
};

std::vector<float> convertSignal(const BandLimitedResampler& resampler,
                                 const std::vector<float>& input) {
    std::vector<float> output(
        static_cast<std::size_t>(resampler.outputFrames(static_cast<std::int64_t>(input.size()))));
    resampler.convert(input, output.data(), 1);
    return output;
}

// What converting the kit costs when its buffers are unlocked at start-up: designing one table
// per rate, then the filter over every channel with each build of the inner loop (CPU time on
// this thread, best of 5, into memory already touched so that page faults do not count).
void printBankConversionCost(const std::vector<DrumSample>& kit) {
    // Keyed by input rate, so drums that share a rate share one table and the design time counts
    // it once.
    std::map<int, std::unique_ptr<BandLimitedResampler>> resamplers;
    const std::int64_t designStart = threadCpuNs();
    for (const DrumSample& sample : kit) {
        auto& resampler = resamplers[sample.format.rate];
        if (!resampler) {
            resampler = std::make_unique<BandLimitedResampler>(sample.format.rate, kOutputRate);
        }
    }
    const double designMs = static_cast<double>(threadCpuNs() - designStart) / 1e6;
    std::vector<std::vector<std::vector<float>>> decoded;
    std::vector<std::vector<float>> outputs;
    for (const DrumSample& sample : kit) {
        decoded.push_back(decodePcm(sample.format, sample.bytes));
        // The vectors are filled with zeros as they are made, which touches their pages before the
        // timing starts. All channels of a drum are later written over the same vector; the
        // samples are not used, only the time it takes.
        outputs.emplace_back(static_cast<std::size_t>(sample.mixerFrames));
    }
    std::printf("# conversion of the bank at load: tables for %zu rates %.2f ms; filter",
                resamplers.size(), designMs);
    for (const ResamplerKernel kernel : BandLimitedResampler::supportedKernels()) {
        double best = 1e300;
        for (int repeat = 0; repeat < 5; ++repeat) {
            const std::int64_t start = threadCpuNs();
            for (std::size_t i = 0; i < kit.size(); ++i) {
                const BandLimitedResampler& resampler = *resamplers[kit[i].format.rate];
                for (const std::vector<float>& channel : decoded[i]) {
                    resampler.convert(kernel, channel, outputs[i].data(), 1);
                }
            }
            // The minimum is kept because interruptions and cold caches can only add time.
            best = std::min(best, static_cast<double>(threadCpuNs() - start) / 1e6);
        }
        std::printf(" %s %.2f ms", BandLimitedResampler::instructionSet(kernel), best);
    }
    std::printf("\n");
}

// The tone in `signal` away from its first and last 20 ms, where the conversion starts and stops.
test_support::ToneFit middleTone(const std::vector<float>& signal, double frequency) {
    // 960 samples at 48 kHz. The signal must be longer than twice this, or the length passed to
    // subspan would wrap around; the quarter-second tones of measureQuality give about 12,000.
    const std::size_t edge = kOutputRate / 50;
    return test_support::fitTone(std::span(signal).subspan(edge, signal.size() - 2 * edge),
                                 frequency, kOutputRate);
}

// Three separate measurements with one resampler: tones in steps of 10 % for gain and residual, a
// finer scan for the -3 dB point, and a sweep compared sample by sample.
Quality measureQuality(int inputRate) {
    const BandLimitedResampler resampler(inputRate, kOutputRate);
    // Converts a quarter second of a sine with amplitude 0.5 and fits the same frequency in the
    // result, so an amplitude of 0.5 means unity gain.
    const auto tone = [&](double frequency) {
        std::vector<float> input(static_cast<std::size_t>(inputRate / 4));
        for (std::size_t n = 0; n < input.size(); ++n) {
            input[n] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency *
                                                         static_cast<double>(n) / inputRate));
        }
        return middleTone(convertSignal(resampler, input), frequency);
    };
    Quality quality;
    for (double frequency = 40; frequency <= 0.45 * inputRate; frequency *= 1.1) {
        const auto [amplitude, residual] = tone(frequency);
        const double gainDb = test_support::decibels(amplitude / 0.5);
        // Tones above 9 kHz count for the rejection but not for the passband figure, where the
        // filter's roll-off would dominate at the lower rates. At 22050 Hz the loop goes on up to
        // 9922.5 Hz.
        if (frequency <= 9000) {
            quality.passbandDeviationDb = std::max(quality.passbandDeviationDb, std::abs(gainDb));
        }
        // The residual is set against the tone as it came out, not as it went in, so attenuation
        // near the band edge does not make the figure look better.
        quality.worstToneRejectionDb =
            std::max(quality.worstToneRejectionDb,
                     test_support::decibels(residual * std::sqrt(2.0) / amplitude));
    }
    // Runs upwards from 0.3 of the rate to just below half of it in 10 Hz steps and stops at the
    // first tone below -3 dB, so the result is good to about 10 Hz. At 22050 Hz the scan covers
    // 6615 to 11025 Hz.
    for (double frequency = 0.3 * inputRate; frequency < 0.5 * inputRate; frequency += 10) {
        if (test_support::decibels(tone(frequency).amplitude / 0.5) < -3.0) {
            quality.minus3dBHz = frequency;
            break;
        }
    }
    // A linear sweep, 20 Hz to 9 kHz in two seconds, against the same sweep sampled at 48 kHz.
    const double seconds = 2.0;
    const double f0 = 20.0;
    const double f1 = 9000.0;
    // The phase is the integral of the frequency f0 + (f1 - f0) * t / seconds, hence the 2 in the
    // divisor. At t = 1 s the sweep passes 4510 Hz, and at t = 2 s it reaches 9000 Hz.
    const auto sweep = [&](double t) {
        return 0.5 * std::sin(2 * std::numbers::pi * (f0 * t + (f1 - f0) * t * t / (2 * seconds)));
    };
    std::vector<float> input(static_cast<std::size_t>(seconds * inputRate));
    for (std::size_t n = 0; n < input.size(); ++n) {
        input[n] = static_cast<float>(sweep(static_cast<double>(n) / inputRate));
    }
    const std::vector<float> output = convertSignal(resampler, input);
    double signal = 0;
    double error = 0;
    // Output frame n is compared with the sweep at exactly n / kOutputRate, so a delay or gain
    // error in the conversion counts as error too, not just noise. 20 ms are left out at each end,
    // as for the tones.
    for (std::size_t n = kOutputRate / 50; n + kOutputRate / 50 < output.size(); ++n) {
        const double ideal = sweep(static_cast<double>(n) / kOutputRate);
        signal += ideal * ideal;
        error += (output[n] - ideal) * (output[n] - ideal);
    }
    // A ratio of energies, hence the factor 10: an error of 1e-10 of the signal is -100 dB.
    quality.sweepResidualDb = 10 * std::log10(error / signal);
    return quality;
}

} // namespace

// Recording: the mixing thread's CPU per frame to copy 256-frame periods into the recorder's ring
// (the whole of its work for a recording), over `seconds` of output. The ring is drained into a
// file between batches of half a second, outside the measured time, as the writer thread would.
double recordCaptureNsPerFrame(OutputSampleType type, double seconds) {
    record::Recorder::Options options;
    // The process id keeps two benches running at once from writing the same file. Repetitions in
    // one process reuse the name, which works because each removes its file before returning.
    options.path = (std::filesystem::temp_directory_path() /
                    ("kerolin-bench-record-" + std::to_string(getpid()) + ".wav"))
                       .string();
    options.format.rate = kOutputRate;
    options.format.isFloat = type == OutputSampleType::Float32;
    // Without a writer thread the ring empties only when writePending is called below, which keeps
    // file writing out of the timed part.
    options.writerThread = false;
    auto recorder = record::Recorder::start(options);
    if (!recorder) {
        return -1;
    }
    constexpr int kPeriod = 256;
    std::vector<std::uint8_t> period(static_cast<std::size_t>(kPeriod) *
                                     static_cast<std::size_t>(options.format.bytesPerFrame()));
    for (std::size_t i = 0; i < period.size(); ++i) {
        period[i] = static_cast<std::uint8_t>(i * 7);
    }
    // Whole periods only: at 48 kHz, 24000 / 256 is cut to 93, or 23,808 frames. The divisor at
    // the end uses the same count, so the cost per frame is not skewed by the rounding.
    const int periodsPerBatch = kOutputRate / 2 / kPeriod;
    const int batches = std::max(1, static_cast<int>(seconds * 2));
    std::int64_t cpu = 0;
    for (int batch = 0; batch < batches; ++batch) {
        const std::int64_t start = threadCpuNs();
        for (int i = 0; i < periodsPerBatch; ++i) {
            recorder->capture(period.data(), kPeriod);
        }
        cpu += threadCpuNs() - start;
        recorder->writePending(record::Recorder::Clock::now());
    }
    // Frames the recorder lost were not copied, yet the divisor would count them and make the
    // figure too low, so such a run returns -1 instead of a time.
    const bool lost = recorder->lostFrames() != 0;
    recorder->finish();
    std::filesystem::remove(options.path);
    return lost ? -1
                : static_cast<double>(cpu) /
                      (static_cast<double>(batches) * periodsPerBatch * kPeriod);
}

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        return 2;
    }
    // Line buffering shows each row as it is finished even when the output goes to a pipe or file.
    // The call has to come before anything is written to stdout.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::vector<DrumSample> kit = makeDrumKit(kOutputRate, options.seed);
    std::printf("# bench_mixer: %s; mixing kernels: %s\n", cpuModel().c_str(),
                bestMixKernels().instructionSet);
    std::printf("# workload: the bank's 12 formats (synthetic drums), Poisson starts, %d Hz "
                "stereo, block %d frames, %.0f s measured after %.0f s warm-up, seed %llu, "
                "median of %d\n",
                kOutputRate, options.block, options.seconds, options.warmup,
                static_cast<unsigned long long>(options.seed), options.reps);

    // Built once per voice count, in the order of options.voices, and reused for the formats and
    // repetitions, so these mix exactly the same starts and differ in nothing but the code under
    // test.
    std::vector<Schedule> schedules;
    for (const double voices : options.voices) {
        schedules.push_back(makeSchedule(kit, voices, options.warmup, options.seconds,
                                         options.block, kOutputRate, options.seed));
        const Schedule& s = schedules.back();
        const double frames = static_cast<double>(s.measuredBlocks) * options.block;
        std::printf("# V=%g: %zu starts, mean voice %.3f s, average voices in window %.1f, "
                    "peak %d\n",
                    voices, s.starts.size(), s.meanVoiceSeconds,
                    static_cast<double>(s.measuredVoiceFrames) / frames, s.peakVoices);
    }

    std::printf("# setup ms: the controlling thread's CPU to create and fill the twelve buffers; "
                "their conversion runs on the device's conversion thread (its cost: the "
                "conversion line below)\n");
    std::printf("\n%-4s %6s %6s | %9s %12s %8s %9s %10s %6s %8s\n", "fmt", "V", "V avg", "cpu ms",
                "ns/frm/voice", "best", "marginal", "x realtime", "peak", "setup ms");
    // Cost per output frame without voices, Float32 at index 0 and Int16 at index 1. Negative
    // means not measured yet.
    double fixedNsPerFrame[2] = {-1, -1};
    for (std::size_t i = 0; i < options.voices.size(); ++i) {
        const Schedule& schedule = schedules[i];
        const double frames = static_cast<double>(schedule.measuredBlocks) * options.block;
        for (const OutputSampleType type : options.formats) {
            std::vector<double> cpu;
            std::vector<double> wall;
            std::vector<double> setup;
            std::uint32_t peak = 0;
            for (int rep = 0; rep < options.reps; ++rep) {
                const RunResult result = run(kit, schedule, type);
                cpu.push_back(result.cpuNs);
                wall.push_back(result.wallNs);
                setup.push_back(result.setupMs);
                peak = std::max(peak, result.peakVoices);
            }
            const double cpuNs = median(cpu);
            // Seconds of audio rendered per second of elapsed time: 10 s of output in 0.1 s is
            // 100.
            const double realTime = frames / kOutputRate * 1e9 / median(wall);
            const double voiceFrames = static_cast<double>(schedule.measuredVoiceFrames);
            double& fixed = fixedNsPerFrame[type == OutputSampleType::Int16 ? 1 : 0];
            char perVoice[32] = "-";
            char best[32] = "-";
            char marginal[32] = "-";
            if (voiceFrames > 0) {
                std::snprintf(perVoice, sizeof perVoice, "%.3f", cpuNs / voiceFrames);
                std::snprintf(best, sizeof best, "%.3f",
                              *std::min_element(cpu.begin(), cpu.end()) / voiceFrames);
                if (fixed >= 0) {
                    // Takes out what the mixer costs with no voices. With 480,000 frames, 64
                    // voices on average, 64 ms of CPU and a fixed 5 ns per frame, 2.4 ms are
                    // subtracted and 61.6 ms over 30,720,000 voice frames give 2.005 ns, against
                    // 2.083 ns in the plain column.
                    std::snprintf(marginal, sizeof marginal, "%.3f",
                                  (cpuNs - fixed * frames) / voiceFrames);
                }
            } else {
                // No voice sounded in the window, so dividing by voice frames is impossible; the
                // cost per output frame is shown instead and kept for the later rows of this
                // format.
                fixed = cpuNs / frames;
                std::snprintf(perVoice, sizeof perVoice, "%.1f/frm", fixed);
            }
            std::printf("%-4s %6g %6.1f | %9.1f %12s %8s %9s %10.0f %6u %8.1f\n", formatName(type),
                        options.voices[i], voiceFrames / frames, cpuNs / 1e6, perVoice, best,
                        marginal, realTime, peak, median(setup));
            // Goes to stderr so that the table on stdout stays intact. voice_frames is the divisor
            // for the instruction counts described at the head.
            std::fprintf(stderr, "RESULT fmt=%s v=%g frames=%.0f voice_frames=%.0f\n",
                         formatName(type), options.voices[i], frames, voiceFrames);
        }
    }

    if (options.capacity) {
        // Double until the mixer no longer keeps up, then narrow the gap down to 5 %.
        const double periodMs = 256.0 * 1000 / kOutputRate;
        // fits is the largest count measured below real time and fails the smallest measured at or
        // above it. If 65536 voices still fit, fails stays 0, the narrowing loop is skipped and
        // 65536 is printed.
        double fits = 0;
        double fails = 0;
        for (double voices = 512; voices <= 65536; voices *= 2) {
            if (cpuShareOfRealTime(kit, voices, options.seed) < 1.0) {
                fits = voices;
            } else {
                fails = voices;
                break;
            }
        }
        while (fails > 0 && fails - fits > 0.05 * fits) {
            // The conditional below picks which bound to overwrite. From 1024 and 2048, if 1536
            // fits, 1792 fails, 1664 fits and 1728 fails, the gap of 64 is under 5 % of 1664 and
            // the search ends there.
            const double middle = std::round((fits + fails) / 2);
            (cpuShareOfRealTime(kit, middle, options.seed) < 1.0 ? fits : fails) = middle;
        }
        std::printf("\n# real time on one core, s16, 256-frame periods (%.2f ms): largest V "
                    "mixed in real time about %.0f (CPU of the mixing thread below the audio "
                    "time; no headroom left)\n",
                    periodMs, fits);
    }

    if (options.record) {
        std::printf("\n# recording (--record): the mixing thread's CPU to copy each 256-frame "
                    "period into the recorder's ring, %.0f s of output, median of %d\n",
                    options.seconds, options.reps);
        for (const OutputSampleType type : options.formats) {
            std::vector<double> perFrame;
            for (int rep = 0; rep < options.reps; ++rep) {
                perFrame.push_back(recordCaptureNsPerFrame(type, options.seconds));
            }
            const double ns = median(perFrame);
            // The share sets the copy time against the period's own length, 5.33 ms at 48 kHz: 0.5
            // ns per frame is 128 ns per period, or 0.0024 %.
            std::printf("# record %s: %.3f ns/frame, %.0f ns per period (%.4f %% of its %.2f ms)\n",
                        formatName(type), ns, ns * 256,
                        ns * 256 / (256.0 * 1e9 / kOutputRate) * 100, 256.0 * 1000 / kOutputRate);
        }
    }

    if (options.quality) {
        // Made just to ask for the tap count of the 22050 Hz conversion; the measurements below
        // build their own resamplers.
        const BandLimitedResampler probe(22050, kOutputRate);
        std::printf("\n# conversion at load: Kaiser-windowed sinc, %d taps per output sample\n",
                    probe.tapCount());
        printBankConversionCost(kit);
        std::printf("# %-13s %22s %24s %26s %12s\n", "rates", "passband dev to 9 kHz",
                    "images+aliases (tones)", "sweep 20 Hz-9 kHz residual", "-3 dB at");
        for (const int rate : {22050, 32000, 44100}) {
            const Quality quality = measureQuality(rate);
            std::printf("# %5d -> %5d %19.5f dB %21.1f dB %23.1f dB %9.0f Hz\n", rate, kOutputRate,
                        quality.passbandDeviationDb, quality.worstToneRejectionDb,
                        quality.sweepResidualDb, quality.minus3dBHz);
        }
    }
    if (options.limiter) {
        printLimiterFigures();
    }
    return 0;
}
