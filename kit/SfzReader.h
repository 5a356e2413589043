// The SFZ reader: a text of headers (<control>, <global>, <master>, <group>, <region>) and
// opcodes (name=value) into a SampledKit. Opcodes are inherited downward; "#define $X value" and
// '#include "file"' work as SFZ players take them. Each region plays on a note-on of one of its
// keys within its velocities, and of a controller's range when it names one (loccN/hiccN); its
// level, pan, pitch, alternation, choke group and polyphony come from its opcodes, and its
// velocity curve is worked out here (amp_velcurve_N, amp_veltrack). Opcodes the player does not
// take are named once, on one line.
#pragma once

#include "kit/KitFiles.h"
#include "kit/SampledKit.h"

#include <optional>
#include <string>
#include <string_view>

namespace kit {

// Reads the SFZ text `text` of the file `fileName` (used in problem lines). Included files and,
// later, samples are named relative to the kit's folder, which `files` reads.
SampledKit readSfz(std::string_view text, const std::string& fileName, const KitFiles& files);

// A note number from a number ("36") or a name ("c4" is 60, "f#3", "eb2", "c-1" is 0).
std::optional<int> sfzNote(std::string_view text);

// The 128 amplitudes (velocity 0 to 127) of a velocity curve through `points` (velocity,
// amplitude; (0, 0) and (127, 1) unless given), or the square law without points, blended with
// full level by `veltrackPercent`.
std::vector<float> sfzVelocityGains(const std::vector<std::pair<int, float>>& points,
                                    float veltrackPercent);

} // namespace kit
