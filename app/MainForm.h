// The main window, Form_Main: the instruction label and the components that make the drum kit,
// all created from its stored definition.
#pragma once

#include "app/Version.h"
#include "input/DXInput.h"
#include "midi/MidiDrums.h"
#include "platform/sound/NoteTable.h"
#include "platform/sound/TimedPlay.h"
#include "runtime/DXClass.h"
#include "sound/DXSounds.h"
#include "toolkit/Controls.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TForm_Main : public TDXForm {
  public:
    explicit TForm_Main(tk::TComponent* AOwner);
    TK_CLASS_NAME("TForm_Main")

    // The stored definition's components, in the order the form declares them. The form owns
    // them; these only point at them. Each stays null until the definition (or the definition
    // generator) creates it, and becomes null again when it is destroyed.
    TDXInput* DXInput = nullptr;
    TDXSound* DXSound = nullptr;
    TDXTimer* DXTimer = nullptr;
    TDXWaveList* DXWaveList = nullptr;
    tk::TLabel* Label_Info = nullptr;

    // MIDI drums, when the program was asked for them and a MIDI system is there; owned.
    std::unique_ptr<midi::MidiDrums> MidiDrums;
    // The closed hi-hat key chokes the open hi-hat before it plays (--choke).
    bool ChokeKeys = false;
    // With a short tick (--tick below the stored interval): a tick that finds nothing held and
    // no game controller to read lets the loop rest until the next input instead of polling
    // every interval. A key press wakes the loop through the window system at once, so presses
    // start as soon as they would have; an idle window stops costing a wake-up a millisecond.
    bool RestBetweenPresses = false;
    // The sound module's batches, when the program found them: each tick's starts reach the
    // mixer as one batch, so they start together on its next block instead of a constant delay
    // after the tick. Without them the starts keep that delay.
    KerolinSoundBeginBatchProc BeginSoundBatch = nullptr;
    KerolinSoundCommitBatchProc CommitSoundBatch = nullptr;
    // With a sampled kit in the sound module's note table: the module's note-on, and the note
    // each drum button plays (at velocity 127). A button whose note the kit lacks plays its
    // built-in drum. Null without a sampled kit: the buttons play the wave list as always.
    KerolinSoundNoteOnProc KitNoteOn = nullptr;
    std::array<std::uint8_t, 12> KitNotes{};

    // Bound to OnCreate: sizes the trigger latches, sets the caption and the instruction text.
    void FormCreate(tk::TObject* Sender);
    // Bound to DXTimer.OnTimer: reads the input hub, then, for i = 0 .. 11 in turn, starts
    // sample i when button i + 1 is down now and was up at the previous tick (in one sound
    // batch, when there are batches). LagCount is
    // ignored: a late tick starts each new press once. An error from starting a sample leaves
    // the tick at once, so that button's latch and those after it keep their values. Then,
    // with RestBetweenPresses, lets the loop rest when nothing can change without an input.
    void DXTimerTimer(tk::TObject* Sender, int LagCount);
    // Starts item Index of the wave list (never waiting for it) when the sound component is
    // open, the item exists and its latch is 0; otherwise does nothing. A start that fails
    // because the output is gone (the sound component's OutputLost) is silent. With ChokeKeys,
    // the closed hi-hat first silences the open one. With a sampled kit, the button's note is
    // played on the note table instead when the kit has it.
    void PlayWaveFile(std::uint8_t Index);
    // Plays Note on the sound module's note table; false when the kit has no region for it.
    bool PlayKitNote(std::uint8_t Note);

    // Whether nothing is held and no game controller is read: the next change comes as input.
    bool NothingToPoll() const;

    void Loaded() override;
    void Notification(tk::TComponent* AComponent, tk::TOperation Operation) override;

    // The instruction text: two sentences joined by one carriage return.
    static std::string InstructionText();
    // "「<title>」ver 0.2 (2000-12/22)".
    static std::string CaptionFor(const std::string& Title);
};

// The main window, set by the program body.
extern TForm_Main* Form_Main;

// The number of drum buttons the tick reads: InputButton1 .. InputButton12 start samples 0 .. 11.
inline constexpr int DrumButtonCount = 12;

// Entry i is 1 while the button of sample i was down at the last tick (re-trigger suppression).
// FormCreate makes one entry per wave-list item, all 0. The tick writes entries 0 .. 11 and
// first grows a shorter array to DrumButtonCount entries with 0s.
extern std::vector<std::uint8_t> TriggerLatch;

// Makes every class the main window's definition creates known to the component reader.
void RegisterMainFormClasses();
