// A sampled kit handed to the sound module: each sample becomes one buffer of its own 16-bit
// frames at its own rate, every region points at its sample's buffer with its velocity curve,
// and afterwards neither the buffers nor the decoded samples are kept; a device that refuses a
// buffer leaves the table alone. Every kit of hydrogen-drumkits gets that far.
#include "app/SampledKit.h"

#include "tests/kit/KitWriter.h"
#include "tests/sound/FakeDirectSound.h"
#include "tests/support/TestFiles.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sndfile.h>

namespace {

namespace fs = std::filesystem;

// What the fake note table was handed, copied while the buffers were alive.
struct Handed {
    // The buffer and gain pointers inside the sound member must not be followed once SetKitNotes
    // has returned, because the buffers are released by then. The other three members are deep
    // copies, and those are what the tests look into.
    struct Region {
        KerolinSoundRegion sound;
        WAVEFORMATEX format;
        std::vector<std::uint8_t> bytes;
        std::vector<float> velocityGains;
    };
    std::vector<Region> regions;
    int calls = 0;
};
// RecordNotes takes no context argument, so what it sees goes into this global. Each test resets
// it just before calling SetKitNotes, or the regions of an earlier call would be counted too.
Handed handed;

HRESULT RecordNotes(IDirectSound*, const KerolinSoundRegion* regions, std::uint32_t count) {
    ++handed.calls;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The cast holds because the buffers come from the FakeDevice that the tests pass in.
        const auto& buffer = *static_cast<FakeBuffer*>(regions[i].buffer);
        handed.regions.push_back(
            {regions[i], buffer.Format, *buffer.Bytes,
             regions[i].velocityGains
                 ? std::vector<float>(regions[i].velocityGains, regions[i].velocityGains + 128)
                 : std::vector<float>{}});
    }
    return DS_OK;
}

// Makes a directory for the kit's files on construction and removes it with everything in it at
// the end of the test; the / operator gives a full path inside it.
struct Scratch {
    fs::path path = test_support::ScratchName("sampled-kit-notes");
    Scratch() { fs::create_directories(path); }
    ~Scratch() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

TEST(SetKitNotes, EachSampleIsOneBufferOfItsFramesAndOnlyTheTableKeepsThem) {
    const Scratch kit;
    kit_writer::writeTone(kit / "kick.flac", {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, 60});
    kit_writer::writeTone(kit / "snare.aiff", {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 48000, 2, 200});
    // Three regions share two samples: both snare regions name the same file and take turns on key
    // 38. The third alone has a velocity curve, so the test can tell a shared buffer from shared
    // region settings.
    kit_writer::writeText(kit / "kit.sfz", "<region> sample=kick.flac key=36\n"
                                           "<region> sample=snare.aiff key=38 seq_length=2\n"
                                           "<region> sample=snare.aiff key=38 seq_length=2 "
                                           "seq_position=2 amp_velcurve_64=1\n");
    kit::LoadedKit loaded = kit::loadSampledKit(kit / "kit.sfz", false);
    ASSERT_EQ(loaded.kit.regions.size(), 3u);
    // The frames are copied by path before SetKitNotes runs, because it empties the decoded
    // samples. Entry i of samples and entry i of decoded belong together.
    std::map<std::string, std::vector<std::int16_t>> frames;
    for (std::size_t i = 0; i < loaded.kit.samples.size(); ++i)
        frames[loaded.kit.samples[i].path] = loaded.decoded[i].samples;

    FakeDevice device;
    handed = {};
    ASSERT_EQ(SetKitNotes(&device, loaded, RecordNotes), DS_OK);
    ASSERT_EQ(handed.calls, 1);
    ASSERT_EQ(handed.regions.size(), 3u);
    EXPECT_EQ(device.Calls("CreateSoundBuffer").size(), 2u) << "one buffer a sample";
    EXPECT_TRUE(device.Live.empty()) << "the buffers are let go once the table has them";
    for (const kit::DecodedSample& sample : loaded.decoded)
        EXPECT_TRUE(sample.samples.empty()) << "the decoded samples are let go";

    // What each region should point at, in the order the regions stand in kit.sfz.
    const std::pair<const char*, int> expected[] = {
        {"kick.flac", 44100}, {"snare.aiff", 48000}, {"snare.aiff", 48000}};
    for (std::size_t i = 0; i < handed.regions.size(); ++i) {
        SCOPED_TRACE(i);
        const Handed::Region& region = handed.regions[i];
        const std::vector<std::int16_t>& own = frames.at(expected[i].first);
        EXPECT_EQ(region.format.wBitsPerSample, 16);
        EXPECT_EQ(region.format.nSamplesPerSec, static_cast<DWORD>(expected[i].second));
        // Each 16-bit sample takes two bytes, and own counts the values of all channels, so no
        // channel factor is needed here.
        ASSERT_EQ(region.bytes.size(), own.size() * 2);
        EXPECT_EQ(std::memcmp(region.bytes.data(), own.data(), region.bytes.size()), 0);
        // Only the third region names a sequence position; the others are expected to come out
        // with position 1.
        EXPECT_EQ(region.sound.sequencePosition, i == 2 ? 2 : 1);
    }
    EXPECT_TRUE(handed.regions[1].velocityGains.empty());
    ASSERT_EQ(handed.regions[2].velocityGains.size(), 128u);
    // The curve reaches gain 1 at velocity 64 and rises in a straight line from 0, so velocity 32
    // gives 32/64 = 0.5.
    EXPECT_FLOAT_EQ(handed.regions[2].velocityGains[32], 0.5f);
}

TEST(SetKitNotes, ADeviceThatRefusesABufferLeavesTheTableAlone) {
    const Scratch kit;
    kit_writer::writeTone(kit / "kick.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 60});
    kit_writer::writeText(kit / "kit.sfz", "<region> sample=kick.wav key=36\n");
    kit::LoadedKit loaded = kit::loadSampledKit(kit / "kit.sfz", false);
    FakeDevice device;
    // Buffer creation now fails, so SetKitNotes has to report an error before it gets to the note
    // table: calls stays 0 and no buffer is left alive.
    device.CreateResult = DSERR_OUTOFMEMORY;
    handed = {};
    EXPECT_NE(SetKitNotes(&device, loaded, RecordNotes), DS_OK);
    EXPECT_EQ(handed.calls, 0);
    EXPECT_TRUE(device.Live.empty());
}

TEST(SetKitNotes, EveryKitOfHydrogenDrumkitsBecomesBuffersAndRegions) {
    const fs::path kits = "/usr/share/hydrogen/data/drumkits";
    ASSERT_TRUE(fs::is_directory(kits)) << "scripts/deps.sh installs hydrogen-drumkits";
    for (const fs::directory_entry& entry : fs::directory_iterator(kits)) {
        // Entries of the directory that hold no drumkit.xml are not kits and are passed over.
        if (!fs::exists(entry.path() / "drumkit.xml"))
            continue;
        SCOPED_TRACE(entry.path().string());
        kit::LoadedKit loaded = kit::loadSampledKit(entry.path().string(), false);
        // Counted before the kit is handed over, so the comparison below does not depend on what
        // SetKitNotes leaves in it.
        const std::size_t regions = loaded.kit.regions.size();
        EXPECT_GT(regions, 0u);
        FakeDevice device;
        handed = {};
        ASSERT_EQ(SetKitNotes(&device, loaded, RecordNotes), DS_OK);
        EXPECT_EQ(handed.regions.size(), regions);
        for (const Handed::Region& region : handed.regions) {
            EXPECT_FALSE(region.bytes.empty());
            EXPECT_LE(region.sound.loVelocity, region.sound.hiVelocity);
            EXPECT_LE(region.sound.loKey, region.sound.hiKey);
        }
        EXPECT_TRUE(device.Live.empty());
    }
}

} // namespace
