// The note table on an offline device: the test is the mixing thread, so it decides which cycle
// each note comes in and on which frame of it, and reads every rendered frame.
#include "platform/sound/NoteTable.h"

#include "MixerTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace soundmixer::testing {
namespace {

// A sample of 4800 frames spans exactly 75 cycles of 64, so a note outlasts the few cycles most
// tests look at.
constexpr int kCycle = 64;
constexpr int kSampleFrames = 4800;

// Velocity gains that leave every velocity at full level, so a region's level alone tells which
// one sounds.
const std::array<float, 128> kFlat = [] {
    std::array<float, 128> gains{};
    gains.fill(1.0f);
    return gains;
}();

// Tests describe regions, setNotes turns them into the device's table, and cycle or left hands
// over events and renders. Since each buffer holds one constant level, voices sounding together
// show up as the sum of their levels.
class NoteTableTest : public OfflineDeviceTest {
  protected:
    // A mono buffer holding `level` on every frame: what sounds can be told apart by its level.
    IDirectSoundBuffer* levelBuffer(float level, int frames = kSampleFrames) {
        const PcmFormat format{1, 16, kOutputRate};
        IDirectSoundBuffer* buffer = loadBuffer(
            format, encodePcm(format, std::vector<float>(static_cast<std::size_t>(frames), level)));
        // The fixture keeps the buffer's reference until TearDown, so regions can be copied and
        // dropped freely.
        buffers_.push_back(buffer);
        return buffer;
    }
    // A region of note `note` playing a buffer of `level`, at full level for every velocity.
    KerolinSoundRegion region(std::uint8_t note, float level, int frames = kSampleFrames) {
        KerolinSoundRegion made;
        made.buffer = levelBuffer(level, frames);
        made.loKey = made.hiKey = note;
        // The region holds a bare pointer to the gains, which is why kFlat lives at namespace
        // scope and not in a test.
        made.velocityGains = kFlat.data();
        return made;
    }
    void setNotes(const std::vector<KerolinSoundRegion>& regions) {
        // The regions' buffers were loaded just before, so outstanding conversions are waited for
        // before the table is built. KerolinSoundSetNotesFor called directly skips this wait.
        device_->waitForConversions();
        ASSERT_EQ(KerolinSoundSetNotesFor(regions), DS_OK);
    }
    HRESULT KerolinSoundSetNotesFor(const std::vector<KerolinSoundRegion>& regions) {
        auto table = NoteTable::fromRegions(regions);
        // A null table means the regions were refused; the function returns before setNoteTable,
        // so the device keeps the table it had.
        if (!table) {
            return DSERR_INVALIDPARAM;
        }
        device_->setNoteTable(std::move(table));
        return DS_OK;
    }
    // One cycle of `kCycle` frames with `events` read at its top, as a JACK output hands them.
    std::vector<float> cycle(const std::vector<NoteEvent>& events = {}) {
        for (const NoteEvent& event : events) {
            Mixer::eventCallback(&device_->mixer(), event);
        }
        return render(kCycle);
    }
    // The left channel's level at every frame of `cycles` cycles after one with `events`.
    std::vector<float> left(const std::vector<NoteEvent>& events, int cycles = 1) {
        std::vector<float> levels;
        for (int index = 0; index < cycles; ++index) {
            // Only the first cycle gets the events, so index i of the result is frame i counted
            // from the top of that cycle, across all cycles: index 104 is frame 40 of the second.
            const std::vector<float> frames = cycle(index == 0 ? events : std::vector<NoteEvent>{});
            // Frames are interleaved stereo, so every second value belongs to the left channel.
            for (std::size_t frame = 0; frame < frames.size(); frame += 2) {
                levels.push_back(frames[frame]);
            }
        }
        return levels;
    }
    static NoteEvent noteOn(std::uint8_t note, std::uint8_t velocity, int frame = 0) {
        // 0x90 is the MIDI status byte of a note-on on the first channel.
        return {frame, 0x90, note, velocity};
    }
    // The buffers are released first, while the device they were created on is still there.
    void TearDown() override {
        for (IDirectSoundBuffer* buffer : buffers_) {
            buffer->Release();
        }
        OfflineDeviceTest::TearDown();
    }

    std::vector<IDirectSoundBuffer*> buffers_;
};

TEST_F(NoteTableTest, ANoteSoundsOnItsOwnFrameOfTheCycle) {
    setNotes({region(38, 0.25f)});
    // The frames include the first and the last of a cycle, where an offset wrong by one would
    // lose the note or move it into the neighbouring cycle.
    for (const int frame : {0, 1, 17, 63}) {
        SCOPED_TRACE(frame);
        // The render is two cycles longer than the sample, so even a note started on frame 63 is
        // over before the next one is measured.
        render(kSampleFrames + 2 * kCycle); // the last note has ended
        const std::vector<float> levels = left({noteOn(38, 100, frame)});
        for (int at = 0; at < kCycle; ++at) {
            EXPECT_NEAR(levels[static_cast<std::size_t>(at)], at < frame ? 0.0f : 0.25f, 1e-3f)
                << "frame " << at;
        }
    }
}

TEST_F(NoteTableTest, NotesOfOneCycleKeepTheirSpacing) {
    setNotes({region(38, 0.125f)});
    // Three hits of one note layer instead of replacing each other, so the level climbs by 0.125
    // at frames 5, 21 and 50. Each step is checked on the frame before it and on the frame itself.
    const std::vector<float> levels =
        left({noteOn(38, 100, 5), noteOn(38, 100, 21), noteOn(38, 100, 50)});
    const auto at = [&](int frame) { return levels[static_cast<std::size_t>(frame)]; };
    EXPECT_NEAR(at(4), 0.0f, 1e-3f);
    EXPECT_NEAR(at(5), 0.125f, 1e-3f);
    EXPECT_NEAR(at(20), 0.125f, 1e-3f);
    EXPECT_NEAR(at(21), 0.25f, 1e-3f);
    EXPECT_NEAR(at(49), 0.25f, 1e-3f);
    EXPECT_NEAR(at(50), 0.375f, 1e-3f);
}

TEST_F(NoteTableTest, VelocityPicksItsLayer) {
    KerolinSoundRegion soft = region(36, 0.1f);
    soft.hiVelocity = 40;
    KerolinSoundRegion medium = region(36, 0.2f);
    medium.loVelocity = 41;
    medium.hiVelocity = 100;
    KerolinSoundRegion hard = region(36, 0.3f);
    hard.loVelocity = 101;
    setNotes({soft, medium, hard});
    // Both ends of a range are inclusive, so the cases sit on either side of each border. If two
    // layers sounded at velocity 40, the level would be 0.3 instead of 0.1.
    const struct {
        std::uint8_t velocity;
        float level;
    } cases[] = {{1, 0.1f}, {40, 0.1f}, {41, 0.2f}, {100, 0.2f}, {101, 0.3f}, {127, 0.3f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.velocity));
        render(kSampleFrames + 2 * kCycle);
        EXPECT_NEAR(left({noteOn(36, c.velocity)})[10], c.level, 1e-3f);
    }
}

TEST_F(NoteTableTest, RoundRobinAlternatesInTurn) {
    std::vector<KerolinSoundRegion> regions;
    const float levels[] = {0.1f, 0.2f, 0.3f};
    for (std::uint16_t place = 1; place <= 3; ++place) {
        // Sequence positions count from 1 while the array counts from 0.
        KerolinSoundRegion alternate = region(38, levels[place - 1]);
        alternate.sequenceLength = 3;
        alternate.sequencePosition = place;
        regions.push_back(alternate);
    }
    setNotes(regions);
    // Seven hits go round the three alternates twice and start again: 0.1, 0.2, 0.3, 0.1, 0.2,
    // 0.3, 0.1. Each hit must advance the turn by exactly one.
    for (int hit = 0; hit < 7; ++hit) {
        SCOPED_TRACE(hit);
        render(kSampleFrames + 2 * kCycle);
        EXPECT_NEAR(left({noteOn(38, 127)})[10], levels[hit % 3], 1e-3f);
    }
}

TEST_F(NoteTableTest, TheFootControllerPicksTheHiHatsOpenness) {
    KerolinSoundRegion closed = region(46, 0.1f);
    closed.control = 4;
    closed.loControl = 90;
    KerolinSoundRegion half = region(46, 0.2f);
    half.control = 4;
    half.loControl = 30;
    half.hiControl = 89;
    KerolinSoundRegion open = region(46, 0.3f);
    open.control = 4;
    open.hiControl = 29;
    setNotes({closed, half, open});
    // The closed region leaves its upper limit at the default and the open one its lower limit.
    // Pedal values 0 and 127 therefore check that the defaults reach the ends of the range.
    const struct {
        std::uint8_t pedal;
        float level;
    } cases[] = {{0, 0.3f}, {29, 0.3f}, {30, 0.2f}, {89, 0.2f}, {90, 0.1f}, {127, 0.1f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pedal));
        render(kSampleFrames + 2 * kCycle);
        // The control change (0xB0, controller 4) is on frame 0 and the note on frame 1, so the
        // pedal's new value must already count when the region is picked.
        EXPECT_NEAR(left({{0, 0xB0, 4, c.pedal}, noteOn(46, 100, 1)})[10], c.level, 1e-3f);
    }
}

TEST_F(NoteTableTest, AClosedHatCutsTheOpenOneOnItsOwnFrame) {
    KerolinSoundRegion open = region(46, 0.25f);
    open.offBy = 1;
    // The closed hat plays silence, so whatever is measured comes from the open one. Its group 1
    // matches the open hat's offBy, and that match causes the cut.
    KerolinSoundRegion closed = region(42, 0.0f);
    closed.group = 1;
    setNotes({open, closed});
    const int cut = device_->mixer().noteCutFrames();
    // Four cycles give 256 frames, which must reach past the fade: index 40 + cut stays inside as
    // long as the cut takes at most 215 frames.
    const std::vector<float> levels = left({noteOn(46, 127, 3), noteOn(42, 127, 40)}, 4);
    EXPECT_NEAR(levels[39], 0.25f, 1e-3f); // rings up to the closed hat
    EXPECT_LT(levels[41], 0.25f);          // and fades from its frame
    EXPECT_NEAR(levels[static_cast<std::size_t>(40 + cut)], 0.0f, 1e-6f);
    EXPECT_NEAR(levels.back(), 0.0f, 1e-6f);
}

TEST_F(NoteTableTest, AMuteGroupCutsOtherDrumsButNotItsOwnRepeats) {
    KerolinSoundRegion first = region(50, 0.125f);
    first.muteGroup = 3;
    KerolinSoundRegion second = region(48, 0.25f);
    second.muteGroup = 3;
    setNotes({first, second});
    // A repeat of one drum layers on itself.
    EXPECT_NEAR(left({noteOn(50, 127, 0), noteOn(50, 127, 10)})[20], 0.25f, 1e-3f);
    // The layered repeats have to end first, or their level would add to the next measurement.
    render(kSampleFrames + 2 * kCycle);
    // Another drum of the group cuts it.
    const std::vector<float> levels = left({noteOn(50, 127, 0), noteOn(48, 127, 10)}, 2);
    EXPECT_NEAR(levels[9], 0.125f, 1e-3f);
    // Once the fade is over only the second drum is left, at 0.25; without the cut the sum would
    // be 0.375. The index fits the two rendered cycles while the cut takes at most 116 frames.
    EXPECT_NEAR(levels[static_cast<std::size_t>(10 + device_->mixer().noteCutFrames() + 1)], 0.25f,
                1e-3f);
}

TEST_F(NoteTableTest, AFloodOfOneNoteKeepsToItsPolyphony) {
    // The 200 hits take 12800 frames and the sample lasts 48000, so no voice ends by itself and
    // only the polyphony limit can remove one. At 0.001 a voice, the final level works as a voice
    // count, with a tolerance of about one voice.
    setNotes({region(38, 0.001f, 48000)});
    for (int hit = 0; hit < 200; ++hit) {
        cycle({noteOn(38, 127, hit % kCycle)});
    }
    render(4 * kCycle); // the cut voices have faded
    EXPECT_LE(device_->mixer().statistics().peakVoices.load(), Mixer::kDefaultNotePolyphony);
    EXPECT_NEAR(left({})[0], 0.001f * Mixer::kDefaultNotePolyphony, 1e-3f);
}

TEST_F(NoteTableTest, KeysStartTheirNoteAtTheNextBlockAndLackingNotesAreSaid) {
    setNotes({region(36, 0.25f)});
    device_->beginBatch();
    EXPECT_EQ(device_->noteOn(36, 127, 0), DS_OK);
    // S_FALSE is a success code in COM, so SUCCEEDED would not tell a lacking note from a started
    // one; a caller has to compare the value.
    EXPECT_EQ(device_->noteOn(37, 127, 0), S_FALSE);
    device_->commitBatch();
    // The batch was committed before this cycle, so the note sounds from frame 0, and note 37 adds
    // nothing to the level.
    EXPECT_NEAR(left({})[0], 0.25f, 1e-3f);
}

TEST_F(NoteTableTest, ANewTableLetsGoOfTheOldOnesSamples) {
    setNotes({region(36, 0.25f)});
    left({noteOn(36, 127)});
    setNotes({region(40, 0.5f)});
    // The old table's note was still sounding when the table was replaced. It is rendered to its
    // end before garbage is collected; afterwards note 36 must be silent and note 40 must still
    // have its samples.
    render(kSampleFrames + 2 * kCycle);
    device_->collectGarbage();
    EXPECT_NEAR(left({noteOn(36, 127)})[10], 0.0f, 1e-6f);
    EXPECT_NEAR(left({noteOn(40, 127)})[10], 0.5f, 1e-3f);
}

TEST_F(NoteTableTest, ARateChangeOfTheOutputKeepsTheSamplesLength) {
    setNotes({region(36, 0.25f)});
    const struct {
        int rate;
        std::size_t frames;
    } cases[] = {{24000, kSampleFrames / 2}, {96000, kSampleFrames * 2}, {48000, kSampleFrames}};
    // The table is not set again between rates, so it has to follow the change itself. A sample of
    // 0.1 s must fill 2400 frames at 24000 Hz and 9600 at 96000 Hz.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        Mixer::rateCallback(&device_->mixer(), c.rate);
        // This is 154 cycles or 9856 frames, enough for the longest case and for silence before
        // the next one starts.
        const std::vector<float> levels = left({noteOn(36, 127)}, 2 * kSampleFrames / kCycle + 4);
        const auto sounding = static_cast<std::size_t>(
            std::count_if(levels.begin(), levels.end(), [](float v) { return v > 0.2f; }));
        EXPECT_NEAR(static_cast<double>(sounding), static_cast<double>(c.frames), 2.0);
    }
}

TEST_F(NoteTableTest, RegionsWithEmptyRangesAreRefused) {
    KerolinSoundRegion keys = region(40, 0.1f);
    keys.loKey = 41;
    KerolinSoundRegion velocities = region(40, 0.1f);
    velocities.loVelocity = 100;
    velocities.hiVelocity = 99;
    KerolinSoundRegion sequence = region(40, 0.1f);
    sequence.sequenceLength = 2;
    sequence.sequencePosition = 3;
    KerolinSoundRegion noBuffer = region(40, 0.1f);
    noBuffer.buffer = nullptr;
    // Each region goes into a table of its own, so one refusal cannot hide that another was
    // accepted. Clearing noBuffer's pointer loses nothing, as the fixture still holds that buffer
    // for release.
    for (const KerolinSoundRegion& bad : {keys, velocities, sequence, noBuffer}) {
        EXPECT_EQ(KerolinSoundSetNotesFor({bad}), DSERR_INVALIDPARAM);
    }
}

} // namespace
} // namespace soundmixer::testing
