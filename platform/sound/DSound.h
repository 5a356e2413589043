// The sound API the program plays through: a device that makes sound buffers, and buffers that
// hold PCM samples and play them on the device's mixer. Reference-counted abstract interfaces,
// implemented by the sound back-end module (libdsound.so) and resolved through the loader.
#pragma once

#include "platform/sound/WaveFormat.h"
#include "platform/system/SystemApi.h"

#include <cstddef>

// Reference counts.
using ULONG = std::uint32_t;

// Results. 0 is success; everything else is a failure.
constexpr HRESULT DS_OK = S_OK;
constexpr HRESULT DSERR_GENERIC = E_FAIL;
constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DSERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DSERR_NOINTERFACE = E_NOINTERFACE;
constexpr HRESULT DSERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT DSERR_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000Au);
constexpr HRESULT DSERR_CONTROLUNAVAIL = static_cast<HRESULT>(0x8878001Eu);
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
constexpr HRESULT DSERR_PRIOLEVELNEEDED = static_cast<HRESULT>(0x88780046u);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
// No output device could be opened.
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
// The output device went away; the program restores (Restore, or makes its buffers again).
constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096u);

// Cooperative levels.
constexpr DWORD DSSCL_NORMAL = 1;
constexpr DWORD DSSCL_PRIORITY = 2;
constexpr DWORD DSSCL_EXCLUSIVE = 3;
constexpr DWORD DSSCL_WRITEPRIMARY = 4;

// Buffer capability flags (DSBUFFERDESC::dwFlags, DSBCAPS::dwFlags).
constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x1;
constexpr DWORD DSBCAPS_STATIC = 0x2;
constexpr DWORD DSBCAPS_CTRLFREQUENCY = 0x20;
constexpr DWORD DSBCAPS_CTRLPAN = 0x40;
constexpr DWORD DSBCAPS_CTRLVOLUME = 0x80;
constexpr DWORD DSBCAPS_STICKYFOCUS = 0x4000;
constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x8000;

// Play flags.
constexpr DWORD DSBPLAY_LOOPING = 0x1;

// Status bits reported by GetStatus.
constexpr DWORD DSBSTATUS_PLAYING = 0x1;
constexpr DWORD DSBSTATUS_BUFFERLOST = 0x2;
constexpr DWORD DSBSTATUS_LOOPING = 0x4;

// Lock flags.
constexpr DWORD DSBLOCK_FROMWRITECURSOR = 0x1;
constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x2;

// Pan, volume and frequency ranges. Pan and volume are in hundredths of a decibel of attenuation:
// pan attenuates the opposite channel, volume both. Frequency 0 plays at the buffer's own rate.
constexpr LONG DSBPAN_LEFT = -10000;
constexpr LONG DSBPAN_CENTER = 0;
constexpr LONG DSBPAN_RIGHT = 10000;
constexpr LONG DSBVOLUME_MIN = -10000;
constexpr LONG DSBVOLUME_MAX = 0;
constexpr DWORD DSBFREQUENCY_ORIGINAL = 0;
constexpr DWORD DSBFREQUENCY_MIN = 100;
constexpr DWORD DSBFREQUENCY_MAX = 200000;

// How a buffer is asked for. The size field holds 36 (the record's size with a 32-bit format
// pointer, as callers pass it) or sizeof(DSBUFFERDESC); the mixer accepts either. Sample buffers
// give a PCM format (8-bit unsigned or 16-bit signed, 1 or 2 channels, any rate); only its first
// 16 bytes are read, so a 16-byte record from a "fmt " chunk is fine. The primary buffer has
// DSBCAPS_PRIMARYBUFFER, no byte count and no format.
struct DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    const WAVEFORMATEX* lpwfxFormat;
    GUID guid3DAlgorithm;
};
using LPDSBUFFERDESC = DSBUFFERDESC*;
using LPCDSBUFFERDESC = const DSBUFFERDESC*;

// The value callers put into DSBUFFERDESC::dwSize.
constexpr DWORD kDsBufferDescSize = 36;

static_assert(offsetof(DSBUFFERDESC, lpwfxFormat) == 16);

// What a buffer reports about itself. dwSize must be 20 on the way in.
struct DSBCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwUnlockTransferRate;
    DWORD dwPlayCpuOverhead;
};
using LPDSBCAPS = DSBCAPS*;
static_assert(sizeof(DSBCAPS) == 20);

// One sound buffer: its own PCM bytes (shared with its duplicates), a play cursor and the
// controls. Calls come from one thread (the controlling thread); the mixer plays the buffer on
// the mixing thread. After the output device is lost, GetStatus, Lock, Unlock, Play, Stop,
// SetCurrentPosition, SetFrequency, SetPan and SetVolume return DSERR_BUFFERLOST until an output
// is open again (see Restore).
class IDirectSoundBuffer {
  public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    virtual HRESULT GetCaps(LPDSBCAPS caps) = 0;
    // With format null: writes the size of the record (18) to *sizeWritten. Otherwise copies at
    // most sizeAllocated bytes of it and, when sizeWritten is not null, the count copied.
    virtual HRESULT GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, DWORD* sizeWritten) = 0;
    // Play cursor and write cursor, in bytes of the buffer's own format.
    virtual HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) = 0;
    virtual HRESULT GetFrequency(DWORD* frequency) = 0;
    virtual HRESULT GetPan(LONG* pan) = 0;
    virtual HRESULT GetVolume(LONG* volume) = 0;
    // DSBSTATUS_PLAYING while sounding, plus DSBSTATUS_LOOPING when started looping; after a
    // device loss DSBSTATUS_BUFFERLOST with the result DSERR_BUFFERLOST.
    virtual HRESULT GetStatus(DWORD* status) = 0;

    // Hands out one or two writable regions covering `bytes` bytes from `offset`, wrapping at the
    // end of the buffer; *audioPtr2 is null (and *audioBytes2 0) when one region suffices.
    // audioPtr2 and audioBytes2 may be null when the caller wants one region only. flags:
    // DSBLOCK_FROMWRITECURSOR starts at the write cursor, DSBLOCK_ENTIREBUFFER locks all bytes
    // from 0. One lock at a time; the bytes become audible (converted for the mixer) at Unlock.
    virtual HRESULT Lock(DWORD offset, DWORD bytes, void** audioPtr1, DWORD* audioBytes1,
                         void** audioPtr2, DWORD* audioBytes2, DWORD flags) = 0;
    virtual HRESULT Unlock(void* audioPtr1, DWORD audioBytes1, void* audioPtr2,
                           DWORD audioBytes2) = 0;

    // Starts from the current position; reserved1 and priority must be 0. flags is 0 (play to
    // the end once) or DSBPLAY_LOOPING.
    virtual HRESULT Play(DWORD reserved1, DWORD priority, DWORD flags) = 0;
    // Silences the buffer (with a fade of a millisecond or two) and keeps its position.
    virtual HRESULT Stop() = 0;
    // Byte offset of the next play; on a sounding buffer the play jumps there (the old sound
    // fades out while the new one starts).
    virtual HRESULT SetCurrentPosition(DWORD newPosition) = 0;
    // Samples per second, or DSBFREQUENCY_ORIGINAL for the buffer's own rate.
    virtual HRESULT SetFrequency(DWORD frequency) = 0;
    virtual HRESULT SetPan(LONG pan) = 0;
    virtual HRESULT SetVolume(LONG volume) = 0;
    // Brings a lost buffer back once an output can be opened again (DSERR_BUFFERLOST while
    // there is still none). The samples never leave the process, so the bytes are kept, and
    // every buffer plays again as soon as any call has reopened the output; writing the bytes
    // again after a restore does no harm.
    virtual HRESULT Restore() = 0;

  protected:
    ~IDirectSoundBuffer() = default;
};
using LPDIRECTSOUNDBUFFER = IDirectSoundBuffer*;

// The output device. Buffers made on it keep it alive until they are released.
class IDirectSound {
  public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    // outer must be null (no aggregation).
    virtual HRESULT CreateSoundBuffer(LPCDSBUFFERDESC description, LPDIRECTSOUNDBUFFER* buffer,
                                      void* outer) = 0;
    // A new buffer sharing the original's sample bytes, with its own cursor and controls; it
    // keeps sounding after the original is released or re-created.
    virtual HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original,
                                         LPDIRECTSOUNDBUFFER* duplicate) = 0;
    // Recorded only: the mixer shares the output with every other program at every level.
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;

  protected:
    ~IDirectSound() = default;
};
using LPDIRECTSOUND = IDirectSound*;

// The module's creation function, looked up by name ("DirectSoundCreate"). device null means the
// default output; outer must be null. Fails (DSERR_NODRIVER) when no audio output can be opened.
using LPDIRECTSOUNDCREATE = HRESULT (*)(const GUID* device, IDirectSound** out, void* outer);

extern "C" HRESULT DirectSoundCreate(const GUID* device, IDirectSound** out, void* outer);
