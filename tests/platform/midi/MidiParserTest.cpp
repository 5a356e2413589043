// The parser over byte streams a hostile or sloppy source may send: each case lists the bytes
// and every hit they must give, in order.
#include "platform/midi/MidiParser.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using midiport::ChannelEvent;
using midiport::MidiParser;
using midiport::NoteOn;
using Bytes = std::vector<std::uint8_t>;

// A whole row must match: the hits are compared as one vector, so a missing, extra or reordered
// hit fails it. The label goes into the failure trace to tell the rows apart.
struct ParserCase {
    const char* what;
    Bytes bytes;
    std::vector<NoteOn> hits;
};

// Each call makes its own parser, so no running status or half message leaks from one row into the
// next. Feed gives at most one hit for a byte, on the byte that completes it.
std::vector<NoteOn> HitsOf(const Bytes& bytes) {
    MidiParser parser;
    std::vector<NoteOn> hits;
    for (std::uint8_t byte : bytes)
        if (auto hit = parser.Feed(byte))
            hits.push_back(*hit);
    return hits;
}

// Channels count from 0, the low four bits of the status: 0x99 is a note-on on channel 9. Under
// running status one 0x99 serves several pairs, so 36, 90, 38, 80 after it give two hits. Bytes
// from 0xF8 up may fall anywhere without disturbing that, while the rows with 0xF0 and 0xF2 expect
// later data bytes to be dropped.
const ParserCase ParserCases[] = {
    {"a note-on", {0x99, 38, 100}, {{9, 38, 100}}},
    {"any channel", {0x90, 36, 1, 0x9F, 36, 127}, {{0, 36, 1}, {15, 36, 127}}},
    {"running status", {0x99, 36, 90, 38, 80, 42, 70}, {{9, 36, 90}, {9, 38, 80}, {9, 42, 70}}},
    {"note-off and velocity 0 play nothing",
     {0x89, 38, 64, 0x99, 38, 0, 0x99, 38, 5},
     {{9, 38, 5}}},
    {"velocity 0 under running status", {0x99, 36, 90, 36, 0, 38, 20}, {{9, 36, 90}, {9, 38, 20}}},
    {"real-time bytes inside a message",
     {0x99, 0xF8, 36, 0xFE, 90, 0xFA, 38, 0xFF, 80},
     {{9, 36, 90}, {9, 38, 80}}},
    {"system exclusive, then running status is gone",
     {0x99, 36, 90, 0xF0, 0x7E, 36, 90, 0xF7, 36, 90},
     {{9, 36, 90}}},
    {"real-time inside system exclusive", {0xF0, 0x41, 0xF8, 0x99, 36, 90}, {{9, 36, 90}}},
    {"an unterminated system exclusive ends at the next status",
     {0xF0, 1, 2, 3, 0x99, 36, 90},
     {{9, 36, 90}}},
    {"a truncated message is dropped", {0x99, 36, 0x99, 38, 70}, {{9, 38, 70}}},
    {"data without a status is dropped", {36, 90, 38, 0x99, 42, 60}, {{9, 42, 60}}},
    {"other channel messages keep their own data",
     {0xC9, 36, 0xB9, 38, 90, 0xE9, 36, 90, 0xD9, 36, 0xA9, 36, 90, 0x99, 40, 50},
     {{9, 40, 50}}},
    {"a system common message ends running status",
     {0x99, 36, 90, 0xF2, 36, 90, 36, 90, 0xF1, 36, 36, 90, 0xF6, 36, 90},
     {{9, 36, 90}}},
    {"an undefined status and end-of-exclusive alone", {0xF4, 36, 90, 0xF5, 0xF7, 36, 90}, {}},
    {"program change under running status", {0xC9, 1, 2, 3, 0x99, 38, 9}, {{9, 38, 9}}},
};

TEST(MidiParser, FindsEveryHitAndNothingElse) {
    for (const ParserCase& c : ParserCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HitsOf(c.bytes), c.hits);
    }
}

TEST(MidiParser, ControlChangesComeOutInOrderWithTheHits) {
    using Kind = ChannelEvent::Kind;
    // The foot controller under running status, between hits, and among other messages.
    const Bytes bytes = {0xB9, 4,    0, 4,   90,   0x99, 42, 100, 0xC9,
                         5,    0xB0, 4, 127, 0xF8, 0x99, 46, 80};
    // The second event comes from running status, as 4, 90 reuses 0xB9. The program change 0xC9, 5
    // yields nothing, and the 0xF8 just before 0x99 leaves no trace either.
    const std::vector<ChannelEvent> expected = {{Kind::ControlChange, 9, 4, 0},
                                                {Kind::ControlChange, 9, 4, 90},
                                                {Kind::NoteOn, 9, 42, 100},
                                                {Kind::ControlChange, 0, 4, 127},
                                                {Kind::NoteOn, 9, 46, 80}};
    MidiParser parser;
    std::vector<ChannelEvent> events;
    for (std::uint8_t byte : bytes)
        if (auto event = parser.FeedEvent(byte))
            events.push_back(*event);
    EXPECT_EQ(events, expected);
}

TEST(MidiParser, ResetForgetsRunningStatusAndHalfMessages) {
    MidiParser parser;
    EXPECT_FALSE(parser.Feed(0x99));
    EXPECT_FALSE(parser.Feed(36));
    parser.Reset();
    // Had the half message survived, 90 would complete note 36 here. Had only the running status
    // survived, 90 and 36 would pair up as a note on the next call.
    EXPECT_FALSE(parser.Feed(90));
    EXPECT_FALSE(parser.Feed(36));
    EXPECT_FALSE(parser.Feed(90));
}

// Every byte value in every position: whatever comes before, a full note-on afterwards is found
// (nothing leaves the parser stuck in a state that swallows good messages).
TEST(MidiParser, RecoversFromAnyByte) {
    for (int junk = 0; junk < 256; ++junk) {
        for (int pad = 0; pad < 3; ++pad) {
            Bytes bytes{static_cast<std::uint8_t>(junk)};
            // 0x55 is a data byte, so a junk status byte is followed by none, one or two data
            // bytes: messages cut short as well as complete ones.
            bytes.insert(bytes.end(), static_cast<std::size_t>(pad), 0x55);
            // The 0xF7 closes a system exclusive that a junk byte of 0xF0 opened.
            bytes.insert(bytes.end(), {0xF7, 0x99, 38, 77});
            const auto hits = HitsOf(bytes);
            // This must stop the test, since back() on an empty vector is undefined.
            ASSERT_FALSE(hits.empty()) << "junk " << junk << " pad " << pad;
            // Only the last hit counts, because the junk can form a note itself: 0x90 with two
            // pads gives note 85 at velocity 85 first.
            EXPECT_EQ(hits.back(), (NoteOn{9, 38, 77})) << "junk " << junk << " pad " << pad;
        }
    }
}

} // namespace
