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
}

INSTANTIATE_TEST_SUITE_P(
    , DrumsPiledUp,
    ::testing::Values(PileUp{"AllOnOnePeriod", 0, 0, 0}, PileUp{"TwoOneLater", 0, 1, 1},
                      PileUp{"CymbalOneLater", 1, 0, 0}, PileUp{"HiHatATickLater", 0, 3, 0},
                      PileUp{"EachOneLater", 0, 1, 2}),
    [](const ::testing::TestParamInfo<PileUp>& Info) { return std::string(Info.param.Name); });

} // namespace
