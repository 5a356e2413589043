// The sound back-end module's note table: which sample a MIDI note plays, chosen on the mixing
// thread at the note's own frame. The program describes a kit as regions (a sample, the notes
// and velocities it answers, its level, pan and pitch, its alternates and its choke group) and
// hands them to the module in one call; from then on a note-on (from the program, or from an
// output that reads MIDI in its own cycle, such as a JACK client) picks its region, takes a
// voice of the module's own and starts on its frame. Looked up by name, like
// "KerolinSoundPlayAt".
//
// Choosing a region for a note-on with velocity v (1-127) on note n:
//   - the regions whose [loKey, hiKey] holds n, [loVelocity, hiVelocity] holds v and, for
//     a region with a controller condition, whose controller's last value lies in
//     [loControl, hiControl];
//   - of those, the ones whose round-robin place is due: a region with sequenceLength L > 1
//     plays on every L-th note-on of n, at place sequencePosition (1-based);
//   - of those, the one whose [loRandom, hiRandom) holds a fresh random number in [0, 1).
//   Every region left plays (layered sounds of one hit, as a kit with two components has).
// A region's level: gainDb, plus its velocityGains[v] (an amplitude; null takes
// (v/127)^2, 40·log10(v/127) dB). Its pitch: pitchSemitones, plus (n - keyCenter) ·
// keyTrackCents / 100 semitones.
// Cutting: a new region of group G cuts every sounding voice whose offBy is G; a new region of
// mute group M cuts every sounding voice of mute group M started by another note. A cut fades
// over the cut region's offSeconds (2 ms when 0) from the new note's frame.
// Voices: at most `notePolyphony` (32 when 0) sound per note and `polyphony` per region's group
// (no bound when 0); the oldest is cut as above when a note would exceed it. The module keeps a
// fixed number of voices for the table (kKerolinSoundNoteVoices); past that the oldest is cut.
#pragma once

#include "platform/sound/DSound.h"

#include <cstdint>

inline constexpr std::uint32_t kKerolinSoundNoteVoices = 256;

struct KerolinSoundRegion {
    // A buffer of this module holding the sample; the table keeps its samples as they are when
    // the table is set (the buffer may be released afterwards).
    IDirectSoundBuffer* buffer = nullptr;
    std::uint8_t loKey = 0, hiKey = 127;
    std::uint8_t loVelocity = 1, hiVelocity = 127;
    // The controller of a condition (CC 4, the hi-hat foot controller), or -1 for none; every
    // controller's value is 0 until the first control change of it.
    std::int16_t control = -1;
    std::uint8_t loControl = 0, hiControl = 127;
    std::uint16_t sequenceLength = 1, sequencePosition = 1;
    float loRandom = 0.0f, hiRandom = 1.0f;
    float gainDb = 0.0f;
    float pan = 0.0f; // -1 left, 0 centre, 1 right: a balance (the far side is turned down)
    float pitchSemitones = 0.0f;
    std::uint8_t keyCenter = 60;
    float keyTrackCents = 0.0f;
    const float* velocityGains = nullptr; // 128 amplitudes indexed by velocity, or null
    std::uint32_t group = 0, offBy = 0, muteGroup = 0;
    float offSeconds = 0.0f;
    std::uint16_t polyphony = 0, notePolyphony = 0;
};

// "KerolinSoundSetNotes": replaces the device's note table with `count` regions (0 clears it).
// Copies everything it needs. DSERR_INVALIDPARAM for a null device or one made elsewhere, or a
// region whose buffer is null or made elsewhere, or whose ranges are empty.
using KerolinSoundSetNotesProc = HRESULT (*)(IDirectSound* device,
                                             const KerolinSoundRegion* regions,
                                             std::uint32_t count);

// "KerolinSoundNoteOn": a note-on for the table, sounding on the output frame of `stampNs`
// (CLOCK_MONOTONIC) plus the module's start delay, as KerolinSoundPlayAt places a sound; within a
// batch (KerolinSoundBeginBatch) and with a stamp of 0, on the first frame of the block that
// takes the batch. S_FALSE when no region of the table answers `note` at all (the program may
// play something else); DS_OK otherwise, also when the velocity or the controllers leave no
// region to play.
using KerolinSoundNoteOnProc = HRESULT (*)(IDirectSound* device, std::uint8_t note,
                                           std::uint8_t velocity, std::int64_t stampNs);

// "KerolinSoundControlChange": controller `control` takes `value` for the regions' conditions,
// for every note-on that comes after it. (`stampNs` is kept for an output that places control
// changes on their frames; the table takes them in order.)
using KerolinSoundControlChangeProc = HRESULT (*)(IDirectSound* device, std::uint8_t control,
                                                  std::uint8_t value, std::int64_t stampNs);

extern "C" {
HRESULT KerolinSoundSetNotes(IDirectSound* device, const KerolinSoundRegion* regions,
                             std::uint32_t count);
HRESULT KerolinSoundNoteOn(IDirectSound* device, std::uint8_t note, std::uint8_t velocity,
                           std::int64_t stampNs);
HRESULT KerolinSoundControlChange(IDirectSound* device, std::uint8_t control, std::uint8_t value,
                                  std::int64_t stampNs);
}
