// MIDI hits played on the drum kit: each waiting hit starts its mapped drum on a voice of its own
// at the hit's velocity level, and a closed or pedal hi-hat first chokes the open hi-hat. Lives
// on the controlling thread; the MIDI input's wake brings it the hits without waiting for a tick.
#pragma once

#include "midi/DrumMap.h"
#include "platform/midi/MidiInput.h"
#include "platform/sound/TimedPlay.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TCustomDXWaveList;

namespace midi {

// The names of Kit's items, in their order.
std::vector<std::string> KitItemNames(const TCustomDXWaveList& Kit);

// Stops every sounding voice of Kit's open hi-hat; the mixer fades each out (no click). With
// the sound module's timed stop (StopAt), on the output frame where a hit of StampNs starts, so
// the open hi-hat rings until the hit that chokes it sounds, also when the controlling thread
// takes both hits at once; without one, at once. Nothing while the output is gone.
void ChokeOpenHiHat(TCustomDXWaveList& Kit, std::int64_t StampNs = 0,
                    KerolinSoundStopAtProc StopAt = nullptr);

// Starts item Index of Kit on a voice of its own (an idle one or a new duplicate, as a key's
// start takes one), Level hundredths of a decibel below (or above) the item's stored volume.
// StampNs (CLOCK_MONOTONIC) is the instant the hit happened: with the sound module's timed start
// (PlayAt) the sound starts a constant delay after it, on its own output frame; without one, at
// once. Nothing when the kit is not playing or has no such item; silent while the output is gone
// (as a key's start is).
void PlayDrum(TCustomDXWaveList& Kit, int Index, std::int32_t Level, std::int64_t StampNs,
              KerolinSoundPlayAtProc PlayAt);

class MidiDrums {
  public:
    // Kit is used, not owned, and must outlive this object. PlayAt and StopAt are the sound
    // module's timed start and stop, or null to start each hit and choke when it is taken.
    MidiDrums(TCustomDXWaveList& Kit, const DrumMap& Map,
              std::unique_ptr<midiport::MidiInput> Input, KerolinSoundPlayAtProc PlayAt,
              KerolinSoundStopAtProc StopAt);

    // Plays every hit waiting in the input, oldest first.
    void PlayWaiting();

    midiport::MidiInput& Input() { return *input_; }

  private:
    TCustomDXWaveList& kit_;
    std::array<int, DrumMap::NoteCount> itemOfNote_{}; // -1: the note plays nothing
    std::unique_ptr<midiport::MidiInput> input_;
    KerolinSoundPlayAtProc playAt_;
    KerolinSoundStopAtProc stopAt_;
};

} // namespace midi
