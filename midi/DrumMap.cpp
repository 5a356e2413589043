/*
 * Turns map text into a table from MIDI note to drum name, and holds two rules about hits: which
 * notes choke the hi-hat and how loud a velocity is. ReadFile loads the bytes and hands them to
 * Parse, which checks each line before storing it through Set; Default fills the same kind of
 * table from a fixed list. An empty string in the table means that the note plays nothing, which
 * ItemFor and Items rely on. Bad input leaves as a DrumMapError, so a caller gets a complete map
 * or none.
 */
#include "midi/DrumMap.h"

#include "platform/system/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace midi {

namespace {

// The carriage return counts as a blank because Parse splits at '\n' only: a line ending in "\r\n"
// would otherwise keep '\r' on its drum name and match no known item.
constexpr std::string_view Blanks = " \t\r";

// The result is a view into the caller's text and is valid only as long as that text.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(Blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(Blanks);
    return text.substr(first, last - first + 1);
}

// Text from the file as a terminal can show it: control bytes written as "\xNN", and a run
// longer than a note or a drum's name could be cut (at a character's start) after 32 bytes.
std::string Shown(std::string_view text) {
    constexpr std::size_t Longest = 32;
    std::size_t shownBytes = text.size();
    if (shownBytes > Longest) {
        shownBytes = Longest;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. If a two-byte character sits at
        // bytes 31 and 32, text[32] is such a byte, so the cut moves back to 31 and drops the
        // character whole.
        while (shownBytes > 0 && (static_cast<unsigned char>(text[shownBytes]) & 0xC0) == 0x80)
            --shownBytes;
    }
    std::string shown;
    for (const char c : text.substr(0, shownBytes)) {
        // Where char is signed, bytes from 0x80 up would be negative, pass the test below 0x20 and
        // index Digits out of range.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            static constexpr char Digits[] = "0123456789ABCDEF";
            shown += {'\\', 'x', Digits[byte >> 4], Digits[byte & 0xF]};
        } else {
            shown += c;
        }
    }
    // The limit counts source bytes, not output: 32 control bytes come out as 128 characters.
    return shownBytes < text.size() ? shown + "..." : shown;
}

std::string Joined(std::span<const std::string> names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

[[noreturn]] void Fail(const std::string& fileName, int line, const std::string& why) {
    throw DrumMapError(fileName + ":" + std::to_string(line) + ": " + why);
}

} // namespace

// Several notes share a drum, and notes without an entry, such as 54, keep the empty name.
DrumMap DrumMap::Default() {
    struct Entry {
        std::uint8_t note;
        const char* item;
    };
    static constexpr Entry Entries[] = {
        {35, "Bass2"},      {36, "Bass"},         {37, "Snare3"},     {38, "Snare"},
        {39, "Snare3"},     {40, "Snare2"},       {41, "Lower_Tom"},  {42, "Hi-Hat_Close"},
        {43, "Lower_Tom"},  {44, "Hi-Hat_Close"}, {45, "Middle_Tom"}, {46, "Hi-Hat_Open"},
        {47, "Middle_Tom"}, {48, "Highest_Tom"},  {49, "Symbal2"},    {50, "Highest_Tom"},
        {51, "Symbal3"},    {52, "Symbal2"},      {53, "Symbal3"},    {55, "Symbal2"},
        {57, "Symbal2"},    {59, "Symbal3"},
    };
    DrumMap map;
    for (const Entry& entry : Entries)
        map.Set(entry.note, entry.item);
    return map;
}

std::vector<std::string> DrumMap::Items() const {
    std::vector<std::string> items;
    for (const std::string& item : items_)
        if (!item.empty())
            items.push_back(item);
    // std::unique drops only neighbouring duplicates, so the sort must come first.
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return items;
}

DrumMap DrumMap::Parse(std::string_view Text, const std::string& FileName,
                       std::span<const std::string> KnownItems) {
    DrumMap map;
    // A byte order mark, as some editors put before UTF-8 text, is no part of the first line.
    constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
    if (Text.starts_with(ByteOrderMark))
        Text.remove_prefix(ByteOrderMark.size());
    // Text saved as UTF-16 ("Unicode" in some editors) starts with its own mark.
    if (Text.starts_with("\xFF\xFE") || Text.starts_with("\xFE\xFF"))
        throw DrumMapError(FileName + ": UTF-16 text; save the map as UTF-8 or plain text");
    int lineNumber = 0;
    bool mapped = false;
    while (!Text.empty()) {
        // Counted before blank and comment lines are skipped, so messages give the line an editor
        // shows.
        ++lineNumber;
        const auto end = Text.find('\n');
        std::string_view line = Text.substr(0, end);
        // The last line may lack a '\n'; the rest is then emptied, which ends the loop.
        Text = end == std::string_view::npos ? std::string_view() : Text.substr(end + 1);
        // The comment is cut before trimming, so blanks in front of '#' go too. A drum name
        // therefore cannot contain '#'.
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty())
            continue;

        const auto gap = line.find_first_of(Blanks);
        const std::string_view noteText = line.substr(0, gap);
        const std::string_view item =
            gap == std::string_view::npos ? std::string_view() : Trim(line.substr(gap));
        int note = -1;
        const auto [next, error] =
            std::from_chars(noteText.data(), noteText.data() + noteText.size(), note);
        // from_chars stops at the first character that is no digit, so "36x" reads as 36 and only
        // the check on next refuses it. Numbers too large for an int come back as an error.
        if (error != std::errc() || next != noteText.data() + noteText.size() || note < 0 ||
            note >= NoteCount)
            Fail(FileName, lineNumber, "\"" + Shown(noteText) + "\" is not a MIDI note (0 to 127)");
        if (item.empty())
            Fail(FileName, lineNumber, "note " + std::to_string(note) + " names no drum");
        if (item.find_first_of(Blanks) != std::string_view::npos)
            Fail(FileName, lineNumber, "more than one drum after note " + std::to_string(note));
        if (std::find(KnownItems.begin(), KnownItems.end(), item) == KnownItems.end())
            Fail(FileName, lineNumber,
                 "no drum is named \"" + Shown(item) + "\" (the drums: " + Joined(KnownItems) +
                     ")");
        map.Set(static_cast<std::uint8_t>(note), std::string(item));
        mapped = true;
    }
    // An empty file, or one of comments only, would leave every note silent without a word.
    if (!mapped)
        throw DrumMapError(FileName + ": no line maps a note to a drum");
    return map;
}

DrumMap DrumMap::ReadFile(const std::string& Path, std::span<const std::string> KnownItems) {
    // Read before the window shows: a pipe, a terminal or /dev/zero given as the map would hold
    // the start up, or read without end.
    systemfile::RegularFile file = systemfile::openRegularFile(Path, kLargestFileBytes);
    std::string text, error = file.error;
    // A failed read that gives no reason gets a general one, since an empty error counts as
    // success below.
    if (error.empty() && !systemfile::readWhole(file, kLargestFileBytes, text, error))
        error = error.empty() ? "cannot be read" : error;
    if (!error.empty())
        throw DrumMapError(Path + ": " + error);
    return Parse(text, Path, KnownItems);
}

// None is static so that the returned reference outlives the call.
const std::string& DrumMap::ItemFor(std::uint8_t Note) const {
    static const std::string None;
    return Note < NoteCount ? items_[Note] : None;
}

// Notes above 127 are ignored, and an empty name makes a note silent again.
void DrumMap::Set(std::uint8_t Note, std::string ItemName) {
    if (Note < NoteCount)
        items_[Note] = std::move(ItemName);
}

bool IsHiHatChoke(std::uint8_t Note) {
    return Note == 42 || Note == 44;
}

// Velocity 0 is handled first because its logarithm is minus infinity, which cannot be rounded to
// an integer. Velocity 1 gives -8415, still above the floor, and values over 127 count as 127.
std::int32_t VelocityLevel(std::uint8_t Velocity) {
    constexpr std::int32_t Quietest = -10000; // the buffers' floor: silence
    if (Velocity == 0)
        return Quietest;
    const double decibels = 40.0 * std::log10(std::min<int>(Velocity, 127) / 127.0);
    return std::max(Quietest, static_cast<std::int32_t>(std::lround(decibels * 100.0)));
}

} // namespace midi
