// Each drum sounds like its name, as far as that can be measured: where its energy sits, how its
// pitch moves, how long it rings, and that stereo items still sum to mono.
#include "BankExpectations.h"
#include "DrumMeasures.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Decodes rendered drums into mono signals and checks measurements of them against limits set for
// each kind of drum. OfKind joins the bank table and the shared kit by index, so both must list
// the drums in the same order. The tests then compare centroids, pitches and decay times within a
// kind or between kinds. The stereo check instead walks the bank directly, because it needs the
// separate channels that the mono mix discards.
struct Measured {
    std::string name;
    DecodedSound sound;
    std::vector<double> mono;
    double lengthMs;
};

// Results keep bank order, which the tom test relies on when it compares neighbours. A kit shorter
// than the bank makes at() throw instead of reading past the end.
std::vector<Measured> OfKind(DrumKind kind) {
    std::vector<Measured> found;
    for (std::size_t i = 0; i < kBank.size(); ++i) {
        if (kBank[i].kind == kind) {
            DecodedSound sound = DecodeWaveImage(RenderedKit().at(i).image);
            std::vector<double> mono = sound.MonoMix();
            // Must be computed before the sound is moved below. For Symbal3, 83888 data bytes at 2
            // per frame give 41944 frames, or about 951 ms at 44100 Hz.
            const double lengthMs = 1000.0 * static_cast<double>(sound.Frames()) / sound.rate;
            found.push_back({kBank[i].name, std::move(sound), std::move(mono), lengthMs});
        }
    }
    return found;
}

double DecayMs(const Measured& m) {
    return DecayTimeMs(m.mono, m.sound.rate, 40.0);
}

TEST(DrumCharacter, KicksSitLowAndFallInPitch) {
    const auto kicks = OfKind(DrumKind::Kick);
    ASSERT_EQ(kicks.size(), 2u);
    for (const auto& kick : kicks) {
        SCOPED_TRACE(kick.name);
        EXPECT_LT(SpectralCentroidHz(kick.mono, kick.sound.rate), 200.0);
        // A steady tone crosses zero twice per cycle, hence the factor 2 in the 80 Hz limit below;
        // the early-to-late ratio needs no such conversion.
        const double early = ZeroCrossingsPerSecond(kick.mono, kick.sound.rate, 2.0, 30.0);
        const double late = ZeroCrossingsPerSecond(kick.mono, kick.sound.rate, 100.0, 200.0);
        EXPECT_GT(early, 1.5 * late);
        // It settles in the bass-drum range, not in tom territory.
        EXPECT_LT(late, 2 * 80.0);
    }
}

TEST(DrumCharacter, HatsSitHigh) {
    for (const DrumKind kind : {DrumKind::OpenHat, DrumKind::ClosedHat}) {
        for (const auto& hat : OfKind(kind)) {
            SCOPED_TRACE(hat.name);
            EXPECT_GT(SpectralCentroidHz(hat.mono, hat.sound.rate), 5000.0);
        }
    }
}

TEST(DrumCharacter, ClosedHatIsMuchShorterThanOpenHat) {
    const auto open = OfKind(DrumKind::OpenHat);
    const auto closed = OfKind(DrumKind::ClosedHat);
    // Fatal checks, since indexing an empty vector below would be undefined.
    ASSERT_EQ(open.size(), 1u);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_LT(DecayMs(closed[0]), 0.5 * DecayMs(open[0]));
    EXPECT_LT(DecayMs(closed[0]), 150.0);
}

TEST(DrumCharacter, CymbalsAreBrightAndRingAlmostToTheirEnd) {
    const auto cymbals = OfKind(DrumKind::Cymbal);
    const double openHatDecay = DecayMs(OfKind(DrumKind::OpenHat).at(0));
    ASSERT_EQ(cymbals.size(), 2u);
    for (const auto& cymbal : cymbals) {
        SCOPED_TRACE(cymbal.name);
        EXPECT_GT(SpectralCentroidHz(cymbal.mono, cymbal.sound.rate), 4000.0);
        // Relative to the cymbal's own length: Symbal3, at about 951 ms, must decay for more than
        // about 571 ms.
        EXPECT_GT(DecayMs(cymbal), 0.6 * cymbal.lengthMs);
        EXPECT_GT(DecayMs(cymbal), openHatDecay);
    }
}

TEST(DrumCharacter, SnaresMixATunedBodyWithBrightNoise) {
    const auto snares = OfKind(DrumKind::Snare);
    ASSERT_EQ(snares.size(), 3u);
    std::vector<double> bodies;
    for (const auto& snare : snares) {
        SCOPED_TRACE(snare.name);
        // The search band is wider than the accepted 120 to 400 Hz, so a stronger peak just
        // outside that range fails the test instead of going unseen.
        const double body = DominantFrequencyHz(snare.mono, snare.sound.rate, 60.0, 1000.0);
        EXPECT_GT(body, 120.0);
        EXPECT_LT(body, 400.0);
        const double centroid = SpectralCentroidHz(snare.mono, snare.sound.rate);
        EXPECT_GT(centroid, 1000.0);
        EXPECT_LT(centroid, 5000.0);
        bodies.push_back(body);
    }
    // Three different snares, not one snare three times: their bodies are tuned apart.
    for (std::size_t a = 0; a < bodies.size(); ++a) {
        // Visits each pair once, and larger over smaller makes the order irrelevant. Bodies at 200
        // and 210 Hz give 1.05 and fail; 200 and 220 Hz give 1.10 and pass.
        for (std::size_t b = a + 1; b < bodies.size(); ++b) {
            EXPECT_GT(std::max(bodies[a], bodies[b]) / std::min(bodies[a], bodies[b]), 1.08)
                << snares[a].name << " and " << snares[b].name;
        }
    }
}

TEST(DrumCharacter, TomsAreTunedHighMiddleLowAndFallInPitch) {
    const auto toms = OfKind(DrumKind::Tom);
    ASSERT_EQ(toms.size(), 3u);
    std::vector<double> pitches;
    for (const auto& tom : toms) {
        SCOPED_TRACE(tom.name);
        const double pitch = DominantFrequencyHz(tom.mono, tom.sound.rate, 60.0, 600.0);
        EXPECT_GT(pitch, 80.0);
        EXPECT_LT(SpectralCentroidHz(tom.mono, tom.sound.rate), 1000.0);
        const double early = ZeroCrossingsPerSecond(tom.mono, tom.sound.rate, 2.0, 30.0);
        const double late = ZeroCrossingsPerSecond(tom.mono, tom.sound.rate, 100.0, 200.0);
        EXPECT_GT(early, 1.1 * late);
        pitches.push_back(pitch);
    }
    // Bank order is highest, middle, lowest.
    EXPECT_GT(pitches[0], 1.2 * pitches[1]);
    // With the lowest pitch above 80 Hz, these steps force the middle above 96 Hz and the highest
    // above 115.2 Hz.
    EXPECT_GT(pitches[1], 1.2 * pitches[2]);
}

TEST(DrumCharacter, StereoSamplesSumToMonoWithoutLoss) {
    for (std::size_t i = 0; i < kBank.size(); ++i) {
        if (kBank[i].channels == 2) {
            SCOPED_TRACE(kBank[i].name);
            // Channels of opposite polarity correlate negatively and would cancel when summed.
            EXPECT_GT(ChannelCorrelation(DecodeWaveImage(RenderedKit().at(i).image)), 0.8);
        }
    }
}

} // namespace
