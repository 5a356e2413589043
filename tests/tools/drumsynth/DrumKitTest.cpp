// The kit as stored data: item order, exact formats and sizes, the shape of every image, that
// rendering is repeatable, and the level checks every sample must pass (onset, peak, ending).
#include "BankExpectations.h"
#include "DrumMeasures.h"

#include <cstring>
#include <gtest/gtest.h>
#include <numeric>
#include <string>

namespace {

// Each byte is widened to 32 bits before its shift, so a top byte of 0x80 or more cannot run into
// the sign bit of an int. There is no bounds check: the caller must know that at + 3 lies inside
// the buffer.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::string Tag(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

TEST(DrumKit, HoldsTwelveSamplesInBankOrder) {
    const auto& kit = RenderedKit();
    // Stops the test on a mismatch, because the loop below indexes the kit with the bank's
    // positions.
    ASSERT_EQ(kit.size(), kBank.size());
    for (std::size_t i = 0; i < kBank.size(); ++i) {
        EXPECT_EQ(kit[i].name, kBank[i].name) << "item " << i;
    }
}

TEST(DrumKit, ImagesTogetherTake409379Bytes) {
    const auto& kit = RenderedKit();
    // The std::size_t seed sets the type of the running sum; a plain 0 would add up in an int.
    const std::size_t total =
        std::accumulate(kit.begin(), kit.end(), std::size_t{0},
                        [](std::size_t sum, const DrumSample& s) { return sum + s.image.size(); });
    EXPECT_EQ(total, 409379u);
}

TEST(DrumKit, RenderingAgainGivesIdenticalBytes) {
    const std::vector<DrumSample> again = RenderDrumKit();
    const auto& first = RenderedKit();
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].name, first[i].name);
        // Comparing inside EXPECT_TRUE makes a failure print the sample's name instead of the
        // contents of two byte vectors.
        EXPECT_TRUE(again[i].image == first[i].image)
            << first[i].name << " differs between renders";
    }
}

class DrumSampleTest : public testing::TestWithParam<std::size_t> {
  protected:
    const BankEntry& Expected() const { return kBank[GetParam()]; }
    // Hands out a reference into the kit, so the kit must outlive the call. A kit shorter than the
    // bank makes at() throw rather than read out of range.
    const std::vector<std::uint8_t>& Image() const { return RenderedKit().at(GetParam()).image; }
    DecodedSound Sound() const { return DecodeWaveImage(Image()); }
};

TEST_P(DrumSampleTest, HeaderHasTheStoredShape) {
    const auto& image = Image();
    // Must stay an ASSERT: the fixed offsets read below rely on the image having its full size.
    ASSERT_EQ(image.size(), Expected().imageBytes);
    EXPECT_EQ(Tag(image, 0), "RIFF");
    EXPECT_EQ(Le32(image, 4), image.size() - 8);
    EXPECT_EQ(Tag(image, 8), "WAVE");
    EXPECT_EQ(Tag(image, 12), "fmt ");
    EXPECT_EQ(Le32(image, 16), 16u);
    EXPECT_EQ(Tag(image, 36), "data");
    // The data chunk runs to the very end: no pad byte, not even after odd-sized data.
    EXPECT_EQ(Le32(image, 40), Expected().dataBytes);
    // 44 is 12 bytes of RIFF header, 8 + 16 for the format chunk and 8 for the data chunk's
    // header.
    EXPECT_EQ(44 + Expected().dataBytes, image.size());
}

TEST_P(DrumSampleTest, FormatMatchesTheBank) {
    const DecodedSound sound = Sound();
    EXPECT_EQ(sound.formatTag, 1);
    EXPECT_EQ(sound.channels, Expected().channels);
    EXPECT_EQ(sound.rate, Expected().rate);
    EXPECT_EQ(sound.bits, Expected().bits);
    EXPECT_EQ(sound.blockAlign, Expected().blockAlign);
    EXPECT_EQ(sound.bytesPerSecond, Expected().bytesPerSecond);
    EXPECT_EQ(sound.Frames(),
              Expected().dataBytes / static_cast<std::size_t>(Expected().blockAlign));
}

TEST_P(DrumSampleTest, StartsWithinOneMillisecond) {
    EXPECT_LE(OnsetMs(Sound(), -30.0), 1.0);
}

TEST_P(DrumSampleTest, PeaksNearFullScaleWithoutClipping) {
    const DecodedSound sound = Sound();
    const double peak = PeakDbfs(sound);
    // As fractions of full scale the two limits are about 0.708 and 0.989.
    EXPECT_GE(peak, -3.0);
    EXPECT_LE(peak, -0.1);
    EXPECT_LT(LongestClippedRun(sound), 2u);
}

TEST_P(DrumSampleTest, EndsInSilenceWithoutClick) {
    const DecodedSound sound = Sound();
    // -60 dB is a thousandth of full scale, so a 16-bit tail may hold codes up to 32, while a
    // single 8-bit step (1/128, about -42 dB) is already too loud.
    EXPECT_LT(TailPeakDbfs(sound, 5.0), -60.0);
    EXPECT_TRUE(EndsInSilence(sound));
    // The sound has died away before the end rather than being cut short by a last-moment fade.
    EXPECT_LT(TailPeakDbfs(sound, 50.0), -40.0);
}

// The range excludes its end, so the indices run from 0 to kBank.size() - 1 and suit both the bank
// and the kit.
INSTANTIATE_TEST_SUITE_P(Bank, DrumSampleTest, testing::Range<std::size_t>(0, kBank.size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             std::string name = kBank[info.param].name;
                             for (char& c : name) {
                                 // GoogleTest accepts only letters, digits and underscores in
                                 // these names, so "a-b" has to become "a_b". Bank names that
                                 // differ only in that character would collide.
                                 if (c == '-') {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

} // namespace
