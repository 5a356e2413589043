/*
 * Writes a sampled kit as text in two sections: runs of MIDI notes with their regions, then the
 * player's keys. Both ask regionsOf which regions answer a note and instrumentOf what to call
 * them, so the two sections agree. Regions are handled as indices into the kit's list, which lets
 * neighbouring notes be compared cheaply and printed as one run.
 */
#include "kit/KitListing.h"

#include <cstdio>

namespace kit {

namespace {

// Both ends count, so a region with loKey equal to hiKey answers that one note.
bool answers(const KerolinSoundRegion& sound, int note) {
    return sound.loKey <= note && note <= sound.hiKey;
}

// The format must take exactly one double; a text longer than 31 characters is cut off.
std::string formatted(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string range(int low, int high) {
    return low == high ? std::to_string(low) : std::to_string(low) + "-" + std::to_string(high);
}

// One region: "velocity 1-41  bd_01.flac  round robin 1 of 2  mute group 1".
std::string regionLine(const SampledKit& kit, const KitRegion& region) {
    const KerolinSoundRegion& sound = region.sound;
    // The region's sample number is used unchecked, so it must be a valid index into the kit's
    // samples. The parts added below appear only where a setting differs from its neutral value,
    // which keeps a plain region to its velocity and file.
    std::string line = "    velocity " + range(sound.loVelocity, sound.hiVelocity) + "  " +
                       kit.samples[region.sample].path;
    // A negative control number means that the region does not depend on a controller.
    if (sound.control >= 0)
        line +=
            "  cc" + std::to_string(sound.control) + " " + range(sound.loControl, sound.hiControl);
    if (sound.sequenceLength > 1)
        line += "  round robin " + std::to_string(sound.sequencePosition) + " of " +
                std::to_string(sound.sequenceLength);
    // The full span from 0 to 1 excludes nothing and is not shown.
    if (sound.loRandom > 0 || sound.hiRandom < 1)
        line += "  random " + formatted("%.2f", sound.loRandom) + "-" +
                formatted("%.2f", sound.hiRandom);
    if (sound.gainDb != 0)
        line += "  " + formatted("%+.1f dB", sound.gainDb);
    if (sound.pitchSemitones != 0)
        line += "  " + formatted("%+.2f semitones", sound.pitchSemitones);
    if (sound.group != 0)
        line += "  group " + std::to_string(sound.group);
    if (sound.offBy != 0)
        line += "  off by " + std::to_string(sound.offBy);
    if (sound.muteGroup != 0)
        line += "  mute group " + std::to_string(sound.muteGroup);
    return line + "\n";
}

// The indices come in rising order, so two notes give equal lists exactly when the same regions
// answer them; kitListing relies on that to join notes.
std::vector<std::size_t> regionsOf(const SampledKit& kit, int note) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < kit.regions.size(); ++i)
        if (answers(kit.regions[i].sound, note))
            found.push_back(i);
    return found;
}

// Names are joined in region order without repeating one already there. The result is empty when
// no region names an instrument, and the callers then print something else or nothing.
std::string instrumentOf(const SampledKit& kit, const std::vector<std::size_t>& regions) {
    std::string name;
    for (const std::size_t i : regions)
        if (!kit.regions[i].instrument.empty() &&
            name.find(kit.regions[i].instrument) == std::string::npos)
            name += (name.empty() ? "" : ", ") + kit.regions[i].instrument;
    return name;
}

} // namespace

// The listing's sections in the order they print; each is a short loop.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::string kitListing(const SampledKit& kit, const std::string& path,
                       const std::vector<KeyNote>& keys) {
    std::string text = kit.format + " \"" + kit.name + "\" (" + path + ")\n";
    // Neighbouring notes that play the same regions are listed once.
    for (int note = 0; note < 128;) {
        const std::vector<std::size_t> regions = regionsOf(kit, note);
        // Stretches the run while the next note has the same regions. If 36, 37 and 38 share
        // theirs, last climbs to 38, one heading "notes 36-38" is printed and the loop goes on at
        // 39. Silent notes form runs too, but print nothing.
        int last = note;
        while (last + 1 < 128 && regionsOf(kit, last + 1) == regions)
            ++last;
        if (!regions.empty()) {
            std::string keyNames;
            // Lists the keys whose note falls within the run, in the order they were given, as
            // "(key A, Shift)".
            for (const KeyNote& key : keys)
                if (note <= key.note && key.note <= last)
                    keyNames += (keyNames.empty() ? "" : ", ") + key.key;
            const std::string instrument = instrumentOf(kit, regions);
            text += (note == last ? "note " : "notes ") + range(note, last) +
                    (keyNames.empty() ? "" : " (key " + keyNames + ")") +
                    (instrument.empty() ? "" : ": " + instrument) + "\n";
            for (const std::size_t i : regions)
                text += regionLine(kit, kit.regions[i]);
        }
        note = last + 1;
    }
    text += "keys (velocity 127):\n";
    for (const KeyNote& key : keys) {
        const std::vector<std::size_t> regions = regionsOf(kit, key.note);
        const std::string instrument = instrumentOf(kit, regions);
        // Pads the key to six columns: "A" gets five spaces, "Shift" one. The size test matters
        // because the subtraction is unsigned, and a longer key would ask for an enormous number
        // of spaces. After the note comes the built-in drum when no region answers, else the
        // instrument's name, else the first region's file; the order of the tests keeps front()
        // away from an empty list.
        text += "    " + key.key + std::string(key.key.size() < 6 ? 6 - key.key.size() : 0, ' ') +
                "note " + std::to_string(key.note) + "  " +
                (regions.empty()      ? "the built-in " + key.drum
                 : instrument.empty() ? kit.samples[kit.regions[regions.front()].sample].path
                                      : instrument) +
                "\n";
    }
    return text;
}

} // namespace kit
