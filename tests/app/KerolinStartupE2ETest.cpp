// The real program from the outside: what each command line does (exit status and the first
// line it prints), no display, the listing of outputs, and a sound server that dies and comes
// back while the program plays.
#include "tests/app/DrumCapture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XTool.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::EnvironmentWith;
using test_support::ReadFile;
using test_support::ScratchName;

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int CountStartingWith(const std::vector<std::string>& Lines, const std::string& Start) {
    return static_cast<int>(std::ranges::count_if(
        Lines, [&](const std::string& Line) { return Line.starts_with(Start); }));
}

// A private, empty runtime directory, for a sound server of the test's own.
std::string PrivateRuntimeDirectory(const std::string& Stem) {
    const std::string directory = ScratchName(Stem);
    std::filesystem::create_directories(directory);
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
    return directory;
}

struct Finished {
    int Status;
    std::string Output;
    std::string Errors;
};

// Runs the program to its end with Arguments and the environment changed by Changes.
Finished RunKerolin(const std::vector<std::string>& Arguments,
                    const std::map<std::string, std::string>& Changes) {
    const std::string output = ScratchName("stdout") + ".txt";
    const std::string errors = ScratchName("stderr") + ".txt";
    ChildProcess::Options options;
    options.Arguments = Arguments;
    options.Environment = EnvironmentWith(Changes);
    options.OutputFile = output;
    options.ErrorFile = errors;
    ChildProcess kerolin(KEROLIN_PROGRAM, options);
    // Only a guard against a program that never ends; each case ends by itself.
    const int status = kerolin.WaitForExit(30s);
    Finished finished{status, ReadFile(output), ReadFile(errors)};
    std::filesystem::remove(output);
    std::filesystem::remove(errors);
    return finished;
}

TEST(KerolinCommandLine, EachCommandLineEndsWithItsStatusAndFirstLine) {
    // No display at all, and nothing that asks for an invisible one: only the cases that end
    // before the window could open may end with 0. No runtime directory either, as in an SSH
    // session: libraries that look there for a server must not complain about it.
    const std::map<std::string, std::string> noDisplay = {{"DISPLAY", ""},
                                                          {"WAYLAND_DISPLAY", ""},
                                                          {"SDL_VIDEODRIVER", ""},
                                                          {"SDL_AUDIODRIVER", "dummy"},
                                                          {"XDG_RUNTIME_DIR", ""}};
    struct Case {
        std::vector<std::string> Arguments;
        std::map<std::string, std::string> Changes; // beyond noDisplay
        int Status;
        bool OnStandardError;
        std::string FirstLine;
        bool OnlyLine; // nothing else on either stream
    };
    const Case cases[] = {
        {{"--help"}, {}, 0, false, "Usage: kerolin [OPTION]...", false},
        {{"-V"}, {}, 0, false, "Kerolin 0.2 (2000-12/22)", true},
        {{"--bogus"}, {}, 2, true, "kerolin: unrecognized option '--bogus'", false},
        {{"--tick", "0"},
         {},
         2,
         true,
         "kerolin: invalid MS '0' for --tick: a whole number from 1 to 15 is needed",
         false},
        {{"--period=100"},
         {},
         2,
         true,
         "kerolin: invalid FRAMES '100' for --period: a power of two from 64 to 2048 is needed",
         false},
        {{},
         {},
         1,
         true,
         "kerolin: no display: neither DISPLAY nor WAYLAND_DISPLAY is set (start Kerolin from a "
         "desktop session)",
         true},
        {{"--tick=1", "--period=128"},
         {},
         1,
         true,
         "kerolin: no display: neither DISPLAY nor WAYLAND_DISPLAY is set (start Kerolin from a "
         "desktop session)",
         true},
        // A display that nobody serves: SDL would fall back to drawing nowhere.
        {{},
         {{"DISPLAY", ":9999"}},
         1,
         true,
         "kerolin: cannot reach the display DISPLAY=:9999",
         true},
        {{"--list-devices", "--audio-driver=dummy"},
         {},
         0,
         false,
         "Audio drivers (--audio-driver):",
         false},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& argument : c.Arguments)
            shown += argument + " ";
        for (const auto& [name, value] : c.Changes)
            shown += name + "=" + value + " ";
        SCOPED_TRACE(shown);
        std::map<std::string, std::string> changes = noDisplay;
        for (const auto& [name, value] : c.Changes)
            changes[name] = value;
        const Finished finished = RunKerolin(c.Arguments, changes);
        EXPECT_EQ(finished.Status, c.Status);
        const std::vector<std::string> lines =
            Lines(c.OnStandardError ? finished.Errors : finished.Output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), c.FirstLine);
        EXPECT_EQ(c.OnStandardError ? finished.Output : finished.Errors, "")
            << "the other stream stays empty";
        if (c.OnlyLine) {
            EXPECT_EQ(lines.size(), 1u) << (c.OnStandardError ? finished.Errors : finished.Output);
        }
    }
}

TEST(KerolinCommandLine, ListDevicesNamesTheDriversAndTheOneInUse) {
    const Finished finished = RunKerolin({"--list-devices", "--audio-driver", "dummy"},
                                         {{"SDL_AUDIODRIVER", "kerolin-no-such-driver"}});
    EXPECT_EQ(finished.Status, 0);
    const std::vector<std::string> lines = Lines(finished.Output);
    // Every driver SDL has on a line of its own, the silent one among them; the option wins
    // over the environment.
    EXPECT_NE(std::ranges::find(lines, "  dummy"), lines.end()) << finished.Output;
    EXPECT_NE(std::ranges::find(lines, "Output devices of dummy (--device):"), lines.end())
        << finished.Output;

    const Finished missing = RunKerolin({"--list-devices", "--audio-driver=kerolin-no-such"}, {});
    EXPECT_EQ(missing.Status, 0);
    EXPECT_EQ(Lines(missing.Output).back(),
              "No audio driver could be started: Audio target 'kerolin-no-such' not available");

    // Kerolin's own JACK client is among the drivers; without a server it says so.
    const Finished jack = RunKerolin({"--list-devices", "--audio-driver=jack"},
                                     {{"JACK_DEFAULT_SERVER", "kerolin-no-such-server"}});
    EXPECT_EQ(jack.Status, 0);
    const std::vector<std::string> jackLines = Lines(jack.Output);
    EXPECT_EQ(std::ranges::count(jackLines, "  jack"), 1) << jack.Output;
    EXPECT_EQ(jackLines.back(), "No audio driver could be started: no JACK server is running");
}

// ---------------------------------------------------------------------------------------------
// A sound server that dies and comes back: PulseAudio on a null sink, in a runtime directory
// of the test's own, recorded from the sink's monitor.

class PulseAudioServer {
  public:
    explicit PulseAudioServer(const std::string& RuntimeDirectory)
        : FRuntimeDirectory(RuntimeDirectory) {
        ChildProcess::Options options;
        options.Arguments = {"--daemonize=no",
                             "--exit-idle-time=-1",
                             "-n",
                             "--use-pid-file=no",
                             "--load=module-native-protocol-unix",
                             "--load=module-null-sink sink_name=nullsink rate=48000",
                             "--load=module-always-sink"};
        options.Environment = Environment();
        options.ErrorFile = RuntimeDirectory + "/pulseaudio.log";
        options.EndSignal = SIGTERM;
        FServer.emplace("pulseaudio", options);
    }

    // Waits until clients can connect; false when the server ended or never answered.
    bool Ready() const {
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (test_support::Succeeds(Command("pactl info")))
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Ends the server the hard way, as a crash does, and waits until it is gone.
    void Kill() {
        ::kill(FServer->Pid(), SIGKILL);
        FServer->WaitForExit(10s);
        FServer.reset();
    }

    // A shell command run against this server.
    std::string Command(const std::string& Line) const {
        return "env -u PULSE_SERVER XDG_RUNTIME_DIR=" + FRuntimeDirectory + " " + Line +
               " >/dev/null 2>&1";
    }

    std::vector<std::string> Environment() const {
        return EnvironmentWith({{"XDG_RUNTIME_DIR", FRuntimeDirectory}, {"PULSE_SERVER", ""}});
    }

  private:
    std::string FRuntimeDirectory;
    std::optional<ChildProcess> FServer;
};

TEST(KerolinAudioOutage, TheServerDiesAndComesBackWhileAKeyIsHeld) {
    if (!test_support::HaveDisplay())
        GTEST_SKIP() << "needs a display";
    if (!test_support::HaveTools({"xdotool", "pulseaudio", "pactl", "parec"}))
        GTEST_SKIP() << "needs xdotool and PulseAudio";
    const std::string runtime = PrivateRuntimeDirectory("pulse");
    std::optional<PulseAudioServer> server(std::in_place, runtime);
    ASSERT_TRUE(server->Ready()) << ReadFile(runtime + "/pulseaudio.log");

    const std::string errors = ScratchName("stderr") + ".txt";
    ChildProcess::Options options;
    options.Arguments = {"--audio-driver=pulseaudio"};
    options.Environment = EnvironmentWith(
        {{"XDG_RUNTIME_DIR", runtime}, {"PULSE_SERVER", ""}, {"SDL_AUDIODRIVER", ""}});
    options.ErrorFile = errors;
    ChildProcess kerolin(KEROLIN_PROGRAM, options);
    const std::string window = test_support::FindWindowOfPid(kerolin.Pid());
    ASSERT_FALSE(window.empty()) << "the program showed no window";
    ASSERT_TRUE(test_support::FocusReaches(window, 3s));
    ASSERT_EQ(ReadFile(errors), "") << "the output opened";

    // Presses Key until the program says Line (or gives up after a while): only a press finds
    // out that the output is gone or back.
    const auto pressUntil = [&](const std::string& Key, const std::string& Line) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Held well over a tick: on a busy machine the program may not run for a few tens
            // of milliseconds.
            test_support::SendKeys(test_support::Press(Key, 100ms, 20ms));
            if (ReadFile(errors).find(Line) != std::string::npos)
                return true;
        }
        return false;
    };

    server->Kill();
    ASSERT_TRUE(pressUntil("x", "kerolin: the audio output was lost")) << ReadFile(errors);
    // A drum key held through the outage: every tick sees it down.
    test_support::SendKeys(test_support::Press("s", 600ms, 0ms));

    server.emplace(runtime);
    ASSERT_TRUE(server->Ready()) << ReadFile(runtime + "/pulseaudio.log");
    const std::string recording = ScratchName("recording") + ".raw";
    ChildProcess::Options record;
    // A short latency keeps the file close behind what the sink plays.
    record.Arguments = {
        "-d",           "nullsink.monitor",  "--raw",  "--format=s16le", "--rate=48000",
        "--channels=2", "--latency-msec=20", recording};
    record.Environment = server->Environment();
    record.EndSignal = SIGTERM;
    std::optional<ChildProcess> parec(std::in_place, "parec", record);
    ASSERT_TRUE(pressUntil("z", "kerolin: the audio output is back")) << ReadFile(errors);
    // Whatever the reopening press played has died away; then one bass drum.
    std::this_thread::sleep_for(600ms);
    test_support::SendKeys(test_support::Press("c", 100ms, 0ms));
    drum_capture::WaitForMoreOutput(recording, 1000ms);
    parec.reset();

    // Still running and answering: the close box ends it cleanly.
    ASSERT_TRUE(test_support::Succeeds(std::string(KEROLIN_CLOSE_WINDOW) + " " + window));
    EXPECT_EQ(kerolin.WaitForExit(10s), 0);
    const std::vector<std::string> lines = Lines(ReadFile(errors));
    EXPECT_EQ(CountStartingWith(lines, "Kerolin: "), 0)
        << "no error was reported (and no message box shown): " << ReadFile(errors);
    EXPECT_EQ(CountStartingWith(lines, "kerolin: the audio output was lost"), 1);
    EXPECT_EQ(CountStartingWith(lines, "kerolin: the audio output is back"), 1);
    EXPECT_EQ(lines.size(), 2u) << ReadFile(errors);

    // The bass drum sounds in full after the outage.
    const drum_capture::Decomposition found = drum_capture::FindDrumStarts(
        drum_capture::ReadRawCapture(recording), drum_capture::RenderKitAlone());
    const std::vector<int> drums = drum_capture::DrumsOf(found);
    ASSERT_FALSE(drums.empty()) << "nothing was heard after the outage";
    EXPECT_EQ(drums.back(), 6) << drum_capture::Describe(found, drum_capture::KitNames());
    std::filesystem::remove(recording);
    std::filesystem::remove(errors);
}

} // namespace
