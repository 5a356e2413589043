// The SDL audio output behind the mixer: one SDL audio device per stream, whose callback (on
// SDL's audio thread) renders straight into SDL's buffer.
#pragma once

#include "platform/sound/mixer/OutputBackend.h"

namespace soundmixer::sdl {

// The output table for SoundDevice. Streams open the default device with exactly the format
// asked for (SDL converts if the hardware differs), so the callback never reformats.
OutputBackend outputBackend();

// Fault injection for tests: every open stream reports that it went away.
void injectDeviceLoss();
// Streams open right now.
int openStreamCount();

} // namespace soundmixer::sdl
