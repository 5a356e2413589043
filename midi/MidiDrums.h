// MIDI hits played on the drum kit: each waiting hit starts its mapped drum on a voice of its own
// at the hit's velocity level, and a closed or pedal hi-hat first chokes the open hi-hat. Lives
// on the controlling thread; the MIDI input's wake brings it the hits without waiting for a tick.
#pragma once

#include "midi/DrumMap.h"
#include "platform/midi/MidiInput.h"
#include "platform/sound/NoteTable.h"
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
    // The latest a hit may be taken after its stamp and still play. A hit taken within the
    // output's start delay (7.3 ms at the default period, 48 ms at the longest) starts on its
    // own frame; one taken later sounds as much late, at once. After the controlling thread was
    // held up (an error box, a slow kit load, a swapping machine) every waiting hit would sound
    // on one frame: a loud cluster, seconds late. A hit a fifth of a second late is no longer
    // the player's stroke (an eighth note at 150 bpm), so it is left out; the short waits of an
    // ordinary busy or loaded machine stay well inside this, and those hits play, a little late.
    static constexpr std::int64_t LateHitLimitNs = 200'000'000;

    // Kit is used, not owned, and must outlive this object. PlayAt and StopAt are the sound
    // module's timed start and stop, or null to start each hit and choke when it is taken. Now
    // reads the clock of the hits' stamps.
    MidiDrums(TCustomDXWaveList& Kit, const DrumMap& Map,
              std::unique_ptr<midiport::MidiInput> Input, KerolinSoundPlayAtProc PlayAt,
              KerolinSoundStopAtProc StopAt, std::int64_t (*Now)() = midiport::MonotonicNowNs);

    // Plays every hit waiting in the input, oldest first, but for those taken more than
    // LateHitLimitNs after their stamp.
    void PlayWaiting();

    // The sound module's note-on for its note table (a sampled kit's): once given, each hit goes
    // to the table first, and only a note the table lacks plays the kit's item as before.
    // Control changes go to the table's conditions (the hi-hat's openness) through ControlChange.
    void UseNoteTable(KerolinSoundNoteOnProc NoteOn, KerolinSoundControlChangeProc ControlChange) {
        noteOn_ = NoteOn;
        controlChange_ = ControlChange;
    }

    midiport::MidiInput& Input() { return *input_; }
    const midiport::MidiInput& Input() const { return *input_; }
    // Hits of a drum left out so far because they were taken too late to play.
    std::size_t LeftOut() const { return leftOut_; }

  private:
    // Plays Hit from the module's note table; false when the table has no such note.
    bool PlayFromTable(const midiport::TimedHit& Hit);
    // Hands a control change to the module's note table, when there is one.
    void ChangeControl(const midiport::TimedHit& Change);
    // The device of the kit's sound component, when it is open.
    IDirectSound* Device() const;

    TCustomDXWaveList& kit_;
    std::array<int, DrumMap::NoteCount> itemOfNote_{}; // -1: the note plays nothing
    std::unique_ptr<midiport::MidiInput> input_;
    KerolinSoundPlayAtProc playAt_;
    KerolinSoundStopAtProc stopAt_;
    KerolinSoundNoteOnProc noteOn_ = nullptr;
    KerolinSoundControlChangeProc controlChange_ = nullptr;
    std::int64_t (*now_)();
    std::size_t leftOut_ = 0;
};

} // namespace midi
