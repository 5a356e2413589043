// The audio output going away under the real main window: its stored sound component and
// twelve drums, the real sound module beside the test, SDL's "disk" output into files. The
// module's fault-injection entry point takes the output away mid-play; SDL_AUDIODRIVER decides
// whether an output can be opened again (the module starts SDL's audio anew for every output it
// opens). Starts during the outage may fail but must not crash or hang; once an output can be
// had the drums play again through the lost-buffer restore path.
#include "midi/MidiDrums.h"
#include "platform/sound/SoundDiagnostics.h"
#include "platform/sound/TimedPlay.h"
#include "platform/system/SystemApi.h"
#include "tests/app/MainWindowTest.h"
#include "tests/app/SoundStarts.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Short drums of the bank, by index: "Hi-Hat_Close" (255 ms), "Snare2" (450 ms), "Bass2"
// (450 ms), "Snare3" (492 ms).
constexpr std::uint8_t kShortDrums[] = {2, 3, 5, 7};
constexpr std::uint8_t kLongCymbal = 11; // "Symbal2", 2.4 s
// What the lost buffers say while they cannot be reloaded; a start keeps it to itself.
constexpr const char* kCannotLock = "サウンドバッファ をロックできません";

class DeviceLossTest : public app_test::MainWindowTest {
  protected:
    void SetUp() override {
        directory = std::filesystem::path(testing::TempDir()) /
                    ("kerolin-device-loss-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory);
        UseOutput(Capture("before"));
        MakeWindow();

        module = LoadLibraryA("DSound.dll"); // the one the sound component loaded
        ASSERT_NE(module, nullptr);
        getStatistics = reinterpret_cast<KerolinSoundGetStatisticsProc>(
            GetProcAddress(module, "KerolinSoundGetStatistics"));
        injectLoss = reinterpret_cast<KerolinSoundInjectDeviceLossProc>(
            GetProcAddress(module, "KerolinSoundInjectDeviceLoss"));
        ASSERT_NE(getStatistics, nullptr);
        ASSERT_NE(injectLoss, nullptr);
        ASSERT_TRUE(Form->DXSound && Form->DXSound->Initialized());
        Form->DXSound->OnRestore = tk::TNotifyEvent([this](tk::TObject*) { ++restores; });
        Form->DXSound->OnOutputLost = tk::TNotifyEvent([this](tk::TObject*) { ++losses; });
        Form->DXSound->OnOutputBack = tk::TNotifyEvent([this](tk::TObject*) { ++returns; });
    }

    void TearDown() override {
        DestroyWindow();
        if (module)
            FreeLibrary(module);
        std::filesystem::remove_all(directory);
    }

    std::string Capture(const std::string& Name) const { return directory / (Name + ".raw"); }

    // Where the next output that opens writes to; "" for none at all.
    static void UseOutput(const std::string& File) {
        if (File.empty()) {
            setenv("SDL_AUDIODRIVER", "kerolin-no-such-driver", 1);
            return;
        }
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", File.c_str(), 1);
    }

    KerolinSoundStatistics Statistics() const {
        KerolinSoundStatistics record{};
        getStatistics(&record);
        return record;
    }

    // Lets the output run on for about this long (by the frames it renders, not the clock: the
    // disk output keeps its own pace).
    void Play(std::chrono::milliseconds Length) const {
        const std::uint64_t frames =
            static_cast<std::uint64_t>(Length.count()) * drum_capture::kOutputRate / 1000;
        const std::uint64_t target = Statistics().renderedFrames + frames;
        const auto deadline = std::chrono::steady_clock::now() + Length * 4 + 2s;
        while (Statistics().renderedFrames < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
    }

    // Starts a drum as the tick does; counts a start that raised instead of crashing.
    void Start(std::uint8_t Index) {
        try {
            Form->PlayWaveFile(Index);
        } catch (const tk::Exception& e) {
            ++failedStarts;
            if (std::string(e.what()) != kCannotLock) {
                ++otherFailures;
                lastFailure = e.what();
            }
        }
    }

    // Starts drums, as a player would, until an output is open again; false when none opened
    // within Timeout.
    bool PlayUntilTheOutputIsBack(std::chrono::milliseconds Timeout) {
        const auto deadline = std::chrono::steady_clock::now() + Timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            Start(kShortDrums[0]);
            if (Statistics().openDevices == 1)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::filesystem::path directory;
    HMODULE module = nullptr;
    KerolinSoundGetStatisticsProc getStatistics = nullptr;
    KerolinSoundInjectDeviceLossProc injectLoss = nullptr;
    int restores = 0;
    int losses = 0;  // OnOutputLost
    int returns = 0; // OnOutputBack
    int failedStarts = 0;
    int otherFailures = 0;
    std::string lastFailure;
};

TEST_F(DeviceLossTest, AfterAnOutageTheDrumsPlayAgainOnceAnOutputCanBeOpened) {
    Form->PlayWaveFile(kLongCymbal);
    Play(300ms);

    // The output goes away in the middle of the cymbal, and for a while none can be opened.
    UseOutput("");
    injectLoss();
    for (int i = 0; i < 30; ++i) {
        Start(kShortDrums[static_cast<std::size_t>(i) % std::size(kShortDrums)]);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(Statistics().openDevices, 0u) << "no output can be opened during the outage";
    // Each start tried to reload the lost buffers and could not: silently, as a sound that
    // fails to start is, and the loss was told once.
    EXPECT_EQ(failedStarts, 0);
    EXPECT_TRUE(Form->DXSound->OutputLost());
    EXPECT_EQ(losses, 1);
    EXPECT_EQ(returns, 0);
    EXPECT_EQ(otherFailures, 0) << lastFailure;
    EXPECT_EQ(restores, 0) << "nothing was reloaded while there was no output";
    EXPECT_TRUE(Form->DXSound->Initialized()) << "the sound component stays open";

    // An output can be had again: the next starts bring it back and the drums sound.
    UseOutput(Capture("after"));
    ASSERT_TRUE(PlayUntilTheOutputIsBack(5s)) << failedStarts << " starts raised";
    EXPECT_EQ(restores, 1) << "the start that reopened the output reloaded every drum once";
    EXPECT_FALSE(Form->DXSound->OutputLost());
    EXPECT_EQ(losses, 1);
    EXPECT_EQ(returns, 1);
    EXPECT_EQ(otherFailures, 0) << lastFailure;
    Play(600ms); // whatever the reopening start played has ended
    for (std::uint8_t drum : kShortDrums) {
        Form->PlayWaveFile(drum);
        Play(700ms);
    }
    DestroyWindow(); // closes the output and its file

    const auto before = test_support::ReadRawStereo16(Capture("before"));
    const auto beforeStarts = drum_capture::SoundStarts(before);
    ASSERT_EQ(beforeStarts.size(), 1u) << "the cymbal, up to the loss";
    EXPECT_GT(drum_capture::LoudFrames(before, beforeStarts[0],
                                       beforeStarts[0] + drum_capture::kOutputRate),
              drum_capture::kOutputRate / 10);

    const auto after = test_support::ReadRawStereo16(Capture("after"));
    const auto afterStarts = drum_capture::SoundStarts(after);
    // The four drums one after another, plus perhaps the hi-hat whose start reopened the output.
    ASSERT_GE(afterStarts.size(), std::size(kShortDrums));
    ASSERT_LE(afterStarts.size(), std::size(kShortDrums) + 1);
    for (std::size_t i = afterStarts.size() - std::size(kShortDrums); i < afterStarts.size(); ++i)
        EXPECT_GT(drum_capture::LoudFrames(after, afterStarts[i],
                                           afterStarts[i] + drum_capture::kOutputRate / 5),
                  drum_capture::kOutputRate / 20)
            << "drum " << i << " sounds at full length";
}

TEST_F(DeviceLossTest, RepeatedLossesWhilePlayingLeaveTheKitWorking) {
    UseOutput("/dev/null");
    for (int cycle = 0; cycle < 12; ++cycle) {
        Form->PlayWaveFile(static_cast<std::uint8_t>(cycle));
        Play(30ms);
        injectLoss();
        ASSERT_TRUE(PlayUntilTheOutputIsBack(5s)) << "cycle " << cycle;
    }
    EXPECT_EQ(otherFailures, 0) << lastFailure;

    // Every drum still plays once the output has settled.
    UseOutput(Capture("settled"));
    injectLoss();
    ASSERT_TRUE(PlayUntilTheOutputIsBack(5s));
    Play(600ms);
    for (std::uint8_t drum : kShortDrums) {
        Form->PlayWaveFile(drum);
        Play(700ms);
    }
    const KerolinSoundStatistics statistics = Statistics();
    DestroyWindow();
    EXPECT_EQ(statistics.openDevices, 1u);
    const auto settled = test_support::ReadRawStereo16(Capture("settled"));
    EXPECT_GE(drum_capture::SoundStarts(settled).size(), std::size(kShortDrums));
}

// A closed hi-hat note chokes the open hi-hat: during an outage the choke meets lost voices and is
// silent, as a start is (it raised out of the MIDI hit into the event loop, which put up an error
// box for every closed hi-hat note of a kit played while the sound server was away), with the
// module's timed stop and without.
TEST_F(DeviceLossTest, AChokeDuringAnOutageIsSilent) {
    const std::vector<std::string> names = midi::KitItemNames(*Form->DXWaveList);
    const auto openHiHat = static_cast<std::uint8_t>(
        std::find(names.begin(), names.end(), "Hi-Hat_Open") - names.begin());
    ASSERT_LT(openHiHat, names.size());
    const auto stopAt =
        reinterpret_cast<KerolinSoundStopAtProc>(GetProcAddress(module, "KerolinSoundStopAt"));
    ASSERT_NE(stopAt, nullptr);

    for (const KerolinSoundStopAtProc choke : {KerolinSoundStopAtProc{}, stopAt}) {
        SCOPED_TRACE(choke ? "timed stop" : "plain stop");
        UseOutput("/dev/null");
        ASSERT_TRUE(PlayUntilTheOutputIsBack(5s));
        Form->PlayWaveFile(openHiHat);
        Play(50ms);

        UseOutput("");
        injectLoss();
        // The first thing to meet the lost voices is the choke, then the drums after it.
        for (int i = 0; i < 3; ++i) {
            EXPECT_NO_THROW(midi::ChokeOpenHiHat(*Form->DXWaveList, 0, choke));
            Start(kShortDrums[0]);
        }
        EXPECT_TRUE(Form->DXSound->OutputLost());
        EXPECT_EQ(failedStarts, 0);
    }
    EXPECT_EQ(losses, 2);
}

} // namespace
