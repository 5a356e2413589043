#include "platform/clock/FrameClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace timing {

std::int64_t MonotonicClock::steadyNanoseconds(void*) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

FrameClock::FrameClock(int rate, int periodFrames, double bandwidthHz)
    : nominalFrameTime_(1e9 / rate), periodSeconds_(periodFrames / static_cast<double>(rate)),
      bandwidth_(bandwidthHz) {
    // Eight periods off the prediction is no wake-up delay but a stall.
    resetError_ = 8 * periodFrames * nominalFrameTime_;
}

void FrameClock::start(std::int64_t now, std::uint64_t firstFrame, int frames) {
    locked_ = true;
    calls_ = 0;
    origin_ = now;
    frameTime_ = nominalFrameTime_;
    callTime_ = 0;
    offCalls_ = 0;
    callFrame_ = firstFrame;
    nextCallFrame_ = firstFrame + static_cast<std::uint64_t>(frames);
    nextCallTime_ = frames * frameTime_;
}

void FrameClock::observe(std::int64_t now, std::uint64_t firstFrame, int frames) {
    if (!locked_ || firstFrame < callFrame_) {
        start(now, firstFrame, frames);
        return;
    }
    // Where the line puts this call's first frame: the predicted time of the next call when the
    // call begins where the last one ended, a point further along (or back on) the same line
    // when the frame count jumped.
    double expected = callTime_ + static_cast<double>(firstFrame - callFrame_) *
                                      (nextCallTime_ - callTime_) /
                                      static_cast<double>(nextCallFrame_ - callFrame_);
    double error = static_cast<double>(now - origin_) - expected;
    if (std::abs(error) > resetError_) {
        start(now, firstFrame, frames);
        return;
    }
    if (const double step = moved(error); step != 0 && now >= holdUntil_) {
        expected += step;
        error -= step;
        offCalls_ = 0;
    }
    // From 20 times the final bandwidth down to it, over about 200 calls. Each call corrects the
    // line by a share of its error that grows with the period; beyond an omega of about 1 the
    // corrections overshoot more than they mend, and the line swings off ever further (at 2048
    // frames the wide start alone would do so). Held at half that, a long period settles as
    // quickly as its calls allow.
    ++calls_;
    const double bandwidth = bandwidth_ * (1 + 19 * std::exp(-calls_ / 64.0));
    const double omega = std::min(2 * std::numbers::pi * bandwidth * periodSeconds_, kLargestOmega);
    const auto lastFrames = static_cast<double>(firstFrame - callFrame_);
    callTime_ = expected;
    callFrame_ = firstFrame;
    // A call on the frame of the last one says nothing about the rate.
    if (lastFrames > 0)
        frameTime_ += omega * omega * error / lastFrames;
    nextCallTime_ = expected + std::numbers::sqrt2 * omega * error + frames * frameTime_;
    nextCallFrame_ = firstFrame + static_cast<std::uint64_t>(frames);
}

double FrameClock::moved(double error) {
    const int side = error > kMovedNanoseconds ? 1 : error < -kMovedNanoseconds ? -1 : 0;
    if (side == 0) {
        offCalls_ = 0;
        return 0;
    }
    if (offCalls_ * side <= 0) {
        offCalls_ = side;
        leastOff_ = error;
    } else {
        offCalls_ += side;
        leastOff_ = side > 0 ? std::min(leastOff_, error) : std::max(leastOff_, error);
    }
    return offCalls_ * side < kMovedCalls ? 0 : leastOff_;
}

std::int64_t FrameClock::frameAt(std::int64_t time) const {
    const double since = static_cast<double>(time - origin_) - callTime_;
    const double framesPerNanosecond =
        static_cast<double>(nextCallFrame_ - callFrame_) / (nextCallTime_ - callTime_);
    return static_cast<std::int64_t>(callFrame_) +
           static_cast<std::int64_t>(std::llround(since * framesPerNanosecond));
}

std::int64_t FrameClock::timeAt(std::int64_t frame) const {
    const double since = static_cast<double>(frame - static_cast<std::int64_t>(callFrame_));
    const double nanosecondsPerFrame =
        (nextCallTime_ - callTime_) / static_cast<double>(nextCallFrame_ - callFrame_);
    return origin_ + std::llround(callTime_ + since * nanosecondsPerFrame);
}

} // namespace timing
