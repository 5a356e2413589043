/*
 * Reads a PulseAudio monitor source on its own thread, appending interleaved samples and noting
 * when each fragment arrived. RenderedAt later turns those arrivals into an estimate of when a
 * frame was rendered. The samples and fragments have no lock, so Stop must join the thread before
 * they are read.
 */
#include "bench/support/MonitorRecorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <pulse/error.h>
#include <pulse/simple.h>

namespace bench_support {

bool MonitorRecorder::Start(const std::string& Source) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, soundmixer::kOutputRate, 2};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // In bytes: a stereo frame of 16-bit samples takes 4, so 256 frames make 1024.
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
    // The flag is tested between reads, so the join waits for the read in progress; the stream is
    // freed only afterwards, as the thread still uses it.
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
        // Taken before the insert, whose reallocation could otherwise delay the stamp.
        const auto arrival = Clock::now();
        FSamples.insert(FSamples.end(), fragment.begin(), fragment.end());
        FFragments.push_back({Frames(), arrival});
    }
}

MonitorRecorder::Clock::time_point MonitorRecorder::RenderedAt(long Frame) const {
    // Each fragment's arrival less its frames at the nominal rate: the sink's lateness plus its
    // drift. The lower convex hull of these points is the least delayed line through them.
    const double nsPerFrame = 1e9 / soundmixer::kOutputRate;
    struct Point {
        double frame, offset;
    };
    std::vector<Point> hull;
    for (const Fragment& f : FFragments) {
        // kOutputRate frames last one second, so only fragments ending within a second of Frame
        // count.
        if (std::labs(f.EndFrame - Frame) > soundmixer::kOutputRate)
            continue;
        const double arrival = static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(f.Arrival.time_since_epoch())
                .count());
        const Point p{static_cast<double>(f.EndFrame),
                      arrival - static_cast<double>(f.EndFrame) * nsPerFrame};
        // Fragments come in frame order; drop points that lie above the line from the one
        // before them to this one.
        while (hull.size() >= 2) {
            const Point& a = hull[hull.size() - 2];
            const Point& b = hull.back();
            // Positive means b lies below the line from a to p and stays. With a (0, 10), b (256,
            // 30) and p (512, 20) it is 2560 - 10240, so b is dropped.
            if ((b.frame - a.frame) * (p.offset - a.offset) -
                    (b.offset - a.offset) * (p.frame - a.frame) >
                0)
                break;
            hull.pop_back();
        }
        hull.push_back(p);
    }
    // Frames before the first hull point take that point's offset.
    double offset = hull.empty() ? 0 : hull.front().offset;
    const auto frame = static_cast<double>(Frame);
    for (std::size_t i = 0; i + 1 < hull.size(); ++i) {
        if (frame < hull[i].frame)
            break;
        // Between hull points (256, 12) and (512, 20), frame 300 gives t = 44 / 256 and an offset
        // of 13.375. Past the last point t is held at 1, which keeps the last offset.
        const double t =
            std::min(1.0, (frame - hull[i].frame) / (hull[i + 1].frame - hull[i].frame));
        offset = hull[i].offset + t * (hull[i + 1].offset - hull[i].offset);
    }
    // Adds back the nominal time that was subtracted from each arrival.
    const std::chrono::nanoseconds at(std::llround(offset + frame * nsPerFrame));
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(at));
}

} // namespace bench_support
