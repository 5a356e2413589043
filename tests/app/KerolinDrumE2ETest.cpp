// The real program playing drums: under a display, with its sound going through SDL's "disk"
// output into a file, keys are pressed with xdotool and the recording is taken apart into drum
// starts, each matched against the drum as the mixer plays it alone; at the stored tick and with
// a short one, which rests between presses. Also: the program with no audio output runs silently,
// and without its sound module it does not start; with the module of an earlier build, which
// lacks the entry points it can do without, it plays.
#include "tests/app/DrumCapture.h"
#include "tests/app/RecordedProgram.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XTool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using drum_capture::Decomposition;
using drum_capture::Describe;
using test_support::ChildProcess;
using test_support::EnvironmentWith;
using test_support::FocusReaches;
using test_support::HaveDisplay;
using test_support::ReadFile;
using test_support::ScratchName;
using test_support::SendKeys;
using test_support::Succeeds;

// The program with Environment, its standard error going to ErrorFile.
ChildProcess::Options KerolinOptions(std::vector<std::string> Environment,
                                     const std::string& ErrorFile) {
    ChildProcess::Options options;
    options.Environment = std::move(Environment);
    options.ErrorFile = ErrorFile;
    return options;
}

// xdotool arguments that hold each key for 100 ms, then leave Gap before the next: for a program
// whose drums cannot be heard (the tests that hear them press through SeenPresses).
std::string Presses(const std::vector<std::string>& Keys, std::chrono::milliseconds Gap) {
    return test_support::Presses(Keys, 100ms, Gap);
}

// ---------------------------------------------------------------------------------------------

// How the program reads its keys: at the stored tick, or with a short tick that rests between
// presses (it waits for the next input while nothing is held, and must still see every press,
// release and change of focus).
struct KeyReading {
    const char* Name;
    std::vector<std::string> Arguments;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const KeyReading& Keys, std::ostream* Out) {
    *Out << Keys.Name;
}

// The program with these arguments, its drums recorded.
class DrumProgramTest : public testing::Test {
  protected:
    explicit DrumProgramTest(std::vector<std::string> Arguments)
        : Kerolin(KEROLIN_PROGRAM, WithArguments(std::move(Arguments))) {}

    void SetUp() override {
        if (!HaveDisplay())
            GTEST_SKIP() << "needs a display";
        if (!test_support::HaveTools({"xdotool", "xlogo"}))
            GTEST_SKIP() << "needs xdotool and xlogo";
        Kerolin.Start();
    }

    // Lets the last drums sound (the output writes at least another 400 ms after the last key),
    // ends the program (which closes the recording) and takes the recording apart.
    Decomposition Recorded() {
        const drum_capture::Stereo recording = Kerolin.End(400ms);
        EXPECT_GT(recording.size(), 2u * drum_capture::kOutputRate / 2)
            << "the output ran for at least half a second";
        return drum_capture::FindDrumStarts(recording, drum_capture::RecordedProgram::Kit());
    }

    drum_capture::SeenPresses& Keys() { return Kerolin.Keys(); }

    drum_capture::RecordedProgram Kerolin;

  private:
    static drum_capture::RecordedProgram::Options WithArguments(std::vector<std::string> Words) {
        drum_capture::RecordedProgram::Options options;
        options.Arguments = std::move(Words);
        return options;
    }
};

class DrumE2ETest : public DrumProgramTest, public testing::WithParamInterface<KeyReading> {
  protected:
    DrumE2ETest() : DrumProgramTest(GetParam().Arguments) {}
};

// Keys pressed together: at the stored tick, which reads them in one pass. A 1 ms tick reads
// them as they come, often in ticks a millisecond apart, closer than the drum finder tells
// different starts apart.
class KeysTogetherE2ETest : public DrumProgramTest {
  protected:
    KeysTogetherE2ETest() : DrumProgramTest({}) {}
};

INSTANTIATE_TEST_SUITE_P(
    KeyReadings, DrumE2ETest,
    testing::Values(KeyReading{"StoredTick", {}},
                    KeyReading{"ShortTickRestingBetweenPresses", {"--tick", "1"}}),
    [](const testing::TestParamInfo<KeyReading>& Info) { return std::string(Info.param.Name); });

// The keys in bank order (xdotool's names), with their drum's index.
const std::vector<std::string> kDrumKeys = {"Shift_L", "a", "z", "s", "x", "d",
                                            "c",       "f", "v", "g", "b", "space"};

TEST_P(DrumE2ETest, EachOfTheTwelveKeysPlaysItsOwnDrum) {
    // Not in bank order, so that a mix-up of keys and drums shows; the long cymbals last, so
    // that the drums overlap only in their quiet tails.
    const std::vector<int> order = {2, 5, 3, 9, 7, 6, 10, 4, 8, 1, 0, 11};
    for (int drum : order) {
        Keys().Press(kDrumKeys[static_cast<std::size_t>(drum)]);
        std::this_thread::sleep_for(150ms); // apart, so that each drum's attack stands alone
    }
    const Decomposition found = Recorded();
    EXPECT_EQ(drum_capture::DrumsOf(found), order) << Describe(found);
    EXPECT_TRUE(found.Unexplained.empty()) << Describe(found);
    for (const drum_capture::DrumStart& start : found.Starts)
        EXPECT_NEAR(start.Level, 1.0, 0.2) << Describe(found);
}

TEST_P(DrumE2ETest, HoldingAKeyForASecondPlaysItsDrumOnce) {
    Keys().HoldDown("a");
    std::this_thread::sleep_for(1s);
    SendKeys(" keyup a");
    const Decomposition found = Recorded();
    EXPECT_EQ(drum_capture::DrumsOf(found), std::vector<int>{1}) << Describe(found);
    EXPECT_TRUE(found.Unexplained.empty()) << Describe(found);
}

TEST_P(DrumE2ETest, PressingAKeyAgainOverlapsTheDrumStillSounding) {
    // The open hi-hat lasts 600 ms. The program must see the key up between the two presses, and
    // only a drum started shows that it ran a tick: the kick goes between them.
    Keys().Press("a");
    std::this_thread::sleep_for(150ms); // apart, so that each drum's attack stands alone
    Keys().Press("z");
    std::this_thread::sleep_for(150ms);
    Keys().Press("a");
    const Decomposition found = Recorded();
    ASSERT_EQ(drum_capture::DrumsOf(found), (std::vector<int>{1, 2, 1})) << Describe(found);
    const long apart = found.Starts[2].Frame - found.Starts[0].Frame;
    EXPECT_GT(apart, drum_capture::kOutputRate / 20) << Describe(found);
    EXPECT_TRUE(found.Unexplained.empty())
        << "the first one was not cut off: both sound whole. " << Describe(found);
}

TEST_F(KeysTogetherE2ETest, ShiftAAndSpaceTogetherStartThreeDrums) {
    Keys().Press({"Shift_L", "a", "space"});
    const Decomposition found = Recorded();
    std::vector<int> drums = drum_capture::DrumsOf(found);
    std::sort(drums.begin(), drums.end());
    // How far apart the three key events reach the program is up to the X server and the load
    // on the machine (a busy one spreads them over several ticks); that drums started in one
    // pass start on one frame is the mixer's own test.
    EXPECT_EQ(drums, (std::vector<int>{0, 1, 11})) << Describe(found);
    EXPECT_TRUE(found.Unexplained.empty()) << Describe(found);
}

TEST_P(DrumE2ETest, TheDirectionKeysPlayNothing) {
    SendKeys(Presses({"k", "Up", "KP_Up", "j", "Down", "KP_Down", "h", "Left", "KP_Left", "l",
                      "Right", "KP_Right"},
                     30ms));
    // Then a drum key, to show the keys reached the program.
    Keys().Press("z");
    const Decomposition found = Recorded();
    EXPECT_EQ(drum_capture::DrumsOf(found), std::vector<int>{2}) << Describe(found);
    EXPECT_TRUE(found.Unexplained.empty()) << Describe(found);
}

TEST_P(DrumE2ETest, KeysPlayNothingWhileAnotherWindowHasTheFocus) {
    test_support::OtherWindow other;
    const std::string otherWindow = other.Window();
    ASSERT_FALSE(otherWindow.empty()) << "xlogo showed no window";
    ASSERT_TRUE(test_support::FocusWindow(otherWindow));
    ASSERT_TRUE(FocusReaches(otherWindow, 2s));
    std::this_thread::sleep_for(100ms);

    const std::uint64_t before = Keys().Plays();
    SendKeys(Presses({"a", "s", "c", "space"}, 30ms));
    // Shift goes down while the other window is in front and is still held when the focus comes
    // back: it was up at the last tick before the pause, so it plays once on return. (Of the keys
    // already held when a window gets the focus, the window system reports the modifiers.)
    SendKeys(" keydown Shift_L");
    ASSERT_NO_FATAL_FAILURE(Kerolin.Focus());
    Keys().WaitForPlays(before + 1); // Shift's cymbal, once the program has the focus again
    SendKeys(" keyup Shift_L");
    std::this_thread::sleep_for(150ms); // apart, so that each drum's attack stands alone
    Keys().Press("x");

    const Decomposition found = Recorded();
    EXPECT_EQ(drum_capture::DrumsOf(found), (std::vector<int>{0, 4})) << Describe(found);
    EXPECT_TRUE(found.Unexplained.empty()) << Describe(found);
}

// ---------------------------------------------------------------------------------------------

TEST(KerolinWithoutSound, WithNoAudioOutputTheProgramSaysSoOnceAndStaysResponsive) {
    if (!HaveDisplay())
        GTEST_SKIP() << "needs a display";
    if (!test_support::HaveTools({"xdotool"}))
        GTEST_SKIP() << "needs xdotool";
    // A driver that does not exist, and ALSA, which on a machine without a sound card fails
    // after its library has complained about every probe (unless told to keep quiet).
    for (const std::string driver : {"no-such-driver", "alsa"}) {
        SCOPED_TRACE(driver);
        const std::string errors = ScratchName("stderr") + ".txt";
        ChildProcess kerolin(
            KEROLIN_PROGRAM,
            KerolinOptions(EnvironmentWith({{"SDL_AUDIODRIVER", driver}}), errors));
        const std::string window = test_support::FindWindowOfPid(kerolin.Pid());
        ASSERT_FALSE(window.empty()) << "the program showed no window";
        ASSERT_TRUE(FocusReaches(window, 3s));
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(Succeeds("xdotool" + Presses(kDrumKeys, 20ms)));

        // Still answering: the close box ends it at once, cleanly.
        ASSERT_TRUE(Succeeds(std::string(KEROLIN_CLOSE_WINDOW) + " " + window));
        EXPECT_EQ(kerolin.WaitForExit(5s), 0);
        const std::string said = ReadFile(errors);
        std::remove(errors.c_str());
        if (driver == "alsa" && said.empty())
            continue; // this machine has a sound card: the output opened
        // One line of its own: what is wrong, SDL's reason, and where to look for an output.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_TRUE(said.starts_with("kerolin: no audio output could be opened (")) << said;
        EXPECT_NE(said.find("--list-devices"), std::string::npos) << said;
    }
}

TEST(KerolinWithoutSound, WithoutTheSoundModuleStartUpFailsWithTheLoadersMessage) {
    // The program and the input module, without the sound module, in a folder of their own.
    namespace fs = std::filesystem;
    const fs::path folder = ScratchName("no-sound-module");
    fs::create_directories(folder);
    const fs::path program = fs::path(KEROLIN_PROGRAM);
    fs::copy_file(program, folder / "kerolin", fs::copy_options::overwrite_existing);
    fs::copy_file(program.parent_path() / "libdinput.so", folder / "libdinput.so",
                  fs::copy_options::overwrite_existing);

    // Without a display (an invisible one asked for by name) the report goes only to standard
    // error: no message box to wait on.
    const std::string errors = (folder / "stderr.txt").string();
    ChildProcess kerolin((folder / "kerolin").string(),
                         KerolinOptions(EnvironmentWith({{"DISPLAY", ""},
                                                         {"WAYLAND_DISPLAY", ""},
                                                         {"SDL_VIDEODRIVER", "offscreen"},
                                                         {"SDL_AUDIODRIVER", "dummy"}}),
                                        errors));
    const int status = kerolin.WaitForExit(10s);
    EXPECT_GT(status, 0) << "a failure status";
    // The start-up failure's line, with the loader's message.
    const std::string said = ReadFile(errors);
    EXPECT_TRUE(said.starts_with("kerolin: ")) << said;
    EXPECT_NE(said.find("DSound.dll を読み込めません"), std::string::npos) << said;
    fs::remove_all(folder);
}

} // namespace

namespace {

// A module that lacks the batch and recording entry points (an earlier build's) plays as one
// that has them: the program looks them up without failing and does without.
TEST(KerolinWithoutSound, AnEarlierSoundModuleWithoutBatchesStillPlays) {
    if (!HaveDisplay())
        GTEST_SKIP() << "needs a display";
    if (!test_support::HaveTools({"xdotool"}))
        GTEST_SKIP() << "needs xdotool";
    namespace fs = std::filesystem;
    const fs::path folder = ScratchName("earlier-sound-module");
    fs::create_directories(folder);
    const fs::path program = fs::path(KEROLIN_PROGRAM);
    fs::copy_file(program, folder / "kerolin", fs::copy_options::overwrite_existing);
    fs::copy_file(program.parent_path() / "libdinput.so", folder / "libdinput.so",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(KEROLIN_OLDER_SOUND_MODULE, folder / "libdsound.so",
                  fs::copy_options::overwrite_existing);
    const std::string recording = (folder / "take.wav").string();
    {
        drum_capture::RecordedProgram::Options options;
        options.Arguments = {"--tick", "5", "--record", recording};
        drum_capture::RecordedProgram kerolin((folder / "kerolin").string(), options);
        ASSERT_NO_FATAL_FAILURE(kerolin.Start());
        kerolin.Keys().Press("x");
        const Decomposition found = kerolin.EndAndFindDrums(400ms);
        EXPECT_EQ(drum_capture::DrumsOf(found), std::vector<int>{4}) << Describe(found);
    }
    EXPECT_TRUE(fs::exists(recording)) << "recorded as that module records";
    fs::remove_all(folder);
}

} // namespace
