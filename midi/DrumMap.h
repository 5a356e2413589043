// Which drum each MIDI note plays: the default map, the General MIDI percussion notes on any
// channel, or one read from a map file (lines "NOTE ITEM-NAME", '#' starts a comment). Drums
// are named as the wave list names its items; notes no line names play nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace midi {

// A map file that cannot be used; the message names the file and the line ("FILE:LINE: why"),
// or the file alone when it cannot be read.
class DrumMapError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class DrumMap {
  public:
    static constexpr int NoteCount = 128;

    // The General MIDI percussion notes for the kit's twelve drums; all other notes are empty.
    static DrumMap Default();
    // Reads Text, the contents of the map file FileName (used in messages only). Each line
    // holds a note 0 .. 127 and one of KnownItems, separated by blanks; blank lines and text
    // after '#' are skipped. A later line for the same note replaces an earlier one. A text
    // that maps no note at all is an error too.
    static DrumMap Parse(std::string_view Text, const std::string& FileName,
                         std::span<const std::string> KnownItems);
    // Parse on the contents of the file at Path: a regular file of at most kLargestFileBytes
    // (anything else is refused at once, with the reason after the path).
    static constexpr std::int64_t kLargestFileBytes = std::int64_t{1024} * 1024;
    static DrumMap ReadFile(const std::string& Path, std::span<const std::string> KnownItems);

    // The item Note plays; empty for a note that plays nothing (and for notes above 127).
    const std::string& ItemFor(std::uint8_t Note) const;
    // Every item some note plays, each once, in alphabetical order. The default map's are the
    // kit's twelve drums.
    std::vector<std::string> Items() const;
    void Set(std::uint8_t Note, std::string ItemName);

  private:
    std::array<std::string, NoteCount> items_;
};

// Notes that close the hi-hat (closed and pedal): each silences the open hi-hat.
bool IsHiHatChoke(std::uint8_t Note);

// The level of a hit relative to the drum's stored level, in hundredths of a decibel:
// 40·log10(Velocity / 127) rounded to the nearest hundredth (0 at 127, -2395 at 32). Velocity
// 0 is never a hit; it gets the quietest level the buffers take.
std::int32_t VelocityLevel(std::uint8_t Velocity);

} // namespace midi
