// The sound back-end module's timed start and stop, looked up by name with GetProcAddress (or
// dlsym) by a program that knows when each sound should begin or end better than the moment it
// calls Play or Stop (a note from a MIDI port carries the time it was played); and its batches,
// for a program that knows which sounds belong together and wants them out soonest (a drum
// tick's starts).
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

// "KerolinSoundBeginBatch" and "KerolinSoundCommitBatch": between them (they nest), what the
// buffers of `device`, a device of this module, are asked to do reaches its mixing thread as
// one, at the commit. A Play without a stamp of its own in a batch starts on the first frame the
// mixing thread renders after the commit, with no start delay: sounds started in one batch start
// together, 0 to 1 period after it. Outside a batch such Plays start a constant delay after the
// pass of the calling thread that issued them. Both return DSERR_INVALIDPARAM for a null device
// or one made elsewhere.
using KerolinSoundBeginBatchProc = HRESULT (*)(IDirectSound* device);
using KerolinSoundCommitBatchProc = HRESULT (*)(IDirectSound* device);

extern "C" {
HRESULT KerolinSoundBeginBatch(IDirectSound* device);
HRESULT KerolinSoundCommitBatch(IDirectSound* device);
HRESULT KerolinSoundPlayAt(IDirectSoundBuffer* buffer, DWORD flags, std::int64_t startNanoseconds);
HRESULT KerolinSoundStopAt(IDirectSoundBuffer* buffer, std::int64_t stopNanoseconds);
}
