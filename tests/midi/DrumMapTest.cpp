// The note map: the default map, map files and their errors, and velocity levels.
#include "midi/DrumMap.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using midi::DrumMap;
using midi::DrumMapError;

const std::array<std::string, 12> Kit = {
    "Symbal3", "Hi-Hat_Open", "Hi-Hat_Close", "Snare2",     "Snare",     "Bass2",
    "Bass",    "Snare3",      "Highest_Tom",  "Middle_Tom", "Lower_Tom", "Symbal2",
};

TEST(DrumMap, DefaultMapsTheGeneralMidiPercussionNotes) {
    struct Case {
        int note;
        const char* item;
    };
    const Case cases[] = {
        {35, "Bass2"},       {36, "Bass"},        {37, "Snare3"},       {39, "Snare3"},
        {38, "Snare"},       {40, "Snare2"},      {42, "Hi-Hat_Close"}, {44, "Hi-Hat_Close"},
        {46, "Hi-Hat_Open"}, {48, "Highest_Tom"}, {50, "Highest_Tom"},  {45, "Middle_Tom"},
        {47, "Middle_Tom"},  {41, "Lower_Tom"},   {43, "Lower_Tom"},    {49, "Symbal2"},
        {52, "Symbal2"},     {55, "Symbal2"},     {57, "Symbal2"},      {51, "Symbal3"},
        {53, "Symbal3"},     {59, "Symbal3"},
    };
    const DrumMap map = DrumMap::Default();
    int mapped = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(map.ItemFor(static_cast<std::uint8_t>(c.note)), c.item) << "note " << c.note;
    }
    for (int note = 0; note < 256; ++note)
        mapped += map.ItemFor(static_cast<std::uint8_t>(note)).empty() ? 0 : 1;
    EXPECT_EQ(mapped, static_cast<int>(std::size(cases))) << "a note outside the table plays";
}

TEST(DrumMap, ParsesNotesNamesCommentsAndBlankLines) {
    const DrumMap map = DrumMap::Parse("# my pads\n"
                                       "\n"
                                       "  60 Bass   # kick pad\r\n"
                                       "61\tHi-Hat_Open\n"
                                       "60 Snare\n"
                                       "0 Symbal3\n"
                                       "127 Symbal2",
                                       "pads.map", Kit);
    EXPECT_EQ(map.ItemFor(60), "Snare"); // the later line wins
    EXPECT_EQ(map.ItemFor(61), "Hi-Hat_Open");
    EXPECT_EQ(map.ItemFor(0), "Symbal3");
    EXPECT_EQ(map.ItemFor(127), "Symbal2");
    EXPECT_EQ(map.ItemFor(36), ""); // a file replaces the default map
}

// Editors on other systems save UTF-8 text with a byte order mark before the first line.
TEST(DrumMap, AByteOrderMarkBeforeTheFirstLineIsNoPartOfIt) {
    for (const char* text : {"\xEF\xBB\xBF"
                             "36 Bass\n",
                             "\xEF\xBB\xBF# pads\r\n36 Bass\r\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(DrumMap::Parse(text, "pads.map", Kit).ItemFor(36), "Bass");
    }
}

TEST(DrumMap, ABadLineNamesTheFileAndTheLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"36 Bass\n128 Snare\n", "pads.map:2: \"128\" is not a MIDI note (0 to 127)"},
        {"-1 Snare\n", "pads.map:1: \"-1\" is not a MIDI note (0 to 127)"},
        {"\n\n3x Snare\n", "pads.map:3: \"3x\" is not a MIDI note (0 to 127)"},
        {"Snare 36\n", "pads.map:1: \"Snare\" is not a MIDI note (0 to 127)"},
        {"# only a comment\n40\n", "pads.map:2: note 40 names no drum"},
        {"40 # Snare\n", "pads.map:1: note 40 names no drum"},
        {"40 Snare Bass\n", "pads.map:1: more than one drum after note 40"},
        // The names are given, as the player cannot guess their spelling (Symbal2, Hi-Hat_Open).
        {"40 snare\n",
         "pads.map:1: no drum is named \"snare\" (the drums: Symbal3, Hi-Hat_Open, Hi-Hat_Close, "
         "Snare2, Snare, Bass2, Bass, Snare3, Highest_Tom, Middle_Tom, Lower_Tom, Symbal2)"},
        {"99999999999999999999 Snare\n",
         "pads.map:1: \"99999999999999999999\" is not a MIDI note (0 to 127)"},
        // Saved as "Unicode" by some editors: every other byte is zero.
        {"\xFF\xFE"
         "3",
         "pads.map: UTF-16 text; save the map as UTF-8 or plain text"},
        {"\xFE\xFF", "pads.map: UTF-16 text; save the map as UTF-8 or plain text"},
        // A map that maps nothing would leave every pad silent without a word.
        {"", "pads.map: no line maps a note to a drum"},
        {"# 36 Bass\n\n  # 38 Snare\n", "pads.map: no line maps a note to a drum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            DrumMap::Parse(c.text, "pads.map", Kit);
            ADD_FAILURE() << "accepted";
        } catch (const DrumMapError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// A file given by mistake (a WAVE file beside the map) is quoted in a form a terminal shows:
// control bytes escaped, a long run cut short.
TEST(DrumMap, ALineOfBinaryBytesIsQuotedEscapedAndShort) {
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", 20),
         "pads.map:1: \"RIFF$\\x00\\x00\\x00WAVEfmt\" is not a MIDI note (0 to 127)"},
        {std::string(100, 'x') + " Bass",
         "pads.map:1: \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\" is not a MIDI note (0 to 127)"},
        {"36 \x1b[2J", "pads.map:1: no drum is named \"\\x1B[2J\" (the drums: Symbal3, "
                       "Hi-Hat_Open, Hi-Hat_Close, Snare2, Snare, Bass2, Bass, Snare3, "
                       "Highest_Tom, Middle_Tom, Lower_Tom, Symbal2)"},
        // A name in another script is shown as it is, and not cut inside a character.
        {std::string(31, '1') + "\xC3\xA9 Bass",
         "pads.map:1: \"1111111111111111111111111111111...\" is not a MIDI note (0 to 127)"},
    };
    for (const Case& c : cases) {
        try {
            DrumMap::Parse(c.text, "pads.map", Kit);
            ADD_FAILURE() << "accepted";
        } catch (const DrumMapError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(DrumMap, ReadsAFileAndReportsOneThatCannotBeRead) {
    char path[] = "/tmp/kerolin-map-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << "38 Bass\n";
    EXPECT_EQ(DrumMap::ReadFile(path, Kit).ItemFor(38), "Bass");
    std::remove(path);
    // A folder opens as a file would, and reads as empty: it is refused, not taken for a map
    // of no notes.
    struct Case {
        std::string path;
        std::string reason;
    };
    // Nor is anything but a regular file of at most a MiB: read before the window shows, a
    // device would hold the start up, or (/dev/zero) read until memory runs out.
    const std::string large = std::string(path) + ".large";
    std::ofstream(large).close();
    std::filesystem::resize_file(large, DrumMap::kLargestFileBytes + 1);
    const Case cases[] = {{path, "No such file or directory"},
                          {"/tmp", "Is a directory"},
                          {"/dev/zero", "not a regular file"},
                          {"/dev/null", "not a regular file"},
                          {large, "larger than 1 MiB"}};
    for (const Case& c : cases) {
        try {
            DrumMap::ReadFile(c.path, Kit);
            ADD_FAILURE() << c.path << " was read";
        } catch (const DrumMapError& e) {
            EXPECT_EQ(std::string(e.what()), c.path + ": " + c.reason);
        }
    }
    std::remove(large.c_str());
}

// A named pipe (or /dev/stdin on one) is refused before it is read: a map that comes down a pipe
// would hold the start up until its writer closes, or for ever. The writer here would give a
// good map, so reading it would be no refusal.
TEST(DrumMap, ANamedPipeIsRefusedUnread) {
    const std::string fifo = "/tmp/kerolin-map-fifo-" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer may get through while the refusal has the pipe open, and then find it closed.
    const auto oldHandler = std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&fifo] {
        std::ofstream(fifo) << "38 Bass\n"; // opens once a reader has
    });
    try {
        DrumMap::ReadFile(fifo, Kit);
        ADD_FAILURE() << "the pipe was read";
    } catch (const DrumMapError& e) {
        EXPECT_EQ(std::string(e.what()), fifo + ": not a regular file");
    }
    // Lets the writer through: a reader of the test's own, open until the writer is done.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    close(reader);
    std::signal(SIGPIPE, oldHandler);
    std::remove(fifo.c_str());
}

TEST(VelocityLevel, FollowsFortyLogTenOfTheVelocity) {
    struct Case {
        int velocity;
        int hundredths;
    };
    const Case cases[] = {{127, 0}, {126, -14}, {64, -1190}, {32, -2395}, {1, -8415}};
    for (const Case& c : cases)
        EXPECT_EQ(midi::VelocityLevel(static_cast<std::uint8_t>(c.velocity)), c.hundredths)
            << "velocity " << c.velocity;
    for (int v = 1; v < 127; ++v)
        EXPECT_LT(midi::VelocityLevel(static_cast<std::uint8_t>(v)),
                  midi::VelocityLevel(static_cast<std::uint8_t>(v + 1)))
            << "velocity " << v << " is not quieter than " << v + 1;
}

TEST(HiHat, ClosedAndPedalNotesChoke) {
    for (int note = 0; note < 128; ++note)
        EXPECT_EQ(midi::IsHiHatChoke(static_cast<std::uint8_t>(note)), note == 42 || note == 44)
            << note;
}

} // namespace
