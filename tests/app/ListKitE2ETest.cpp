// --list-kit, the program end to end without a display or an audio output: what each note and
// key of a kit plays on standard output, each problem one line on standard error, and the
// status; over small kits the test writes and over every kit of Debian's hydrogen-drumkits.
#include "tests/kit/KitWriter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
namespace fs = std::filesystem;

// The last test asserts that this directory exists, so a machine without the package fails there
// instead of passing over zero kits.
const char* const kHydrogenKits = "/usr/share/hydrogen/data/drumkits";

struct Listed {
    int status = -1;
    std::string output;
    std::string errors;
};

// Runs the program to its end on one kit path and gives back the exit status and both streams.
// Each stream goes to a scratch file of its own, so that the tests can tell listing lines from
// problem lines.
Listed ListKit(const std::string& path) {
    const std::string output = test_support::ScratchName("list-kit-out") + ".txt";
    const std::string errors = test_support::ScratchName("list-kit-err") + ".txt";
    ChildProcess::Options options;
    options.Arguments = {"--kit", path, "--list-kit"};
    // Neither a display nor an audio output: the listing reads files only.
    options.Environment = test_support::EnvironmentWith(
        {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_AUDIODRIVER", "none"}});
    options.OutputFile = output;
    options.ErrorFile = errors;
    ChildProcess kerolin(KEROLIN_PROGRAM, options);
    // Braced initialisers are evaluated left to right, so the wait is over before either file is
    // read. Reading first, or building this through a function call's arguments, could give
    // partial text.
    Listed listed{kerolin.WaitForExit(60s), test_support::ReadFile(output),
                  test_support::ReadFile(errors)};
    fs::remove(output);
    fs::remove(errors);
    return listed;
}

// Splits at newlines and drops them. A closing newline adds no empty last entry, so "a\nb\n" gives
// two lines and empty text gives none; the exact comparison of error lines relies on that.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// A folder that lives as long as the test's local object and goes with all its contents, also when
// an ASSERT leaves the test early.
struct Scratch {
    fs::path path = test_support::ScratchName("list-kit");
    Scratch() { fs::create_directories(path); }
    ~Scratch() { fs::remove_all(path); }
    // Gives a string and not a path, so that the result can be joined to the literals of the
    // expected messages.
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

TEST(ListKit, EachNoteAndKeyOfAnSfzKitAndEachProblemOnItsLine) {
    const Scratch kit;
    kit_writer::writeTone(kit / "kick.flac", {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, 60});
    kit_writer::writeTone(kit / "snare.aiff", {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 48000, 2, 200});
    kit_writer::writeTone(kit / "hat.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 1, 4000});
    kit_writer::writeText(kit / "kit.sfz", "<group> key=36\n"
                                           "<region> sample=kick.flac\n"
                                           "<region> sample=kick gone.flac lovel=100\n"
                                           "<group> key=38 seq_length=2\n"
                                           "<region> sample=snare.aiff seq_position=1\n"
                                           "<region> sample=snare.aiff seq_position=2 tune=10\n"
                                           "<group>\n"
                                           "<region> sample=hat.wav key=h7\n"
                                           "<region> sample=hat.wav key=f#2 locc4=0 hicc4=90\n");
    const Listed listed = ListKit(kit / "kit.sfz");
    // Two regions are left out, yet the status stays 0 because other regions can still be played.
    EXPECT_EQ(listed.status, 0) << listed.errors;
    // Each line is looked up by itself, so neither the order nor additional lines are checked. In
    // the numbers, tune=10 is ten cents, hence +0.10 semitones, and f#2 is note 42. No region
    // covers note 51, so the Shift key falls back to a built-in drum.
    const std::vector<std::string> expectedOutput = {
        "SFZ \"kit.sfz\" (" + (kit / "kit.sfz") + ")",
        "note 36 (key C)",
        "    velocity 1-127  kick.flac",
        "note 38 (key X)",
        "    velocity 1-127  snare.aiff  round robin 1 of 2",
        "    velocity 1-127  snare.aiff  round robin 2 of 2  +0.10 semitones",
        "note 42 (key Z)",
        "    velocity 1-127  hat.wav  cc4 0-90",
        "keys (velocity 127):",
        "    Shift note 51  the built-in Symbal3",
        "    Z     note 42  hat.wav",
        "    C     note 36  kick.flac",
    };
    const std::vector<std::string> output = LinesOf(listed.output);
    for (const std::string& line : expectedOutput)
        EXPECT_NE(std::find(output.begin(), output.end(), line), output.end())
            << line << "\n--- in ---\n"
            << listed.output;
    const std::vector<std::string> expectedErrors = {
        "kerolin: " + (kit / "kit.sfz") + ":8: unknown note name 'h7' (key)",
        "kerolin: " + (kit / "kit.sfz") + ":3: " + (kit / "kick gone.flac") +
            ": No such file or directory; left out",
    };
    EXPECT_EQ(LinesOf(listed.errors), expectedErrors);
}

TEST(ListKit, AKitOfWhichNothingPlaysEndsWithStatusOne) {
    const Scratch kit;
    kit_writer::writeText(kit / "kit.sfz", "<region> sample=gone.wav key=36\n");
    const Listed listed = ListKit(kit / "kit.sfz");
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.output, "");
    EXPECT_NE(listed.errors.find("nothing of the kit can be played"), std::string::npos)
        << listed.errors;

    // Given a folder, the program reads the drumkit.xml in it. Both elements are left open, and
    // the error must name the line where the text stops making sense, here 2.
    fs::create_directories(kit / "broken");
    kit_writer::writeText(kit / "broken/drumkit.xml", "<drumkit_info>\n<instrumentList>\n");
    const Listed broken = ListKit(kit / "broken");
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.errors.find("kerolin: " + (kit / "broken/drumkit.xml") + ":2: malformed XML"),
              std::string::npos)
        << broken.errors;
}

TEST(ListKit, AFolderOfWaveFilesNamedAfterTheDrumsListsTheKeys) {
    const Scratch kit;
    kit_writer::writeTone(kit / "Snare.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 200});
    const Listed listed = ListKit(kit.path.string());
    EXPECT_EQ(listed.status, 0) << listed.errors;
    // The newline in the pattern requires the line to end after the file name. The key without a
    // file in the folder, C, keeps its built-in drum.
    EXPECT_NE(listed.output.find("    X     Snare.wav\n"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("    C     the built-in Bass\n"), std::string::npos)
        << listed.output;
}

TEST(ListKit, EveryKitOfHydrogenDrumkitsListsWithoutAProblemItCannotName) {
    ASSERT_TRUE(fs::is_directory(kHydrogenKits)) << "scripts/deps.sh installs hydrogen-drumkits";
    int kits = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(kHydrogenKits)) {
        if (!fs::exists(entry.path() / "drumkit.xml"))
            continue;
        ++kits;
        SCOPED_TRACE(entry.path().string());
        const Listed listed = ListKit(entry.path().string());
        EXPECT_EQ(listed.status, 0) << listed.errors;
        EXPECT_NE(listed.output.find("\nnote "), std::string::npos);
        EXPECT_NE(listed.output.find("\nkeys (velocity 127):\n"), std::string::npos);
        // Problems are allowed in these kits, but each must point into the kit's own drumkit.xml;
        // any other text on standard error fails the test.
        for (const std::string& line : LinesOf(listed.errors))
            EXPECT_TRUE(line.starts_with("kerolin: " + entry.path().string() + "/drumkit.xml:"))
                << line;
    }
    // Guards against a loop that skipped nearly every folder and so checked next to nothing.
    EXPECT_GT(kits, 10);
}

} // namespace
