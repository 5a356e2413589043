// An output without a device, for tests and benchmarks: the caller pulls frames from the mixer
// into memory whenever it likes, from any one thread. It can also play a device that fails to
// open or goes away.
#pragma once

#include "platform/sound/mixer/OutputBackend.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace soundmixer {

class OfflineOutput {
  public:
    OfflineOutput() = default;
    OfflineOutput(const OfflineOutput&) = delete;
    OfflineOutput& operator=(const OfflineOutput&) = delete;

    // The table to give a SoundDevice. It refers to this object, which must outlive the device.
    OutputBackend backend();

    // Renders `frames` frames of the open stream (float or 16-bit, as the device asked) into
    // `out`. False (and nothing written) while no stream is open.
    bool render(float* out, int frames);
    bool render(std::int16_t* out, int frames);
    // Hands `event` to the mixer before the next render, as an output that reads MIDI in its own
    // cycle does; and tells it of a new rate or period. False while no stream is open.
    bool event(const NoteEvent& event);
    bool changeRate(int rate);
    bool changePeriod(int periodFrames);
    // Renders `frames` float frames and returns them (empty while no stream is open).
    std::vector<float> render(int frames);

    bool isOpen() const { return open_.load(std::memory_order_acquire); }
    int opens() const { return opens_; }

    // Whether the mixer should treat the periods as following a clock (it then counts late and
    // slow periods). Set before the device is made.
    void setRealTime(bool realTime) { realTime_ = realTime; }

    // Fault injection: the next opens fail while `failing`; `loseDevice` makes the open stream
    // report that it went away.
    void setOpenFails(bool failing) { openFails_ = failing; }
    void loseDevice() { lost_.store(true, std::memory_order_release); }

  private:
    static OutputStream* open(void* context, const OutputFormat& format,
                              const RenderTarget& target);
    static void close(void* context, OutputStream* stream);
    static bool alive(void* context, OutputStream* stream);

    OutputStream stream_;
    std::atomic<bool> open_{false};
    std::atomic<bool> lost_{false};
    bool openFails_ = false;
    bool realTime_ = false;
    int opens_ = 0;
    OutputFormat format_;
    RenderTarget target_;
};

} // namespace soundmixer
