#include "bench/support/MonitorRecorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <pulse/error.h>
#include <pulse/simple.h>

namespace bench_support {

bool MonitorRecorder::Start(const std::string& Source) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, soundmixer::kOutputRate, 2};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = kFragmentFrames * 4;
    int error = 0;
    FStream = pa_simple_new(nullptr, FClient.c_str(), PA_STREAM_RECORD, Source.c_str(),
                            "sink monitor", &spec, nullptr, &attributes, &error);
    if (!FStream) {
        std::fprintf(stderr, "%s: cannot record %s: %s\n", FClient.c_str(), Source.c_str(),
                     pa_strerror(error));
        return false;
    }
    FThread = std::thread([this] { Run(); });
    return true;
}

void MonitorRecorder::Stop() {
    FStop = true;
    if (FThread.joinable())
        FThread.join();
    if (FStream)
        pa_simple_free(FStream);
    FStream = nullptr;
}

void MonitorRecorder::Run() {
    std::vector<std::int16_t> fragment(kFragmentFrames * 2);
    while (!FStop) {
        int error = 0;
        if (pa_simple_read(FStream, fragment.data(), fragment.size() * 2, &error) < 0)
            break;
        const auto arrival = Clock::now();
        FSamples.insert(FSamples.end(), fragment.begin(), fragment.end());
        FFragments.push_back({Frames(), arrival});
    }
}

MonitorRecorder::Clock::time_point MonitorRecorder::RenderedAt(long Frame) const {
    const double nsPerFrame = 1e9 / soundmixer::kOutputRate;
    double offset = std::numeric_limits<double>::infinity(); // nanoseconds at frame 0
    for (const Fragment& f : FFragments) {
        if (std::labs(f.EndFrame - Frame) > soundmixer::kOutputRate)
            continue;
        const double arrival = static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(f.Arrival.time_since_epoch())
                .count());
        offset = std::min(offset, arrival - static_cast<double>(f.EndFrame) * nsPerFrame);
    }
    const std::chrono::nanoseconds at(
        std::llround(offset + static_cast<double>(Frame) * nsPerFrame));
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(at));
}

} // namespace bench_support
