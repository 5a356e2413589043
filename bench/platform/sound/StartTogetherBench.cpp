// bench_start_together: whether sounds started together start on one frame, on a mixing thread
// paced by the clock like an output's, with both cores kept busy. The controlling thread starts
// groups of two or three sounds the way the drum trigger does (Stop, SetCurrentPosition(0),
// Play on each, back to back), every 10 to 16 ms; the rendered output is then searched for every
// group's onset. A group whose sounds began on different frames is a split. Prints figures;
// asserts nothing.
//
//   bench_start_together [--groups 10000] [--load 2] [--batches]
//
// --load: busy threads started beside the two of the program (0 for an idle machine).
// --batches: each group is one batch of the device, as the drum tick issues its starts; the
// figures then include the wait from each batch's commit to the mixing call that started it.
#include "platform/sound/mixer/OfflineOutput.h"
#include "platform/sound/mixer/SoundDevice.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <random>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

using namespace soundmixer;

namespace {

constexpr int kPeriod = 256;
constexpr int kSoundFrames = 240; // 5 ms: over before the next group
// The three sounds: left, right and centre, each at its own level, so a group's first frame
// shows which of its sounds had begun.
constexpr float kLevels[3] = {0.25f, 0.125f, 0.0625f};
constexpr LONG kPans[3] = {DSBPAN_LEFT, DSBPAN_RIGHT, DSBPAN_CENTER};

IDirectSoundBuffer* makeSound(SoundDevice& device, float level, LONG pan) {
    const WAVEFORMATEX record = PcmFormat{1, 16, kOutputRate}.toWaveFormat();
    DSBUFFERDESC description{};
    description.dwSize = kDsBufferDescSize;
    description.dwFlags = DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY;
    description.dwBufferBytes = 2 * kSoundFrames;
    description.lpwfxFormat = &record;
    IDirectSoundBuffer* buffer = nullptr;
    if (device.CreateSoundBuffer(&description, &buffer, nullptr) != DS_OK) {
        return nullptr;
    }
    void* bytes = nullptr;
    DWORD size = 0;
    buffer->Lock(0, 0, &bytes, &size, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
    const auto value = static_cast<std::int16_t>(std::lround(level * 32767.0f));
    for (DWORD i = 0; i < size / 2; ++i) {
        std::memcpy(static_cast<char*>(bytes) + 2 * i, &value, 2);
    }
    buffer->Unlock(bytes, size, nullptr, 0);
    buffer->SetPan(pan);
    return buffer;
}

std::int64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void sleepUntil(std::int64_t time) {
    const timespec until{static_cast<time_t>(time / 1'000'000'000),
                         static_cast<long>(time % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
}

} // namespace

int main(int argc, char** argv) {
    int groups = 10000;
    int load = 2;
    bool batches = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--batches") {
            batches = true;
            continue;
        }
        if (i + 1 == argc) {
            std::fprintf(stderr, "%s needs a value\n", argv[i]);
            return 2;
        }
        ++i;
        if (name == "--groups") {
            groups = std::atoi(argv[i]);
        } else if (name == "--load") {
            load = std::atoi(argv[i]);
        } else {
            std::fprintf(stderr, "unknown argument %s (see the head of the source)\n",
                         name.c_str());
            return 2;
        }
    }

    std::atomic<bool> running{true};
    std::vector<std::thread> busy;
    for (int i = 0; i < load; ++i) {
        busy.emplace_back([&running] {
            volatile std::uint64_t spin = 0;
            while (running.load(std::memory_order_relaxed)) {
                spin = spin + 1;
            }
        });
    }

    OfflineOutput output;
    output.setRealTime(true);
    MixerStatistics statistics;
    SoundDevice::Options options;
    options.format = {kOutputRate, kPeriod, OutputSampleType::Float32};
    options.statistics = &statistics;
    SoundDevice* device = nullptr;
    if (SoundDevice::create(output.backend(), options, &device) != DS_OK) {
        std::fprintf(stderr, "cannot open the offline device\n");
        return 1;
    }
    IDirectSoundBuffer* sounds[3];
    for (int i = 0; i < 3; ++i) {
        sounds[i] = makeSound(*device, kLevels[i], kPans[i]);
    }
    device->waitForConversions();

    // The schedule: how many sounds each group has, and when it is started.
    std::mt19937 random(15);
    std::vector<int> sizes(static_cast<std::size_t>(groups));
    std::vector<std::int64_t> gaps(static_cast<std::size_t>(groups));
    std::int64_t total = 0;
    for (int g = 0; g < groups; ++g) {
        sizes[static_cast<std::size_t>(g)] = 2 + static_cast<int>(random() % 2);
        gaps[static_cast<std::size_t>(g)] =
            10'000'000 + static_cast<std::int64_t>(random() % 6'000'000);
        total += gaps[static_cast<std::size_t>(g)];
    }
    // Room for the gaps and for this thread waking late before each group.
    const std::size_t recordFrames =
        static_cast<std::size_t>((2 * total + 1'000'000'000) / 1'000'000'000.0 * kOutputRate) +
        kPeriod;
    std::vector<float> recorded(2 * recordFrames, 0.0f);
    // When each block was rendered, and when each group's batch was committed.
    std::vector<std::int64_t> blockCalls(recordFrames / kPeriod + 1, 0);
    std::vector<std::int64_t> commits;
    commits.reserve(static_cast<std::size_t>(groups));

    // The mixing thread: one period per period of the clock, at a real-time priority where the
    // system allows one.
    std::atomic<bool> mixing{true};
    std::thread mixer([&] {
        sched_param priority{};
        priority.sched_priority = 10;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
        const std::int64_t period = std::int64_t{1'000'000'000} * kPeriod / kOutputRate;
        std::int64_t next = nowNs();
        for (std::size_t at = 0; mixing.load() && at + kPeriod <= recordFrames; at += kPeriod) {
            sleepUntil(next);
            blockCalls[at / kPeriod] = nowNs();
            output.render(recorded.data() + 2 * at, kPeriod);
            next += period;
        }
    });

    // Each group a gap after the one before was issued, so that a late wake-up of this thread
    // cannot bring two groups' sounds together.
    sleepUntil(nowNs() + 200'000'000);
    for (int g = 0; g < groups; ++g) {
        sleepUntil(nowNs() + gaps[static_cast<std::size_t>(g)]);
        if (batches) {
            device->beginBatch();
        }
        for (int s = 0; s < sizes[static_cast<std::size_t>(g)]; ++s) {
            sounds[s]->Stop();
            sounds[s]->SetCurrentPosition(0);
            sounds[s]->Play(0, 0, 0);
        }
        if (batches) {
            device->commitBatch();
            commits.push_back(nowNs());
        }
    }
    sleepUntil(nowNs() + 100'000'000);
    mixing = false;
    mixer.join();
    running = false;
    for (std::thread& thread : busy) {
        thread.join();
    }

    // Onsets: a sounding frame after a silent one. At a group's onset all of its sounds must be
    // there already: the levels of the left and the right sound, with or without the centre.
    int found = 0;
    int splits = 0;
    std::vector<double> waits; // from a batch's commit to the call that started it, in ms
    bool silentBefore = true;
    for (std::size_t n = 0; n < recordFrames && found < groups; ++n) {
        const float left = recorded[2 * n];
        const float right = recorded[2 * n + 1];
        const bool sounding = std::abs(left) + std::abs(right) > 1e-4f;
        if (sounding && silentBefore) {
            const auto whole = [&](int size) {
                const float centre = size == 3 ? kLevels[2] : 0.0f;
                return std::abs(left - kLevels[0] - centre) < 1e-3f &&
                       std::abs(right - kLevels[1] - centre) < 1e-3f;
            };
            if (!whole(2) && !whole(3)) {
                ++splits;
            }
            if (static_cast<std::size_t>(found) < commits.size()) {
                waits.push_back(static_cast<double>(blockCalls[n / kPeriod] -
                                                    commits[static_cast<std::size_t>(found)]) /
                                1e6);
            }
            ++found;
        }
        silentBefore = !sounding;
    }
    std::printf("# bench_start_together: %d groups of 2 or 3 sounds%s, %d busy threads beside\n",
                groups, batches ? " in batches" : "", load);
    std::printf("start delay %.2f ms; groups found %d; splits %d; late starts %u; late periods "
                "%u; longest period gap %.2f ms\n",
                static_cast<double>(device->mixer().startDelay()) / 1e6, found, splits,
                statistics.lateStarts.load(), statistics.latePeriods.load(),
                statistics.longestPeriodGapMicroseconds.load() / 1000.0);
    if (!waits.empty()) {
        std::sort(waits.begin(), waits.end());
        std::printf("from a batch's commit to the mixing call that started it: min %.2f, p50 "
                    "%.2f, p99 %.2f, max %.2f ms (one period is %.2f ms)\n",
                    waits.front(), waits[waits.size() / 2], waits[waits.size() * 99 / 100],
                    waits.back(), kPeriod * 1000.0 / kOutputRate);
    }
    for (IDirectSoundBuffer* sound : sounds) {
        sound->Release();
    }
    device->Release();
    return 0;
}
