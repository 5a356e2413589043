// The real program under a display, its sound going through SDL's "disk" output into a file that
// is taken apart into drum starts afterwards. Each case runs twice: as built (keys read through
// the input module) and from a folder of its own without libdinput.so, where the keyboard falls
// back to the system key-state table. Covered: the drum keys play without the input module; a
// key released while another window has the focus is not stuck down on return; a key held across
// the focus going away and coming back does not play a second time, even when it repeats; a key
// held when the program starts plays once. Skipped without a display, xdotool or xlogo.
#include "tests/app/DrumCapture.h"
#include "tests/app/RecordedProgram.h"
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
    void SetUp() override {
        if (!test_support::HaveDisplay())
            GTEST_SKIP() << "needs a display";
        if (!test_support::HaveTools({"xdotool", "xlogo"}))
            GTEST_SKIP() << "needs xdotool and xlogo";

        std::string program = KEROLIN_PROGRAM;
        if (GetParam() == InputModule::Missing) {
            // The program and its sound module only: LoadLibraryA("DInput.dll") finds nothing.
            folder = test_support::ScratchName("input-faults");
            fs::remove_all(folder);
            fs::create_directories(folder);
            const fs::path built(KEROLIN_PROGRAM);
            fs::copy_file(built, folder / "kerolin");
            fs::copy_file(built.parent_path() / "libdsound.so", folder / "libdsound.so");
            program = folder / "kerolin";
        }
        kerolin.emplace(program);
        ASSERT_NO_FATAL_FAILURE(kerolin->Start());

        const std::string maps = ReadFile("/proc/" + std::to_string(kerolin->Pid()) + "/maps");
        const bool moduleLoaded = maps.find("libdinput.so") != std::string::npos;
        ASSERT_EQ(moduleLoaded, GetParam() == InputModule::Present);
    }

    void TearDown() override {
        kerolin.reset();
        other.reset();
        if (!folder.empty())
            fs::remove_all(folder);
    }

    // Presses Key until the program has started its drum, and leaves a little time before
    // the next, so that the drums' attacks stand apart.
    void Press(const std::string& Key) {
        kerolin->Keys().Press(Key);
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
        ASSERT_NO_FATAL_FAILURE(kerolin->Focus());
        std::this_thread::sleep_for(150ms);
    }

    // Lets the output write on past the last drum's start, ends the program and gives the drums
    // found in the recording, in order.
    std::vector<int> Drums() {
        found = kerolin->EndAndFindDrums(600ms);
        EXPECT_TRUE(found.Unexplained.empty()) << Found();
        return drum_capture::DrumsOf(found);
    }
    std::string Found() const { return drum_capture::Describe(found); }

    fs::path folder;
    std::optional<drum_capture::RecordedProgram> kerolin;
    std::unique_ptr<test_support::OtherWindow> other;
    std::string otherWindow;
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
    kerolin->Keys().HoldDown("c");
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
    kerolin->Keys().HoldDown("Shift_L");
    FocusElsewhere();
    FocusBack();
    SendKeys(" keyup Shift_L sleep 0.1");
    Press("x");
    EXPECT_EQ(Drums(), (std::vector<int>{0, 4})) << Found();
}

// Of the keys held when the window gets the focus back, the window system tells SDL of the
// modifiers only; a letter key held then must read as held from the first tick on all the same.
// Else its auto-repeat (a further press of a held key, which is what the server sends) would
// reach the window as a new press and play the drum again.
TEST_P(InputFaultsE2ETest, ALetterKeyHeldWhileTheFocusLeavesAndReturnsDoesNotPlayWhenItRepeats) {
    kerolin->Keys().HoldDown("a");
    // SDL takes in a change of focus some 200 ms after the server made it; only a window that
    // has let go of its keys and taken the focus back can take the repeat for a new press. (A
    // machine too slow for these waits lets the fault pass unseen; it cannot fail the test.)
    FocusElsewhere();
    std::this_thread::sleep_for(400ms);
    FocusBack();
    std::this_thread::sleep_for(400ms);
    SendKeys(" keydown a sleep 0.1 keyup a sleep 0.1");
    Press("x");
    EXPECT_EQ(Drums(), (std::vector<int>{1, 4})) << Found();
}

INSTANTIATE_TEST_SUITE_P(, InputFaultsE2ETest,
                         testing::Values(InputModule::Present, InputModule::Missing),
                         [](const testing::TestParamInfo<InputModule>& Info) {
                             return Describe(Info.param);
                         });

// A key already held when the program starts plays once, at the first tick. Its auto-repeat is
// off, so nothing but the key's state tells the window of it.
TEST(KeyHeldAtStartE2ETest, PlaysOnceAtTheFirstTick) {
    if (!test_support::HaveDisplay())
        GTEST_SKIP() << "needs a display";
    if (!test_support::HaveTools({"xdotool"}))
        GTEST_SKIP() << "needs xdotool";
    const test_support::KeyRepeatOff noRepeat("a");
    struct LetGo {
        ~LetGo() { SendKeys(" keyup a"); }
    } letGo;
    SendKeys(" keydown a");
    drum_capture::RecordedProgram kerolin(KEROLIN_PROGRAM);
    ASSERT_NO_FATAL_FAILURE(kerolin.Start());
    kerolin.Keys().WaitForPlays(1);
    SendKeys(" keyup a sleep 0.1");
    kerolin.Keys().Press("x");
    const drum_capture::Decomposition found = kerolin.EndAndFindDrums(600ms);
    EXPECT_EQ(drum_capture::DrumsOf(found), (std::vector<int>{1, 4}))
        << drum_capture::Describe(found);
}

} // namespace
