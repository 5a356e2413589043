// The real program playing MIDI drums on a JACK server (scripts/test starts one on the dummy
// back end and names it in JACK_DEFAULT_SERVER): a sender client plays notes into Kerolin's port,
// the program's sound goes through SDL's "disk" output into a file, and the recording is taken
// apart into drum starts, each matched against the drum as the mixer plays it alone.
#include "tests/app/DrumCapture.h"
#include "tests/app/SeenPresses.h"
#include "tests/midi/OwnJackServer.h"
#include "tests/midi/StoppedProcess.h"
#include "tests/platform/sound/JackOutputProbe.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/JackNoteSender.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XTool.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using drum_capture::Decomposition;
using drum_capture::Stereo;
using test_midi::JackNoteSender;
using test_support::ChildProcess;
using test_support::ReadFile;
using test_support::ScratchName;
using Note = JackNoteSender::Note;

constexpr int Rate = drum_capture::kOutputRate;
constexpr const char* KerolinPort = "Kerolin:drums in";

// Bank indices of the kit's drums.
enum Drum {
    Symbal3,
    HiHatOpen,
    HiHatClose,
    Snare2,
    Snare,
    Bass2,
    Bass,
    Snare3,
    HighestTom,
    MiddleTom,
    LowerTom,
    Symbal2
};

// The lines the program wrote on standard error, without SDL's notes about its disk output.
std::string ProgramLines(const std::string& Path) {
    std::string lines;
    std::istringstream text(ReadFile(Path));
    for (std::string line; std::getline(text, line);)
        if (!line.starts_with("CRITICAL: "))
            lines += line + "\n";
    return lines;
}

// A client name of this test process's own. libjack keeps each client's socket under its name
// alone in one folder for every server, so runs on other servers at the same time (on a shared
// machine) must not use the same names as this one.
std::string OwnClient(const std::string& Name) {
    return Name + "-" + std::to_string(getpid());
}

// Notes Gap apart, starting one gap after the send.
std::vector<Note> Spaced(std::vector<Note> Notes, std::chrono::milliseconds Gap) {
    const std::int64_t frames = Gap.count() * Rate / 1000;
    for (std::size_t i = 0; i < Notes.size(); ++i)
        Notes[i].frame = static_cast<std::int64_t>(i + 1) * frames;
    return Notes;
}

// Holds the program's controlling thread (its main thread) alone, as an error box or a slow kit
// load does, until Release: the MIDI system's threads, the input's and the mixing thread run on.
class HeldUp {
  public:
    explicit HeldUp(pid_t Pid) : pid_(Pid) {
        int status = 0;
        held_ = ptrace(PTRACE_SEIZE, Pid, nullptr, nullptr) == 0 &&
                ptrace(PTRACE_INTERRUPT, Pid, nullptr, nullptr) == 0 &&
                waitpid(Pid, &status, __WALL) == Pid && WIFSTOPPED(status);
    }
    ~HeldUp() { Release(); }
    HeldUp(const HeldUp&) = delete;
    HeldUp& operator=(const HeldUp&) = delete;

    bool Held() const { return held_; }
    void Release() {
        if (std::exchange(held_, false))
            ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
    }

  private:
    pid_t pid_;
    bool held_ = false;
};

class MidiE2ETest : public testing::Test {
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
        if (!getenv("JACK_DEFAULT_SERVER"))
            GTEST_SKIP() << "needs a JACK server named in JACK_DEFAULT_SERVER (scripts/test "
                            "starts one)";
        // A server that no longer takes clients fails every test after it; say so here rather
        // than as drums missing from a recording.
        JackNoteSender probe(OwnClient("probe"));
        ASSERT_TRUE(probe.Ok()) << probe.Error() << ": the JACK server takes no clients";
        Recording = ScratchName("recording") + ".raw";
        Errors = ScratchName("stderr") + ".txt";
    }
    void TearDown() override {
        Second.reset();
        Kerolin.reset();
        std::remove(Recording.c_str());
        std::remove(Errors.c_str());
        std::remove((Errors + ".2").c_str());
    }

    static ChildProcess::Options KerolinOptions(std::vector<std::string> Arguments,
                                                const std::string& Recording,
                                                const std::string& Errors) {
        ChildProcess::Options options;
        options.Arguments = std::move(Arguments);
        options.Environment = test_support::EnvironmentWith(
            {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", Recording}});
        options.ErrorFile = Errors;
        // A program still running when its test ends is asked to end, never killed: a killed
        // client leaves its place in the synchronous server's graph, and the server holds every
        // cycle for ten client timeouts (50 s) waiting on it, then may refuse the next client.
        options.EndSignal = SIGTERM;
        return options;
    }

    // Starts the program with Arguments; returns once its window shows.
    void Start(std::vector<std::string> Arguments) {
        Kerolin.emplace(KEROLIN_PROGRAM, KerolinOptions(std::move(Arguments), Recording, Errors));
        ASSERT_GT(Kerolin->Pid(), 0);
        Window = test_support::FindWindowOfPid(Kerolin->Pid());
        ASSERT_FALSE(Window.empty()) << "the program showed no window";
    }

    // Starts the program with Arguments and a sender connected to its port.
    void StartConnected(std::vector<std::string> Arguments) {
        Start(std::move(Arguments));
        Sender.emplace(OwnClient("sender"));
        ASSERT_TRUE(Sender->Ok()) << Sender->Error();
        ASSERT_TRUE(Sender->WaitForPort(KerolinPort, 10s)) << ReadFile(Errors);
        ASSERT_TRUE(Sender->ConnectTo(KerolinPort));
        // The connection reaches the server's running graph a cycle later; a note sent before
        // that would never arrive.
        ASSERT_TRUE(Sender->WaitUntilConnected(10s));
    }

    // Lets the last drums sound, ends the program and gives the recording.
    Stereo RecordedSound() {
        drum_capture::WaitForMoreOutput(Recording, 800ms);
        const std::uintmax_t heard = drum_capture::RecordedBytes(Recording);
        EXPECT_EQ(Kerolin->Terminate(5s), 0);
        return drum_capture::ReadRawCapture(Recording, heard);
    }
    Decomposition Recorded() { return drum_capture::FindDrumStarts(RecordedSound(), Kit); }

    // Whether the program's lines on standard error become exactly Lines (within 10 s).
    bool SaysWithin(const std::string& Lines) const {
        for (auto end = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms))
            if (ProgramLines(Errors) == Lines)
                return true;
        return false;
    }

    static std::string Describe(const Decomposition& Found) {
        return drum_capture::Describe(Found, Names);
    }

    static inline std::vector<Stereo> Kit;
    static inline std::vector<std::string> Names;
    std::string Recording;
    std::string Errors;
    std::string Window;
    std::optional<ChildProcess> Kerolin;
    std::optional<ChildProcess> Second;
    std::optional<JackNoteSender> Sender;
};

// The default map on any channel, with notes that play nothing and note-offs between; the
// window does not have the focus (the player's hands are on the pads).
TEST_F(MidiE2ETest, TheDefaultMapPlaysEachDrumWithoutTheFocus) {
    StartConnected({"--midi-api", "jack"});
    test_support::OtherWindow other;
    ASSERT_FALSE(other.Window().empty());
    ASSERT_TRUE(test_support::FocusWindow(other.Window()));

    struct Case {
        int note;
        int channel;
        int drum; // -1: nothing plays
    };
    // No closed hi-hat after the open one: it would choke it.
    const Case cases[] = {
        {44, 9, HiHatClose}, {35, 0, Bass2},   {34, 9, -1},         {40, 15, Snare2},
        {47, 9, MiddleTom},  {39, 3, Snare3},  {60, 9, -1},         {36, 9, Bass},
        {43, 9, LowerTom},   {38, 9, Snare},   {50, 1, HighestTom}, {81, 9, -1},
        {46, 9, HiHatOpen},  {51, 9, Symbal3}, {57, 9, Symbal2},
    };
    std::vector<Note> notes;
    std::vector<int> expected;
    for (const Case& c : cases) {
        notes.push_back(
            {static_cast<std::uint8_t>(c.note), 100, static_cast<std::uint8_t>(c.channel)});
        if (c.drum >= 0)
            expected.push_back(c.drum);
    }
    // A note-off of the snare: drums are one-shot, it stops nothing and plays nothing.
    notes.insert(notes.begin() + 10, Note{38, 64, 9, 0, true});
    Sender->Send(Spaced(notes, 150ms));
    const Decomposition found = Recorded();
    EXPECT_EQ(drum_capture::DrumsOf(found), expected) << Describe(found);
    EXPECT_TRUE(found.Unexplained.empty()) << Describe(found);
    EXPECT_EQ(ProgramLines(Errors), "");
}

// The levels of the hits of one drum in a recording where each has ended before the next: each
// hit is found where the recording leaves silence, placed on the frame where the drum fits best,
// and its level is the least-squares gain of the drum played alone over its first 50 ms. (The
// decomposition looks only for drums louder than about -20 dBFS; quiet hits are the point here.)
std::vector<double> LevelsOfHits(const Stereo& Recording, const Stereo& Drum) {
    const long frames = static_cast<long>(Recording.size() / 2);
    const long fit = Rate / 20;
    long drumStart = 0;
    while (drumStart * 2 < static_cast<long>(Drum.size()) &&
           std::fabs(Drum[static_cast<std::size_t>(2 * drumStart)]) < 1e-4f)
        ++drumStart;
    std::vector<double> levels;
    long f = 0;
    while (f < frames) {
        if (std::fabs(Recording[static_cast<std::size_t>(2 * f)]) < 2e-4f) {
            ++f;
            continue;
        }
        double bestGain = 0, bestScore = -1;
        for (long start = f - drumStart - 64; start <= f - drumStart + 64; ++start) {
            double cross = 0, energy = 0, heard = 0;
            for (long i = 0; i < 2 * fit; ++i) {
                const long r = 2 * start + i;
                if (r < 0 || r >= 2 * frames)
                    continue;
                const double x = Recording[static_cast<std::size_t>(r)];
                const double d = Drum[static_cast<std::size_t>(i)];
                cross += x * d;
                energy += d * d;
                heard += x * x;
            }
            const double score = heard > 0 ? cross / std::sqrt(energy * heard) : 0;
            if (score > bestScore) {
                bestScore = score;
                bestGain = cross / energy;
            }
        }
        levels.push_back(bestScore > 0.99 ? bestGain : -1);
        // Past this hit: the drum has ended once the recording is silent for 50 ms.
        long quiet = 0;
        for (f += fit; f < frames && quiet < fit; ++f)
            quiet = std::fabs(Recording[static_cast<std::size_t>(2 * f)]) < 2e-4f ? quiet + 1 : 0;
    }
    return levels;
}

TEST_F(MidiE2ETest, LowerVelocitiesPlayQuieterByFortyLogTen) {
    StartConnected({"--midi"}); // no ALSA sequencer here: JACK
    const int velocities[] = {127, 96, 64, 32, 16};
    std::vector<Note> notes;
    for (int v : velocities)
        notes.push_back({38, static_cast<std::uint8_t>(v)});
    Sender->Send(Spaced(notes, 500ms));
    const std::vector<double> levels = LevelsOfHits(RecordedSound(), Kit[Snare]);
    ASSERT_EQ(levels.size(), std::size(velocities));
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // 40·log10(v/127) dB is (v/127)² as an amplitude.
        const double wanted = std::pow(velocities[i] / 127.0, 2.0);
        EXPECT_NEAR(levels[i], wanted, 0.02 * wanted) << "velocity " << velocities[i];
    }
}

// What OpenHiHatLeft gives when the hi-hats are not found as wanted, and when the closed one
// came so late that too little of the open one was left to tell.
constexpr double NotFound = -1;
constexpr double TooLateToJudge = -2;

// The open hi-hat's sound once the closed one has ended, against the open one played alone
// over the same stretch: near 0 when it was choked, near 1 when it rang on. The closed one
// starts where the decomposition finds it or, after a choke, where the open one's whole sound
// no longer explains the recording, whichever comes first.
double OpenHiHatLeft(const Stereo& Recording, const Decomposition& Found,
                     const std::vector<Stereo>& Kit) {
    const auto open = std::find_if(Found.Starts.begin(), Found.Starts.end(),
                                   [](const auto& s) { return s.Drum == HiHatOpen; });
    if (open == Found.Starts.end())
        return NotFound;
    long closed = -1;
    for (const auto& start : Found.Starts)
        if (start.Drum == HiHatClose && start.Frame > open->Frame)
            closed = closed < 0 ? start.Frame : std::min(closed, start.Frame);
    for (long frame : Found.Unexplained)
        if (frame > open->Frame)
            closed = closed < 0 ? frame : std::min(closed, frame);
    if (closed < 0)
        return NotFound;
    auto length = [](const Stereo& sound) {
        long last = 0;
        for (std::size_t i = 0; i < sound.size(); ++i)
            if (std::fabs(sound[i]) > 1e-3f)
                last = static_cast<long>(i / 2);
        return last;
    };
    const long from = closed + length(Kit[HiHatClose]) + Rate / 100;
    const long to = open->Frame + length(Kit[HiHatOpen]) * 9 / 10;
    if (to - from < Rate / 50)
        return TooLateToJudge;
    double heard = 0, alone = 0;
    for (long f = from; f < to; ++f) {
        for (int c = 0; c < 2; ++c) {
            const auto i = static_cast<std::size_t>(2 * f + c);
            const auto k = static_cast<std::size_t>(2 * (f - open->Frame) + c);
            if (i < Recording.size())
                heard += Recording[i] * Recording[i];
            alone += Kit[HiHatOpen][k] * Kit[HiHatOpen][k];
        }
    }
    return std::sqrt(heard / alone);
}

TEST_F(MidiE2ETest, ClosedHiHatChokesTheOpenOne) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::uint8_t closedNote; // 0: the keys A, then Z
        bool choked;
    };
    const Case cases[] = {
        {"closed note", {"--midi"}, 42, true},
        {"pedal note", {"--midi"}, 44, true},
        {"keys with --choke", {"--choke"}, 0, true},
        {"keys as always", {}, 0, false},
    };
    // The closed hi-hat is sent once the program has started the open one, and comes at least
    // 60 ms of output later, however slowly a loaded machine runs the program and the JACK
    // server (two notes sent a fixed number of frames apart reached the program together after
    // a stall of the server's cycles, and a key's short press went unseen).
    constexpr auto OpenAlone = 60ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // So loaded a machine may also hold the closed one back until the open one has nearly
        // died away; then nothing can be judged, and the case is played again.
        double left = TooLateToJudge;
        Decomposition found;
        for (int attempt = 0; attempt < 3 && left == TooLateToJudge; ++attempt) {
            if (c.closedNote == 0) {
                Start(c.arguments);
                ASSERT_TRUE(test_support::FocusReaches(Window, 3s));
                drum_capture::SeenPresses presses(Kerolin->Pid(), Errors);
                presses.Press("a");
                drum_capture::WaitForMoreOutput(Recording, OpenAlone);
                presses.Press("z");
            } else {
                StartConnected(c.arguments);
                drum_capture::SeenPresses plays(Kerolin->Pid(), Errors);
                const std::uint64_t before = plays.Plays();
                Sender->Send({{46, 127}});
                plays.WaitForPlays(before + 1);
                Sender->Send({{c.closedNote, 127, 9, OpenAlone.count() * Rate / 1000}});
            }
            const Stereo sound = RecordedSound();
            found = drum_capture::FindDrumStarts(sound, Kit);
            left = OpenHiHatLeft(sound, found, Kit);
            Sender.reset();
            Kerolin.reset();
        }
        ASSERT_GE(left, 0.0) << "the hi-hats were not found where wanted: " << Describe(found);
        if (c.choked)
            EXPECT_LT(left, 0.05) << Describe(found);
        else
            EXPECT_GT(left, 0.8) << Describe(found);
    }
}

// A kit plugged in after the start: its port appears later and is connected by the pattern.
TEST_F(MidiE2ETest, ASourceThatAppearsLaterIsConnected) {
    Start({"--midi-connect", "late-pads"});
    {
        JackNoteSender probe(OwnClient("probe"));
        ASSERT_TRUE(probe.WaitForPort(KerolinPort, 10s)) << ReadFile(Errors);
    }
    Sender.emplace(OwnClient("late-pads"));
    ASSERT_TRUE(Sender->Ok()) << Sender->Error();
    ASSERT_TRUE(Sender->WaitUntilConnected(10s)) << "the program did not connect late-pads:out";
    Sender->Send(Spaced({{38, 127}, {36, 127}}, 150ms));
    const Decomposition found = Recorded();
    EXPECT_EQ(drum_capture::DrumsOf(found), (std::vector<int>{Snare, Bass})) << Describe(found);
}

TEST_F(MidiE2ETest, WithoutAMidiSystemOneLineSaysSoAndTheKeysPlay) {
    const std::string nowhere = "kerolin-no-server-" + std::to_string(getpid());
    ChildProcess::Options options = KerolinOptions({"--midi"}, Recording, Errors);
    options.Environment = test_support::EnvironmentWith({{"SDL_AUDIODRIVER", "disk"},
                                                         {"SDL_DISKAUDIOFILE", Recording},
                                                         {"JACK_DEFAULT_SERVER", nowhere}});
    Kerolin.emplace(KEROLIN_PROGRAM, options);
    Window = test_support::FindWindowOfPid(Kerolin->Pid());
    ASSERT_FALSE(Window.empty());
    ASSERT_TRUE(test_support::FocusReaches(Window, 3s));
    std::this_thread::sleep_for(150ms);
    test_support::SendKeys(test_support::Presses({"x"}, 100ms, 0ms));
    const Decomposition found = Recorded();
    EXPECT_EQ(drum_capture::DrumsOf(found), std::vector<int>{Snare}) << Describe(found);
    EXPECT_EQ(ProgramLines(Errors),
              "kerolin: no MIDI input (no ALSA sequencer, no JACK server); the keys still play, "
              "and MIDI plays once a JACK server is there\n");
}

// The JACK server stops under the program and comes back: one line says it is gone, one that it
// is back, and the pads play again through the port opened anew (the program used to say
// nothing, and its MIDI stayed silent until it was started again).
TEST_F(MidiE2ETest, AJackServerThatStopsAndComesBackIsSaidAndPlaysAgain) {
    test_midi::OwnJackServer server; // the program's server from here on
    ASSERT_TRUE(server.Start()) << "jackd did not start";
    const std::string pads = OwnClient("pads");
    Start({"--midi-api", "jack", "--midi-connect", pads});
    {
        JackNoteSender probe(OwnClient("probe"));
        ASSERT_TRUE(probe.WaitForPort(KerolinPort, 10s)) << ReadFile(Errors);
    }
    const std::string lost = "kerolin: the MIDI input was lost (the JACK server stopped); the "
                             "keys still play, and MIDI plays again when it is back\n";
    const std::string back = "kerolin: the MIDI input is back on JACK\n";

    server.Stop();
    EXPECT_TRUE(SaysWithin(lost)) << ProgramLines(Errors);
    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(SaysWithin(lost + back)) << ProgramLines(Errors);

    Sender.emplace(pads);
    ASSERT_TRUE(Sender->Ok()) << Sender->Error();
    ASSERT_TRUE(Sender->WaitUntilConnected(10s)) << "the program did not connect the pads again";
    Sender->Send(Spaced({{38, 127}, {36, 127}}, 150ms));
    const Decomposition found = Recorded();
    EXPECT_EQ(drum_capture::DrumsOf(found), (std::vector<int>{Snare, Bass})) << Describe(found);
    EXPECT_EQ(ProgramLines(Errors), lost + back);
    Sender.reset(); // while its server runs
}

// Lines with every number in them as "#".
std::string WithoutNumbers(const std::string& Lines) {
    std::string out;
    for (char c : Lines)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            out += c;
        else if (out.empty() || out.back() != '#')
            out += '#';
    return out;
}

// Pads played while the controlling thread is held up: when it goes on, their notes are too late
// to sound near their time and are left out, with one line saying how many, rather than all
// sounding at once on one frame (they used to, a loud cluster a second late); notes beyond what
// the input keeps are lost, with one line more. The pads play on after it.
TEST_F(MidiE2ETest, NotesPlayedWhileTheProgramIsHeldUpAreLeftOutAndSaid) {
    struct Case {
        const char* what;
        int sends; // of 64 snare notes each, one a cycle
        std::string lines;
    };
    const Case cases[] = {
        {"a fill", 1,
         "kerolin: the program was held up; 64 MIDI notes were left out, too late to play\n"},
        {"more than the input keeps", 20,
         "kerolin: the program was held up; 1024 MIDI notes were left out, too late to play\n"
         "kerolin: the program was held up; 256 MIDI notes were lost, more than the 1024 the "
         "MIDI input keeps\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartConnected({"--midi"});
        std::vector<Note> fill;
        for (int i = 0; i < 64; ++i)
            fill.push_back({38, 127, 9, i * 64});
        HeldUp hold(Kerolin->Pid());
        ASSERT_TRUE(hold.Held()) << "cannot hold the program's controlling thread";
        const int xrunsBefore = Sender->Xruns();
        for (int i = 0; i < c.sends; ++i)
            Sender->Send(fill);
        // A note-off plays nothing: once it is out, the server's synchronous graph has let the
        // program take every note before it into its queue.
        Sender->Send({{38, 0, 9, 0, true}});
        // The held thread cannot take them; however late it goes on, they are late by more.
        std::this_thread::sleep_for(1s);
        hold.Release();
        // A cycle that a client missed loses its notes and changes the counts, not the lines.
        const bool missed = Sender->Xruns() != xrunsBefore;
        const std::string wanted = missed ? WithoutNumbers(c.lines) : c.lines;
        std::string said;
        for (auto end = std::chrono::steady_clock::now() + 10s;
             said != wanted && std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(20ms))
            said = missed ? WithoutNumbers(ProgramLines(Errors)) : ProgramLines(Errors);
        EXPECT_EQ(said, wanted);
        Sender->Send({{36, 127}});
        const Decomposition found = Recorded();
        EXPECT_EQ(drum_capture::DrumsOf(found), std::vector<int>{Bass}) << Describe(found);
        // Nothing else either, such as snares piled on one frame past what a drum can explain.
        EXPECT_TRUE(found.Unexplained.empty()) << Describe(found);
        Sender.reset();
        Kerolin.reset();
    }
}

// A JACK server started after the program: the program says it has no MIDI input yet, opens its
// port once the server is there, says so in the line it says when the input is back, and the
// pads play (it used to look once, at its start, and never again). It starts no server itself.
TEST_F(MidiE2ETest, AJackServerStartedAfterTheProgramIsTakenUp) {
    test_midi::OwnJackServer server; // named for the program, not started yet
    const std::string pads = OwnClient("pads");
    Start({"--midi-api", "jack", "--midi-connect", pads});
    const std::string none = "kerolin: no MIDI input (no JACK server); the keys still play, and "
                             "MIDI plays once a JACK server is there\n";
    const std::string back = "kerolin: the MIDI input is back on JACK\n";
    EXPECT_TRUE(SaysWithin(none)) << ProgramLines(Errors);
    // Its looking for a server has started none: a client that must not start one finds none.
    JackNoteSender early(OwnClient("early"));
    EXPECT_FALSE(early.Ok()) << "a JACK server runs before the test started one";

    ASSERT_TRUE(server.Start()) << "jackd did not start";
    EXPECT_TRUE(SaysWithin(none + back)) << ProgramLines(Errors);
    Sender.emplace(pads);
    ASSERT_TRUE(Sender->Ok()) << Sender->Error();
    ASSERT_TRUE(Sender->WaitUntilConnected(10s)) << "the program did not connect the pads";
    Sender->Send(Spaced({{38, 127}, {36, 127}}, 150ms));
    const Decomposition found = Recorded();
    EXPECT_EQ(drum_capture::DrumsOf(found), (std::vector<int>{Snare, Bass})) << Describe(found);
    EXPECT_EQ(ProgramLines(Errors), none + back);
    Sender.reset(); // while its server runs
}

// Another program takes the name "Kerolin" on a JACK server that arrives after the program
// started, before the program opens its port there: the port opens as "Kerolin-2", and the line
// that says the input is there says so too (it used to open silently under the other name). The
// same line is said for a server that comes back (JackMidiTest checks the name).
TEST_F(MidiE2ETest, AClientNameTakenBeforeTheServerArrivesIsSaid) {
    test_midi::OwnJackServer server; // named for the program, not started yet
    Start({"--midi-api", "jack"});
    const std::string none = "kerolin: no MIDI input (no JACK server); the keys still play, and "
                             "MIDI plays once a JACK server is there\n";
    ASSERT_TRUE(SaysWithin(none)) << ProgramLines(Errors);

    // The program waits, stopped, while the server starts and the name is taken.
    test_midi::StoppedProcess waiting(Kerolin->Pid());
    ASSERT_TRUE(waiting.Stopped());
    ASSERT_TRUE(server.Start()) << "jackd did not start";
    Sender.emplace("Kerolin");
    ASSERT_TRUE(Sender->Ok()) << Sender->Error();
    waiting.Resume();

    EXPECT_TRUE(SaysWithin(none + "kerolin: the MIDI input is back on JACK; MIDI client "
                                  "\"Kerolin\" is taken; this one is \"Kerolin-2\"\n"))
        << ProgramLines(Errors);
    EXPECT_TRUE(Sender->WaitForPort("Kerolin-2:drums in", 10s));
    EXPECT_EQ(Kerolin->Terminate(5s), 0);
    Sender.reset(); // while its server runs
}

TEST_F(MidiE2ETest, ASecondProgramTakesTheNextClientNameAndSaysWhich) {
    StartConnected({"--midi"});
    Second.emplace(KEROLIN_PROGRAM, KerolinOptions({"--midi"}, Recording + ".2", Errors + ".2"));
    // The line comes once the second client is started, before the program's loop runs.
    std::string said;
    for (auto end = std::chrono::steady_clock::now() + 10s;
         said.empty() && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms))
        said = ProgramLines(Errors + ".2");
    EXPECT_EQ(said,
              "kerolin: MIDI client \"Kerolin\" is taken; this one is \"Kerolin-2\" on JACK\n");
    EXPECT_TRUE(Sender->ConnectTo("Kerolin-2:drums in")) << "the second port takes sources";
    EXPECT_EQ(ProgramLines(Errors), "");
    EXPECT_EQ(Second->Terminate(5s), 0);
    EXPECT_EQ(Kerolin->Terminate(5s), 0);
    std::remove((Recording + ".2").c_str());
}

namespace {

// The ways a player ends the program: the signals a desktop sends, and the window's close box.
struct WayOfEnding {
    const char* what;
    std::function<void(pid_t, const std::string& Window)> end;
};
const WayOfEnding WaysOfEnding[] = {
    {"SIGTERM", [](pid_t Pid, const std::string&) { kill(Pid, SIGTERM); }},
    {"SIGINT", [](pid_t Pid, const std::string&) { kill(Pid, SIGINT); }},
    {"the close box",
     [](pid_t, const std::string& Window) {
         ASSERT_EQ(std::system((std::string(KEROLIN_CLOSE_WINDOW) + " " + Window).c_str()), 0);
     }},
};

} // namespace

// However the program is ended, it has left the JACK server by the time it exits: its port is
// gone. (One that exits with its client still open leaves the server waiting on a client that is
// no longer there.)
TEST_F(MidiE2ETest, EachWayOfEndingClosesTheJackClientFirst) {
    for (const WayOfEnding& c : WaysOfEnding) {
        SCOPED_TRACE(c.what);
        Start({"--midi"});
        JackNoteSender watcher(OwnClient("watcher"));
        ASSERT_TRUE(watcher.Ok()) << watcher.Error();
        ASSERT_TRUE(watcher.WaitForPort(KerolinPort, 10s)) << ReadFile(Errors);
        c.end(Kerolin->Pid(), Window);
        EXPECT_EQ(Kerolin->WaitForExit(10s), 0);
        EXPECT_FALSE(watcher.HasPort(KerolinPort)) << "the program exited with its client open";
        Kerolin.reset();
    }
}

// A JACK server that stops answering (frozen, or hung) does not keep the program from ending,
// however it is asked to: it lets its port go with one line and exits (it used to wait for the
// server forever). The server is the test's own, so that no other test meets it frozen.
TEST_F(MidiE2ETest, AFrozenJackServerDoesNotKeepTheProgramFromEnding) {
    for (const WayOfEnding& c : WaysOfEnding) {
        SCOPED_TRACE(c.what);
        test_midi::OwnJackServer server; // the program's server from here on
        ASSERT_TRUE(server.Start()) << "jackd did not start";
        Start({"--midi-api", "jack"});
        {
            JackNoteSender probe(OwnClient("probe"));
            ASSERT_TRUE(probe.WaitForPort(KerolinPort, 10s)) << ReadFile(Errors);
        }
        test_midi::StoppedProcess frozen(server.Pid());
        ASSERT_TRUE(frozen.Stopped());
        c.end(Kerolin->Pid(), Window);
        // The wait is for the exit itself; its bound only keeps a hang from holding up the run.
        EXPECT_EQ(Kerolin->WaitForExit(60s), 0);
        EXPECT_EQ(ProgramLines(Errors),
                  "kerolin: the JACK server did not answer; the MIDI port was let go\n");
        frozen.Resume();
        Kerolin.reset();
        // The server still holds the program's client it never saw go; stopped now, it is
        // started once more and ends tidily when it goes out of scope (see OwnJackServer).
        server.Stop();
    }
}

// On its own JACK output the program reads MIDI in the cycle it renders: every note starts the
// same number of frames after its own frame (its drum's first sample), wherever in a cycle it
// falls, and the closed hi-hat still cuts the open one.
TEST_F(MidiE2ETest, OnTheJackOutputEveryNoteSoundsAFixedNumberOfFramesAfterItsOwn) {
    soundmixer::testing::JackOutputProbe probe(OwnClient("jack-probe"));
    ASSERT_TRUE(probe.ok()) << probe.error();
    Start({"--audio-driver", "jack", "--midi", "--jack-connect", probe.inputPattern(),
           "--midi-connect", OwnClient("jack-probe") + "-notes"});
    ASSERT_TRUE(probe.waitUntilConnected(10s)) << ReadFile(Errors);
    ASSERT_TRUE(probe.sender().WaitUntilConnected(10s)) << ReadFile(Errors);
    const std::size_t gap = Rate / 2; // longer than the closed hi-hat rings
    probe.startRecording(9 * gap);
    ASSERT_TRUE(probe.waitForFrames(64, 10s));
    // Offsets in every part of the server's 64-frame cycles.
    std::vector<Note> notes;
    for (const std::int64_t offset : {0, 1, 31, 62, 63, 64, 95, 127}) {
        notes.push_back(
            {42, 127, 9,
             static_cast<std::int64_t>(notes.size() + 1) * static_cast<std::int64_t>(gap) +
                 offset});
    }
    const JackNoteSender::Sent sent = probe.sender().Send(notes);
    ASSERT_TRUE(probe.waitForRecording(30s));
    EXPECT_EQ(Kerolin->Terminate(5s), 0);

    const soundmixer::testing::JackOutputProbe::Recording recording = probe.recording();
    std::vector<std::int64_t> delays;
    for (const jack_nframes_t frame : sent.noteFrames) {
        const auto at = std::find(recording.frames.begin(), recording.frames.end(), frame);
        ASSERT_NE(at, recording.frames.end()) << "frame " << frame << " was not recorded";
        const auto start =
            recording.firstSound(static_cast<std::size_t>(at - recording.frames.begin()));
        ASSERT_TRUE(start.has_value()) << "a note sounded nothing";
        delays.push_back(static_cast<std::int64_t>(recording.frames[*start]) - frame);
    }
    EXPECT_EQ(std::count(delays.begin(), delays.end(), delays.front()),
              static_cast<std::ptrdiff_t>(delays.size()))
        << "the delays differ: " << testing::PrintToString(delays);
    EXPECT_GE(delays.front(), 0);
    EXPECT_LE(delays.front(), 64) << "more than a cycle from the note to its sound";
}

TEST_F(MidiE2ETest, AMapFileReplacesTheDefaultMap) {
    const std::string map = ScratchName("pads") + ".map";
    std::ofstream(map) << "# two pads\n60 Snare\n61 Hi-Hat_Open   # the rim\n";
    StartConnected({"--midi-map", map});
    Sender->Send(Spaced({{38, 127}, {60, 127}, {61, 127}}, 200ms));
    const Decomposition found = Recorded();
    std::remove(map.c_str());
    EXPECT_EQ(drum_capture::DrumsOf(found), (std::vector<int>{Snare, HiHatOpen}))
        << Describe(found);
}

TEST_F(MidiE2ETest, ABadMapFileLineEndsTheProgramNamingFileAndLine) {
    const std::string map = ScratchName("pads") + ".map";
    std::ofstream(map) << "60 Snare\n\n61 Cowbell\n";
    Kerolin.emplace(KEROLIN_PROGRAM, KerolinOptions({"--midi-map", map}, Recording, Errors));
    EXPECT_EQ(Kerolin->WaitForExit(10s), 2);
    std::remove(map.c_str());
    EXPECT_EQ(ProgramLines(Errors),
              "kerolin: " + map +
                  ":3: no drum is named \"Cowbell\" (the drums: Bass, Bass2, Hi-Hat_Close, "
                  "Hi-Hat_Open, Highest_Tom, Lower_Tom, Middle_Tom, Snare, Snare2, Snare3, "
                  "Symbal2, Symbal3)\n");
}

} // namespace
