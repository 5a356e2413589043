// The ALSA sequencer back end through its table, against the stand-in sequencer: the stamps its
// hits carry, which events are hits, its client's name, the source ports it connects, and how
// it fails and closes.
#include "platform/midi/MidiBackend.h"
#include "tests/platform/midi/FakeSequencer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace midiport {

bool operator==(const TimedHit& a, const TimedHit& b) {
    return a.stampNs == b.stampNs && a.note == b.note && a.velocity == b.velocity &&
           a.control == b.control;
}

void PrintTo(const TimedHit& hit, std::ostream* out) {
    *out << (hit.control ? "{controller " : "{note ") << int(hit.note) << ", value "
         << int(hit.velocity) << ", at " << hit.stampNs << " ns}";
}

} // namespace midiport

namespace {

using midiport::TimedHit;
using namespace std::chrono_literals;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kMillisecond = 1'000'000;
constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
// How long a wait for hits may take before the test is taken to have failed; a passing test
// never comes near it.
constexpr auto kHangGuard = 30s;

// Keeps every hit; the test waits on their arrival. A hit pushed once the test has marked the
// port closed is counted apart.
class RecordingSink : public midiport::HitSink {
  public:
    void Push(const TimedHit& Hit) override {
        std::lock_guard lock(mutex_);
        if (closed_)
            ++pushedAfterClose_;
        hits_.push_back(Hit);
        arrived_.notify_all();
    }

    std::vector<TimedHit> WaitForHits(std::size_t Count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, kHangGuard, [&] { return hits_.size() >= Count; });
        return hits_;
    }

    void MarkClosed() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

    int PushedAfterClose() {
        std::lock_guard lock(mutex_);
        return pushedAfterClose_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<TimedHit> hits_;
    bool closed_ = false;
    int pushedAfterClose_ = 0;
};

// A port of the back end, closed when the test is done with it.
class OpenPort {
  public:
    OpenPort(const std::string& Pattern, midiport::HitSink* Sink) {
        port_ = backend_->open({"Kerolin", "drums in", Pattern}, Sink, why_);
    }
    ~OpenPort() { Close(); }
    OpenPort(const OpenPort&) = delete;
    OpenPort& operator=(const OpenPort&) = delete;

    bool IsOpen() const { return port_ != nullptr; }
    const std::string& Why() const { return why_; }
    std::string ClientName() const { return backend_->clientName(port_); }
    void Close() {
        if (port_)
            backend_->close(port_);
        port_ = nullptr;
    }

  private:
    const midiport::MidiBackend* backend_ = midiport::AlsaMidiBackend();
    midiport::MidiPort* port_ = nullptr;
    std::string why_;
};

snd_seq_event_t NoteOn(std::uint8_t Note, std::uint8_t Velocity) {
    snd_seq_event_t event{};
    event.type = SND_SEQ_EVENT_NOTEON;
    event.queue = SND_SEQ_QUEUE_DIRECT;
    event.data.note.channel = 9;
    event.data.note.note = Note;
    event.data.note.velocity = Velocity;
    return event;
}

class AlsaMidiTest : public testing::Test {
  protected:
    void TearDown() override {
        for (const std::string& misuse : sequencer_.Misuses())
            ADD_FAILURE() << "the back end used the sequencer in a way not modelled: " << misuse;
        for (const std::string& line : sequencer_.StderrLines())
            ADD_FAILURE() << "the library would have printed: " << line;
    }

    // Our port, once open.
    snd_seq_addr_t Ours(const std::string& ClientName = "Kerolin") const {
        const auto port = sequencer_.FindPort(ClientName, "drums in");
        EXPECT_TRUE(port) << "no port \"drums in\" of a client \"" << ClientName << "\"";
        return port.value_or(snd_seq_addr_t{});
    }

    // A kit, a pad controller, a synth and the through port, as a player's system shows them.
    void AddDevices() {
        const int drums = sequencer_.AddClient("e-drums");
        kit1_ = sequencer_.AddPort(drums, "Kit 1", kReadable);
        sequencer_.AddPort(drums, "Kit 2", kReadable | kWritable);
        sequencer_.AddPort(drums, "Kit in", kWritable);
        sequencer_.AddPort(drums, "Kit private", SND_SEQ_PORT_CAP_READ);
        sequencer_.AddPort(sequencer_.AddClient("Pads"), "Pad Kit", kReadable);
        sequencer_.AddPort(sequencer_.AddClient("Kitchen Synth"), "Out", kReadable);
        through_ = sequencer_.AddClient("Midi Through");
        sequencer_.AddPort(through_, "Midi Through Port-0", kReadable | kWritable);
    }

    fakeseq::FakeSequencer sequencer_;
    RecordingSink sink_;
    snd_seq_addr_t kit1_{};
    int through_ = -1;
};

// The stamps come from the queue's clock, read when the sequencer took each event, not when the
// reading thread got to it: delivery is held while the clock moves on, then released at once.
TEST_F(AlsaMidiTest, HitsCarryTheInstantTheSequencerReceivedThem) {
    AddDevices();
    sequencer_.Advance(7 * kSecond + 123); // far from the queue's time 0
    OpenPort port("", &sink_);
    ASSERT_TRUE(port.IsOpen()) << port.Why();
    ASSERT_TRUE(sequencer_.Connect(kit1_, Ours()));

    struct Note {
        std::int64_t afterNs;
        std::uint8_t note;
        std::uint8_t velocity;
    };
    const Note notes[] = {
        {1500 * kMillisecond, 36, 127}, {250'000, 38, 90}, {1, 42, 64}, {3 * kSecond, 49, 1}};
    std::vector<TimedHit> expected;
    sequencer_.HoldDelivery(true);
    for (const Note& note : notes) {
        sequencer_.Advance(note.afterNs);
        ASSERT_EQ(sequencer_.SendNote(kit1_, SND_SEQ_EVENT_NOTEON, note.note, note.velocity), 1);
        expected.push_back({sequencer_.Now(), note.note, note.velocity});
    }
    sequencer_.Advance(20 * kMillisecond);
    sequencer_.HoldDelivery(false);
    EXPECT_EQ(sink_.WaitForHits(expected.size()), expected);
}

// Note-ons with a velocity, and notes sent with their length, are hits on any channel; nothing
// else is. Each event's data also reads as a loud note 38, so one taken for a note shows.
// Hits, and the control changes a sampled kit's hi-hat listens to.
TEST_F(AlsaMidiTest, OnlyNotesWithAVelocityAndControlChangesArePassedOn) {
    AddDevices();
    OpenPort port("", &sink_);
    ASSERT_TRUE(port.IsOpen()) << port.Why();
    ASSERT_TRUE(sequencer_.Connect(kit1_, Ours()));

    struct Case {
        const char* what;
        snd_seq_event_type_t type;
        std::uint8_t channel;
        std::uint8_t note;
        std::uint8_t velocity;
        bool hit;
    };
    const Case cases[] = {
        {"note-on", SND_SEQ_EVENT_NOTEON, 9, 38, 100, true},
        {"note-on with velocity 0", SND_SEQ_EVENT_NOTEON, 9, 38, 0, false},
        {"note-off", SND_SEQ_EVENT_NOTEOFF, 9, 38, 100, false},
        {"note with its length", SND_SEQ_EVENT_NOTE, 9, 42, 90, true},
        {"note with its length and velocity 0", SND_SEQ_EVENT_NOTE, 9, 42, 0, false},
        {"key pressure", SND_SEQ_EVENT_KEYPRESS, 9, 38, 100, false},
        {"controller (hi-hat pedal)", SND_SEQ_EVENT_CONTROLLER, 9, 4, 127, true},
        {"program change", SND_SEQ_EVENT_PGMCHANGE, 9, 38, 100, false},
        {"clock", SND_SEQ_EVENT_CLOCK, 0, 38, 100, false},
        {"port start", SND_SEQ_EVENT_PORT_START, 0, 38, 100, false},
        {"note-on on channel 1, softest", SND_SEQ_EVENT_NOTEON, 0, 36, 1, true},
        {"note-on, last", SND_SEQ_EVENT_NOTEON, 9, 49, 127, true},
    };
    std::vector<TimedHit> expected;
    for (const Case& c : cases) {
        sequencer_.Advance(kMillisecond);
        snd_seq_event_t event = NoteOn(c.note, c.velocity);
        event.type = c.type;
        event.data.note.channel = c.channel;
        if (c.type == SND_SEQ_EVENT_NOTE)
            event.data.note.duration = 96;
        const bool control = c.type == SND_SEQ_EVENT_CONTROLLER;
        if (control) {
            event.data.control.param = c.note;
            event.data.control.value = c.velocity;
        }
        ASSERT_EQ(sequencer_.Send(kit1_, event), 1) << c.what;
        if (c.hit)
            expected.push_back({sequencer_.Now(), c.note, c.velocity, control});
    }
    // The events are read in order, so once the last hit is in, every event has been seen.
    EXPECT_EQ(sink_.WaitForHits(expected.size()), expected);
}

// An event that reached us without a real-time stamp of our queue is stamped when read: the
// clock stands still from the send to the hit here, so that is the send's instant.
struct UnstampedCase {
    const char* what;
    unsigned char flags;
    int queueAfterOurs; // the event's queue: ours plus this, or direct when negative
    snd_seq_timestamp_t time;
};

void PrintTo(const UnstampedCase& c, std::ostream* out) {
    *out << c.what;
}

class AlsaMidiUnstampedTest : public AlsaMidiTest,
                              public testing::WithParamInterface<UnstampedCase> {};

TEST_P(AlsaMidiUnstampedTest, IsStampedWhenRead) {
    const UnstampedCase& c = GetParam();
    AddDevices();
    sequencer_.SetStampOnDelivery(false);
    OpenPort port("", &sink_);
    ASSERT_TRUE(port.IsOpen()) << port.Why();
    ASSERT_TRUE(sequencer_.Connect(kit1_, Ours()));
    const int ourQueue = sequencer_.StampQueueOf(Ours());
    ASSERT_GE(ourQueue, 0) << "the port asked for no stamps";

    sequencer_.Advance(2 * kSecond);
    snd_seq_event_t event = NoteOn(38, 100);
    event.flags = c.flags;
    event.queue = c.queueAfterOurs < 0 ? SND_SEQ_QUEUE_DIRECT
                                       : static_cast<unsigned char>(ourQueue + c.queueAfterOurs);
    event.time = c.time;
    ASSERT_EQ(sequencer_.Send(kit1_, event), 1);
    EXPECT_EQ(sink_.WaitForHits(1), (std::vector<TimedHit>{{sequencer_.Now(), 38, 100}}));
}

snd_seq_timestamp_t Ticks(snd_seq_tick_time_t Tick) {
    snd_seq_timestamp_t time{};
    time.tick = Tick;
    return time;
}

snd_seq_timestamp_t RealTime(unsigned Seconds, unsigned Nanoseconds) {
    snd_seq_timestamp_t time{};
    time.time = {Seconds, Nanoseconds};
    return time;
}

INSTANTIATE_TEST_SUITE_P(
    Events, AlsaMidiUnstampedTest,
    testing::Values(UnstampedCase{"ticks on our queue", SND_SEQ_TIME_STAMP_TICK, 0, Ticks(5000)},
                    UnstampedCase{"real time on another queue", SND_SEQ_TIME_STAMP_REAL, 1,
                                  RealTime(3, 500)},
                    UnstampedCase{"direct, no stamp", 0, -1, RealTime(0, 0)},
                    UnstampedCase{"direct with stale real time", SND_SEQ_TIME_STAMP_REAL, -1,
                                  RealTime(0xffffffffu, 999'999'999)}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The client takes "Kerolin", or the first of "Kerolin-2", "Kerolin-3", ... that no other
// client has, and that is the name the sequencer shows.
struct NameCase {
    std::vector<std::string> taken;
    std::string expected;
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << "taken:";
    for (const std::string& name : c.taken)
        *out << " \"" << name << "\"";
}

class AlsaMidiNameTest : public AlsaMidiTest, public testing::WithParamInterface<NameCase> {};

TEST_P(AlsaMidiNameTest, TakesTheFirstFreeName) {
    for (const std::string& name : GetParam().taken)
        sequencer_.AddClient(name);
    OpenPort port("", &sink_);
    ASSERT_TRUE(port.IsOpen()) << port.Why();
    EXPECT_EQ(port.ClientName(), GetParam().expected);
    const std::vector<std::string> names = sequencer_.ClientNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), GetParam().expected), 1);
    Ours(GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Taken, AlsaMidiNameTest,
                         testing::Values(NameCase{{}, "Kerolin"},
                                         NameCase{{"Kerolin"}, "Kerolin-2"},
                                         NameCase{{"Kerolin", "Kerolin-2"}, "Kerolin-3"},
                                         NameCase{{"Kerolin-2"}, "Kerolin"},
                                         NameCase{{"Kerolin Drums", "Kerolin-"}, "Kerolin"}));

TEST_F(AlsaMidiTest, ASecondInstanceTakesTheNextNameAndTheFirstGivesItsBack) {
    auto first = std::make_unique<OpenPort>("", &sink_);
    ASSERT_TRUE(first->IsOpen()) << first->Why();
    OpenPort second("", &sink_);
    ASSERT_TRUE(second.IsOpen()) << second.Why();
    EXPECT_EQ(first->ClientName(), "Kerolin");
    EXPECT_EQ(second.ClientName(), "Kerolin-2");

    first.reset();
    OpenPort third("", &sink_);
    ASSERT_TRUE(third.IsOpen()) << third.Why();
    EXPECT_EQ(third.ClientName(), "Kerolin");
}

// The pattern connects every readable, subscribable source whose "client:port" contains it;
// with a pattern the port also follows the announcements, to connect ports that come later.
struct ConnectCase {
    std::string pattern;
    std::vector<std::string> sources;
};

void PrintTo(const ConnectCase& c, std::ostream* out) {
    *out << "pattern \"" << c.pattern << "\"";
}

class AlsaMidiConnectTest : public AlsaMidiTest, public testing::WithParamInterface<ConnectCase> {};

TEST_P(AlsaMidiConnectTest, ConnectsTheMatchingSources) {
    AddDevices();
    OpenPort port(GetParam().pattern, &sink_);
    ASSERT_TRUE(port.IsOpen()) << port.Why();
    std::vector<std::string> expected = GetParam().sources;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sequencer_.SourcesOf(Ours()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, AlsaMidiConnectTest,
    testing::Values(ConnectCase{"", {}},
                    ConnectCase{"Kit",
                                {"System:Announce", "e-drums:Kit 1", "e-drums:Kit 2",
                                 "Pads:Pad Kit", "Kitchen Synth:Out"}},
                    ConnectCase{"e-drums:Kit 2", {"System:Announce", "e-drums:Kit 2"}},
                    ConnectCase{"Through", {"System:Announce", "Midi Through:Midi Through Port-0"}},
                    ConnectCase{"Kerolin", {"System:Announce"}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Ports that appear after the start are connected on their announcement, by the same rule. The
// ones that must not be connected are announced first: once the last is connected, they have
// all been seen.
TEST_F(AlsaMidiTest, ConnectsAMatchingPortThatAppearsLater) {
    AddDevices();
    OpenPort port("Kit", &sink_);
    ASSERT_TRUE(port.IsOpen()) << port.Why();
    std::vector<std::string> expected = sequencer_.SourcesOf(Ours());

    const int drums = kit1_.client;
    sequencer_.AddPort(drums, "Kit late in", kWritable);
    sequencer_.AddPort(drums, "Kit late private", SND_SEQ_PORT_CAP_READ);
    sequencer_.AddPort(through_, "Late port", kReadable);
    const snd_seq_addr_t box =
        sequencer_.AddPort(sequencer_.AddClient("Kit Box"), "Out", kReadable);
    ASSERT_TRUE(sequencer_.WaitForSubscription(box, Ours()));

    expected.push_back("Kit Box:Out");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sequencer_.SourcesOf(Ours()), expected);
    ASSERT_EQ(sequencer_.SendNote(box, SND_SEQ_EVENT_NOTEON, 38, 100), 1);
    EXPECT_EQ(sink_.WaitForHits(1), (std::vector<TimedHit>{{sequencer_.Now(), 38, 100}}));
}

// A sequencer that is missing or refuses: no port, a reason, and nothing left behind in the
// sequencer; the library prints nothing of its own (the fixture checks).
struct FailureCase {
    const char* what;
    void (fakeseq::FakeSequencer::*refuse)(bool);
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.what;
}

class AlsaMidiFailureTest : public AlsaMidiTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(AlsaMidiFailureTest, OpenFailsWithAReasonAndLeavesNothingOpen) {
    (sequencer_.*GetParam().refuse)(true);
    OpenPort port("Kit", &sink_);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.Why().empty());
    EXPECT_EQ(sequencer_.OpenClients(), 0);

    (sequencer_.*GetParam().refuse)(false);
    OpenPort again("Kit", &sink_);
    ASSERT_TRUE(again.IsOpen()) << again.Why();
    EXPECT_EQ(again.ClientName(), "Kerolin");
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, AlsaMidiFailureTest,
    testing::Values(FailureCase{"no sequencer", &fakeseq::FakeSequencer::SetMissing},
                    FailureCase{"no queue", &fakeseq::FakeSequencer::SetQueuesRefused},
                    FailureCase{"no port", &fakeseq::FakeSequencer::SetPortsRefused},
                    FailureCase{"queue will not start",
                                &fakeseq::FakeSequencer::SetQueueControlRefused}),
    [](const auto& info) {
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// Closing with notes streaming in: once close returns, the sink is never called, and the client
// is gone from the sequencer.
TEST_F(AlsaMidiTest, CloseStopsTheReader) {
    AddDevices();
    OpenPort port("", &sink_);
    ASSERT_TRUE(port.IsOpen()) << port.Why();
    ASSERT_TRUE(sequencer_.Connect(kit1_, Ours()));
    for (int i = 0; i < 200; ++i)
        sequencer_.SendNote(kit1_, SND_SEQ_EVENT_NOTEON, 38, 100);
    ASSERT_FALSE(sink_.WaitForHits(1).empty());

    port.Close();
    sink_.MarkClosed();
    EXPECT_EQ(sequencer_.SendNote(kit1_, SND_SEQ_EVENT_NOTEON, 38, 100), 0);
    EXPECT_EQ(sink_.PushedAfterClose(), 0);
    EXPECT_EQ(sequencer_.OpenClients(), 0);
}

} // namespace
