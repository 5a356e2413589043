// The SDL audio output behind the mixer: one SDL audio device per stream, whose callback (on
// SDL's audio thread) renders straight into SDL's buffer.
#pragma once

#include "platform/sound/mixer/OutputBackend.h"

#include <string>

namespace soundmixer::sdl {

// Which output streams open. Empty names leave the choice to SDL: its driver from
// SDL_AUDIODRIVER or its own probing, the driver's default device.
struct OutputChoice {
    std::string driverName; // given, it wins over SDL_AUDIODRIVER
    std::string deviceName; // as SDL lists the driver's output devices
};

// The output table for SoundDevice. Streams open the chosen device (the default one without a
// choice) with exactly the format asked for (SDL converts if the hardware differs), so the
// callback never reformats. The choice is used, not copied: it must outlive the table's streams,
// and a change to it applies to the streams opened afterwards.
OutputBackend outputBackend(const OutputChoice* choice = nullptr);

// Fault injection for tests: every open stream reports that it went away.
void injectDeviceLoss();
// Streams open right now.
int openStreamCount();

} // namespace soundmixer::sdl
