// Taking a recording apart into drum starts when loud drums pile up: rendered through the mixer
// offline, so the output's limiter turns the pile-up down as it does in the program, with the
// drums started on the same period or a few periods apart (keys pressed together can reach the
// program on either side of a tick).
#include "tests/app/DrumCapture.h"

#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace {

using drum_capture::kOutputRate;

constexpr long kPeriodFrames = 256;

struct PileUp {
    const char* Name;
    long Cymbal3, HiHat, Cymbal2; // periods after the first start
};

class DrumsPiledUp : public ::testing::TestWithParam<PileUp> {
  protected:
    static void SetUpTestSuite() { Kit = drum_capture::RenderKitAlone(); }
    static inline std::vector<drum_capture::Stereo> Kit;
};

// Shift, A and Space: the two long cymbals and the open hi-hat, loud enough together for the
// limiter to take them down by about a quarter.
TEST_P(DrumsPiledUp, EachDrumIsFoundAtItsOwnStart) {
    const PileUp& pileUp = GetParam();
    const long first = 100 * kPeriodFrames;
    const std::map<int, long> starts = {{0, first + pileUp.Cymbal3 * kPeriodFrames},
                                        {1, first + pileUp.HiHat * kPeriodFrames},
                                        {11, first + pileUp.Cymbal2 * kPeriodFrames}};
    const drum_capture::Decomposition found = drum_capture::FindDrumStarts(
        drum_capture::RenderKitPlayed(starts, first + kOutputRate), Kit);
    const std::string described = drum_capture::Describe(found, drum_capture::KitNames());

    std::map<int, long> foundStarts;
    for (const drum_capture::DrumStart& start : found.Starts)
        foundStarts[start.Drum] = start.Frame;
    ASSERT_EQ(foundStarts.size(), 3u) << described;
    for (const auto& [drum, frame] : starts) {
        ASSERT_TRUE(foundStarts.contains(drum)) << drum << ": " << described;
        // A voice's first frames can be quiet; the fit places it within a few frames.
        EXPECT_NEAR(foundStarts[drum], frame, 8) << drum << ": " << described;
    }
    EXPECT_TRUE(found.Unexplained.empty()) << described;
}

INSTANTIATE_TEST_SUITE_P(
    , DrumsPiledUp,
    ::testing::Values(PileUp{"AllOnOnePeriod", 0, 0, 0}, PileUp{"TwoOneLater", 0, 1, 1},
                      PileUp{"CymbalOneLater", 1, 0, 0}, PileUp{"HiHatATickLater", 0, 3, 0},
                      PileUp{"EachOneLater", 0, 1, 2}, PileUp{"HiHatAndCymbalATickLater", 0, 3, 3},
                      PileUp{"HiHatAndCymbalLaterStill", 0, 5, 5}),
    [](const ::testing::TestParamInfo<PileUp>& Info) { return std::string(Info.param.Name); });

// The twelve drums in turn, each on the loud tails of those before: where an attack lands on
// them the sum passes the ceiling and the limiter turns it down a little, which is no drum of
// its own. The spacings are those of keys pressed 150 ms or a little more apart.
TEST(DrumsInTurn, ALimitedAttackOnLoudTailsLeavesNothingUnexplained) {
    const std::vector<int> order = {2, 5, 3, 9, 7, 6, 10, 4, 8, 1, 0, 11};
    const std::vector<long> gaps = {8252, 7229, 9454, 8018, 8996, 7287,
                                    9303, 8137, 7473, 7703, 8766};
    std::map<int, long> starts;
    long at = 5034;
    for (std::size_t i = 0; i < order.size(); ++i) {
        starts[order[i]] = at;
        at += i < gaps.size() ? gaps[i] : 0;
    }
    const std::vector<drum_capture::Stereo> kit = drum_capture::RenderKitAlone();
    const drum_capture::Decomposition found =
        drum_capture::FindDrumStarts(drum_capture::RenderKitPlayed(starts, at + kOutputRate), kit);
    const std::string described = drum_capture::Describe(found, drum_capture::KitNames());
    EXPECT_EQ(drum_capture::DrumsOf(found), order) << described;
    EXPECT_TRUE(found.Unexplained.empty()) << described;

    // The limiter's trace is not a place to lose a drum: taken apart against a kit without the
    // tom whose attack is turned down, the tom is left unexplained.
    std::vector<drum_capture::Stereo> withoutTheTom = kit;
    withoutTheTom[10].assign(withoutTheTom[10].size(), 0.0f);
    const drum_capture::Decomposition missing = drum_capture::FindDrumStarts(
        drum_capture::RenderKitPlayed(starts, at + kOutputRate), withoutTheTom);
    EXPECT_FALSE(missing.Unexplained.empty())
        << drum_capture::Describe(missing, drum_capture::KitNames());
}

} // namespace
