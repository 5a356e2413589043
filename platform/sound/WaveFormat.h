// The wave format record shared by the wave container, the sound buffers and the mixer:
// the 18-byte little-endian layout of a RIFF "fmt " chunk with its extra-size field.
#pragma once

#include "platform/system/SystemApi.h"

#include <cstddef>

constexpr WORD WAVE_FORMAT_PCM = 1;

// Packed to two bytes so the record is exactly the 18 bytes a "fmt " chunk holds. Records read
// from 16-byte chunks end after wBitsPerSample; readers of PCM records never look at cbSize.
#pragma pack(push, 2)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)

static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4);
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);

// The size of a PCM record without the extra-size field, as stored in 16-byte "fmt " chunks.
constexpr DWORD kPcmWaveFormatSize = 16;

using LPWAVEFORMATEX = WAVEFORMATEX*;
using LPCWAVEFORMATEX = const WAVEFORMATEX*;
