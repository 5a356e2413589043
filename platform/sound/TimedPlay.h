// The sound back-end module's timed start and stop, looked up by name with GetProcAddress (or
// dlsym) by a program that knows when each sound should begin or end better than the moment it
// calls Play or Stop (a note from a MIDI port carries the time it was played).
#pragma once

#include "platform/sound/DSound.h"

#include <cstdint>

// "KerolinSoundPlayAt": Play(0, 0, flags) on `buffer`, a buffer of this module, except that the
// sound starts on the output frame of `startNanoseconds` (CLOCK_MONOTONIC) plus the module's
// constant start delay, rather than that delay after the call. Sounds given one stamp start on
// one frame; stamps 1 ms apart start 1 ms of frames apart. A stamp whose frame has passed starts
// at once (counted as a late start). Returns what Play would, and DSERR_INVALIDPARAM for a null
// buffer or one made elsewhere.
using KerolinSoundPlayAtProc = HRESULT (*)(IDirectSoundBuffer* buffer, DWORD flags,
                                           std::int64_t startNanoseconds);

// "KerolinSoundStopAt": Stop() on `buffer`, except that the sound plays on up to the output
// frame a KerolinSoundPlayAt of `stopNanoseconds` starts on, and fades out from there; the
// buffer reports playing until then. A stamp whose frame has passed stops at once. Returns what
// Stop would, and DSERR_INVALIDPARAM for a null buffer or one made elsewhere.
using KerolinSoundStopAtProc = HRESULT (*)(IDirectSoundBuffer* buffer,
                                           std::int64_t stopNanoseconds);

extern "C" {
HRESULT KerolinSoundPlayAt(IDirectSoundBuffer* buffer, DWORD flags, std::int64_t startNanoseconds);
HRESULT KerolinSoundStopAt(IDirectSoundBuffer* buffer, std::int64_t stopNanoseconds);
}
