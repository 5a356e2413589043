// The mixer's note table side: MIDI note-ons and control changes played from the table on the
// mixing thread, on their own frames. Nothing here allocates or waits.
#include "platform/sound/mixer/Mixer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace soundmixer {

void Mixer::setNoteTable(NoteTable* table) {
    if (noteTable_ != nullptr) {
        for (const NoteRegion& region : noteTable_->regions()) {
            dropReference(region.samples);
        }
        noteTable_->retired.store(true, std::memory_order_release);
    }
    noteTable_ = table;
    noteCounts_.fill(0); // a new kit's alternates start from their first
}

void Mixer::applyEvents(int frames) {
    const int count = std::exchange(cycleEventCount_, 0);
    for (int index = 0; index < count; ++index) {
        const NoteEvent& event = cycleEvents_[static_cast<std::size_t>(index)];
        const int offset = std::clamp(event.frame, 0, std::max(0, frames - 1));
        const std::uint64_t frame = blockStart_ + static_cast<std::uint64_t>(offset);
        switch (event.status & 0xF0) {
        case 0x90:
            if (event.data2 != 0) { // a note-on of velocity 0 is a note-off
                noteOn(event.data1 & 0x7F, event.data2 & 0x7F, frame);
            }
            break;
        case 0xB0:
            controls_[event.data1 & 0x7F] = event.data2 & 0x7F;
            break;
        default:
            break; // drums ring out: note-offs and the rest change nothing
        }
    }
}

void Mixer::noteOn(std::uint8_t note, std::uint8_t velocity, std::uint64_t frame) {
    if (noteTable_ == nullptr || velocity == 0) {
        return;
    }
    const std::uint32_t count = noteCounts_[note]++;
    const float chance = nextChance();
    ++noteOns_;
    for (const std::uint16_t index : noteTable_->regionsOf(note)) {
        const NoteRegion& region = noteTable_->regions()[index];
        if (regionDue(region, velocity, count, chance)) {
            cutFor(region, note, frame);
            startRegion(region, note, velocity, frame);
        }
    }
}

bool Mixer::regionDue(const NoteRegion& region, std::uint8_t velocity, std::uint32_t count,
                      float chance) const {
    if (velocity < region.loVelocity || velocity > region.hiVelocity) {
        return false;
    }
    if (region.control >= 0) {
        const std::uint8_t value = controls_[static_cast<std::size_t>(region.control & 0x7F)];
        if (value < region.loControl || value > region.hiControl) {
            return false;
        }
    }
    if (region.sequenceLength > 1 && count % region.sequenceLength + 1 != region.sequencePosition) {
        return false;
    }
    return chance >= region.loRandom && chance < region.hiRandom;
}

namespace {

// Whether `held` is choked by a new voice of `region` playing `note`: its off-by group is the
// region's group, or it shares the region's mute group under another note.
bool chokedBy(const NoteVoice& held, const NoteRegion& region, std::uint8_t note) {
    return (held.offBy != 0 && held.offBy == region.group) ||
           (held.muteGroup != 0 && held.muteGroup == region.muteGroup && held.note != note);
}

// How many held voices share a note or a group with a new one, and the oldest of them.
struct OldestHeld {
    int count = 0;
    NoteVoice* oldest = nullptr;

    void add(NoteVoice& held) {
        ++count;
        if (oldest == nullptr || held.order < oldest->order) {
            oldest = &held;
        }
    }
};

} // namespace

void Mixer::cutFor(const NoteRegion& region, std::uint8_t note, std::uint64_t frame) {
    // The oldest voice of the note, and of the region's polyphony group, when the new one would
    // be one too many.
    const int noteLimit = region.notePolyphony != 0 ? region.notePolyphony : kDefaultNotePolyphony;
    const bool groupLimited = region.polyphony != 0 && region.group != 0;
    OldestHeld ofNote;
    OldestHeld ofGroup;
    for (NoteVoice& held : noteVoices_) {
        Playback& main = held.voice.main_;
        if (!main.active() || main.stopFrame != 0) {
            continue; // silent, or cut already
        }
        if (chokedBy(held, region, note)) {
            cutAt(held.voice, frame, held.cutFrames);
            continue;
        }
        if (held.note == note) {
            ofNote.add(held);
        }
        if (groupLimited && held.group == region.group) {
            ofGroup.add(held);
        }
    }
    if (ofNote.count >= noteLimit && ofNote.oldest != nullptr) {
        cutAt(ofNote.oldest->voice, frame, noteCutFrames_);
    }
    if (region.polyphony != 0 && ofGroup.count >= region.polyphony && ofGroup.oldest != nullptr &&
        ofGroup.oldest != ofNote.oldest) {
        cutAt(ofGroup.oldest->voice, frame, ofGroup.oldest->cutFrames);
    }
}

void Mixer::cutAt(Voice& voice, std::uint64_t frame, int frames) {
    voice.cutFrames_ = frames;
    Playback& main = voice.main_;
    if (frame > blockStart_) {
        main.stopFrame = frame;
        return;
    }
    if (main.startFrame >= blockStart_) {
        release(main); // it has not sounded yet: nothing to fade
        publish(voice);
        return;
    }
    cutToTail(voice);
}

NoteVoice& Mixer::freeNoteVoice(std::uint64_t frame) {
    NoteVoice* oldest = &noteVoices_[0];
    for (NoteVoice& held : noteVoices_) {
        if (!held.voice.main_.active() && !held.voice.tail_.active()) {
            return held;
        }
        if (held.order < oldest->order) {
            oldest = &held;
        }
    }
    // Every voice sounds: the oldest one's sound fades out as a tail while the new one starts.
    Voice& voice = oldest->voice;
    voice.main_.stopFrame = 0;
    if (voice.main_.active()) {
        cutAt(voice, std::min<std::uint64_t>(frame, blockStart_), noteCutFrames_);
    }
    return *oldest;
}

void Mixer::startRegion(const NoteRegion& region, std::uint8_t note, std::uint8_t velocity,
                        std::uint64_t frame) {
    NoteVoice& held = freeNoteVoice(frame);
    held.order = noteOns_;
    held.note = note;
    held.group = region.group;
    held.offBy = region.offBy;
    held.muteGroup = region.muteGroup;
    held.polyphony = region.polyphony;
    held.cutFrames = region.offSeconds > 0.0f
                         ? std::max(1, static_cast<int>(std::lround(region.offSeconds * rate_)))
                         : noteCutFrames_;

    Voice& voice = held.voice;
    Playback& main = voice.main_;
    const float level = region.velocityGains[velocity];
    main.samples = region.samples;
    region.samples->mixerReferences.fetch_add(1, std::memory_order_relaxed);
    main.position = 0;
    const float semitones = region.pitchSemitones + static_cast<float>(note - region.keyCenter) *
                                                        region.keyTrackCents / 100.0f;
    main.step = semitones == 0.0f ? kUnitStep
                                  : static_cast<std::uint64_t>(std::llround(
                                        std::exp2(static_cast<double>(semitones) / 12.0) *
                                        static_cast<double>(kUnitStep)));
    main.targetLeft = region.gainLeft * level;
    main.targetRight = region.gainRight * level;
    restartGain(main);
    main.startFrame = frame;
    main.stopFrame = 0;
    main.looping = false;
    main.fading = false;
    voice.cutFrames_ = held.cutFrames;
    link(voice);
}

float Mixer::nextChance() {
    // xorshift32: enough for choosing among a kit's alternates.
    randomState_ ^= randomState_ << 13;
    randomState_ ^= randomState_ >> 17;
    randomState_ ^= randomState_ << 5;
    return static_cast<float>(randomState_ >> 8) / static_cast<float>(1u << 24);
}

} // namespace soundmixer
