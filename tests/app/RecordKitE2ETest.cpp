// --record and --kit on the real program under a display, its sound going through SDL's "disk"
// output into a file: the recording holds what the output was handed, sample for sample; a
// recording cut by a signal opens with sizes that match its data; and a folder of the player's
// files replaces the drums it names, each accepted format heard at its pitch and level, each
// refused file told and its key playing the built-in drum.
#include "tests/app/DrumCapture.h"
#include "tests/app/RecordedProgram.h"
#include "tests/kit/KitImages.h"
#include "tests/support/RecordedWave.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ToneFit.h"
#include "tests/support/XTool.h"
#include "wave/Wave.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::ReadFile;
using test_support::ScratchName;
namespace fs = std::filesystem;

constexpr int kRate = drum_capture::kOutputRate;
constexpr int kPeriodFrames = 256;
constexpr std::uint32_t kBytesPerSecond = 4 * kRate;

// A recording as the project's reader loads it, with the sizes its header declares.
using Take = test_support::RecordedWave;

// Whether the take loads as what the program plays: 16-bit stereo at the output's rate.
bool opens(const Take& take) {
    return take.loads && take.format.wFormatTag == WAVE_FORMAT_PCM && take.format.nChannels == 2 &&
           take.format.nSamplesPerSec == static_cast<DWORD>(kRate) &&
           take.format.wBitsPerSample == 16;
}

std::size_t firstSound(const std::vector<std::int16_t>& samples) {
    const auto found = std::find_if(samples.begin(), samples.end(),
                                    [](std::int16_t sample) { return sample != 0; });
    return static_cast<std::size_t>(found - samples.begin());
}

class RecordKitE2ETest : public testing::Test {
  protected:
    void SetUp() override {
        if (!test_support::HaveDisplay())
            GTEST_SKIP() << "needs a display";
        if (!test_support::HaveTools({"xdotool"}))
            GTEST_SKIP() << "needs xdotool";
        recording_ = ScratchName("take") + ".wav";
    }
    void TearDown() override {
        kerolin_.reset();
        fs::remove(recording_);
    }

    // Starts the program with arguments and waits until its window has the focus (a program
    // started before in the test is ended first, and its files removed).
    void start(const std::vector<std::string>& arguments) {
        drum_capture::RecordedProgram::Options options;
        options.Arguments = arguments;
        kerolin_.emplace(KEROLIN_PROGRAM, options);
        kerolin_->Start();
    }
    // Presses a drum key until the program has started its drum.
    void press(const std::string& key) { kerolin_->Keys().Press(key); }

    // Waits until the recording's header declares the first sound and a tenth of a second after
    // it: the header is brought up to date as the recording goes, so this comes once the drums
    // played are on disk. The minute only bounds a program that hangs.
    bool waitForRecordedSound() {
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < giveUp) {
            const Take take(recording_);
            if (opens(take) && firstSound(take.samples) + 2 * kRate / 10 <= take.samples.size())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::string recording_;
    std::optional<drum_capture::RecordedProgram> kerolin_;
};

TEST_F(RecordKitE2ETest, TheRecordingEqualsWhatTheOutputPlayed) {
    ASSERT_NO_FATAL_FAILURE(start({"--record", recording_}));
    for (const std::string key : {"a", "x", "space", "c"}) {
        press(key);
        std::this_thread::sleep_for(150ms); // apart, so that each drum's attack stands alone
    }
    kerolin_->End(400ms);
    EXPECT_EQ(kerolin_->Errors().find("kerolin: record"), std::string::npos) << kerolin_->Errors();

    const Take take(recording_);
    ASSERT_TRUE(opens(take));
    EXPECT_EQ(take.dataSize, take.bytes.size() - 44);
    EXPECT_EQ(take.riffSize, take.bytes.size() - 8);
    const std::vector<std::int16_t> disk = test_support::ReadRawStereo16(kerolin_->RecordingPath());
    // The disk output writes silent periods while the device starts paused, before the mixer is
    // first called: the two line up at the first sound.
    const std::size_t takeStart = firstSound(take.samples);
    const std::size_t diskStart = firstSound(disk);
    ASSERT_LT(takeStart, take.samples.size()) << "the keys were recorded";
    ASSERT_GE(diskStart, takeStart);
    const std::size_t offset = diskStart - takeStart;
    EXPECT_EQ(offset % (2 * kPeriodFrames), 0u) << "whole periods of silence";
    const std::size_t common = std::min(take.samples.size(), disk.size() - offset);
    ASSERT_GT(common, takeStart + 2u * kRate) << "a second and more of drums in common";
    const std::vector<std::int16_t> fromDisk(disk.begin() + static_cast<long>(offset),
                                             disk.begin() + static_cast<long>(offset + common));
    const std::vector<std::int16_t> fromTake(take.samples.begin(),
                                             take.samples.begin() + static_cast<long>(common));
    EXPECT_TRUE(fromDisk == fromTake) << "sample for sample over " << common / 2 << " frames";
}

// A recording cut short opens, and its header declares whole frames: all of them after an
// orderly end (SIGTERM, SIGINT, SIGHUP from a terminal that was closed), at least all but the
// last second after SIGKILL.
TEST_F(RecordKitE2ETest, ARecordingCutByASignalOpensWithSizesThatMatchItsData) {
    struct Case {
        int signal;
        bool orderly;
    };
    for (const Case c :
         {Case{SIGTERM, true}, Case{SIGINT, true}, Case{SIGHUP, true}, Case{SIGKILL, false}}) {
        SCOPED_TRACE(strsignal(c.signal));
        ASSERT_NO_FATAL_FAILURE(start({"--record", recording_}));
        press("x");
        // The signal comes once the drum is in the file and its header (SIGKILL leaves what
        // was on disk then).
        ASSERT_TRUE(waitForRecordedSound()) << "the header came to declare the drum";
        ASSERT_EQ(::kill(kerolin_->Pid(), c.signal), 0);
        const int status = kerolin_->Process().WaitForExit(5s);
        kerolin_.reset();

        const Take take(recording_);
        ASSERT_TRUE(opens(take));
        EXPECT_EQ(take.riffSize, take.dataSize + 36);
        EXPECT_EQ(take.dataSize % 4, 0u);
        if (c.orderly) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(take.dataSize, take.bytes.size() - 44);
        } else {
            EXPECT_LE(take.dataSize, take.bytes.size() - 44);
            EXPECT_LT(take.bytes.size() - 44 - take.dataSize, kBytesPerSecond)
                << "at most the last second is missing from the header";
        }
        EXPECT_NE(firstSound(take.samples), take.samples.size()) << "the drum is in it";
        for (const auto& entry : fs::directory_iterator(fs::path(recording_).parent_path()))
            EXPECT_FALSE(entry.path().string().starts_with(recording_ + "."))
                << "left behind: " << entry.path();
        fs::remove(recording_);
    }
}

// A map file that cannot be used ends the program before any output opens, so the recording
// never starts: an earlier take under the --record name stays as it was, with nothing beside it.
TEST_F(RecordKitE2ETest, ABadMapFileLeavesAnEarlierTakeAsItWas) {
    const std::string map = ScratchName("pads") + ".map";
    std::ofstream(map) << "38 Cowbell\n";
    const std::string earlier = "an earlier take";
    std::ofstream(recording_) << earlier;
    test_support::ChildProcess::Options options;
    options.Arguments = {"--record", recording_, "--midi-map", map};
    const std::string output = ScratchName("output");
    options.Environment =
        test_support::EnvironmentWith({{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", output}});
    options.ErrorFile = ScratchName("errors");
    test_support::ChildProcess kerolin(KEROLIN_PROGRAM, options);
    EXPECT_EQ(kerolin.WaitForExit(10s), 2);
    EXPECT_EQ(ReadFile(recording_), earlier);
    for (const auto& entry : fs::directory_iterator(fs::path(recording_).parent_path()))
        EXPECT_FALSE(entry.path().string().starts_with(recording_ + "."))
            << "left behind: " << entry.path();
    fs::remove(map);
    fs::remove(output);
    fs::remove(options.ErrorFile);
}

// The program's sound going into nothing (SDL's disk output writing to /dev/null, which no file
// size limit touches), its standard error into a file; started through the shell so that a limit
// on the size of the files it writes can be set first, with SIGXFSZ ignored as a full disk would
// leave a write: refused.
struct SilentProgram {
    std::string errors = ScratchName("errors");
    std::optional<test_support::ChildProcess> process;

    SilentProgram(const std::vector<std::string>& arguments, int fileBlocks = 0) {
        test_support::ChildProcess::Options options;
        std::string limit = fileBlocks > 0 ? "ulimit -f " + std::to_string(fileBlocks) + "; " : "";
        options.Arguments = {"-c", limit + "trap '' XFSZ; exec \"$0\" \"$@\"", KEROLIN_PROGRAM};
        options.Arguments.insert(options.Arguments.end(), arguments.begin(), arguments.end());
        options.Environment = test_support::EnvironmentWith(
            {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "/dev/null"}});
        options.ErrorFile = errors;
        options.EndSignal = SIGTERM;
        process.emplace("/bin/sh", options);
    }
    ~SilentProgram() {
        process.reset();
        fs::remove(errors);
    }
    std::string Errors() const { return ReadFile(errors); }
};

// A file that cannot be created ends the start before any window, in one line: a take that is
// not being written is never played into.
TEST_F(RecordKitE2ETest, ARecordingThatCannotBeCreatedEndsTheStartInOneLine) {
    const std::string unwritable = ScratchName("no-such-folder") + "/take.wav";
    SilentProgram kerolin({"--record", unwritable});
    EXPECT_EQ(kerolin.process->WaitForExit(20s), 1);
    EXPECT_EQ(kerolin.Errors(), "kerolin: record: " + unwritable + ": No such file or directory\n");
}

// A disk that fills while the program plays: the file keeps what was written, with a header
// that matches it; one line says what was lost and from when, a box beside the window says it
// once, the program plays on and ends on SIGTERM while the box is up, and its exit status says
// the take is not whole.
TEST_F(RecordKitE2ETest, AFullDiskWhilePlayingIsToldOnceAndEndsWithStatusOne) {
    // 64 blocks of 512 or 1024 bytes: a third of a second or so of the recording.
    SilentProgram kerolin({"--record", recording_}, 64);
    const std::string line = "kerolin: record: " + recording_ +
                             ": File too large; the recording "
                             "stopped after ";
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (kerolin.Errors().find(line) == std::string::npos &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(50ms);
    const std::string errors = kerolin.Errors();
    ASSERT_NE(errors.find(line), std::string::npos) << errors;
    EXPECT_NE(errors.find(" s, and what played from then on is not in the file\n"),
              std::string::npos)
        << errors;
    // The window and the box beside it.
    std::vector<std::string> windows;
    while (std::chrono::steady_clock::now() < giveUp &&
           (windows = test_support::FindWindows("--pid " + std::to_string(kerolin.process->Pid())))
                   .size() < 2)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(windows.size(), 2u) << "the window and one box";
    EXPECT_EQ(kerolin.process->Terminate(10s), 1) << "ends while the box is up, status 1";
    EXPECT_EQ(kerolin.Errors(), errors) << "said once";

    const Take take(recording_);
    ASSERT_TRUE(opens(take));
    EXPECT_GT(take.dataSize, 0u);
    EXPECT_EQ(take.dataSize, take.bytes.size() - 44);
    EXPECT_EQ(take.riffSize, take.bytes.size() - 8);
}

// ---------------------------------------------------------------------------------------------

// One file of the kit folder and what its key should play.
struct KitFile {
    std::string name;          // as written in the folder
    std::string key;           // xdotool's name of the key that plays its drum
    int drum;                  // the drum's index in the bank
    kit_images::Layout layout; // the file's format
    double frequency;          // of its sine
    int seconds = 0;           // its length when it should be refused for it (0: 0.25 s)
    std::string refusal = {};  // the end of the line that refuses it; empty: it plays
};

// The level of the sines in the files: the left channel's; the right one is half as loud.
constexpr double kLevel = 0.4;

TEST_F(RecordKitE2ETest, AKitFolderReplacesTheDrumsItNamesAndTellsWhatItRefuses) {
    const std::vector<KitFile> files = {
        {"Symbal3.wav", "Shift_L", 0, {1, 1, 8, 22050}, 440},
        {"hi-hat_open.WAV", "a", 1, {1, 2, 16, 44100}, 550},
        {"Hi-Hat_Close.wav", "z", 2, {1, 1, 24, 96000}, 660},
        {"Snare2.wav", "s", 3, {1, 2, 32, 48000}, 770},
        {"Snare.wav", "x", 4, {3, 1, 32, 8000}, 300},
        {"Bass2.wav", "d", 5, {1, 2, 24, 192000, true}, 880},
        {"Bass.wav", "c", 6, {3, 2, 32, 32000, true}, 990},
        {"Snare3.wav",
         "f",
         7,
         {1, 3, 16, 48000},
         500,
         0,
         "3 channels (mono and stereo are played)"},
        {"Highest_Tom.wav", "v", 8, {1, 1, 16, 7999}, 500, 0, "a rate of 7999 Hz"},
        {"Middle_Tom.wav", "g", 9, {1, 1, 8, 8000}, 500, 31, "longer than 30 s (31 s)"},
    };
    const std::string folder = ScratchName("kit");
    fs::create_directories(folder);
    const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(folder + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    };
    for (const KitFile& file : files) {
        const int frames = file.seconds != 0 ? file.seconds * static_cast<int>(file.layout.rate)
                                             : static_cast<int>(file.layout.rate) / 4;
        write(file.name, kit_images::sineImage(file.layout, frames, file.frequency, kLevel));
    }
    // Two files for the low tom, and one that names no drum.
    const auto tone = kit_images::sineImage({1, 1, 16, 48000}, 12000, 500, kLevel);
    write("Lower_Tom.wav", tone);
    write("LOWER_TOM.wav", tone);
    write("Snre.wav", tone);

    ASSERT_NO_FATAL_FAILURE(start({"--kit", folder}));
    std::vector<std::string> keys;
    for (const KitFile& file : files)
        keys.push_back(file.key);
    keys.push_back("b");
    // Each sound stands alone: the next key comes once the output has played on for 900 ms.
    for (const std::string& key : keys) {
        press(key);
        drum_capture::WaitForMoreOutput(kerolin_->RecordingPath(), 900ms);
    }
    const drum_capture::Stereo capture = kerolin_->End(0ms);
    fs::remove_all(folder);

    const std::string errors = kerolin_->Errors();
    for (const KitFile& file : files) {
        if (file.refusal.empty())
            continue;
        EXPECT_NE(errors.find("kerolin: kit: " + folder + "/" + file.name + ": " + file.refusal),
                  std::string::npos)
            << file.name << "\n"
            << errors;
    }
    EXPECT_NE(errors.find("kerolin: kit: " + folder + "/LOWER_TOM.wav, " + folder +
                          "/Lower_Tom.wav: more than one file for Lower_Tom"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("kerolin: kit: " + folder + ": no drum is named after Snre.wav ("),
              std::string::npos)
        << errors;

    // The recording in stretches, one per press: each begins where the sound rises after a
    // quiet while.
    const long frames = static_cast<long>(capture.size() / 2);
    std::vector<long> onsets;
    long quiet = kRate; // frames below the threshold so far
    for (long n = 0; n < frames; ++n) {
        const bool loud = std::abs(capture[static_cast<std::size_t>(2 * n)]) > 0.05f ||
                          std::abs(capture[static_cast<std::size_t>(2 * n + 1)]) > 0.05f;
        if (loud && quiet >= kRate / 10)
            onsets.push_back(n);
        quiet = loud ? 0 : quiet + 1;
    }
    ASSERT_EQ(onsets.size(), files.size() + 1) << "one sound per key";
    onsets.push_back(frames);
    const std::vector<drum_capture::Stereo>& kit = drum_capture::RecordedProgram::Kit();
    for (std::size_t i = 0; i < files.size() + 1; ++i) {
        const long from = onsets[i];
        const drum_capture::Stereo stretch(capture.begin() + 2 * std::max(0L, from - 480),
                                           capture.begin() + 2 * onsets[i + 1]);
        const bool played = i < files.size() && files[i].refusal.empty();
        if (!played) {
            const int drum = i < files.size() ? files[i].drum : 10;
            const auto found = drum_capture::FindDrumStarts(stretch, kit);
            EXPECT_EQ(drum_capture::DrumsOf(found), std::vector<int>{drum})
                << "key " << (i < files.size() ? files[i].key : "b") << " plays its built-in drum";
            continue;
        }
        // 100 ms from 10 ms after the start, in each channel.
        const KitFile& file = files[i];
        for (int channel = 0; channel < 2; ++channel) {
            std::vector<float> samples;
            for (long n = from + 480; n < from + 480 + 4800; ++n)
                samples.push_back(capture[static_cast<std::size_t>(2 * n + channel)]);
            const test_support::ToneFit fit = test_support::fitTone(samples, file.frequency, kRate);
            const double level = channel == 1 && file.layout.channels == 2 ? kLevel / 2 : kLevel;
            EXPECT_NEAR(fit.amplitude, level, 0.05 * level)
                << file.name << " channel " << channel << " plays at its own level";
            EXPECT_LT(fit.residualRms, 0.05 * level)
                << file.name << " channel " << channel << " is its sine alone";
        }
    }
}

// A sampled kit through the keys: a key whose note the kit has plays the kit's sample at full
// velocity (the loudest of two layers), alternating between its round-robin samples; a key
// whose note the kit lacks plays its built-in drum.
TEST_F(RecordKitE2ETest, AnSfzKitPlaysOnTheKeysAndLeavesTheNotesItLacksToTheBuiltInDrums) {
    const std::string folder = ScratchName("sfz");
    fs::create_directories(folder);
    const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(folder + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    };
    const kit_images::Layout mono{1, 1, 16, 48000};
    write("soft.wav", kit_images::sineImage(mono, 12000, 300, kLevel));
    write("hard1.wav", kit_images::sineImage(mono, 12000, 600, kLevel));
    write("hard2.wav", kit_images::sineImage(mono, 12000, 900, kLevel));
    {
        std::ofstream sfz(folder + "/kit.sfz");
        sfz << "<group> key=38 amp_veltrack=0\n"
               "<region> sample=soft.wav hivel=63\n"
               "<region> sample=hard1.wav lovel=64 seq_length=2 seq_position=1\n"
               "<region> sample=hard2.wav lovel=64 seq_length=2 seq_position=2\n";
    }
    ASSERT_NO_FATAL_FAILURE(start({"--kit", folder + "/kit.sfz"}));
    // X (the snare, note 38) twice, then C (the bass drum, note 36), which the kit lacks.
    for (const std::string key : {"x", "x", "c"}) {
        press(key);
        drum_capture::WaitForMoreOutput(kerolin_->RecordingPath(), 900ms);
    }
    const drum_capture::Stereo capture = kerolin_->End(0ms);
    fs::remove_all(folder);
    EXPECT_EQ(kerolin_->Errors().find("kerolin:"), std::string::npos) << kerolin_->Errors();

    const long frames = static_cast<long>(capture.size() / 2);
    std::vector<long> onsets;
    long quiet = kRate;
    for (long n = 0; n < frames; ++n) {
        const bool loud = std::abs(capture[static_cast<std::size_t>(2 * n)]) > 0.05f;
        if (loud && quiet >= kRate / 10)
            onsets.push_back(n);
        quiet = loud ? 0 : quiet + 1;
    }
    ASSERT_EQ(onsets.size(), 3u) << "one sound per key";
    for (const auto& [press, frequency] : {std::pair{0, 600.0}, std::pair{1, 900.0}}) {
        std::vector<float> samples;
        for (long n = onsets[press] + 480; n < onsets[press] + 480 + 4800; ++n)
            samples.push_back(capture[static_cast<std::size_t>(2 * n)]);
        const test_support::ToneFit fit = test_support::fitTone(samples, frequency, kRate);
        EXPECT_NEAR(fit.amplitude, kLevel, 0.05 * kLevel) << "press " << press;
        EXPECT_LT(fit.residualRms, 0.05 * kLevel) << "press " << press << " is its sample alone";
    }
    const drum_capture::Stereo bass(capture.begin() + 2 * std::max(0L, onsets[2] - 480),
                                    capture.end());
    EXPECT_EQ(drum_capture::DrumsOf(
                  drum_capture::FindDrumStarts(bass, drum_capture::RecordedProgram::Kit())),
              std::vector<int>{6})
        << "C plays the built-in bass drum";
}

} // namespace
