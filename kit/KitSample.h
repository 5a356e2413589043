// One of the player's own drum sounds: a WAVE file read through the project's RIFF reader and
// made into a wave the sound buffers play as it is. Plain PCM of 8 and 16 bits is kept byte for
// byte; 24- and 32-bit PCM and 32-bit float (plain or WAVE_FORMAT_EXTENSIBLE) are converted
// once, here, to 16-bit PCM, since the buffers hold 8- or 16-bit samples only. Levels are kept:
// nothing is normalised.
#pragma once

#include "wave/Wave.h"

#include <memory>
#include <string>

namespace kit {

// The longest sound a kit file may hold.
constexpr int kLongestSeconds = 30;
constexpr int kLowestRate = 8000;
constexpr int kHighestRate = 192000;

struct KitSample {
    std::unique_ptr<TWave> wave; // null when the file is refused
    std::string reason;          // why it was refused, for the player ("24-bit PCM, 3 channels")
};

// Reads the RIFF WAVE image at `stream`'s position. Never reads, allocates or converts more than
// a 30-second stereo sound of the highest rate needs, whatever the image claims.
KitSample readKitSample(tk::TStream& stream);

} // namespace kit
