// The narrow seam between the mixer and an audio output: open a stream that calls the mixer back
// from its own thread, close it, and ask whether it still plays. The SDL output implements it
// for the program (with --record, the recording tap wraps it: record/RecordingTap.h); tests and
// benchmarks put an offline output (or one of their own) in its place.
#pragma once

#include "platform/sound/mixer/Mixer.h"

namespace soundmixer {

// The rate the program's output runs at, frames per second; the mixer's tests and the program's
// end-to-end tests measure what it delivers at this rate.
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

// What an output keeps for one open stream; each output derives its own.
struct OutputStream {};

struct OutputBackend {
    void* context = nullptr; // the output's own state, passed to every function
    // Whether periods follow a clock (the mixer counts late and slow periods then).
    bool realTime = false;
    // Opens the output the context stands for and starts calling render. Null when no output can
    // be opened.
    OutputStream* (*open)(void* context, const OutputFormat& format, RenderFunction render,
                          void* renderContext) = nullptr;
    // Stops the stream: once it returns, render is not running and is never called again.
    void (*close)(void* context, OutputStream* stream) = nullptr;
    // False once the stream has gone away (the device was removed or failed).
    bool (*alive)(void* context, OutputStream* stream) = nullptr;
};

} // namespace soundmixer
