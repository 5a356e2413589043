// The kit's twelve drum samples, rendered by our own deterministic drum synthesizer as complete
// RIFF WAVE images in the formats and lengths the wave list stores them in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One rendered sample: the wave-list item's name and its complete RIFF WAVE image (44-byte
// header — RIFF, a 16-byte "fmt " chunk, a "data" chunk running to the end — then the samples).
struct DrumSample {
    std::string name;
    std::vector<std::uint8_t> image;
};

// Renders the kit in wave-list order: "Symbal3", "Hi-Hat_Open", "Hi-Hat_Close", "Snare2",
// "Snare", "Bass2", "Bass", "Snare3", "Highest_Tom", "Middle_Tom", "Lower_Tom", "Symbal2".
// Every call returns the same bytes.
std::vector<DrumSample> RenderDrumKit();
