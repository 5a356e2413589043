// --kit with a sampled kit (a Hydrogen drumkit or an SFZ file): its samples made into buffers of
// the sound module and handed to the module's note table, the keys' notes, and --list-kit.
#pragma once

#include "kit/KitListing.h"
#include "kit/KitLoader.h"
#include "platform/sound/NoteTable.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// The keys in the order of the drum buttons (Shift, A, Z, ...), each with the drum it plays
// without a kit and the note the default MIDI map gives that drum (its lowest).
std::vector<kit::KeyNote> KitKeys();

// --list-kit: prints what each note and key of the kit at Path plays on standard output and
// each problem on standard error. Reads the files only: needs neither a display nor an output.
// Returns 0, or 1 when nothing of the kit can be played.
int ListKit(const std::string& Path);

// Makes a buffer of Device for each of Loaded's samples and hands the kit's regions to the note
// table through SetNotes; the buffers and the decoded samples are let go afterwards, so only
// the table's own copy stays. Returns the module's answer (or DSERR_OUTOFMEMORY when a buffer
// cannot be made; then the table is left as it was). Besides: regions of other buffers (the
// built-in drums) that join the table for the notes the kit lacks, so that a note the kit does
// not play still plays its drum where the table alone chooses (MIDI on the JACK output).
HRESULT SetKitNotes(IDirectSound* Device, kit::LoadedKit& Loaded, KerolinSoundSetNotesProc SetNotes,
                    std::span<const KerolinSoundRegion> Besides = {});

// For each drum button, the note its key plays on the note table.
std::array<std::uint8_t, 12> KitKeyNotes();
