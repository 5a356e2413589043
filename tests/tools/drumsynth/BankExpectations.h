// What the kit must hold, item by item: name, kind of drum, format and exact sizes, plus the
// rendered kit shared by the tests (rendering is deterministic, so once is enough).
#pragma once

#include "DrumSynth.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

enum class DrumKind { Cymbal, OpenHat, ClosedHat, Snare, Kick, Tom };

struct BankEntry {
    const char* name;
    DrumKind kind;
    int channels;
    int rate;
    int bits;
    int blockAlign;
    std::uint32_t bytesPerSecond;
    std::size_t imageBytes;
    std::size_t dataBytes;
};

inline constexpr std::array<BankEntry, 12> kBank{{
    {"Symbal3", DrumKind::Cymbal, 1, 44100, 16, 2, 88200, 83932, 83888},
    {"Hi-Hat_Open", DrumKind::OpenHat, 2, 32000, 8, 2, 64000, 38376, 38332},
    {"Hi-Hat_Close", DrumKind::ClosedHat, 2, 32000, 8, 2, 64000, 16336, 16292},
    {"Snare2", DrumKind::Snare, 2, 22050, 16, 4, 88200, 39704, 39660},
    {"Snare", DrumKind::Snare, 2, 22050, 8, 2, 44100, 24204, 24160},
    {"Bass2", DrumKind::Kick, 1, 22050, 16, 2, 44100, 19900, 19856},
    {"Bass", DrumKind::Kick, 2, 22050, 16, 4, 88200, 44108, 44064},
    {"Snare3", DrumKind::Snare, 1, 22050, 16, 2, 44100, 21720, 21676},
    {"Highest_Tom", DrumKind::Tom, 2, 22050, 8, 2, 44100, 24450, 24406},
    {"Middle_Tom", DrumKind::Tom, 2, 22050, 8, 2, 44100, 21962, 21918},
    {"Lower_Tom", DrumKind::Tom, 2, 22050, 8, 2, 44100, 22088, 22044},
    {"Symbal2", DrumKind::Cymbal, 1, 22050, 8, 1, 22050, 52599, 52555},
}};

inline const std::vector<DrumSample>& RenderedKit() {
    static const std::vector<DrumSample> kit = RenderDrumKit();
    return kit;
}
