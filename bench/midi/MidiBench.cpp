// bench_midi: MIDI notes through the real program, measured at the sound server, under an X
// server, a PulseAudio null sink and a JACK server of the caller's (scripts/bench-report starts
// them; JACK_DEFAULT_SERVER names the JACK server).
//
//   bench_midi <program> [notes] [-- program options]
//
// The program plays through PulseAudio (SDL_AUDIODRIVER=pulse, 256-frame periods) into a null
// sink whose monitor this tool records (KEROLIN_BENCH_SOURCE, default "nullsink.monitor") in
// fragments of 256 frames, noting when each arrives; it takes MIDI from a JACK client of this
// tool that places each note on a chosen frame of the JACK clock.
//
// Delay: single closed hi-hat notes (velocity 40: the sound starts in silence and stays below
// the limiter) at pauses that vary so the notes fall anywhere in the JACK cycle and in the
// output period. Each note's stamp is the instant of its frame on the JACK clock (CLOCK_MONOTONIC
// here, as the program stamps it); its first sample is the first non-zero sample after the note
// (the mixer writes exact zeros while nothing sounds), timed as the least delayed fragment
// arrival nearby places its frame (one fragment's arrival alone varies by milliseconds). Also from
// the sender's Send call, which adds the wait for the next JACK cycle.
//
// Spacing: bursts of ten notes placed 48 frames (1 ms) apart. The burst's sound is taken apart
// with a lone note's recording from this run (the same drum at the same level): each start is
// where subtracting the lone note leaves the least, and the gaps between starts are counted in
// output frames.
#include "tests/midi/JackNoteSender.h"
#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC
using Note = test_midi::JackNoteSender::Note;

constexpr int kRate = 48000;
constexpr int kFragmentFrames = 256;
constexpr std::uint8_t kNote = 42;     // closed hi-hat: short
constexpr std::uint8_t kVelocity = 40; // ten together stay below the limiter

double Percentile(std::vector<double> Values, double Fraction) {
    std::sort(Values.begin(), Values.end());
    const double at = Fraction * static_cast<double>(Values.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(at));
    const std::size_t above = std::min(below + 1, Values.size() - 1);
    return Values[below] + (Values[above] - Values[below]) * (at - static_cast<double>(below));
}

std::int64_t Nanoseconds(Clock::time_point At) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(At.time_since_epoch()).count();
}

// Records the sink's monitor on a thread of its own: the left channel, and for each fragment
// the frame it ends at and when it arrived.
class Recorder {
  public:
    struct Fragment {
        long EndFrame;
        std::int64_t ArrivalNs;
    };
    bool Start(const std::string& Source) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.fragsize = kFragmentFrames * 4;
        int error = 0;
        stream_ = pa_simple_new(nullptr, "kerolin-bench-midi", PA_STREAM_RECORD, Source.c_str(),
                                "midi-to-sound", &spec, nullptr, &attributes, &error);
        if (!stream_) {
            std::fprintf(stderr, "bench_midi: cannot record %s: %s\n", Source.c_str(),
                         pa_strerror(error));
            return false;
        }
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (stream_)
            pa_simple_free(stream_);
        stream_ = nullptr;
    }
    ~Recorder() { Stop(); }
    const std::vector<std::int16_t>& Left() const { return left_; }
    const std::vector<Fragment>& Fragments() const { return fragments_; }

  private:
    void Run() {
        std::vector<std::int16_t> fragment(kFragmentFrames * 2);
        while (!stop_) {
            int error = 0;
            if (pa_simple_read(stream_, fragment.data(), fragment.size() * 2, &error) < 0)
                break;
            const std::int64_t arrival = Nanoseconds(Clock::now());
            for (int i = 0; i < kFragmentFrames; ++i)
                left_.push_back(fragment[static_cast<std::size_t>(2 * i)]);
            fragments_.push_back({static_cast<long>(left_.size()), arrival});
        }
    }
    pa_simple* stream_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::vector<std::int16_t> left_;
    std::vector<Fragment> fragments_;
};

// When the sink rendered Frame: fragments arrive late by a varying amount, so the instant comes
// from the least delayed arrival among the fragments within a second of it, at the nominal rate
// (the null sink renders on the system clock).
double RenderedAt(const Recorder& R, long Frame) {
    const double nsPerFrame = 1e9 / kRate;
    double offset = 1e300;
    for (const Recorder::Fragment& f : R.Fragments()) {
        if (std::labs(f.EndFrame - Frame) > kRate)
            continue;
        offset = std::min(offset, static_cast<double>(f.ArrivalNs) -
                                      static_cast<double>(f.EndFrame) * nsPerFrame);
    }
    return offset + static_cast<double>(Frame) * nsPerFrame;
}

// The first non-zero frame whose fragment arrived after AfterNs and before UntilNs, with the
// instant the sink rendered it; -1 when there is none.
long FirstSound(const Recorder& R, std::int64_t AfterNs, std::int64_t UntilNs, double* AtNs) {
    for (const Recorder::Fragment& f : R.Fragments()) {
        if (f.ArrivalNs < AfterNs)
            continue;
        if (f.ArrivalNs > UntilNs)
            break;
        for (long frame = f.EndFrame - kFragmentFrames; frame < f.EndFrame; ++frame) {
            if (R.Left()[static_cast<std::size_t>(frame)] != 0) {
                *AtNs = RenderedAt(R, frame);
                return frame;
            }
        }
    }
    return -1;
}

// The starts of Count copies of Lone in Sound from frame First on, each where subtracting Lone
// leaves the least over the next 64 frames.
std::vector<long> TakeApart(std::vector<double> Sound, long First, const std::vector<double>& Lone,
                            int Count) {
    std::vector<long> starts;
    long from = First;
    for (int k = 0; k < Count && from < static_cast<long>(Sound.size()); ++k) {
        long t = from;
        while (t < static_cast<long>(Sound.size()) &&
               std::fabs(Sound[static_cast<std::size_t>(t)]) < 8)
            ++t;
        long best = t;
        double bestLeft = 1e300;
        for (long s = std::max(from, t - 16); s <= t; ++s) {
            double left = 0;
            for (long i = 0; i < 64 && s + i < static_cast<long>(Sound.size()); ++i) {
                const double d =
                    Sound[static_cast<std::size_t>(s + i)] - Lone[static_cast<std::size_t>(i)];
                left += d * d;
            }
            if (left < bestLeft) {
                bestLeft = left;
                best = s;
            }
        }
        for (std::size_t i = 0;
             i < Lone.size() && best + static_cast<long>(i) < static_cast<long>(Sound.size()); ++i)
            Sound[static_cast<std::size_t>(best) + i] -= Lone[i];
        starts.push_back(best);
        from = best + 1;
    }
    return starts;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_midi <program> [notes] [-- program options]\n");
        return 2;
    }
    const std::string program = argv[1];
    const int notes = argc > 2 && std::strcmp(argv[2], "--") != 0 ? std::atoi(argv[2]) : 100;
    std::vector<std::string> options{"--midi-api", "jack"};
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            options.insert(options.end(), argv + i + 1, argv + argc);
            break;
        }
    }

    const char* source = std::getenv("KEROLIN_BENCH_SOURCE");
    Recorder recorder;
    if (!recorder.Start(source && *source ? source : "nullsink.monitor"))
        return 1;
    test_midi::JackNoteSender sender("bench-pads");
    if (!sender.Ok()) {
        std::fprintf(stderr, "bench_midi: %s\n", sender.Error().c_str());
        return 1;
    }
    test_support::ChildProcess::Options with;
    with.Arguments = options;
    with.Environment = test_support::EnvironmentWith({{"SDL_AUDIODRIVER", "pulse"}});
    with.ErrorFile = "/dev/null";
    with.EndSignal = SIGTERM;
    test_support::ChildProcess kerolin(program, with);
    if (kerolin.Pid() <= 0 || !sender.WaitForPort("Kerolin:drums in", std::chrono::seconds(10)) ||
        !sender.ConnectTo("Kerolin:drums in")) {
        std::fprintf(stderr, "bench_midi: the program's MIDI port did not appear\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (sender.SampleRate() != kRate)
        std::fprintf(stderr, "bench_midi: the JACK server runs at %u Hz\n", sender.SampleRate());

    // Single notes; a few first, not counted: the monitor delivers once the sink plays.
    constexpr int kWarmUp = 3;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(300, 400);
    std::vector<test_midi::JackNoteSender::Sent> sent;
    for (int i = 0; i < kWarmUp + notes; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        // An offset of 0 to 63 frames within the cycle.
        sent.push_back(
            sender.Send({{kNote, kVelocity, 9, static_cast<std::int64_t>(random() % 64)}}));
    }
    // Bursts of ten notes 1 ms apart.
    constexpr int kBursts = 10;
    std::vector<test_midi::JackNoteSender::Sent> bursts;
    for (int b = 0; b < kBursts; ++b) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<Note> burst;
        const std::int64_t offset = static_cast<std::int64_t>(random() % 64);
        for (int k = 0; k < 10; ++k)
            burst.push_back({kNote, kVelocity, 9, offset + k * kRate / 1000});
        bursts.push_back(sender.Send(burst));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    recorder.Stop();

    std::vector<double> fromStamp, fromCall;
    std::vector<double> lone;
    int missed = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::int64_t until = i + 1 < sent.size() ? sent[i + 1].callNs : bursts[0].callNs;
        double atNs = 0;
        const long frame = FirstSound(recorder, sent[i].callNs, until, &atNs);
        if (i < kWarmUp)
            continue;
        if (frame < 0) {
            ++missed;
            continue;
        }
        fromStamp.push_back((atNs - static_cast<double>(sent[i].noteNs[0])) / 1e6);
        fromCall.push_back((atNs - static_cast<double>(sent[i].callNs)) / 1e6);
        if (lone.empty()) {
            for (long f = frame;
                 f < frame + kRate / 2 && f < static_cast<long>(recorder.Left().size()); ++f)
                lone.push_back(recorder.Left()[static_cast<std::size_t>(f)]);
        }
    }
    if (fromStamp.empty()) {
        std::fprintf(stderr, "bench_midi: no drum found in the recording\n");
        return 1;
    }

    std::vector<double> gaps;
    int burstsFound = 0;
    for (std::size_t b = 0; b < bursts.size(); ++b) {
        const std::int64_t until = b + 1 < bursts.size() ? bursts[b + 1].callNs : INT64_MAX;
        double atNs = 0;
        const long first = FirstSound(recorder, bursts[b].callNs, until, &atNs);
        if (first < 0)
            continue;
        const long end =
            std::min<long>(first + kRate / 2, static_cast<long>(recorder.Left().size()));
        std::vector<double> sound(recorder.Left().begin() + first, recorder.Left().begin() + end);
        const std::vector<long> starts = TakeApart(sound, 0, lone, 10);
        if (starts.size() != 10)
            continue;
        ++burstsFound;
        for (std::size_t k = 1; k < starts.size(); ++k)
            gaps.push_back(static_cast<double>(starts[k] - starts[k - 1]));
    }
    int within = 0;
    for (double g : gaps)
        within += std::fabs(g - kRate / 1000.0) <= 1.0 ? 1 : 0;

    std::printf("midi delay: %d notes, %zu found; note stamp to first sample at the sink: "
                "p1 %.2f ms, p50 %.2f ms, p99 %.2f ms, spread p99-p1 %.3f ms\n",
                notes, fromStamp.size(), Percentile(fromStamp, 0.01), Percentile(fromStamp, 0.5),
                Percentile(fromStamp, 0.99),
                Percentile(fromStamp, 0.99) - Percentile(fromStamp, 0.01));
    std::printf("midi delay from the sender's send call: p50 %.2f ms, p99 %.2f ms\n",
                Percentile(fromCall, 0.5), Percentile(fromCall, 0.99));
    if (!gaps.empty())
        std::printf(
            "midi burst: %d of %d bursts of ten notes 1 ms apart taken apart; gaps min %.0f, "
            "max %.0f frames, %d of %zu within 48 +- 1\n",
            burstsFound, kBursts, Percentile(gaps, 0.0), Percentile(gaps, 1.0), within,
            gaps.size());
    std::printf("RESULT midi_stamp_ms_p50=%.2f midi_stamp_ms_p99=%.2f midi_stamp_spread_ms=%.3f "
                "midi_send_ms_p50=%.2f midi_send_ms_p99=%.2f burst_gap_min=%.0f burst_gap_max=%.0f "
                "burst_gaps_within=%d burst_gaps=%zu missed=%d\n",
                Percentile(fromStamp, 0.5), Percentile(fromStamp, 0.99),
                Percentile(fromStamp, 0.99) - Percentile(fromStamp, 0.01),
                Percentile(fromCall, 0.5), Percentile(fromCall, 0.99),
                gaps.empty() ? -1.0 : Percentile(gaps, 0.0),
                gaps.empty() ? -1.0 : Percentile(gaps, 1.0), within, gaps.size(), missed);
    return missed == 0 ? 0 : 1;
}
