// The Hydrogen drumkit reader: drumkit.xml, in all three of its generations (a <filename> per
// instrument; <layer>s under the instrument; <instrumentComponent>s holding <layer>s), into the
// kit's instruments, then into regions of a SampledKit once it is known which samples can be
// played.
#pragma once

#include "kit/SampledKit.h"

#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct DrumkitLayer {
    std::size_t sample = 0;                  // index into DrumkitDescription::samples
    double minVelocity = 0, maxVelocity = 1; // 0 to 1
    double gain = 1;
    double pitch = 0; // semitones
};

struct DrumkitComponent {
    double gain = 1; // the component's own gain times the kit's volume for it
    std::vector<DrumkitLayer> layers;
};

enum class LayerChoice { Velocity, RoundRobin, Random };

struct DrumkitInstrument {
    std::string name;
    int midiOutNote = -1;
    double volume = 1, gain = 1, pan = 0, pitch = 0;
    int muteGroup = -1;
    LayerChoice choice = LayerChoice::Velocity;
    bool muted = false;
    bool applyVelocity = true; // the hit's velocity scales the level (else only picks the layer)
    std::vector<DrumkitComponent> components;
};

struct DrumkitDescription {
    std::string name;
    std::vector<KitSampleFile> samples;
    std::vector<DrumkitInstrument> instruments;
    std::vector<std::string> problems;

    // The sample at `path`, added once.
    std::size_t addSampleOf(const std::string& path, const std::string& where);
};

// Reads the drumkit.xml text `text`; `fileName` names it in problem lines.
DrumkitDescription readDrumkitXml(std::string_view text, const std::string& fileName);

// The MIDI note of each instrument: the kit's own <midiOutNote>s when they are distinct General
// MIDI drum notes (35 to 81), else 36 onward in the list's order; -1 past note 127.
std::vector<int> drumkitNotes(const DrumkitDescription& kit);

// The regions that play the kit, leaving out the layers whose sample is not `usable` (by the
// description's sample index) and muted instruments.
SampledKit drumkitRegions(const DrumkitDescription& kit, const std::vector<bool>& usable);

} // namespace kit
