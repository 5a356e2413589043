// A kit as the mixing thread plays it from MIDI notes: regions of samples, each answering a range
// of notes and velocities, and the voices the mixer keeps for them. The controlling thread builds
// a table from the program's regions (platform/sound/NoteTable.h says how a region is chosen and
// cut) and hands it to the mixer in one command; the mixing thread picks a note-on's regions on
// the note's own frame, so the choice (velocity layer, alternate, choke) costs nothing in the mix
// and never waits for the controlling thread.
#pragma once

#include "platform/sound/NoteTable.h"
#include "platform/sound/mixer/ConvertedSamples.h"
#include "platform/sound/mixer/Voice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace soundmixer {

// One region, ready for the mixing thread: levels as amplitudes, the pitch in semitones.
struct NoteRegion {
    const ConvertedSamples* samples = nullptr; // the table holds one mixer reference on it
    std::uint8_t loKey = 0, hiKey = 127;
    std::uint8_t loVelocity = 1, hiVelocity = 127;
    std::int16_t control = -1; // the controller of a condition, or -1
    std::uint8_t loControl = 0, hiControl = 127;
    std::uint16_t sequenceLength = 1, sequencePosition = 1;
    float loRandom = 0.0f, hiRandom = 1.0f;
    float gainLeft = 1.0f, gainRight = 1.0f; // level and pan together
    std::array<float, 128> velocityGains{};  // by velocity
    float pitchSemitones = 0.0f;
    std::uint8_t keyCenter = 60;
    float keyTrackCents = 0.0f;
    std::uint32_t group = 0, offBy = 0, muteGroup = 0;
    float offSeconds = 0.0f; // 0: the default cut
    std::uint16_t polyphony = 0, notePolyphony = 0;

    bool answers(std::uint8_t note) const { return note >= loKey && note <= hiKey; }
    // The velocity gains of a kit that gives no curve: 40·log10(v/127) dB.
    static std::array<float, 128> defaultVelocityGains();
};

class NoteTable {
  public:
    // Takes a mixer reference on every region's samples (the mixer lets go of them when it lets
    // go of the table).
    explicit NoteTable(std::vector<NoteRegion> regions);
    // A table of the program's regions, whose buffers are sound buffers of this mixer (their
    // samples as they are now). Null when one of them is not, or its ranges are empty.
    static std::unique_ptr<NoteTable> fromRegions(std::span<const KerolinSoundRegion> regions);
    NoteTable(const NoteTable&) = delete;
    NoteTable& operator=(const NoteTable&) = delete;

    const std::vector<NoteRegion>& regions() const { return regions_; }
    // The regions answering `note`, as indices into regions(), in the kit's order.
    const std::vector<std::uint16_t>& regionsOf(std::uint8_t note) const {
        return byNote_[note & 0x7F];
    }
    bool answers(std::uint8_t note) const { return !regionsOf(note).empty(); }

    // Set by the mixing thread once it let go of the table for good; the controlling thread frees
    // it after seeing this.
    std::atomic<bool> retired{false};

    static constexpr std::size_t kMaxRegions = 65535;

  private:
    std::vector<NoteRegion> regions_;
    std::array<std::vector<std::uint16_t>, 128> byNote_;
};

// A voice the mixer keeps for the note table, and what a later note needs to know to cut it.
struct NoteVoice {
    NoteVoice() : voice(FrameMapping(1, 1, 0), VoiceSettings{}) {}

    Voice voice;
    std::uint64_t order = 0; // when it started, counted in note-ons
    std::uint8_t note = 0;
    std::uint32_t group = 0, offBy = 0, muteGroup = 0;
    std::uint16_t polyphony = 0;
    int cutFrames = 0;
};

} // namespace soundmixer
