// MIDI hits played on the main window's kit, from a MIDI system of the test's own whose hits the
// test pushes itself, stamped on a clock it sets: which hits start (the module's timed start is
// a spy) when the controlling thread takes them late.
#include "midi/MidiDrums.h"

#include "platform/midi/MidiBackend.h"
#include "platform/midi/MidiInput.h"
#include "tests/app/MainWindowTest.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The test's MIDI system: its one port hands the test the sink the hits go into.
midiport::HitSink* Sink = nullptr;

midiport::MidiPort* OpenPort(const midiport::MidiPortSettings&, midiport::HitSink* Into,
                             std::string&) {
    Sink = Into;
    return new midiport::MidiPort;
}
bool ClosePort(midiport::MidiPort* Port) {
    Sink = nullptr;
    delete Port;
    return true;
}
std::string PortClientName(midiport::MidiPort*) {
    return "Kerolin";
}
const midiport::MidiBackend TestSystem{"test", OpenPort, ClosePort, PortClientName};

std::int64_t ClockNs = 0;
std::int64_t Now() {
    return ClockNs;
}

// The stamps of the hits the module was asked to start, and of the chokes.
std::vector<std::int64_t> Started;
std::vector<std::int64_t> Choked;
HRESULT RecordStart(IDirectSoundBuffer*, DWORD, std::int64_t StampNs) {
    Started.push_back(StampNs);
    return DS_OK;
}
HRESULT RecordChoke(IDirectSoundBuffer*, std::int64_t StampNs) {
    Choked.push_back(StampNs);
    return DS_OK;
}

class MidiDrumsTest : public app_test::MainWindowTest {
  protected:
    void SetUp() override {
        MakeWindow();
        ASSERT_TRUE(Form->DXSound && Form->DXSound->Initialized());
        std::string why;
        auto input = midiport::MidiInput::OpenOn(
            TestSystem, {}, [] {}, why);
        ASSERT_TRUE(input) << why;
        Drums = std::make_unique<midi::MidiDrums>(*Form->DXWaveList, midi::DrumMap::Default(),
                                                  std::move(input), RecordStart, RecordChoke, Now);
        Started.clear();
        Choked.clear();
        ClockNs = 1'000'000'000'000;
    }
    void TearDown() override {
        Drums.reset();
        DestroyWindow();
    }

    std::unique_ptr<midi::MidiDrums> Drums;
};

constexpr std::int64_t Ms = 1'000'000;

// Hits taken some time after their stamps, in one pass of the controlling thread: those taken
// within the limit play on their own stamps, a little late or not at all; later ones are left
// out and counted, a closed hi-hat's choke with them, and notes that play nothing are not
// counted.
TEST_F(MidiDrumsTest, HitsTakenTooLongAfterTheirStampsAreLeftOut) {
    struct Case {
        std::int64_t ageNs; // when taken, after the stamp
        std::uint8_t note;
        bool plays;
    };
    const std::int64_t limit = midi::MidiDrums::LateHitLimitNs;
    const Case cases[] = {
        {3 * Ms, 38, true},        // in time
        {2'000 * Ms, 38, false},   // waited out a hold-up of two seconds
        {limit + 1, 36, false},    // just too late
        {2'000 * Ms, 60, false},   // plays nothing, late or not
        {limit, 36, true},         // as late as may be
        {limit + 1, 42, false},    // a closed hi-hat, which would choke the open one
        {150 * Ms, 38, true},      // a short hold-up
        {-2 * Ms, 38, true},       // stamped after the pass began
        {limit - 1 * Ms, 42, true} // and chokes
    };
    std::vector<std::int64_t> played;
    std::vector<std::int64_t> notChoking; // the stamps of the closed hi-hats left out
    std::size_t leftOut = 0;
    for (const Case& c : cases) {
        const std::int64_t stamp = ClockNs - c.ageNs;
        Sink->Push({stamp, c.note, 100});
        if (c.plays)
            played.push_back(stamp);
        else if (c.note == 42)
            notChoking.push_back(stamp);
        leftOut += !c.plays && c.note != 60;
    }
    Drums->PlayWaiting();
    EXPECT_EQ(Started, played);
    EXPECT_EQ(Drums->LeftOut(), leftOut);
    for (std::int64_t stamp : notChoking)
        EXPECT_EQ(std::count(Choked.begin(), Choked.end(), stamp), 0);

    // The count goes on over later passes; hits taken in time play.
    ClockNs += 5'000 * Ms;
    Sink->Push({ClockNs - 1'000 * Ms, 38, 100});
    Sink->Push({ClockNs - 1 * Ms, 38, 100});
    Drums->PlayWaiting();
    EXPECT_EQ(Drums->LeftOut(), leftOut + 1);
    EXPECT_EQ(Started.back(), ClockNs - 1 * Ms);
}

} // namespace
