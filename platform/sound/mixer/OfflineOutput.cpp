/*
 * Stands in for an audio device by letting the caller drive the mixer's callbacks directly.
 * Opening stores the format and target, and a later render, event or change calls that target on
 * the caller's own thread before returning. The open flag guards these calls: it is set last on
 * opening and read first by each of them.
 */
#include "platform/sound/mixer/OfflineOutput.h"

namespace soundmixer {

OutputBackend OfflineOutput::backend() {
    OutputBackend table;
    table.context = this;
    table.realTime = realTime_;
    table.open = &OfflineOutput::open;
    table.close = &OfflineOutput::close;
    table.alive = &OfflineOutput::alive;
    return table;
}

OutputStream* OfflineOutput::open(void* context, const OutputFormat& format,
                                  const RenderTarget& target) {
    auto& self = *static_cast<OfflineOutput*>(context);
    // There is one stream object, so a second open is refused until the first is closed.
    if (self.openFails_ || self.open_.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    ++self.opens_;
    self.format_ = format;
    self.target_ = target;
    self.lost_.store(false, std::memory_order_relaxed);
    // Release pairs with the acquire in isOpen(), so a thread that sees the stream open also sees
    // its format and target.
    self.open_.store(true, std::memory_order_release);
    return &self.stream_;
}

void OfflineOutput::close(void* context, OutputStream*) {
    static_cast<OfflineOutput*>(context)->open_.store(false, std::memory_order_release);
}

bool OfflineOutput::alive(void* context, OutputStream*) {
    return !static_cast<OfflineOutput*>(context)->lost_.load(std::memory_order_acquire);
}

bool OfflineOutput::render(float* out, int frames) {
    // The target takes an untyped pointer, so the stream's sample type has to match this
    // overload's buffer.
    if (!isOpen() || format_.sampleType != OutputSampleType::Float32) {
        return false;
    }
    target_.render(target_.renderContext, out, frames);
    return true;
}

bool OfflineOutput::render(std::int16_t* out, int frames) {
    if (!isOpen() || format_.sampleType != OutputSampleType::Int16) {
        return false;
    }
    target_.render(target_.renderContext, out, frames);
    return true;
}

bool OfflineOutput::event(const NoteEvent& event) {
    if (!isOpen() || target_.event == nullptr) {
        return false;
    }
    target_.event(target_.eventContext, event);
    return true;
}

bool OfflineOutput::changeRate(int rate) {
    if (!isOpen() || target_.rate == nullptr) {
        return false;
    }
    target_.rate(target_.eventContext, rate);
    return true;
}

bool OfflineOutput::changePeriod(int periodFrames) {
    if (!isOpen() || target_.period == nullptr) {
        return false;
    }
    target_.period(target_.eventContext, periodFrames);
    return true;
}

std::vector<float> OfflineOutput::render(int frames) {
    std::vector<float> out(static_cast<std::size_t>(2 * frames));
    // A 16-bit stream is refused here too and gives an empty vector.
    if (!render(out.data(), frames)) {
        out.clear();
    }
    return out;
}

} // namespace soundmixer
