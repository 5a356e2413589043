// The SDL audio output behind the mixer: one SDL audio device per stream, whose callback (on
// the mixing thread, which SDL starts) renders straight into SDL's buffer.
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

// Why the last attempt to open a stream failed, in SDL's words ("No available audio device");
// empty when the last attempt succeeded or none was made.
std::string lastOpenFailure();

// What a line of listOutputs names.
enum class Listed {
    Driver,      // every audio driver SDL has
    DriverInUse, // the one the choice starts
    Device,      // each output device of that driver
    NoDriver,    // none could be started: the text is SDL's reason
};
using ListingLine = void (*)(void* context, Listed kind, const char* text);

// Lists SDL's audio drivers (Driver lines only); starts nothing.
void listDrivers(ListingLine line, void* context);
// Lists SDL's audio drivers, then starts the chosen driver (or SDL's own pick) and lists its
// output devices. Opens no stream.
void listOutputs(const OutputChoice* choice, ListingLine line, void* context);

} // namespace soundmixer::sdl
