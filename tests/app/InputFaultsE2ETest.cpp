// The real program under a display, its sound going through SDL's "disk" output into a file that
// is taken apart into drum starts afterwards. Each case runs twice: as built (keys read through
// the input module) and from a folder of its own without libdinput.so, where the keyboard falls
// back to the system key-state table. Covered: the drum keys play without the input module; a
// key released while another window has the focus is not stuck down on return; a key held across
// the focus going away and coming back does not play a second time. Skipped without a display,
// xdotool or xlogo.
#include "tests/app/DrumCapture.h"
#include "tests/app/SeenPresses.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XTool.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::FocusReaches;
using test_support::FocusWindow;
using test_support::ReadFile;
using test_support::SendKeys;

enum class InputModule { Present, Missing };

std::string Describe(InputModule Module) {
    return Module == InputModule::Present ? "WithTheInputModule" : "WithoutTheInputModule";
}

class InputFaultsE2ETest : public testing::TestWithParam<InputModule> {
  protected:
    static void SetUpTestSuite() {
        if (!test_support::HaveDisplay())
            return;
        Kit = drum_capture::RenderKitAlone();
        Names = drum_capture::KitNames();
    }

    void SetUp() override {
        if (!test_support::HaveDisplay())
            GTEST_SKIP() << "needs a display";
        if (!test_support::HaveTools({"xdotool", "xlogo"}))
            GTEST_SKIP() << "needs xdotool and xlogo";

        folder = test_support::ScratchName("input-faults");
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::string program = KEROLIN_PROGRAM;
        if (GetParam() == InputModule::Missing) {
            // The program and its sound module only: LoadLibraryA("DInput.dll") finds nothing.
            const fs::path built(KEROLIN_PROGRAM);
            fs::copy_file(built, folder / "kerolin");
            fs::copy_file(built.parent_path() / "libdsound.so", folder / "libdsound.so");
            program = folder / "kerolin";
        }
        recording = folder / "recording.raw";
        errors = folder / "stderr.txt";
        ChildProcess::Options options;
        options.Environment = test_support::EnvironmentWith(
            {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", recording}});
        options.ErrorFile = errors;
        kerolin = std::make_unique<ChildProcess>(program, options);
        ASSERT_GT(kerolin->Pid(), 0);
        window = test_support::FindWindowOfPid(kerolin->Pid());
        ASSERT_FALSE(window.empty()) << "the program showed no window";
        ASSERT_TRUE(FocusReaches(window, 3s)) << "SDL gives its window the focus";
        keys.emplace(kerolin->Pid(), errors);

        const std::string maps = ReadFile("/proc/" + std::to_string(kerolin->Pid()) + "/maps");
        const bool moduleLoaded = maps.find("libdinput.so") != std::string::npos;
        ASSERT_EQ(moduleLoaded, GetParam() == InputModule::Present);
    }

    void TearDown() override {
        kerolin.reset();
        other.reset();
        fs::remove_all(folder);
    }

    // Presses Key until the program has started its drum, and leaves a little time before
    // the next, so that the drums' attacks stand apart.
    void Press(const std::string& Key) {
        keys->Press(Key);
        std::this_thread::sleep_for(150ms);
    }

    // Gives the focus to an xlogo window (started the first time).
    void FocusElsewhere() {
        if (!other) {
            other = std::make_unique<test_support::OtherWindow>();
            otherWindow = other->Window();
        }
        ASSERT_FALSE(otherWindow.empty()) << "xlogo showed no window";
        ASSERT_TRUE(FocusWindow(otherWindow));
        ASSERT_TRUE(FocusReaches(otherWindow, 2s));
        std::this_thread::sleep_for(150ms);
    }

    void FocusBack() {
        ASSERT_TRUE(FocusWindow(window));
        ASSERT_TRUE(FocusReaches(window, 2s));
        std::this_thread::sleep_for(150ms);
    }

    // Lets the output write on past the last drum's start, ends the program and gives the drums
    // found in the recording, in order.
    std::vector<int> Drums() {
        drum_capture::WaitForMoreOutput(recording, 600ms);
        const std::uintmax_t heard = drum_capture::RecordedBytes(recording);
        EXPECT_EQ(kerolin->Terminate(5s), 0);
        EXPECT_EQ(ReadFile(errors).find("Kerolin: "), std::string::npos)
            << "an error was reported: " << ReadFile(errors);
        found = drum_capture::FindDrumStarts(drum_capture::ReadRawCapture(recording, heard), Kit);
        EXPECT_TRUE(found.Unexplained.empty()) << Found();
        return drum_capture::DrumsOf(found);
    }
    std::string Found() const { return drum_capture::Describe(found, Names); }

    static inline std::vector<drum_capture::Stereo> Kit;
    static inline std::vector<std::string> Names;
    fs::path folder;
    std::string recording, errors, window, otherWindow;
    std::unique_ptr<ChildProcess> kerolin;
    std::optional<drum_capture::SeenPresses> keys;
    std::unique_ptr<test_support::OtherWindow> other;
    drum_capture::Decomposition found;
};

TEST_P(InputFaultsE2ETest, TheDrumKeysPlay) {
    for (const char* key : {"z", "Shift_L", "x", "space"})
        Press(key);
    EXPECT_EQ(Drums(), (std::vector<int>{2, 0, 4, 11})) << Found();
}

TEST_P(InputFaultsE2ETest, AKeyReleasedWhileAwayIsNotStuckDown) {
    // C goes down (the bass plays), the focus leaves while it is held, and it comes up while
    // the other window has the focus. Stuck down, it could not play again.
    keys->HoldDown("c");
    FocusElsewhere();
    SendKeys(" keyup c sleep 0.1");
    FocusBack();
    Press("c");
    EXPECT_EQ(Drums(), (std::vector<int>{6, 6})) << Found();
}

TEST_P(InputFaultsE2ETest, AKeyHeldWhileTheFocusLeavesAndReturnsPlaysOnce) {
    // Shift is down at the last tick before the pause and still down on return: its cymbal has
    // played already, so it does not play again. (Of the keys held when a window gets the focus
    // back, the window system reports the modifiers.) X afterwards shows the keys still work.
    keys->HoldDown("Shift_L");
    FocusElsewhere();
    FocusBack();
    SendKeys(" keyup Shift_L sleep 0.1");
    Press("x");
    EXPECT_EQ(Drums(), (std::vector<int>{0, 4})) << Found();
}

INSTANTIATE_TEST_SUITE_P(, InputFaultsE2ETest,
                         testing::Values(InputModule::Present, InputModule::Missing),
                         [](const testing::TestParamInfo<InputModule>& Info) {
                             return Describe(Info.param);
                         });

} // namespace
