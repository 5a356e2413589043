// The wave list's drums as regions of the sound module's note table: what lets a MIDI note
// choose its drum on the mixing thread, on its own frame, where the notes arrive there (an
// output that reads MIDI in its own cycle). Each note of the map plays its item's sample at the
// item's level and pan, with the velocity law of MIDI hits; the closed and pedal hi-hats cut the
// open one.
#pragma once

#include "midi/DrumMap.h"
#include "platform/sound/NoteTable.h"

#include <vector>

class TCustomDXWaveList;

namespace midi {

// The choke group of the hi-hats: the closed and pedal hats' regions are of it, the open hat's
// are cut by it. Far above the small numbers kits give their own groups, so the built-in drums
// that stand in for a kit's missing notes never cut the kit's sounds or are cut by them.
inline constexpr std::uint32_t HiHatChokeGroup = 0x7FFF0001;

// The regions of Map's notes, each playing the main buffer of the item it names. Items without
// a buffer (a list that is not bound, or a drum that could not be loaded) are left out.
std::vector<KerolinSoundRegion> DrumRegions(TCustomDXWaveList& Kit, const DrumMap& Map);

} // namespace midi
