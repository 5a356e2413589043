/*
 * Puts the tap between a sound device and the inner back end through a table of static functions
 * that get the tap back from their context. Opening swaps in the tap's own render callback, which
 * has the mixer fill each period before the recorder copies it. The stream remembered at open
 * decides which later closes and losses concern the recording.
 */
#include "record/RecordingTap.h"

namespace record {

RecordingTap::RecordingTap(const soundmixer::OutputBackend& inner, Recorder& recorder)
    : inner_(inner), recorder_(recorder) {}

soundmixer::OutputBackend RecordingTap::backend() {
    soundmixer::OutputBackend table;
    table.context = this;
    table.realTime = inner_.realTime;
    table.open = &RecordingTap::open;
    table.close = &RecordingTap::close;
    table.alive = &RecordingTap::alive;
    table.nativeRate = &RecordingTap::nativeRate;
    return table;
}

RecordingFormat RecordingTap::formatOf(const soundmixer::OutputFormat& format) {
    RecordingFormat recording;
    // Anything but Float32 is recorded as 16-bit.
    recording.rate = format.rate;
    recording.isFloat = format.sampleType == soundmixer::OutputSampleType::Float32;
    return recording;
}

soundmixer::OutputStream* RecordingTap::open(void* context, const soundmixer::OutputFormat& format,
                                             const soundmixer::RenderTarget& target) {
    auto& tap = *static_cast<RecordingTap*>(context);
    if (tap.stream_ != nullptr) {
        // The recording follows one output; another device's plays unrecorded.
        return tap.inner_.open(tap.inner_.context, format, target);
    }
    tap.target_ = target;
    soundmixer::RenderTarget tapped = target;
    tapped.render = &RecordingTap::render;
    tapped.renderContext = &tap;
    soundmixer::OutputStream* stream = tap.inner_.open(tap.inner_.context, format, tapped);
    // A failed open leaves null here, so the next open is tapped again and lost_ stays set until
    // one succeeds.
    tap.stream_ = stream;
    if (stream != nullptr && tap.lost_) {
        tap.lost_ = false;
        tap.recorder_.outputBack();
    }
    return stream;
}

int RecordingTap::nativeRate(void* context) {
    const auto& tap = *static_cast<RecordingTap*>(context);
    // An inner table may leave nativeRate null; the answer is then 0.
    return tap.inner_.nativeRate != nullptr ? tap.inner_.nativeRate(tap.inner_.context) : 0;
}

void RecordingTap::close(void* context, soundmixer::OutputStream* stream) {
    auto& tap = *static_cast<RecordingTap*>(context);
    tap.inner_.close(tap.inner_.context, stream);
    // Closing an unrecorded stream changes nothing here. lost_ is kept, so reopening after a loss
    // still reports the return.
    if (stream == tap.stream_) {
        tap.stream_ = nullptr;
    }
}

bool RecordingTap::alive(void* context, soundmixer::OutputStream* stream) {
    auto& tap = *static_cast<RecordingTap*>(context);
    const bool alive = tap.inner_.alive(tap.inner_.context, stream);
    // lost_ lets repeated polls of a dead stream report the loss once.
    if (!alive && stream == tap.stream_ && !tap.lost_) {
        tap.lost_ = true;
        tap.recorder_.outputLost();
    }
    return alive;
}

void RecordingTap::render(void* context, void* out, int frames) {
    auto& tap = *static_cast<RecordingTap*>(context);
    tap.target_.render(tap.target_.renderContext, out, frames);
    tap.recorder_.capture(out, frames);
}

} // namespace record
