// The recorder: the ring the mixing thread copies into, the WAVE file its writer leaves behind
// at every stage (while recording, after a write failure, after finishing), and the tap in the
// output path, driven by hand with a virtual clock and an offline output.
#include "record/Recorder.h"

#include "platform/sound/mixer/OfflineOutput.h"
#include "platform/sound/mixer/SoundDevice.h"
#include "record/FrameRing.h"
#include "record/RecordingTap.h"
#include "tests/support/RecordedWave.h"
#include "tests/support/TestFiles.h"
#include "wave/Wave.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numeric>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using record::FrameRing;
using record::Recorder;
using test_support::ReadFile;
using test_support::ScratchName;

// A recording that must load: the reader's complaint fails the test.
test_support::RecordedWave RecordedFile(const std::string& path) {
    test_support::RecordedWave file(path);
    EXPECT_TRUE(file.loads) << path << ": " << file.loadError;
    return file;
}

// Stereo 16-bit periods whose every sample is its own index, so a lost, doubled or reordered
// frame shows.
std::vector<std::int16_t> ramp(int frames, int from = 0) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(2 * frames));
    std::iota(samples.begin(), samples.end(), static_cast<std::int16_t>(from));
    return samples;
}

class RecorderTest : public testing::Test {
  protected:
    void SetUp() override { path_ = ScratchName("recording") + ".wav"; }
    void TearDown() override { std::filesystem::remove(path_); }

    Recorder::Options manual(std::size_t ringFrames = 4096) {
        Recorder::Options options;
        options.path = path_;
        options.writerThread = false;
        options.ringFrames = ringFrames;
        options.report = [this](const std::string& line) { lines_.push_back(line); };
        return options;
    }

    std::string path_;
    std::vector<std::string> lines_;
    Recorder::Clock::time_point t0_ = Recorder::Clock::now();
};

TEST(FrameRingTest, KeepsOrderAcrossTheWrapAndRefusesWhatDoesNotFit) {
    FrameRing ring(1000); // rounded up to 1024
    ASSERT_EQ(ring.capacity(), 1024u);
    std::vector<std::uint8_t> in(700), out(1024);
    std::vector<std::uint8_t> expected, received;
    int next = 0;
    for (int round = 0; round < 10; ++round) {
        for (auto& byte : in)
            byte = static_cast<std::uint8_t>(next++);
        ASSERT_TRUE(ring.push(in.data(), in.size()));
        expected.insert(expected.end(), in.begin(), in.end());
        // A second 700 bytes do not fit beside the first: refused whole, nothing written.
        EXPECT_FALSE(ring.push(in.data(), in.size()));
        // Taken out in two uneven parts, so the next push wraps at a new place.
        const std::size_t first = ring.pop(out.data(), 300);
        received.insert(received.end(), out.begin(), out.begin() + static_cast<long>(first));
        const std::size_t second = ring.pop(out.data(), out.size());
        received.insert(received.end(), out.begin(), out.begin() + static_cast<long>(second));
        EXPECT_EQ(first + second, in.size());
    }
    EXPECT_EQ(received, expected);
    EXPECT_EQ(ring.pop(out.data(), out.size()), 0u);
}

// The two sides on two threads: every byte arrives once and in order, through many wraps. The
// producer tries again while the ring is full, so the outcome does not depend on timing.
TEST(FrameRingTest, BytesCrossBetweenTwoThreadsInOrder) {
    FrameRing ring(4096);
    constexpr std::size_t kTotal = 4 << 20;
    std::thread producer([&ring] {
        std::vector<std::uint8_t> chunk;
        std::size_t sent = 0;
        for (std::size_t size = 1; sent < kTotal; size = size % 1000 + 7) {
            chunk.resize(std::min(size, kTotal - sent));
            for (std::size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = static_cast<std::uint8_t>((sent + i) * 31 / 7);
            while (!ring.push(chunk.data(), chunk.size()))
                std::this_thread::yield();
            sent += chunk.size();
        }
    });
    std::vector<std::uint8_t> out(777);
    std::size_t received = 0;
    bool inOrder = true;
    while (received < kTotal) {
        const std::size_t count = ring.pop(out.data(), out.size());
        for (std::size_t i = 0; i < count; ++i)
            inOrder = inOrder && out[i] == static_cast<std::uint8_t>((received + i) * 31 / 7);
        received += count;
        if (count == 0)
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.pop(out.data(), out.size()), 0u);
}

TEST_F(RecorderTest, WritesEveryFrameCapturedAndCompletesTheHeaderWhenFinished) {
    auto recorder = Recorder::start(manual());
    ASSERT_TRUE(recorder);
    std::vector<std::int16_t> all;
    for (int period = 0; period < 20; ++period) {
        const auto samples = ramp(256, period * 512);
        recorder->capture(samples.data(), 256);
        all.insert(all.end(), samples.begin(), samples.end());
        if (period % 3 == 0)
            recorder->writePending(t0_ + period * 5ms);
    }
    recorder->finish();
    const test_support::RecordedWave file = RecordedFile(path_);
    EXPECT_EQ(file.format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(file.format.nChannels, 2);
    EXPECT_EQ(file.format.nSamplesPerSec, 48000u);
    EXPECT_EQ(file.format.wBitsPerSample, 16);
    EXPECT_EQ(file.format.nBlockAlign, 4);
    EXPECT_EQ(file.samples, all);
    EXPECT_EQ(file.dataSize, 20u * 256 * 4);
    EXPECT_EQ(file.riffSize, file.bytes.size() - 8);
    EXPECT_TRUE(lines_.empty());
    EXPECT_FALSE(std::filesystem::exists(recorder->currentPath() + ".part"));
}

// With its own writer thread draining while periods come in (the ring holds them all, so none
// can be lost however the two threads are scheduled), the file is the same.
TEST_F(RecorderTest, TheWriterThreadWritesWhatIsCapturedMeanwhile) {
    auto options = manual(1 << 16);
    options.writerThread = true;
    auto recorder = Recorder::start(options);
    ASSERT_TRUE(recorder);
    std::vector<std::int16_t> all;
    for (int period = 0; period < 200; ++period) {
        const auto samples = ramp(256, period * 512);
        recorder->capture(samples.data(), 256);
        all.insert(all.end(), samples.begin(), samples.end());
    }
    recorder->finish();
    EXPECT_EQ(recorder->lostFrames(), 0u);
    const test_support::RecordedWave file = RecordedFile(path_);
    EXPECT_EQ(file.samples, all);
    EXPECT_EQ(file.riffSize, file.bytes.size() - 8);
    EXPECT_TRUE(lines_.empty());
}

TEST_F(RecorderTest, AFloatOutputIsRecordedAsFloat) {
    auto options = manual();
    options.format.isFloat = true;
    auto recorder = Recorder::start(options);
    ASSERT_TRUE(recorder);
    const std::vector<float> period = {0.5f, -0.25f, 1.0f, -1.0f};
    recorder->capture(period.data(), 2);
    recorder->finish();
    const test_support::RecordedWave file = RecordedFile(path_);
    EXPECT_EQ(file.format.wFormatTag, 3);
    EXPECT_EQ(file.format.wBitsPerSample, 32);
    EXPECT_EQ(file.format.nBlockAlign, 8);
    ASSERT_EQ(file.dataSize, 16u);
    EXPECT_EQ(std::memcmp(file.bytes.data() + file.bytes.size() - 16, period.data(), 16), 0);
}

// What a kill leaves: at every moment the file on disk opens, and its header declares the
// frames written up to its last update, which is never longer ago than the interval.
TEST_F(RecorderTest, TheHeaderFollowsTheDataWhileRecording) {
    auto recorder = Recorder::start(manual());
    ASSERT_TRUE(recorder);
    const auto period = ramp(256);
    recorder->capture(period.data(), 256);
    recorder->writePending(t0_);
    EXPECT_EQ(RecordedFile(path_).dataSize, 1024u) << "the first data updates the header";

    recorder->capture(period.data(), 256);
    recorder->writePending(t0_ + 200ms);
    const test_support::RecordedWave between = RecordedFile(path_);
    EXPECT_EQ(between.dataSize, 1024u) << "not yet: the interval has not passed";
    EXPECT_EQ(between.bytes.size(), 44u + 2048u) << "but the data is in the file";

    recorder->writePending(t0_ + 500ms);
    const test_support::RecordedWave updated = RecordedFile(path_);
    EXPECT_EQ(updated.dataSize, 2048u);
    EXPECT_EQ(updated.riffSize, updated.bytes.size() - 8);
    EXPECT_TRUE(lines_.empty());
}

TEST_F(RecorderTest, AnExistingFileIsReplacedOnlyOnceTheRecordingIsWritten) {
    {
        std::ofstream existing(path_);
        existing << "an earlier take";
    }
    auto recorder = Recorder::start(manual());
    ASSERT_TRUE(recorder);
    EXPECT_EQ(ReadFile(path_), "an earlier take");
    EXPECT_NE(recorder->currentPath(), path_);
    EXPECT_TRUE(std::filesystem::exists(recorder->currentPath()));
    const auto period = ramp(64);
    recorder->capture(period.data(), 64);
    recorder->writePending(t0_);
    EXPECT_EQ(recorder->currentPath(), path_);
    EXPECT_EQ(RecordedFile(path_).dataSize, 256u);
    // Only the recording is left in the folder: no temporary file beside it.
    int files = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(path_).parent_path()))
        files += entry.path().string().starts_with(path_) ? 1 : 0;
    EXPECT_EQ(files, 1);
}

// A recording left without a single frame (no output ever played, or the program closed
// before its first period) replaces nothing and leaves no empty file behind.
TEST_F(RecorderTest, ARecordingWithoutFramesLeavesTheFileAsItWas) {
    for (const bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "an earlier take" : "no file");
        if (existed) {
            std::ofstream existing(path_);
            existing << "an earlier take";
        }
        lines_.clear();
        auto recorder = Recorder::start(manual());
        ASSERT_TRUE(recorder);
        recorder->writePending(t0_ + 1s);
        recorder->finish();
        if (existed)
            EXPECT_EQ(ReadFile(path_), "an earlier take");
        else
            EXPECT_FALSE(std::filesystem::exists(path_));
        EXPECT_FALSE(std::filesystem::exists(recorder->currentPath()));
        EXPECT_EQ(lines_, std::vector<std::string>{"kerolin: record: " + path_ +
                                                   ": nothing was played, so nothing was "
                                                   "recorded and the file was not written"});
        std::filesystem::remove(path_);
    }
}

TEST_F(RecorderTest, APathThatCannotBeWrittenIsOneLineAndNoRecording) {
    struct Case {
        std::string path;
        std::string reason;
    };
    const std::string folder = std::filesystem::path(path_).parent_path().string();
    // A named pipe stays one: the recording does not take its name.
    const std::string pipe = path_ + ".fifo";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const Case& c : {Case{folder + "/no-such-folder/take.wav", "No such file or directory"},
                          Case{folder, "Is a directory"},
                          Case{pipe, "not a regular file; a recording goes into a regular file"}}) {
        auto options = manual();
        options.path = c.path;
        lines_.clear();
        EXPECT_FALSE(Recorder::start(options)) << c.path;
        ASSERT_EQ(lines_.size(), 1u) << c.path;
        EXPECT_EQ(lines_[0], "kerolin: record: " + c.path + ": " + c.reason);
    }
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    std::filesystem::remove(pipe);
}

// The temporary name is predictable (the path and the process id), so whatever already has it
// is refused rather than opened: a link planted there leaves its target as it was, and so does
// a file another program left.
TEST_F(RecorderTest, WhateverHasTheTemporaryNameIsRefusedAndLeftAsItWas) {
    const std::string temporary = path_ + ".part-" + std::to_string(::getpid());
    const std::string victim = ScratchName("victim");
    struct Case {
        const char* what;
        bool link;
    };
    for (const Case c : {Case{"a link to another file", true}, Case{"a file", false}}) {
        SCOPED_TRACE(c.what);
        std::ofstream(victim) << "not to be touched";
        if (c.link)
            std::filesystem::create_symlink(victim, temporary);
        else
            std::filesystem::copy_file(victim, temporary);
        lines_.clear();
        EXPECT_FALSE(Recorder::start(manual()));
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_EQ(lines_[0], "kerolin: record: " + path_ + ": File exists");
        EXPECT_EQ(ReadFile(victim), "not to be touched");
        EXPECT_EQ(ReadFile(temporary), "not to be touched");
        EXPECT_FALSE(std::filesystem::exists(path_));
        std::filesystem::remove(temporary);
    }
    std::filesystem::remove(victim);
}

// A full disk, played by a file-size limit: the write that does not fit is reported in one line
// that says from when the take is lost, recording stops, the owner is told once, and the file
// keeps the whole frames written before, with a header that says so. The limit refuses writes
// with EFBIG once SIGXFSZ is ignored.
TEST_F(RecorderTest, AWriteThatFailsStopsTheRecordingAndLeavesAFileThatOpens) {
    auto options = manual(16384);
    int told = 0;
    options.failed = [&told] { ++told; };
    auto recorder = Recorder::start(options);
    ASSERT_TRUE(recorder);
    const auto period = ramp(1000);
    recorder->capture(period.data(), 1000);
    recorder->writePending(t0_);
    ASSERT_EQ(recorder->currentPath(), path_);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 44 + 4000 + 5002; // room for 1250 frames and half of the next
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    for (int i = 0; i < 3; ++i)
        recorder->capture(period.data(), 1000);
    recorder->writePending(t0_ + 1s);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(recorder->failed());
    EXPECT_EQ(told, 1);
    const std::string lost = "File too large; the recording stopped after 0.05 s, and what "
                             "played from then on is not in the file";
    EXPECT_EQ(recorder->failure(), lost);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "kerolin: record: " + path_ + ": " + lost);
    // The drums keep playing: captures after the failure are ignored, not counted as lost.
    recorder->capture(period.data(), 1000);
    recorder->finish();
    EXPECT_EQ(recorder->lostFrames(), 0u);
    EXPECT_EQ(lines_.size(), 1u);
    EXPECT_EQ(told, 1);
    const test_support::RecordedWave file = RecordedFile(path_);
    EXPECT_EQ(file.dataSize, 9000u);
    EXPECT_EQ(file.bytes.size(), 44u + 9000u);
    EXPECT_EQ(file.riffSize, file.bytes.size() - 8);
}

TEST_F(RecorderTest, FramesThatFindTheRingFullAreCountedAndReportedAtTheEnd) {
    auto recorder = Recorder::start(manual(1024));
    ASSERT_TRUE(recorder);
    const auto period = ramp(256);
    for (int i = 0; i < 6; ++i) // room for four periods
        recorder->capture(period.data(), 256);
    EXPECT_EQ(recorder->lostFrames(), 512u);
    recorder->writePending(t0_);
    recorder->capture(period.data(), 256); // room again once drained
    recorder->finish();
    EXPECT_EQ(RecordedFile(path_).dataSize, 5u * 1024u);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "kerolin: record: " + path_ +
                             ": 512 frames (0.01 s) could not be written in time and are missing");
}

TEST_F(RecorderTest, TheFileStopsAtTheLargestSizeAWaveCanHold) {
    auto options = manual();
    options.largestDataBytes = 3001;
    auto recorder = Recorder::start(options);
    ASSERT_TRUE(recorder);
    const auto period = ramp(256);
    for (int i = 0; i < 3; ++i)
        recorder->capture(period.data(), 256);
    recorder->writePending(t0_);
    recorder->finish();
    EXPECT_EQ(RecordedFile(path_).dataSize, 3000u); // whole frames only
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_NE(lines_[0].find("largest size"), std::string::npos) << lines_[0];
}

// The tap in a device's output path: the file holds exactly what the mixer handed to the
// output; losing the output pauses the recording with one line, and it resumes with the output.
TEST_F(RecorderTest, TheTapRecordsWhatTheOutputIsHandedAndPausesWhileItIsLost) {
    auto recorder = Recorder::start(manual(65536));
    ASSERT_TRUE(recorder);
    soundmixer::OfflineOutput output;
    record::RecordingTap tap(output.backend(), *recorder);
    soundmixer::SoundDevice::Options options;
    options.format.sampleType = soundmixer::OutputSampleType::Int16;
    soundmixer::SoundDevice* device = nullptr;
    ASSERT_EQ(soundmixer::SoundDevice::create(tap.backend(), options, &device), DS_OK);

    // A tone through a buffer, so the recording holds more than silence.
    const auto tone = ramp(4800);
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 48000, 48000 * 4, 4, 16, 0};
    DSBUFFERDESC description{};
    description.dwSize = sizeof description;
    description.dwBufferBytes = static_cast<DWORD>(tone.size() * 2);
    description.lpwfxFormat = &format;
    IDirectSoundBuffer* buffer = nullptr;
    ASSERT_EQ(device->CreateSoundBuffer(&description, &buffer, nullptr), DS_OK);
    void* bytes = nullptr;
    DWORD size = 0;
    ASSERT_EQ(buffer->Lock(0, 0, &bytes, &size, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    std::memcpy(bytes, tone.data(), size);
    buffer->Unlock(bytes, size, nullptr, 0);
    buffer->Play(0, 0, 0);

    std::vector<std::int16_t> handed;
    std::vector<std::int16_t> period(512);
    const auto renderPeriods = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(output.render(period.data(), 256));
            handed.insert(handed.end(), period.begin(), period.end());
        }
    };
    renderPeriods(10);
    output.loseDevice();
    EXPECT_FALSE(device->outputAvailable());
    EXPECT_FALSE(device->outputAvailable()); // noticed once, told once
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "kerolin: record: " + path_ + ": paused while the sound output is lost");
    EXPECT_FALSE(output.render(period.data(), 256));
    ASSERT_TRUE(device->reopenOutput());
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[1], "kerolin: record: " + path_ + ": recording again");
    renderPeriods(5);
    buffer->Release();
    device->Release();
    recorder->finish();
    const test_support::RecordedWave file = RecordedFile(path_);
    EXPECT_EQ(file.samples, handed);
    EXPECT_NE(std::count(handed.begin(), handed.end(), 0), static_cast<long>(handed.size()));
}

} // namespace
