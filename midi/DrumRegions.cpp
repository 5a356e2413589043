/*
 * Builds the regions by looking up each note's drum name in the wave list and copying that item's
 * buffer, level and pan. A note without a name or a usable buffer adds no region, so the result
 * can be empty.
 */
#include "midi/DrumRegions.h"

#include "sound/DXSound.h"
#include "sound/WaveList.h"

#include <algorithm>
#include <cmath>

namespace midi {

namespace {

constexpr const char* OpenHiHat = "Hi-Hat_Open";

// A stored pan (hundredths of a decibel taken off the far side) as the table's balance.
float BalanceOf(std::int32_t Pan) {
    // A pan of -600 leaves the far side at about 0.501, giving a balance of about -0.499; 0 stays
    // 0.
    const float farSide = std::pow(10.0f, -static_cast<float>(std::abs(Pan)) / 2000.0f);
    return std::copysign(1.0f - farSide, static_cast<float>(Pan));
}

} // namespace

std::vector<KerolinSoundRegion> DrumRegions(TCustomDXWaveList& Kit, const DrumMap& Map) {
    std::vector<KerolinSoundRegion> regions;
    TWaveCollection& items = *Kit.Items();
    for (int note = 0; note < DrumMap::NoteCount; ++note) {
        const std::string& name = Map.ItemFor(static_cast<std::uint8_t>(note));
        for (int i = 0; i < items.Count() && !name.empty(); ++i) {
            TWaveCollectionItem& item = *items.Items(i);
            if (item.Name() != name)
                continue;
            TDirectSoundBuffer* buffer = item.Buffer();
            // The first item of that name decides: without a buffer, later namesakes are not
            // tried.
            if (!buffer || !buffer->HasBufferInterface())
                break;
            KerolinSoundRegion region;
            region.buffer = buffer->BufferInterface();
            region.loKey = region.hiKey = static_cast<std::uint8_t>(note);
            region.gainDb = static_cast<float>(item.Volume()) / 100.0f;
            region.pan = BalanceOf(item.Pan());
            // The choking side goes by note number, the choked side by drum name, so an open hat
            // mapped to any note can be cut.
            if (IsHiHatChoke(static_cast<std::uint8_t>(note)))
                region.group = HiHatChokeGroup;
            if (name == OpenHiHat)
                region.offBy = HiHatChokeGroup;
            regions.push_back(region);
            break;
        }
    }
    return regions;
}

} // namespace midi
