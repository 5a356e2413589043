// --list-kit's text: what each MIDI note of a sampled kit plays (its instrument, its regions
// with their velocities, files, alternation and groups), then what each key plays.
#pragma once

#include "kit/SampledKit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

struct KeyNote {
    std::string key;  // "Shift", "A"
    std::string drum; // the built-in drum it plays without the kit ("Symbal3")
    std::uint8_t note = 0;
};

std::string kitListing(const SampledKit& kit, const std::string& path,
                       const std::vector<KeyNote>& keys);

} // namespace kit
