// How the program chooses its audio output and learns what there is to choose: a record it hands
// to the sound back-end module through the module's "KerolinSoundConfigure" (resolved by name,
// like "DirectSoundCreate") before it creates the device, the listing of drivers and devices,
// and why no output could be opened. The record only grows at its end; `size` tells the module
// how much of it the caller knows, and every field the caller does not know keeps its default.
#pragma once

#include "platform/system/SystemApi.h"

#include <cstdint>

struct KerolinSoundConfiguration {
    // sizeof(KerolinSoundConfiguration) as the caller was built with it.
    std::uint32_t size;
    // Frames per output period: a power of two from 64 to 2048; 0 keeps the default (256).
    std::uint32_t periodFrames;
    // SDL's audio driver to play through ("pulseaudio", "alsa", ...); null or empty leaves the
    // choice to SDL (and to SDL_AUDIODRIVER). Given, it wins over the environment. "jack" is the
    // module's own JACK client instead (kKerolinSoundJackDriver), which plays at the server's
    // rate and buffer size (periodFrames and deviceName do not apply to it).
    const char* audioDriver;
    // The output device, as the driver names it; null or empty means the driver's default.
    const char* deviceName;
    // A WAVE file that records everything the output plays, from the first device on; null or
    // empty records nothing. A file that cannot be written is reported on standard error and
    // the sound plays on unrecorded; a program that must not lose a take starts the recording
    // itself (KerolinSoundStartRecording) and asks how it ended (KerolinSoundFinishRecording).
    const char* recordPath;
    // The fields below were added later: callers that name the fields above alone leave them
    // at their defaults.
    // With the JACK output: the input ports its out_L and out_R connect to, the first two whose
    // full name contains this; empty connects them nowhere; null connects them to the first two
    // physical playback ports.
    const char* jackConnect = nullptr;
    // With the JACK output: a MIDI input port of this name ("drums in") on the output's own
    // client, whose note-ons, note-offs and control changes reach the mixer in the cycle they
    // come in, on their own frames; null or empty registers none.
    const char* midiPortName = nullptr;
    // Every MIDI output port whose full name contains this is connected to that port, also ones
    // that appear later; null or empty connects none.
    const char* midiConnect = nullptr;
};

// The audioDriver that chooses the module's own JACK client.
inline constexpr const char* kKerolinSoundJackDriver = "jack";

// The default output: every field at its default.
constexpr std::uint32_t kDefaultPeriodFrames = 256;
constexpr std::uint32_t kSmallestPeriodFrames = 64;
constexpr std::uint32_t kLargestPeriodFrames = 2048;

// "KerolinSoundConfigure": applies to every device created afterwards (devices already open
// keep their output). Copies the strings. DSERR_INVALIDPARAM (and nothing changes) for a null
// record, a size too small to hold `size`, or a period that is not a power of two in range.
using KerolinSoundConfigureProc = HRESULT (*)(const KerolinSoundConfiguration* configuration);

extern "C" HRESULT KerolinSoundConfigure(const KerolinSoundConfiguration* configuration);

// What a line of KerolinSoundListOutputs names.
enum class KerolinSoundOutputKind : std::uint32_t {
    Driver = 0,      // an audio driver the module can use
    DriverInUse = 1, // the driver the configuration starts (after every Driver line)
    Device = 2,      // an output device of the driver in use (on JACK: a playback port)
    NoDriver = 3,    // no driver could be started; the text says why
};
using KerolinSoundListLine = void (*)(void* context, KerolinSoundOutputKind kind, const char* text);

// "KerolinSoundListOutputs": calls `line` for every driver, then for the driver the current
// configuration starts and each of its output devices (or once with NoDriver). Opens no output.
// DSERR_INVALIDPARAM for a null `line`.
using KerolinSoundListOutputsProc = HRESULT (*)(KerolinSoundListLine line, void* context);

// "KerolinSoundOutputFailure": why the last output the module tried could not be opened, in the
// audio library's words ("No available audio device"); "" when the last one opened. The text
// stays valid until the next call into the module.
using KerolinSoundOutputFailureProc = const char* (*)();

// Called once, on the recorder's own thread, when the recording fails while the program plays.
using KerolinSoundRecordingFailed = void (*)(void* context);

// "KerolinSoundStartRecording": starts the recording the configuration names now instead of
// with the first device, so that a file that cannot be written is known before any window.
// DS_OK when it started (or none is asked for, or it runs already); DSERR_GENERIC when it could
// not, said in one line on standard error.
using KerolinSoundStartRecordingProc = HRESULT (*)();
// "KerolinSoundWatchRecording": `failed` (null: nobody) is called with `context` when the
// recording fails from now on. Returns once no earlier watcher is being called.
using KerolinSoundWatchRecordingProc = void (*)(KerolinSoundRecordingFailed failed, void* context);
// "KerolinSoundRecordingFailure": once the recording has failed, what was lost and from when
// (the end of its line on standard error); "" until then. Valid until the module unloads.
using KerolinSoundRecordingFailureProc = const char* (*)();
// "KerolinSoundFinishRecording": once the devices have closed, finishes the file (its last
// frames and header) and says whether the take is whole: DS_OK, or DSERR_GENERIC when the
// recording could not start or failed at any time, the end included.
using KerolinSoundFinishRecordingProc = HRESULT (*)();

extern "C" {
HRESULT KerolinSoundStartRecording();
void KerolinSoundWatchRecording(KerolinSoundRecordingFailed failed, void* context);
const char* KerolinSoundRecordingFailure();
HRESULT KerolinSoundFinishRecording();
HRESULT KerolinSoundListOutputs(KerolinSoundListLine line, void* context);
const char* KerolinSoundOutputFailure();
}
