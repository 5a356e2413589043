// The JACK output: first its cycle without a server (what reaches the mixer before each render,
// and in what order), then on JACK servers each test starts itself (the dummy back end,
// synchronous): a batch starts on the first frame of a cycle and plays on unbroken through a
// change of the buffer size, MIDI of the cycle lands on its own frames, and a server that stops,
// is not there at the start, or freezes is lived through.
#include "platform/sound/jack/JackOutput.h"

#include "platform/sound/NoteTable.h"
#include "platform/sound/mixer/PcmFormat.h"
#include "platform/sound/mixer/SoundDevice.h"
#include "record/Recorder.h"
#include "record/RecordingTap.h"
#include "tests/midi/OwnJackServer.h"
#include "tests/midi/StoppedProcess.h"
#include "tests/platform/sound/JackOutputProbe.h"
#include "tests/platform/sound/MonoBuffer.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace soundmixer::jack {
namespace {

using namespace std::chrono_literals;
using soundmixer::testing::JackOutputProbe;

// Waits for `ready`, looked at every few milliseconds (10 s at the most).
template <typename Condition> bool eventually(Condition ready) {
    for (const auto end = std::chrono::steady_clock::now() + 10s; !ready();
         std::this_thread::sleep_for(5ms)) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
    }
    return true;
}

TEST(JackNoteEvents, ChannelMessagesReachTheMixerWithoutTheirChannel) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::optional<std::array<int, 3>> expected; // status, data1, data2
    };
    const Case cases[] = {
        {{0x99, 38, 100}, std::array{0x90, 38, 100}},
        {{0x90, 38, 0}, std::array{0x80, 38, 0}}, // a note-on without velocity ends the note
        {{0x83, 42, 64}, std::array{0x80, 42, 64}},
        {{0xB9, 4, 127}, std::array{0xB0, 4, 127}},
        {{0xE0, 0, 64}, std::nullopt},      // pitch bend
        {{0xC9, 5}, std::nullopt},          // program change
        {{0xF8}, std::nullopt},             // clock
        {{0x99, 38}, std::nullopt},         // cut short
        {{0xF0, 1, 2, 0xF7}, std::nullopt}, // system exclusive
    };
    for (const Case& c : cases) {
        const auto event = noteEventOf(c.bytes.data(), c.bytes.size(), 17);
        ASSERT_EQ(event.has_value(), c.expected.has_value()) << int{c.bytes[0]};
        if (event) {
            EXPECT_EQ(event->frame, 17);
            EXPECT_EQ((std::array<int, 3>{event->status, event->data1, event->data2}), *c.expected);
        }
    }
}

// A target that writes down what reaches it, and renders each frame's index into the mix.
struct CallLog {
    std::vector<std::string> calls;

    static void render(void* context, void* out, int frames) {
        static_cast<CallLog*>(context)->calls.push_back("render " + std::to_string(frames));
        auto* mix = static_cast<float*>(out);
        for (int i = 0; i < frames; ++i) {
            mix[2 * i] = static_cast<float>(i);
            mix[2 * i + 1] = static_cast<float>(-i);
        }
    }
    static void event(void* context, const NoteEvent& event) {
        static_cast<CallLog*>(context)->calls.push_back("event " + std::to_string(event.frame));
    }
    static void rate(void* context, int rate) {
        static_cast<CallLog*>(context)->calls.push_back("rate " + std::to_string(rate));
    }
    static void period(void* context, int frames) {
        static_cast<CallLog*>(context)->calls.push_back("period " + std::to_string(frames));
    }
    static void unheard(void* context, void*, int frames) {
        static_cast<CallLog*>(context)->calls.push_back("unheard " + std::to_string(frames));
    }
    RenderTarget target() {
        RenderTarget target;
        target.render = &CallLog::render;
        target.renderContext = this;
        target.renderUnheard = &CallLog::unheard;
        target.event = &CallLog::event;
        target.rate = &CallLog::rate;
        target.period = &CallLog::period;
        target.eventContext = this;
        return target;
    }
};

TEST(JackCycle, ChangesAndEventsReachTheMixerBeforeTheRenderTheyApplyTo) {
    struct Cycle {
        int frames;
        int serverRate;
        std::vector<int> eventFrames;
        std::vector<std::string> calls;
    };
    const Cycle cycles[] = {
        {256, 48000, {}, {"render 256"}}, // as the mixer was prepared
        {64, 48000, {0, 63}, {"period 64", "event 0", "event 63", "render 64"}},
        {64, 44100, {}, {"rate 44100", "render 64"}},                  // a server with another rate
        {4096, 44100, {5}, {"period 4096", "event 5", "render 4096"}}, // the longest
        {8192, 44100, {}, {}},                                         // too long: silence
        {16, 96000, {}, {"rate 96000", "period 16", "render 16"}},     // both at once
    };
    CallLog log;
    CycleRenderer renderer(log.target(), 48000, 256);
    std::vector<float> left(8192, 1.0f);
    std::vector<float> right(8192, 1.0f);
    for (const Cycle& cycle : cycles) {
        log.calls.clear();
        renderer.setServerRate(cycle.serverRate);
        renderer.begin(cycle.frames);
        for (const int frame : cycle.eventFrames) {
            const std::uint8_t noteOn[] = {0x99, 38, 100};
            renderer.event(noteOn, sizeof noteOn, frame);
        }
        renderer.render(left.data(), right.data(), cycle.frames);
        EXPECT_EQ(log.calls, cycle.calls) << cycle.frames << " frames at " << cycle.serverRate;
        const bool rendered = !cycle.calls.empty();
        const int last = cycle.frames - 1;
        EXPECT_EQ(left[static_cast<std::size_t>(last)], rendered ? static_cast<float>(last) : 0.0f);
        EXPECT_EQ(right[static_cast<std::size_t>(last)],
                  rendered ? -static_cast<float>(last) : 0.0f);
    }
    // Without a server the time goes on unheard, in cycles of their own.
    log.calls.clear();
    renderer.renderUnheard(1920);
    renderer.renderUnheard(1920);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"period 1920", "unheard 1920", "unheard 1920"}));
}

// A sound device on the JACK output, a buffer holding a ramp it plays, and a probe recording the
// output's ports. Each test starts its server itself (or leaves it stopped).
class JackOutputTest : public ::testing::Test {
  protected:
    static constexpr int kRampLength = 997;

    JackOutputTest() {
        choice_.report = [this](const std::string& line) {
            const std::lock_guard guard(linesLock_);
            lines_.push_back(line);
        };
    }
    ~JackOutputTest() override {
        if (ramp_ != nullptr) {
            ramp_->Release();
        }
        if (device_ != nullptr) {
            device_->Release();
        }
        probe_.reset();
    }

    void startServer() { ASSERT_TRUE(server_.Start()) << "jackd did not start"; }

    // A probe of its own name, which the output's connection pattern finds.
    void makeProbe() {
        probe_ = std::make_unique<JackOutputProbe>(probeName_);
        ASSERT_TRUE(probe_->ok()) << probe_->error();
        choice_.connectPattern = probe_->inputPattern();
    }

    void openDevice() { openDevice(output_.backend()); }
    void openDevice(const OutputBackend& backend) {
        SoundDevice::Options options;
        options.format = atNativeRate(backend, {kOutputRate, 256, OutputSampleType::Float32});
        options.reopenInterval = 0ms;
        ASSERT_EQ(SoundDevice::create(backend, options, &device_), DS_OK);
    }

    // A looping mono buffer at the device's rate whose frame k holds rampAt(k): 16-bit samples
    // played at their own rate come out exactly.
    void loadRamp() {
        PcmFormat format;
        format.channels = 1;
        format.bitsPerSample = 16;
        format.rate = device_->mixer().rate();
        std::vector<std::int16_t> samples(10 * kRampLength);
        for (std::size_t k = 0; k < samples.size(); ++k) {
            samples[k] = static_cast<std::int16_t>(((k % kRampLength) + 1) * 16);
        }
        const WAVEFORMATEX record = format.toWaveFormat();
        DSBUFFERDESC description{};
        description.dwSize = kDsBufferDescSize;
        description.dwFlags = DSBCAPS_GLOBALFOCUS;
        description.dwBufferBytes = static_cast<DWORD>(samples.size() * 2);
        description.lpwfxFormat = &record;
        ASSERT_EQ(device_->CreateSoundBuffer(&description, &ramp_, nullptr), DS_OK);
        void* first = nullptr;
        void* second = nullptr;
        DWORD firstBytes = 0;
        DWORD secondBytes = 0;
        ASSERT_EQ(ramp_->Lock(0, description.dwBufferBytes, &first, &firstBytes, &second,
                              &secondBytes, 0),
                  DS_OK);
        std::memcpy(first, samples.data(), firstBytes);
        ASSERT_EQ(ramp_->Unlock(first, firstBytes, second, secondBytes), DS_OK);
    }
    static float rampAt(std::size_t k) {
        return static_cast<float>(((k % kRampLength) + 1) * 16) / 32768.0f;
    }

    // Plays the ramp as the main window plays a tick's drums.
    void playInBatch(DWORD flags = DSBPLAY_LOOPING) {
        device_->beginBatch();
        EXPECT_EQ(ramp_->Play(0, 0, flags), DS_OK);
        device_->commitBatch();
    }

    // A new probe, connected to the output by hand, records the ramp played once more.
    bool playsAgain() {
        probe_ = std::make_unique<JackOutputProbe>(probeName_);
        // The output's ports take connections once its client is active, and then it plays.
        if (!probe_->ok() ||
            !eventually([this] { return probe_->connectFrom("Kerolin:out_L", "Kerolin:out_R"); }) ||
            !probe_->waitUntilConnected(10s)) {
            return false;
        }
        ramp_->Stop();
        probe_->startRecording(48000);
        playInBatch();
        return probe_->waitForSound(10s);
    }

    bool saidLine(const std::string& line) {
        return eventually([&] {
            const std::lock_guard guard(linesLock_);
            return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
        });
    }

    // Declared first, so it stops last, once every client of the test has closed.
    test_midi::OwnJackServer server_;
    const std::string probeName_ = "probe-" + std::to_string(getpid());
    JackChoice choice_;
    JackOutput output_{&choice_};
    std::unique_ptr<JackOutputProbe> probe_;
    SoundDevice* device_ = nullptr;
    IDirectSoundBuffer* ramp_ = nullptr;
    std::mutex linesLock_;
    std::vector<std::string> lines_;
};

TEST_F(JackOutputTest, ABatchStartsOnACycleAndPlaysOnUnbrokenThroughABufferSizeChange) {
    startServer();
    makeProbe();
    openDevice();
    loadRamp();
    ASSERT_TRUE(probe_->waitUntilConnected(10s)) << "the output did not connect to the probe";
    probe_->startRecording(96000);
    ASSERT_TRUE(probe_->waitForFrames(256, 10s));
    playInBatch();
    ASSERT_TRUE(probe_->waitForSound(10s));
    ASSERT_TRUE(probe_->setBufferSize(1024));
    ASSERT_TRUE(probe_->waitForRecording(30s));

    const JackOutputProbe::Recording recording = probe_->recording();
    const auto start = recording.firstSound();
    ASSERT_TRUE(start.has_value());
    EXPECT_TRUE(recording.startsCycle(*start)) << "the batch started inside a cycle";
    // Every frame from the start on is the ramp's next one, on both channels: no frame is
    // dropped, repeated or silenced where the cycles change length.
    std::size_t wrong = 0;
    std::optional<std::size_t> firstWrong;
    for (std::size_t i = *start; i < recording.left.size(); ++i) {
        const float expected = rampAt(i - *start);
        if (recording.left[i] != expected || recording.right[i] != expected) {
            ++wrong;
            firstWrong = firstWrong.value_or(i - *start);
        }
    }
    EXPECT_EQ(wrong, 0u) << "the first wrong frame is " << firstWrong.value_or(0)
                         << " frames after the start";
    std::vector<jack_nframes_t> lengths;
    for (std::size_t c = 0; c < recording.cycleStarts.size(); ++c) {
        if (recording.cycleStarts[c] >= *start &&
            (lengths.empty() || lengths.back() != recording.cycleFrames[c])) {
            lengths.push_back(recording.cycleFrames[c]);
        }
    }
    EXPECT_EQ(lengths, (std::vector<jack_nframes_t>{64, 1024}));
    // The mixer took the new period for its figures, on its own thread.
    EXPECT_EQ(device_->mixer().startDelay(),
              std::int64_t{1'000'000'000} * 1024 / device_->mixer().rate() +
                  Mixer::kWakeUpAllowanceNanoseconds);
}

// An instrument of the test's own behind the output: each note-on of a cycle sounds one sample
// of 0.5 on its own frame.
struct ImpulseInstrument {
    std::array<int, 64> frames{};
    int count = 0;

    static void event(void* context, const NoteEvent& event) {
        auto& self = *static_cast<ImpulseInstrument*>(context);
        if (event.status == 0x90 && self.count < static_cast<int>(self.frames.size())) {
            self.frames[static_cast<std::size_t>(self.count++)] = event.frame;
        }
    }
    static void render(void* context, void* out, int frames) {
        auto& self = *static_cast<ImpulseInstrument*>(context);
        auto* mix = static_cast<float*>(out);
        std::fill_n(mix, 2 * frames, 0.0f);
        for (int i = 0; i < self.count; ++i) {
            const int frame = self.frames[static_cast<std::size_t>(i)];
            mix[2 * frame] = 0.5f;
            mix[2 * frame + 1] = 0.5f;
        }
        self.count = 0;
    }
};

TEST_F(JackOutputTest, MidiOnTheOutputsClientSoundsOnItsOwnFramesInItsOwnCycle) {
    startServer();
    makeProbe();
    choice_.midiPortName = "drums in";
    choice_.midiConnectPattern = probeName_ + "-notes";
    ImpulseInstrument instrument;
    RenderTarget target;
    target.render = &ImpulseInstrument::render;
    target.renderContext = &instrument;
    target.event = &ImpulseInstrument::event;
    target.eventContext = &instrument;
    const OutputBackend backend = output_.backend();
    const OutputFormat format =
        atNativeRate(backend, {kOutputRate, 256, OutputSampleType::Float32});
    OutputStream* stream = backend.open(backend.context, format, target);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(probe_->sender().WaitUntilConnected(10s)) << "the MIDI port took no source";
    EXPECT_TRUE(probe_->waitUntilConnected(10s));
    probe_->startRecording(24000);
    EXPECT_TRUE(probe_->waitForFrames(256, 10s));
    // Notes at the start, inside and at the end of a 64-frame cycle, on the next one's first
    // frame, and cycles apart; a note-off between them sounds nothing.
    const test_midi::JackNoteSender::Sent sent = probe_->sender().Send({{38, 100, 9, 0},
                                                                        {38, 100, 9, 5},
                                                                        {40, 90, 9, 63},
                                                                        {36, 80, 9, 64},
                                                                        {36, 0, 9, 100, true},
                                                                        {42, 70, 9, 200}});
    EXPECT_TRUE(probe_->waitForRecording(20s));
    // A source that appears later is connected too.
    test_midi::JackNoteSender later(probeName_ + "-notes-later");
    EXPECT_TRUE(later.WaitUntilConnected(10s)) << "a later source was not connected";
    backend.close(backend.context, stream);

    const JackOutputProbe::Recording recording = probe_->recording();
    std::vector<jack_nframes_t> sounded;
    for (std::size_t i = 0; i < recording.left.size(); ++i) {
        if (recording.left[i] == 0.5f && recording.right[i] == 0.5f) {
            sounded.push_back(recording.frames[i]);
        }
    }
    std::vector<jack_nframes_t> noteOns = sent.noteFrames;
    noteOns.erase(noteOns.begin() + 4); // the note-off
    EXPECT_EQ(sounded, noteOns);
}

// The mixer's note table behind the JACK output: the kit's drums are chosen on the mixing thread
// in the cycle the notes come in, so each note sounds on its own frame of that cycle.
class JackNoteTableTest : public JackOutputTest {
  protected:
    ~JackNoteTableTest() override {
        for (IDirectSoundBuffer* buffer : buffers_) {
            buffer->Release();
        }
    }
    // A mono buffer at the device's rate holding `samples`: played at their own rate, they come
    // out exactly.
    IDirectSoundBuffer* loadSamples(const std::vector<float>& samples) {
        std::vector<std::int16_t> pcm;
        for (const float sample : samples) {
            pcm.push_back(static_cast<std::int16_t>(std::lround(sample * 32768.0f)));
        }
        IDirectSoundBuffer* buffer =
            soundmixer::testing::monoBuffer(*device_, device_->mixer().rate(), pcm);
        EXPECT_NE(buffer, nullptr);
        buffers_.push_back(buffer);
        return buffer;
    }
    static KerolinSoundRegion regionOf(IDirectSoundBuffer* buffer, std::uint8_t note) {
        KerolinSoundRegion region;
        region.buffer = buffer;
        region.loKey = region.hiKey = note;
        region.velocityGains = kFullLevel.data();
        return region;
    }
    void setNotes(const std::vector<KerolinSoundRegion>& regions) {
        device_->waitForConversions();
        auto table = NoteTable::fromRegions(regions);
        ASSERT_TRUE(table);
        device_->setNoteTable(std::move(table));
    }
    // Opens the output with its MIDI port taking the probe's notes, at `cycle` frames.
    void openWithMidi(int cycle) {
        startServer();
        makeProbe();
        choice_.midiPortName = "drums in";
        choice_.midiConnectPattern = probeName_ + "-notes";
        openDevice();
        ASSERT_TRUE(probe_->setBufferSize(cycle));
        ASSERT_TRUE(probe_->sender().WaitUntilConnected(10s)) << "the MIDI port took no source";
        ASSERT_TRUE(probe_->waitUntilConnected(10s));
    }

    static inline const std::array<float, 128> kFullLevel = [] {
        std::array<float, 128> gains{};
        gains.fill(1.0f);
        return gains;
    }();
    std::vector<IDirectSoundBuffer*> buffers_;
};

TEST_F(JackNoteTableTest, EveryNoteSoundsOnItsOwnFrameWhateverTheCycle) {
    openWithMidi(64);
    // A click: the first frame of a note's sound is unmistakable.
    std::vector<float> click(32, 0.0f);
    click[0] = 0.5f;
    setNotes({regionOf(loadSamples(click), 38)});
    for (const int cycle : {64, 256, 128}) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(probe_->setBufferSize(cycle));
        probe_->startRecording(static_cast<std::size_t>(40 * cycle));
        ASSERT_TRUE(probe_->waitForFrames(static_cast<std::size_t>(cycle), 10s));
        // Every kind of offset in a cycle: its first and last frame, inside it, the next cycle's
        // first, cycles later; then a burst of ten notes one millisecond (48 frames) apart.
        std::vector<test_midi::JackNoteSender::Note> notes;
        for (const std::int64_t frame : {0, 1, 17, cycle - 1, cycle, 3 * cycle + cycle / 2}) {
            notes.push_back({38, 127, 9, frame});
        }
        for (int k = 0; k < 10; ++k) {
            notes.push_back({38, 127, 9, 8 * cycle + 48 * k});
        }
        const test_midi::JackNoteSender::Sent sent = probe_->sender().Send(notes);
        ASSERT_TRUE(probe_->waitForRecording(30s));
        const JackOutputProbe::Recording recording = probe_->recording();
        std::vector<jack_nframes_t> sounded;
        for (std::size_t i = 0; i < recording.left.size(); ++i) {
            if (recording.left[i] == 0.5f && recording.right[i] == 0.5f) {
                sounded.push_back(recording.frames[i]);
            }
        }
        EXPECT_EQ(sounded, sent.noteFrames);
    }
}

TEST_F(JackNoteTableTest, AClosedHatCutsTheOpenOneOnItsOwnFrame) {
    openWithMidi(64);
    KerolinSoundRegion open = regionOf(loadSamples(std::vector<float>(24000, 0.25f)), 46);
    open.offBy = 1;
    KerolinSoundRegion closed = regionOf(loadSamples(std::vector<float>(32, 0.0f)), 42);
    closed.group = 1;
    setNotes({open, closed});
    probe_->startRecording(4096);
    ASSERT_TRUE(probe_->waitForFrames(64, 10s));
    const test_midi::JackNoteSender::Sent sent =
        probe_->sender().Send({{46, 127, 9, 10}, {42, 127, 9, 10 + 3 * 64 + 7}});
    ASSERT_TRUE(probe_->waitForRecording(30s));
    const JackOutputProbe::Recording recording = probe_->recording();
    const auto indexOf = [&](jack_nframes_t frame) -> std::size_t {
        const auto at = std::find(recording.frames.begin(), recording.frames.end(), frame);
        return static_cast<std::size_t>(at - recording.frames.begin());
    };
    const std::size_t opened = indexOf(sent.noteFrames[0]);
    const std::size_t cut = indexOf(sent.noteFrames[1]);
    ASSERT_LT(cut, recording.left.size());
    EXPECT_EQ(recording.left[opened - 1], 0.0f);
    EXPECT_EQ(recording.left[opened], 0.25f);
    EXPECT_EQ(recording.left[cut - 1], 0.25f) << "the open hat rings up to the closed one";
    EXPECT_LT(recording.left[cut + 1], 0.25f) << "and fades from its frame";
    const auto fade = static_cast<std::size_t>(device_->mixer().noteCutFrames());
    EXPECT_EQ(recording.left[cut + fade], 0.0f);
}

// The float samples of a WAVE file's data chunk, interleaved.
std::vector<float> waveSamples(const std::string& bytes) {
    const std::size_t data = bytes.find("data", 12);
    std::vector<float> samples;
    if (data == std::string::npos || data + 8 > bytes.size()) {
        return samples;
    }
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + data + 4, 4);
    size = std::min<std::uint32_t>(size, static_cast<std::uint32_t>(bytes.size() - data - 8));
    samples.resize(size / sizeof(float));
    std::memcpy(samples.data(), bytes.data() + data + 8, samples.size() * sizeof(float));
    return samples;
}

TEST_F(JackOutputTest, TheRecordingHoldsExactlyWhatThePortsCarry) {
    startServer();
    makeProbe();
    const std::string path = test_support::ScratchName("jack-recording.wav");
    record::Recorder::Options recording;
    recording.path = path;
    recording.format = record::RecordingTap::formatOf(
        atNativeRate(output_.backend(), {kOutputRate, 256, OutputSampleType::Float32}));
    recording.report = [](const std::string&) {};
    auto recorder = record::Recorder::start(recording);
    ASSERT_NE(recorder, nullptr);
    record::RecordingTap tap(output_.backend(), *recorder);
    openDevice(tap.backend());
    loadRamp();
    ASSERT_TRUE(probe_->waitUntilConnected(10s));
    probe_->startRecording(24000);
    ASSERT_TRUE(probe_->waitForFrames(256, 10s));
    playInBatch();
    ASSERT_TRUE(probe_->waitForRecording(20s));
    ramp_->Release();
    ramp_ = nullptr;
    device_->Release();
    device_ = nullptr;
    recorder.reset(); // finishes the file

    const JackOutputProbe::Recording heard = probe_->recording();
    const std::vector<float> written = waveSamples(test_support::ReadFile(path));
    std::remove(path.c_str());
    const auto heardStart = heard.firstSound();
    ASSERT_TRUE(heardStart.has_value());
    const auto writtenStart =
        std::find_if(written.begin(), written.end(), [](float sample) { return sample != 0.0f; }) -
        written.begin();
    const std::size_t frames = heard.left.size() - *heardStart;
    ASSERT_GE((written.size() - static_cast<std::size_t>(writtenStart)) / 2, frames);
    std::size_t different = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t at = static_cast<std::size_t>(writtenStart) + 2 * i;
        different += written[at] != heard.left[*heardStart + i] ||
                     written[at + 1] != heard.right[*heardStart + i];
    }
    EXPECT_EQ(different, 0u) << "of " << frames << " frames";
}

TEST_F(JackOutputTest, AServerThatStopsIsLostAndOneThatIsBackPlaysAgain) {
    startServer();
    openDevice();
    loadRamp();
    ASSERT_TRUE(playsAgain());

    // Noticed by the device: lost until a server is there, then opened again.
    probe_.reset();
    server_.Stop();
    EXPECT_TRUE(eventually([this] { return !device_->outputAvailable(); }));
    EXPECT_FALSE(device_->reopenOutput()) << "an output opened without a server";
    ASSERT_TRUE(server_.Start());
    EXPECT_TRUE(eventually([this] { return device_->reopenOutput(); }));
    EXPECT_TRUE(playsAgain()) << "no sound once the device opened again";

    // Not noticed by the device (nothing played meanwhile): the output is there again by itself.
    probe_.reset();
    const std::uint32_t started = clientsStarted();
    server_.Stop();
    ASSERT_TRUE(server_.Start());
    // (No client of the test opens while the output's opens: libjack has been seen to hold a
    // client opened beside another of the same process for ten client time-outs.)
    EXPECT_TRUE(eventually([started] { return clientsStarted() > started; }));
    EXPECT_TRUE(playsAgain()) << "no sound from the output once its server was back";
    EXPECT_TRUE(device_->outputAvailable());
}

TEST_F(JackOutputTest, WithoutAServerAtTheStartItSaysSoAndPlaysOnceOneIsThere) {
    openDevice();
    {
        const std::lock_guard guard(linesLock_);
        EXPECT_EQ(lines_,
                  std::vector<std::string>{"no JACK server; Kerolin plays once one is there"});
    }
    // Meanwhile the output plays as far as the program can tell, and a sound started then ends
    // as it would have, unheard, instead of sounding once the server is there.
    EXPECT_TRUE(device_->outputAvailable());
    loadRamp();
    playInBatch(0);
    EXPECT_TRUE(eventually([this] {
        DWORD status = 0;
        return ramp_->GetStatus(&status) == DS_OK && (status & DSBSTATUS_PLAYING) == 0;
    })) << "the sound started without a server never ended";
    startServer();
    EXPECT_TRUE(saidLine("a JACK server is there; playing as Kerolin"));
    probe_ = std::make_unique<JackOutputProbe>(probeName_);
    ASSERT_TRUE(probe_->ok());
    ASSERT_TRUE(
        eventually([this] { return probe_->connectFrom("Kerolin:out_L", "Kerolin:out_R"); }));
    probe_->startRecording(4800);
    ASSERT_TRUE(probe_->waitForRecording(10s));
    EXPECT_FALSE(probe_->recording().firstSound().has_value()) << "a sound of the wait was heard";
    EXPECT_TRUE(saidLine("a JACK server is there; playing as Kerolin"));
    EXPECT_TRUE(playsAgain());
}

TEST_F(JackOutputTest, AFrozenServerDoesNotKeepTheOutputFromClosing) {
    startServer();
    openDevice();
    loadRamp();
    ASSERT_TRUE(playsAgain());
    probe_.reset();
    test_midi::StoppedProcess frozen(server_.Pid());
    ASSERT_TRUE(frozen.Stopped());
    // Returns (after a few seconds) although the server answers nothing.
    ramp_->Release();
    ramp_ = nullptr;
    EXPECT_EQ(device_->Release(), 0u);
    device_ = nullptr;
    EXPECT_TRUE(saidLine("the JACK server did not answer; the audio output was let go"));
    frozen.Resume();
    // The client let go may still be on the server: stopped now, the server is started and
    // stopped once more at the end (OwnJackServer), so that it gives its row of JACK's table of
    // servers back.
    server_.Stop();
}

} // namespace
} // namespace soundmixer::jack
