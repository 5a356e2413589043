// The real program under a display, its sound going through SDL's "disk" output into a file that
// is taken apart into drum starts afterwards. Each case runs twice: as built (keys read through
// the input module) and from a folder of its own without libdinput.so, where the keyboard falls
// back to the system key-state table. Covered: the drum keys play without the input module; a
// key released while another window has the focus is not stuck down on return; a key held across
// the focus going away and coming back does not play a second time. Skipped without a display,
// xdotool or xlogo.
#include "DrumSynth.h"
#include "tests/app/DrumCapture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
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
namespace fs = std::filesystem;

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

std::string ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A process started for one test, killed if it still runs when the test ends.
class Process {
  public:
    // Program with the extra environment entries Extra; standard error into ErrorFile when
    // given.
    Process(const std::string& Program, const std::vector<std::string>& Extra,
            const std::string& ErrorFile = "") {
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry)
            env.emplace_back(*entry);
        env.insert(env.end(), Extra.begin(), Extra.end());
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string path = Program;
        char* argv[] = {path.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!ErrorFile.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, ErrorFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawnp(&FPid, Program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return FPid; }

    // The exit status after SIGTERM, or -1 when it does not end within five seconds.
    int Terminate() {
        kill(FPid, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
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

bool FocusReaches(const std::string& Window, std::chrono::milliseconds Timeout) {
    const auto end = std::chrono::steady_clock::now() + Timeout;
    do {
        if (CommandOutput("xdotool getwindowfocus 2>/dev/null") == Window)
            return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

enum class InputModule { Present, Missing };

std::string Describe(InputModule Module) {
    return Module == InputModule::Present ? "WithTheInputModule" : "WithoutTheInputModule";
}

class InputFaultsE2ETest : public testing::TestWithParam<InputModule> {
  protected:
    static void SetUpTestSuite() {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return;
        Kit = drum_capture::RenderKitAlone();
        for (const DrumSample& drum : RenderDrumKit())
            Names.push_back(drum.name);
    }

    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "needs a display";
        if (!Succeeds("{ command -v xdotool && command -v xlogo; } >/dev/null 2>&1"))
            GTEST_SKIP() << "needs xdotool and xlogo";

        folder = fs::path(testing::TempDir()) /
                 ("kerolin-input-faults-" + std::to_string(getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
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
        kerolin = std::make_unique<Process>(
            program,
            std::vector<std::string>{"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + recording},
            errors);
        ASSERT_GT(kerolin->Pid(), 0);
        window = CommandOutput(
            "for try in 1 2 3 4 5; do w=$(timeout 10 xdotool search --sync --onlyvisible --pid " +
            std::to_string(kerolin->Pid()) +
            " 2>/dev/null | head -n 1); [ -n \"$w\" ] && { echo \"$w\"; break; }; sleep 0.2; done");
        ASSERT_FALSE(window.empty()) << "the program showed no window";
        ASSERT_TRUE(FocusReaches(window, 3s)) << "SDL gives its window the focus";
        std::this_thread::sleep_for(150ms); // a few ticks with the focus

        const std::string maps = ReadFile("/proc/" + std::to_string(kerolin->Pid()) + "/maps");
        const bool moduleLoaded = maps.find("libdinput.so") != std::string::npos;
        ASSERT_EQ(moduleLoaded, GetParam() == InputModule::Present);
    }

    void TearDown() override {
        kerolin.reset();
        other.reset();
        fs::remove_all(folder);
    }

    void Keys(const std::string& Arguments) {
        ASSERT_TRUE(Succeeds("xdotool" + Arguments)) << "xdotool" << Arguments;
    }

    // A press long enough for a tick to fall inside it on a busy machine.
    static std::string Press(const std::string& Key) {
        return " keydown " + Key + " sleep 0.1 keyup " + Key + " sleep 0.1";
    }

    // Gives the focus to an xlogo window (started the first time).
    void FocusElsewhere() {
        if (!other) {
            other = std::make_unique<Process>("xlogo", std::vector<std::string>{});
            otherWindow = CommandOutput("for try in 1 2 3 4 5; do w=$(timeout 10 xdotool search "
                                        "--sync --onlyvisible --class "
                                        "xlogo 2>/dev/null | tail -n 1); [ -n \"$w\" ] && { echo "
                                        "\"$w\"; break; }; sleep 0.2; done");
        }
        ASSERT_FALSE(otherWindow.empty()) << "xlogo showed no window";
        ASSERT_TRUE(Succeeds("xdotool windowfocus --sync " + otherWindow));
        ASSERT_TRUE(FocusReaches(otherWindow, 2s));
        std::this_thread::sleep_for(150ms);
    }

    void FocusBack() {
        ASSERT_TRUE(Succeeds("xdotool windowfocus --sync " + window));
        ASSERT_TRUE(FocusReaches(window, 2s));
        std::this_thread::sleep_for(150ms);
    }

    // Lets the output write on past the last drum's start, ends the program and gives the drums
    // found in the recording, in order.
    std::vector<int> Drums() {
        std::error_code error;
        const auto written = [&] { return static_cast<long>(fs::file_size(recording, error)); };
        const long enough = written() + 4L * drum_capture::kOutputRate * 6 / 10;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (written() < enough && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(kerolin->Terminate(), 0);
        EXPECT_EQ(ReadFile(errors).find("Kerolin: "), std::string::npos)
            << "an error was reported: " << ReadFile(errors);
        found = drum_capture::FindDrumStarts(drum_capture::ReadRawCapture(recording), Kit);
        EXPECT_TRUE(found.Unexplained.empty()) << Found();
        std::vector<int> drums;
        for (const drum_capture::DrumStart& start : found.Starts)
            drums.push_back(start.Drum);
        return drums;
    }
    std::string Found() const { return drum_capture::Describe(found, Names); }

    static inline std::vector<drum_capture::Stereo> Kit;
    static inline std::vector<std::string> Names;
    fs::path folder;
    std::string recording, errors, window, otherWindow;
    std::unique_ptr<Process> kerolin, other;
    drum_capture::Decomposition found;
};

TEST_P(InputFaultsE2ETest, TheDrumKeysPlay) {
    Keys(Press("z") + Press("Shift_L") + Press("x") + Press("space"));
    EXPECT_EQ(Drums(), (std::vector<int>{2, 0, 4, 11})) << Found();
}

TEST_P(InputFaultsE2ETest, AKeyReleasedWhileAwayIsNotStuckDown) {
    // C goes down (the bass plays), the focus leaves while it is held, and it comes up while
    // the other window has the focus. Stuck down, it could not play again.
    Keys(" keydown c sleep 0.15");
    FocusElsewhere();
    Keys(" keyup c sleep 0.1");
    FocusBack();
    Keys(Press("c"));
    EXPECT_EQ(Drums(), (std::vector<int>{6, 6})) << Found();
}

TEST_P(InputFaultsE2ETest, AKeyHeldWhileTheFocusLeavesAndReturnsPlaysOnce) {
    // Shift is down at the last tick before the pause and still down on return: its cymbal has
    // played already, so it does not play again. (Of the keys held when a window gets the focus
    // back, the window system reports the modifiers.) X afterwards shows the keys still work.
    Keys(" keydown Shift_L sleep 0.15");
    FocusElsewhere();
    FocusBack();
    Keys(" keyup Shift_L sleep 0.1" + Press("x"));
    EXPECT_EQ(Drums(), (std::vector<int>{0, 4})) << Found();
}

INSTANTIATE_TEST_SUITE_P(, InputFaultsE2ETest,
                         testing::Values(InputModule::Present, InputModule::Missing),
                         [](const testing::TestParamInfo<InputModule>& Info) {
                             return Describe(Info.param);
                         });

} // namespace
