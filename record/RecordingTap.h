// The recorder's place in the sound output: an output back end that wraps another, hands the
// mixer's periods to the real output and copies each one into the recorder as it goes, and
// tells the recorder when the output is lost and when it plays again. The MIDI events and the
// changes of rate and period an output hands over go to the mixer untouched. One stream at a
// time is recorded; a second one opened meanwhile plays unrecorded.
#pragma once

#include "platform/sound/mixer/OutputBackend.h"
#include "record/Recorder.h"

namespace record {

class RecordingTap {
  public:
    // Uses `recorder`, which must outlive the tap and every stream opened through it.
    RecordingTap(const soundmixer::OutputBackend& inner, Recorder& recorder);
    RecordingTap(const RecordingTap&) = delete;
    RecordingTap& operator=(const RecordingTap&) = delete;

    // The table to give a sound device in place of the inner one. It refers to this tap, which
    // must outlive the device.
    soundmixer::OutputBackend backend();

    // The recording's format for an output opened with `format`.
    static RecordingFormat formatOf(const soundmixer::OutputFormat& format);

  private:
    static soundmixer::OutputStream* open(void* context, const soundmixer::OutputFormat& format,
                                          const soundmixer::RenderTarget& target);
    static void close(void* context, soundmixer::OutputStream* stream);
    static bool alive(void* context, soundmixer::OutputStream* stream);
    static int nativeRate(void* context);
    // Runs on the mixing thread: the mixer fills the period, then the recorder copies it.
    static void render(void* context, void* out, int frames);

    soundmixer::OutputBackend inner_;
    Recorder& recorder_;
    // Set on the controlling thread before the inner output starts calling render.
    soundmixer::RenderTarget target_;
    soundmixer::OutputStream* stream_ = nullptr; // the recorded stream, while one is open
    bool lost_ = false; // the recorded stream went away and none has opened since
};

} // namespace record
