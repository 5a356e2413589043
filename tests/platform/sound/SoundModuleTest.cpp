// The back-end module as the program loads it (LoadLibraryA("DSound.dll")), playing through
// SDL's disk audio driver into a file: what comes out, how soon, the lost device, no device.
#include "platform/sound/DSound.h"
#include "platform/sound/SoundConfiguration.h"
#include "platform/sound/SoundDiagnostics.h"
#include "platform/system/SystemApi.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class SoundModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        capture_ = std::filesystem::path(::testing::TempDir()) /
                   ("kerolin-sound-" + std::to_string(::getpid()) + ".raw");
        // The disk driver writes exactly what the mixer renders, in the device format.
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", capture_.c_str(), 1);
        module_ = LoadLibraryA("DSound.dll");
        ASSERT_NE(module_, nullptr);
        create_ =
            reinterpret_cast<LPDIRECTSOUNDCREATE>(GetProcAddress(module_, "DirectSoundCreate"));
        statistics_ = reinterpret_cast<KerolinSoundGetStatisticsProc>(
            GetProcAddress(module_, "KerolinSoundGetStatistics"));
        reset_ = reinterpret_cast<KerolinSoundResetStatisticsProc>(
            GetProcAddress(module_, "KerolinSoundResetStatistics"));
        injectLoss_ = reinterpret_cast<KerolinSoundInjectDeviceLossProc>(
            GetProcAddress(module_, "KerolinSoundInjectDeviceLoss"));
        ASSERT_NE(create_, nullptr);
        ASSERT_NE(statistics_, nullptr);
        ASSERT_NE(reset_, nullptr);
        ASSERT_NE(injectLoss_, nullptr);
        configure_ = reinterpret_cast<KerolinSoundConfigureProc>(
            GetProcAddress(module_, "KerolinSoundConfigure"));
        ASSERT_NE(configure_, nullptr);
        reset_();
    }
    void TearDown() override {
        if (device_ != nullptr) {
            device_->Release();
        }
        // Back to the default output for the next test, whether or not the module stays loaded.
        if (configure_ != nullptr) {
            const KerolinSoundConfiguration defaults{sizeof(KerolinSoundConfiguration), 0, nullptr,
                                                     nullptr, nullptr};
            configure_(&defaults);
        }
        FreeLibrary(module_);
        std::filesystem::remove(capture_);
    }

    KerolinSoundStatistics statistics() {
        KerolinSoundStatistics record{};
        EXPECT_EQ(statistics_(&record), DS_OK);
        return record;
    }

    // Waits (without asserting on time) until the output has rendered `frames` more frames.
    void waitForFrames(std::uint64_t frames) {
        const std::uint64_t target = statistics().renderedFrames + frames;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (statistics().renderedFrames < target &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
    }

    // A mono 48 kHz buffer of `frames` frames at half scale.
    IDirectSoundBuffer* halfScaleBuffer(DWORD frames) {
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 48000, 96000, 2, 16, 0};
        DSBUFFERDESC description{
            kDsBufferDescSize, 0xE0 | DSBCAPS_GLOBALFOCUS, 2 * frames, 0, &format, {}};
        IDirectSoundBuffer* buffer = nullptr;
        EXPECT_EQ(device_->CreateSoundBuffer(&description, &buffer, nullptr), DS_OK);
        void* region = nullptr;
        DWORD bytes = 0;
        EXPECT_EQ(buffer->Lock(0, 2 * frames, &region, &bytes, nullptr, nullptr, 0), DS_OK);
        const std::int16_t half = 16384;
        for (DWORD i = 0; i < frames; ++i) {
            std::memcpy(static_cast<std::uint8_t*>(region) + 2 * i, &half, 2);
        }
        EXPECT_EQ(buffer->Unlock(region, bytes, nullptr, 0), DS_OK);
        return buffer;
    }

    std::vector<std::int16_t> readCapture() {
        std::ifstream file(capture_, std::ios::binary);
        std::vector<char> raw((std::istreambuf_iterator<char>(file)), {});
        std::vector<std::int16_t> samples(raw.size() / 2);
        std::memcpy(samples.data(), raw.data(), samples.size() * 2);
        return samples;
    }

    std::filesystem::path capture_;
    HMODULE module_ = nullptr;
    LPDIRECTSOUNDCREATE create_ = nullptr;
    KerolinSoundGetStatisticsProc statistics_ = nullptr;
    KerolinSoundResetStatisticsProc reset_ = nullptr;
    KerolinSoundInjectDeviceLossProc injectLoss_ = nullptr;
    KerolinSoundConfigureProc configure_ = nullptr;
    IDirectSound* device_ = nullptr;
};

TEST_F(SoundModuleTest, ASoundReachesTheOutputAtItsOwnLevel) {
    ASSERT_EQ(create_(nullptr, &device_, nullptr), DS_OK);
    const KerolinSoundStatistics opened = statistics();
    EXPECT_EQ(opened.openDevices, 1u);
    EXPECT_EQ(opened.periodFrames, 256u);
    EXPECT_EQ(opened.outputRate, 48000u);
    IDirectSoundBuffer* buffer = halfScaleBuffer(4800);
    waitForFrames(4800);

    const std::uint64_t before = statistics().renderedFrames;
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    waitForFrames(2 * 4800);
    buffer->Release();
    device_->Release(); // closes the stream and the capture file
    device_ = nullptr;

    // The file holds the silence SDL wrote before the stream was unpaused, then exactly the
    // frames the mixer rendered.
    const std::vector<std::int16_t> capture = readCapture();
    const std::uint64_t rendered = statistics().renderedFrames;
    ASSERT_GE(capture.size() / 2, rendered);
    const std::uint64_t padding = capture.size() / 2 - rendered;
    std::uint64_t first = padding + before;
    while (first < capture.size() / 2 && capture[2 * first] == 0) {
        ++first;
    }
    ASSERT_LT(first, capture.size() / 2) << "the sound never reached the output";
    // How soon after Play it sounds is the timed-start tests' to check, on a clock they drive.
    // 16384 of 32768 in, half scale out on both channels, for the whole sound.
    for (std::uint64_t n = first; n < first + 4800; ++n) {
        ASSERT_NEAR(capture[2 * n], 16384, 1) << n - first;
        ASSERT_NEAR(capture[2 * n + 1], 16384, 1) << n - first;
    }
    EXPECT_GE(statistics().peakVoices, 1u);
}

TEST_F(SoundModuleTest, AnInjectedDeviceLossIsReportedUntilRestoreOpensTheOutputAgain) {
    ASSERT_EQ(create_(nullptr, &device_, nullptr), DS_OK);
    IDirectSoundBuffer* buffer = halfScaleBuffer(48000);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    waitForFrames(1024);

    injectLoss_();
    DWORD status = 0;
    EXPECT_EQ(buffer->GetStatus(&status), DSERR_BUFFERLOST);
    EXPECT_EQ(status, DSBSTATUS_BUFFERLOST);
    EXPECT_EQ(buffer->Play(0, 0, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(statistics().openDevices, 0u);

    ASSERT_EQ(buffer->Restore(), DS_OK);
    EXPECT_EQ(statistics().openDevices, 1u);
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u); // what sounded at the loss is over
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    const std::uint64_t start = statistics().renderedFrames;
    waitForFrames(1024);
    EXPECT_GT(statistics().renderedFrames, start); // the new stream runs
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, DSBSTATUS_PLAYING);
    buffer->Release();
}

// The soak reads how many voices each drum needed from these figures: duplicates of a buffer
// are its voices, and the most that existed at once is what counts, per buffer and in order.
TEST_F(SoundModuleTest, TheMostDuplicatesOfEachBufferAreCountedInTheOrderTheBuffersWereMade) {
    ASSERT_EQ(create_(nullptr, &device_, nullptr), DS_OK);
    const std::uint32_t firstBlock = statistics().sampleBlocks;
    IDirectSoundBuffer* kick = halfScaleBuffer(480);
    IDirectSoundBuffer* snare = halfScaleBuffer(480);
    const auto duplicateOf = [&](IDirectSoundBuffer* original) {
        IDirectSoundBuffer* copy = nullptr;
        EXPECT_EQ(device_->DuplicateSoundBuffer(original, &copy), DS_OK);
        return copy;
    };
    std::vector<IDirectSoundBuffer*> kickVoices{duplicateOf(kick), duplicateOf(kick),
                                                duplicateOf(kick)};
    // Letting one go and making another does not raise the most that existed at once.
    kickVoices.back()->Release();
    kickVoices.back() = duplicateOf(kick);
    IDirectSoundBuffer* snareVoice = duplicateOf(snare);
    // A duplicate of a duplicate shares the same bytes.
    IDirectSoundBuffer* snareVoice2 = duplicateOf(snareVoice);

    const KerolinSoundStatistics counted = statistics();
    ASSERT_EQ(counted.sampleBlocks, firstBlock + 2);
    ASSERT_LT(firstBlock + 1, 32u);
    EXPECT_EQ(counted.mostDuplicates[firstBlock], 3u);
    EXPECT_EQ(counted.mostDuplicates[firstBlock + 1], 2u);

    // A reset starts the peaks over but keeps numbering blocks where it was.
    reset_();
    EXPECT_EQ(statistics().mostDuplicates[firstBlock], 0u);
    IDirectSoundBuffer* hat = halfScaleBuffer(480);
    EXPECT_EQ(statistics().sampleBlocks, firstBlock + 3);

    for (IDirectSoundBuffer* buffer : kickVoices) {
        buffer->Release();
    }
    for (IDirectSoundBuffer* buffer : {snareVoice2, snareVoice, hat, snare, kick}) {
        buffer->Release();
    }
}

TEST_F(SoundModuleTest, WithoutAnAudioDeviceDirectSoundCreateFails) {
    ::setenv("SDL_AUDIODRIVER", "kerolin-no-such-driver", 1);
    IDirectSound* device = reinterpret_cast<IDirectSound*>(1);
    EXPECT_NE(create_(nullptr, &device, nullptr), DS_OK);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(statistics().openDevices, 0u);
}

TEST_F(SoundModuleTest, CreationTakesOnlyTheDefaultDeviceAndNoAggregation) {
    const GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    IDirectSound* device = nullptr;
    EXPECT_EQ(create_(&other, &device, nullptr), DSERR_NODRIVER);
    int outer = 0;
    EXPECT_EQ(create_(nullptr, &device, &outer), DSERR_NOAGGREGATION);
    EXPECT_EQ(create_(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
    const GUID zero{};
    ASSERT_EQ(create_(&zero, &device_, nullptr), DS_OK);
}

// The program's --audio-driver, --period and --device arrive through KerolinSoundConfigure.
TEST_F(SoundModuleTest, TheConfiguredDriverWinsOverTheEnvironmentAndSetsThePeriod) {
    ::setenv("SDL_AUDIODRIVER", "kerolin-no-such-driver", 1);
    const KerolinSoundConfiguration disk{sizeof(KerolinSoundConfiguration), 128, "disk", nullptr,
                                         nullptr};
    ASSERT_EQ(configure_(&disk), DS_OK);
    ASSERT_EQ(create_(nullptr, &device_, nullptr), DS_OK);
    EXPECT_EQ(statistics().periodFrames, 128u);
    waitForFrames(1024);
    device_->Release();
    device_ = nullptr;
    EXPECT_GE(readCapture().size() / 2, 1024u);

    // A record from a caller that knows only the period leaves the driver to the environment.
    const KerolinSoundConfiguration periodOnly{offsetof(KerolinSoundConfiguration, audioDriver),
                                               512, "disk", nullptr, nullptr};
    ASSERT_EQ(configure_(&periodOnly), DS_OK);
    EXPECT_EQ(statistics().periodFrames, 512u);
    IDirectSound* device = nullptr;
    EXPECT_EQ(create_(nullptr, &device, nullptr), DSERR_NODRIVER);
}

TEST_F(SoundModuleTest, AnOutputDeviceTheDriverDoesNotHaveOpensNothing) {
    // The silent driver has only its default device (the disk driver would take the name for
    // its file).
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    const KerolinSoundConfiguration missing{sizeof(KerolinSoundConfiguration), 0, nullptr,
                                            "kerolin-no-such-device", nullptr};
    ASSERT_EQ(configure_(&missing), DS_OK);
    IDirectSound* device = nullptr;
    EXPECT_EQ(create_(nullptr, &device, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(statistics().openDevices, 0u);
}

TEST_F(SoundModuleTest, AnUnusableConfigurationIsRefusedAndChangesNothing) {
    const KerolinSoundConfiguration period128{sizeof(KerolinSoundConfiguration), 128, nullptr,
                                              nullptr, nullptr};
    ASSERT_EQ(configure_(&period128), DS_OK);
    const KerolinSoundConfiguration refused[] = {
        {2, 0, nullptr, nullptr, nullptr}, // too short to hold its own size
        {sizeof(KerolinSoundConfiguration), 100, nullptr, nullptr, nullptr},
        {sizeof(KerolinSoundConfiguration), 32, nullptr, nullptr, nullptr},
        {sizeof(KerolinSoundConfiguration), 4096, nullptr, nullptr, nullptr},
        {sizeof(KerolinSoundConfiguration), 2048 + 1, nullptr, nullptr, nullptr},
    };
    for (const KerolinSoundConfiguration& configuration : refused) {
        EXPECT_EQ(configure_(&configuration), DSERR_INVALIDPARAM) << configuration.periodFrames;
    }
    EXPECT_EQ(configure_(nullptr), DSERR_INVALIDPARAM);
    EXPECT_EQ(statistics().periodFrames, 128u);
    ASSERT_EQ(create_(nullptr, &device_, nullptr), DS_OK);
}

} // namespace
