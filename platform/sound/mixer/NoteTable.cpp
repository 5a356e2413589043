/*
 * Turns the program's sound regions into the table the mixer looks notes up in. Each region is
 * checked and converted first, with decibels and pan worked out into left and right amplitudes,
 * and one refusal drops the whole table. Only the constructor, which runs once all have passed,
 * counts mixer references and files the region indices under their notes, so a refused kit leaves
 * no reference to give back.
 */
#include "platform/sound/mixer/NoteTable.h"

#include "platform/sound/mixer/SoundBuffer.h"

#include <algorithm>
#include <cmath>

namespace soundmixer {

// The square of velocity / 127 is the header's decibel curve as an amplitude: 64 gives about
// 0.254, or -11.9 dB. Entry 0 keeps its zero.
std::array<float, 128> NoteRegion::defaultVelocityGains() {
    std::array<float, 128> gains{};
    for (std::size_t velocity = 1; velocity < gains.size(); ++velocity) {
        const float share = static_cast<float>(velocity) / 127.0f;
        gains[velocity] = share * share;
    }
    return gains;
}

namespace {

bool validRanges(const KerolinSoundRegion& given) {
    // Keys must stay within 127 because the constructor indexes its 128 note lists with them.
    // Sequence positions count from 1, and the random range must have some width, whereas a single
    // key or velocity is a valid range.
    return given.loKey <= given.hiKey && given.hiKey <= 127 &&
           given.loVelocity <= given.hiVelocity && given.hiVelocity <= 127 &&
           given.loControl <= given.hiControl && given.control <= 127 &&
           given.sequenceLength != 0 && given.sequencePosition != 0 &&
           given.sequencePosition <= given.sequenceLength && given.loRandom < given.hiRandom;
}

// A region as the mixing thread plays it; false for one the table cannot hold.
bool toNoteRegion(const KerolinSoundRegion& given, NoteRegion& region) {
    auto* own = dynamic_cast<SoundBuffer*>(given.buffer);
    if (own == nullptr || own->isPrimary() || !validRanges(given)) {
        return false;
    }
    region.samples = &own->sharedBytes().converted();
    region.loKey = given.loKey;
    region.hiKey = given.hiKey;
    region.loVelocity = std::max<std::uint8_t>(1, given.loVelocity);
    region.hiVelocity = given.hiVelocity;
    region.control = given.control;
    region.loControl = given.loControl;
    region.hiControl = given.hiControl;
    region.sequenceLength = given.sequenceLength;
    region.sequencePosition = given.sequencePosition;
    region.loRandom = given.loRandom;
    region.hiRandom = given.hiRandom;
    // The pan is a balance: the centre leaves both sides at the region's level.
    const float level = std::pow(10.0f, given.gainDb / 20.0f);
    const float pan = std::clamp(given.pan, -1.0f, 1.0f);
    // Only the side away from the pan is turned down: 0.5 leaves the right at full level and
    // halves the left.
    region.gainLeft = level * std::min(1.0f, 1.0f - pan);
    region.gainRight = level * std::min(1.0f, 1.0f + pan);
    if (given.velocityGains != nullptr) {
        // Reads 128 floats, so a shorter curve would be overrun.
        std::copy_n(given.velocityGains, region.velocityGains.size(), region.velocityGains.begin());
    } else {
        region.velocityGains = NoteRegion::defaultVelocityGains();
    }
    region.pitchSemitones = given.pitchSemitones;
    region.keyCenter = given.keyCenter;
    region.keyTrackCents = given.keyTrackCents;
    region.group = given.group;
    region.offBy = given.offBy;
    region.muteGroup = given.muteGroup;
    region.offSeconds = std::max(0.0f, given.offSeconds);
    region.polyphony = given.polyphony;
    region.notePolyphony = given.notePolyphony;
    return true;
}

} // namespace

std::unique_ptr<NoteTable> NoteTable::fromRegions(std::span<const KerolinSoundRegion> regions) {
    if (regions.size() > kMaxRegions) {
        return nullptr;
    }
    std::vector<NoteRegion> table(regions.size());
    for (std::size_t index = 0; index < regions.size(); ++index) {
        if (!toNoteRegion(regions[index], table[index])) {
            return nullptr;
        }
    }
    return std::make_unique<NoteTable>(std::move(table));
}

NoteTable::NoteTable(std::vector<NoteRegion> regions) : regions_(std::move(regions)) {
    if (regions_.size() > kMaxRegions) {
        regions_.resize(kMaxRegions); // indices are 16 bits wide
    }
    for (std::size_t index = 0; index < regions_.size(); ++index) {
        const NoteRegion& region = regions_[index];
        // Counted per region, so two regions sharing samples hold two references.
        region.samples->mixerReferences.fetch_add(1, std::memory_order_relaxed);
        for (int note = region.loKey; note <= region.hiKey; ++note) {
            // Indices go in ascending, which keeps each note's list in kit order.
            byNote_[static_cast<std::size_t>(note)].push_back(static_cast<std::uint16_t>(index));
        }
    }
}

} // namespace soundmixer
