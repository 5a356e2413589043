// The narrow seam between the mixer and an audio output: open a stream that calls the mixer back
// from its own thread, close it, and ask whether it still plays. The SDL output and the JACK
// client implement it for the program (with --record, the recording tap wraps it:
// record/RecordingTap.h); tests and benchmarks put an offline output (or one of their own) in
// its place.
#pragma once

#include "platform/sound/mixer/Mixer.h"

namespace soundmixer {

// The rate the program's output runs at, frames per second, unless the output has a rate of its
// own (nativeRate: a JACK server's); the mixer's tests and the program's end-to-end tests
// measure what it delivers at this rate.
inline constexpr int kOutputRate = 48000;

// The stream wanted from an output: interleaved stereo at `rate`, `periodFrames` frames per
// callback, samples of `sampleType`. An output delivers exactly this or fails to open.
struct OutputFormat {
    int rate = kOutputRate;
    int periodFrames = 256;
    OutputSampleType sampleType = OutputSampleType::Int16;
};

// Called for every period with `frames` frames to fill. Runs on the mixing thread (the output's
// own); never blocks, never allocates.
using RenderFunction = void (*)(void* renderContext, void* out, int frames);

// A MIDI channel message of the cycle about to be rendered, for an output that reads MIDI in its
// own cycle. Mixing thread, before the render of that cycle.
using EventFunction = void (*)(void* eventContext, const NoteEvent& event);
// The output now takes frames at `rate` (a server that changed its rate), or `periodFrames` per
// call. Mixing thread, before the next render.
using RateFunction = void (*)(void* eventContext, int rate);
using PeriodFunction = void (*)(void* eventContext, int periodFrames);

// What an output calls on its mixing thread: the mixer (through the recording tap while one
// records). Only render is required; an output that neither reads MIDI nor changes its rate or
// period leaves the others alone.
struct RenderTarget {
    RenderFunction render = nullptr;
    void* renderContext = nullptr;
    // Renders frames that no output plays (nor the recording records), called with
    // eventContext: an output that waits for its device keeps the mixer's time going with it, so
    // the sounds started meanwhile end as they would have, instead of all sounding at once when
    // it comes.
    RenderFunction renderUnheard = nullptr;
    EventFunction event = nullptr;
    RateFunction rate = nullptr;
    PeriodFunction period = nullptr;
    void* eventContext = nullptr; // passed to event, rate and period
};

// What an output keeps for one open stream; each output derives its own.
struct OutputStream {};

struct OutputBackend {
    void* context = nullptr; // the output's own state, passed to every function
    // Whether periods follow a clock (the mixer counts late and slow periods then).
    bool realTime = false;
    // Opens the output the context stands for and starts calling the target. Null when no output
    // can be opened.
    OutputStream* (*open)(void* context, const OutputFormat& format,
                          const RenderTarget& target) = nullptr;
    // Stops the stream: once it returns, render is not running and is never called again.
    void (*close)(void* context, OutputStream* stream) = nullptr;
    // False once the stream has gone away (the device was removed or failed).
    bool (*alive)(void* context, OutputStream* stream) = nullptr;
    // The rate the output runs at whatever is asked (a JACK server's), so that the mixer is made
    // at it; 0 when it takes any rate. Null: any rate.
    int (*nativeRate)(void* context) = nullptr;
};

// `format` at the output's own rate, when it has one.
inline OutputFormat atNativeRate(const OutputBackend& backend, OutputFormat format) {
    if (backend.nativeRate != nullptr) {
        if (const int rate = backend.nativeRate(backend.context); rate > 0) {
            format.rate = rate;
        }
    }
    return format;
}

} // namespace soundmixer
