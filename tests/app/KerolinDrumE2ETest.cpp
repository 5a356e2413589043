// The real program playing drums: under a display, with its sound going through SDL's "disk"
// output into a file, keys are pressed with xdotool and the recording is taken apart into drum
// starts, each matched against the drum as the mixer plays it alone. Also: the program with no
// audio output runs silently, and without its sound module it does not start.
#include "DrumSynth.h"
#include "tests/app/DrumCapture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using drum_capture::Decomposition;

std::string CommandOutput(const std::string& Command) {
    std::string output;
    if (FILE* pipe = popen(Command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();
    return output;
}

bool Succeeds(const std::string& Command) {
    return std::system(Command.c_str()) == 0;
}

bool HaveDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

std::string ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// This process's environment with some variables set (or, with an empty value, removed).
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& Changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (!Changes.contains(text.substr(0, text.find('='))))
            result.push_back(text);
    }
    for (const auto& [name, value] : Changes) {
        if (!value.empty())
            result.push_back(name + "=" + value);
    }
    return result;
}

// A program started for one test, its standard error going to a file; killed if still running
// when the test ends.
class Program {
  public:
    Program(const std::string& Path, const std::vector<std::string>& Environment,
            const std::string& ErrorFile) {
        std::vector<std::string> env = Environment;
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string path = Path;
        char* argv[] = {path.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, ErrorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&FPid, Path.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t Pid() const { return FPid; }

    // The X window id of the program's window once it is shown; empty if it never is.
    // xdotool's search gives up when a window vanishes under its walk; it is tried again.
    std::string Window() const {
        return CommandOutput(
            "for try in 1 2 3 4 5; do w=$(timeout 10 xdotool search --sync --onlyvisible --pid " +
            std::to_string(FPid) +
            " 2>/dev/null | head -n 1); [ -n \"$w\" ] && { echo \"$w\"; break; }; sleep 0.2; done");
    }

    // The exit status, or -1 when the program does not end within Timeout (or was killed).
    int WaitForExit(std::chrono::milliseconds Timeout) {
        const auto end = std::chrono::steady_clock::now() + Timeout;
        while (FPid > 0 && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

  private:
    pid_t FPid = -1;
};

// Whether Window has the keyboard focus within Timeout.
bool FocusReaches(const std::string& Window, std::chrono::milliseconds Timeout) {
    const auto end = std::chrono::steady_clock::now() + Timeout;
    do {
        if (CommandOutput("xdotool getwindowfocus 2>/dev/null") == Window)
            return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// xdotool arguments that hold each key for 100 ms, then leave Gap before the next. A press is
// seen only if a tick falls inside it (ticks come every 15 ms), and on a busy machine the program
// may not run for a few tens of milliseconds: 100 ms leaves room for that.
std::string Presses(const std::vector<std::string>& Keys, const std::string& Gap) {
    std::string arguments;
    for (const std::string& key : Keys)
        arguments += " keydown " + key + " sleep 0.1 keyup " + key + " sleep " + Gap;
    return arguments;
}

std::string UniqueName(const std::string& Stem) {
    return ::testing::TempDir() + "kerolin-" + Stem + "-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// ---------------------------------------------------------------------------------------------

class DrumE2ETest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!HaveDisplay())
            return;
        Kit = drum_capture::RenderKitAlone();
        for (const DrumSample& drum : RenderDrumKit())
            Names.push_back(drum.name);
    }
    void SetUp() override {
        if (!HaveDisplay())
            GTEST_SKIP() << "needs a display";
        if (!Succeeds("{ command -v xdotool && command -v xlogo; } >/dev/null 2>&1"))
            GTEST_SKIP() << "needs xdotool and xlogo";
        Recording = UniqueName("recording") + ".raw";
        Errors = UniqueName("stderr") + ".txt";
        Kerolin.emplace(
            KEROLIN_PROGRAM,
            EnvironmentWith({{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", Recording}}),
            Errors);
        ASSERT_GT(Kerolin->Pid(), 0);
        Window = Kerolin->Window();
        ASSERT_FALSE(Window.empty()) << "the program showed no window";
        ASSERT_TRUE(FocusReaches(Window, 3s)) << "SDL gives its window the focus";
        // A few ticks with the focus, so the hub has taken up its devices.
        std::this_thread::sleep_for(150ms);
    }
    void TearDown() override {
        Kerolin.reset();
        std::remove(Recording.c_str());
        std::remove(Errors.c_str());
    }

    void Keys(const std::string& Arguments) {
        ASSERT_TRUE(Succeeds("xdotool" + Arguments)) << "xdotool" << Arguments;
    }

    // Lets the last drums sound (the output writes at least another 400 ms after the last key),
    // ends the program (which closes the recording) and takes the recording apart.
    Decomposition Recorded() {
        namespace fs = std::filesystem;
        std::error_code error;
        const auto written = [&] { return static_cast<long>(fs::file_size(Recording, error)); };
        const long enough = written() + 4L * drum_capture::kOutputRate * 4 / 10;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (written() < enough && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        kill(Kerolin->Pid(), SIGTERM);
        EXPECT_EQ(Kerolin->WaitForExit(5s), 0);
        EXPECT_EQ(ReadFile(Errors).find("Kerolin: "), std::string::npos)
            << "an error was reported: " << ReadFile(Errors);
        const drum_capture::Stereo recording = drum_capture::ReadRawCapture(Recording);
        EXPECT_GT(recording.size(), 2u * drum_capture::kOutputRate / 2)
            << "the output ran for at least half a second";
        return drum_capture::FindDrumStarts(recording, Kit);
    }

    static std::vector<int> DrumsOf(const Decomposition& Found) {
        std::vector<int> drums;
        for (const drum_capture::DrumStart& start : Found.Starts)
            drums.push_back(start.Drum);
        return drums;
    }
    static std::string Describe(const Decomposition& Found) {
        return drum_capture::Describe(Found, Names);
    }

    static inline std::vector<drum_capture::Stereo> Kit;
    static inline std::vector<std::string> Names;
    std::string Recording;
    std::string Errors;
    std::optional<Program> Kerolin;
    std::string Window;
};

// The keys in bank order (xdotool's names), with their drum's index.
const std::vector<std::string> kDrumKeys = {"Shift_L", "a", "z", "s", "x", "d",
                                            "c",       "f", "v", "g", "b", "space"};

TEST_F(DrumE2ETest, EachOfTheTwelveKeysPlaysItsOwnDrum) {
    // Not in bank order, so that a mix-up of keys and drums shows; the long cymbals last, so
    // that the drums overlap only in their quiet tails.
    const std::vector<int> order = {2, 5, 3, 9, 7, 6, 10, 4, 8, 1, 0, 11};
    std::vector<std::string> keys;
    for (int drum : order)
        keys.push_back(kDrumKeys[static_cast<std::size_t>(drum)]);
    Keys(Presses(keys, "0.15"));
    const Decomposition found = Recorded();
    EXPECT_EQ(DrumsOf(found), order) << Describe(found);
    EXPECT_TRUE(found.Unexplained.empty()) << Describe(found);
    for (const drum_capture::DrumStart& start : found.Starts)
        EXPECT_NEAR(start.Level, 1.0, 0.2) << Describe(found);
}

TEST_F(DrumE2ETest, HoldingAKeyForASecondPlaysItsDrumOnce) {
    Keys(" keydown a sleep 1 keyup a");
    const Decomposition found = Recorded();
    EXPECT_EQ(DrumsOf(found), std::vector<int>{1}) << Describe(found);
    EXPECT_TRUE(found.Unexplained.empty()) << Describe(found);
}

TEST_F(DrumE2ETest, PressingAKeyAgainOverlapsTheDrumStillSounding) {
    // The open hi-hat lasts 600 ms; the second press comes 200 ms after the first.
    Keys(Presses({"a", "a"}, "0.1"));
    const Decomposition found = Recorded();
    ASSERT_EQ(DrumsOf(found), (std::vector<int>{1, 1})) << Describe(found);
    const long apart = found.Starts[1].Frame - found.Starts[0].Frame;
    EXPECT_GT(apart, drum_capture::kOutputRate / 20) << Describe(found);
    EXPECT_TRUE(found.Unexplained.empty())
        << "the first one was not cut off: both sound whole. " << Describe(found);
}

TEST_F(DrumE2ETest, ShiftAAndSpaceTogetherStartThreeDrums) {
    Keys(" keydown --delay 0 Shift_L a space sleep 0.1 keyup --delay 0 space a Shift_L");
    const Decomposition found = Recorded();
    std::vector<int> drums = DrumsOf(found);
    std::sort(drums.begin(), drums.end());
    ASSERT_EQ(drums, (std::vector<int>{0, 1, 11})) << Describe(found);
    // The three key events may reach the program on either side of a tick.
    EXPECT_LE(found.Starts.back().Frame - found.Starts.front().Frame,
              2 * 15 * drum_capture::kOutputRate / 1000)
        << "started within two ticks. " << Describe(found);
}

TEST_F(DrumE2ETest, TheDirectionKeysPlayNothing) {
    Keys(Presses({"k", "Up", "KP_Up", "j", "Down", "KP_Down", "h", "Left", "KP_Left", "l", "Right",
                  "KP_Right"},
                 "0.03"));
    // Then a drum key, to show the keys reached the program.
    Keys(Presses({"z"}, "0"));
    const Decomposition found = Recorded();
    EXPECT_EQ(DrumsOf(found), std::vector<int>{2}) << Describe(found);
    EXPECT_TRUE(found.Unexplained.empty()) << Describe(found);
}

// Another X client's window, for taking the focus away.
class Xlogo {
  public:
    Xlogo() {
        char program[] = "xlogo";
        char* argv[] = {program, nullptr};
        if (posix_spawnp(&FPid, "xlogo", nullptr, nullptr, argv, environ) != 0)
            FPid = -1;
    }
    ~Xlogo() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
    }
    Xlogo(const Xlogo&) = delete;
    Xlogo& operator=(const Xlogo&) = delete;
    // Its window (xlogo names no process on it, so it is found by class).
    std::string Window() const {
        // The search walks every window and gives up when one vanishes under it (other
        // programs open and close windows meanwhile), so it is tried again.
        return CommandOutput("for try in 1 2 3 4 5; do w=$(timeout 10 xdotool search --sync "
                             "--onlyvisible --class xlogo 2>/dev/null | tail -n 1); [ -n \"$w\" ] "
                             "&& { echo \"$w\"; break; }; sleep 0.2; done");
    }

  private:
    pid_t FPid = -1;
};

TEST_F(DrumE2ETest, KeysPlayNothingWhileAnotherWindowHasTheFocus) {
    Xlogo other;
    const std::string otherWindow = other.Window();
    ASSERT_FALSE(otherWindow.empty()) << "xlogo showed no window";
    ASSERT_TRUE(Succeeds("xdotool windowfocus --sync " + otherWindow));
    ASSERT_TRUE(FocusReaches(otherWindow, 2s));
    std::this_thread::sleep_for(100ms);

    Keys(Presses({"a", "s", "c", "space"}, "0.03"));
    // Shift goes down while the other window is in front and is still held when the focus comes
    // back: it was up at the last tick before the pause, so it plays once on return. (Of the keys
    // already held when a window gets the focus, the window system reports the modifiers.)
    Keys(" keydown Shift_L sleep 0.1");
    ASSERT_TRUE(Succeeds("xdotool windowfocus --sync " + Window));
    ASSERT_TRUE(FocusReaches(Window, 2s));
    std::this_thread::sleep_for(150ms);
    Keys(" keyup Shift_L sleep 0.1" + Presses({"x"}, "0"));

    const Decomposition found = Recorded();
    EXPECT_EQ(DrumsOf(found), (std::vector<int>{0, 4})) << Describe(found);
    EXPECT_TRUE(found.Unexplained.empty()) << Describe(found);
}

// ---------------------------------------------------------------------------------------------

TEST(KerolinWithoutSound, WithNoAudioOutputTheProgramRunsSilentlyAndStaysResponsive) {
    if (!HaveDisplay())
        GTEST_SKIP() << "needs a display";
    if (!Succeeds("command -v xdotool >/dev/null 2>&1"))
        GTEST_SKIP() << "needs xdotool";
    const std::string errors = UniqueName("stderr") + ".txt";
    Program kerolin(KEROLIN_PROGRAM, EnvironmentWith({{"SDL_AUDIODRIVER", "no-such-driver"}}),
                    errors);
    const std::string window = kerolin.Window();
    ASSERT_FALSE(window.empty()) << "the program showed no window";
    ASSERT_TRUE(FocusReaches(window, 3s));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(Succeeds("xdotool" + Presses(kDrumKeys, "0.02")));

    // Still answering: the close box ends it at once, cleanly.
    ASSERT_TRUE(Succeeds(std::string(KEROLIN_CLOSE_WINDOW) + " " + window));
    EXPECT_EQ(kerolin.WaitForExit(5s), 0);
    EXPECT_EQ(ReadFile(errors).find("Kerolin: "), std::string::npos)
        << "an error was reported: " << ReadFile(errors);
    std::remove(errors.c_str());
}

TEST(KerolinWithoutSound, WithoutTheSoundModuleStartUpFailsWithTheLoadersMessage) {
    // The program and the input module, without the sound module, in a folder of their own.
    namespace fs = std::filesystem;
    const fs::path folder = UniqueName("no-sound-module");
    fs::create_directories(folder);
    const fs::path program = fs::path(KEROLIN_PROGRAM);
    fs::copy_file(program, folder / "kerolin", fs::copy_options::overwrite_existing);
    fs::copy_file(program.parent_path() / "libdinput.so", folder / "libdinput.so",
                  fs::copy_options::overwrite_existing);

    // Without a display the report goes only to standard error (no message box to wait on).
    const std::string errors = (folder / "stderr.txt").string();
    Program kerolin((folder / "kerolin").string(),
                    EnvironmentWith({{"DISPLAY", ""}, {"SDL_AUDIODRIVER", "dummy"}}), errors);
    const int status = kerolin.WaitForExit(10s);
    EXPECT_GT(status, 0) << "a failure status";
    EXPECT_NE(ReadFile(errors).find("DSound.dll を読み込めません"), std::string::npos)
        << ReadFile(errors);
    fs::remove_all(folder);
}

} // namespace
