// Sampled kits: the regions each reader builds (which sample a note, velocity and controller
// reach; alternation, random shares, groups and levels), the samples decoded from each file
// format, and every problem told on its own line with the file and line it comes from.
#include "kit/DrumkitXml.h"
#include "kit/KitArchive.h"
#include "kit/KitListing.h"
#include "kit/KitLoader.h"
#include "kit/SampleFile.h"
#include "kit/SfzReader.h"
#include "tests/kit/KitWriter.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sndfile.h>

namespace {

namespace fs = std::filesystem;
using kit_writer::Tone;

// The sample files of the regions whose keys, velocities and controller range hold the hit
// (alternation and random shares are left to the note table).
std::multiset<std::string> reached(const kit::SampledKit& kit, int note, int velocity,
                                   int cc4 = 0) {
    std::multiset<std::string> files;
    for (const kit::KitRegion& region : kit.regions) {
        const KerolinSoundRegion& s = region.sound;
        // cc4 stands for controller 4 alone; a region bound to another controller is judged as if
        // that controller stood at 0. A negative control means the region has none and passes
        // whatever cc4 is.
        const int control = s.control == 4 ? cc4 : 0;
        if (s.loKey <= note && note <= s.hiKey && s.loVelocity <= velocity &&
            velocity <= s.hiVelocity &&
            (s.control < 0 || (s.loControl <= control && control <= s.hiControl)))
            files.insert(kit.samples[region.sample].path);
    }
    return files;
}

// Gives the first region that plays the file; where a file is split into velocity pieces, as
// hh1.aiff is below, that is one piece of several. The reference points into kit, so the kit has
// to outlive it.
const kit::KitRegion& regionOf(const kit::SampledKit& kit, const std::string& file) {
    for (const kit::KitRegion& region : kit.regions)
        if (kit.samples[region.sample].path == file)
            return region;
    throw std::runtime_error("no region plays " + file);
}

bool told(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    });
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// A scratch folder of the test's own, removed when it goes.
struct Scratch {
    fs::path path = test_support::ScratchName("sampled-kit");
    Scratch() { fs::create_directories(path); }
    // Removes the whole folder, so a Scratch must not be copied: the first copy to go would take
    // the files from the others.
    ~Scratch() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// A round trip through the disk: libsndfile writes the tone, readRegularFile fetches the bytes,
// and decodeSample gets them without the file's name, so the format has to be told from the
// content.
TEST(SampleFile, EachFormatDecodesAtItsOwnRateChannelsAndLevel) {
    struct Case {
        const char* file;
        Tone tone;
        double tolerance; // of full scale
    };
    // Unset Tone fields keep their defaults, 440 Hz at level 0.5 for 4410 frames. 1e-4 is about
    // three 16-bit steps of 1/32768; 8-bit samples step by 1/128 and get 1/100, and Vorbis, which
    // is lossy, gets 0.05.
    const Case cases[] = {
        {"a.flac", {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1}, 1e-4},
        {"b.aiff", {SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 48000, 2}, 1e-4},
        {"c.wav", {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 1}, 1e-4},
        {"d.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050, 2}, 1.0 / 100},
        {"e.wav", {SF_FORMAT_WAVEX | SF_FORMAT_PCM_32, 8000, 1}, 1e-4},
        {"f.ogg", {SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2}, 0.05},
    };
    const Scratch scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        kit_writer::writeTone(scratch / c.file, c.tone);
        const kit::FileContents bytes = kit::readRegularFile(scratch / c.file);
        ASSERT_TRUE(bytes.ok()) << bytes.problem;
        const kit::DecodedSample sample = kit::decodeSample(bytes.bytes);
        ASSERT_TRUE(sample.ok()) << sample.problem;
        EXPECT_EQ(sample.rate, c.tone.rate);
        EXPECT_EQ(sample.channels, c.tone.channels);
        EXPECT_EQ(sample.frames, c.tone.frames);
        // The level is kept: the peak is the tone's, not full scale.
        const auto peak = *std::max_element(sample.samples.begin(), sample.samples.end());
        EXPECT_NEAR(peak / 32768.0, c.tone.level, c.tolerance + 1e-3);
        EXPECT_EQ(sample.samples.size(), static_cast<std::size_t>(sample.frames * sample.channels));
    }
}

TEST(SampleFile, WhatCannotBePlayedIsRefusedWithItsReason) {
    struct Case {
        Tone tone;
        const char* reason;
    };
    // The last tone has 8000 * 601 frames at 8000 Hz, which is 601 s and so one second over ten
    // minutes.
    const Case cases[] = {
        {{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 3}, "3 channels"},
        {{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4000, 1}, "4000 Hz"},
        {{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 440, 0.5, 8000 * 601}, "10 minutes"},
    };
    const Scratch scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        kit_writer::writeTone(scratch / "x.wav", c.tone);
        const kit::FileContents bytes = kit::readRegularFile(scratch / "x.wav");
        const kit::DecodedSample sample = kit::decodeSample(bytes.bytes);
        EXPECT_NE(sample.problem.find(c.reason), std::string::npos) << sample.problem;
    }
    const std::string text = "not a sound";
    EXPECT_FALSE(
        kit::decodeSample({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}).ok());
    EXPECT_FALSE(kit::readRegularFile("/dev/null").ok()) << "a device is not a sample";
    EXPECT_FALSE(kit::readRegularFile(scratch / "missing.wav").ok());
}

// The first argument shows up as the prefix of an included file's problem lines, as in
// kit:b.sfz:2, while the file read first is told by the name given to the reader.
kit::MemoryFiles filesOf(std::map<std::string, std::string> texts) {
    kit::MemoryFiles files("kit", "");
    for (const auto& [name, text] : texts)
        files.entries[name] = {text.begin(), text.end()};
    return files;
}

TEST(SfzReader, RegionsAnswerTheNotesVelocitiesAndControllersTheFileGives) {
    // A region takes the opcodes of <global> and of the last <group> and overrides them with its
    // own: "kick hard" sets seq_length back to 1 although its group says 2. A new <group> drops
    // those of the group before, so locc4 of the f#2 group does not reach key 46. $KICK is
    // replaced by 36.
    const std::string text = R"(// a kit
#define $KICK 36
<control> default_path=samples/
<global> amp_veltrack=100
<group> key=$KICK seq_length=2 /* two soft kicks
   take turns */
<region> sample=kick a.wav seq_position=1 hivel=63
<region> sample=kick b.wav seq_position=2 hivel=63
<region> sample=kick hard.wav lovel=64 seq_length=1 volume=-6 pan=-50 tune=50 transpose=1
<group> lokey=c#2 hikey=d2 lorand=0 hirand=0.5 group=3
<region> sample=snare1.wav
<region> sample=snare2.wav lorand=0.5 hirand=1
<group> key=f#2 locc4=0 hicc4=63 group=1
<region> sample=hh closed.wav off_mode=fast
<region> sample=hh half.wav locc4=64 hicc4=127
<group> key=46 off_by=1 off_time=0.05 polyphony=2 note_polyphony=3
<region> sample=hh open.wav
<region> sample=release.wav trigger=release
)";
    // None of the samples exists in these files, and still no problem is expected: readSfz builds
    // regions from the text alone, and missing samples are told when loadSampledKit fetches them.
    const kit::MemoryFiles files = filesOf({});
    const kit::SampledKit kit = kit::readSfz(text, "kit.sfz", files);
    EXPECT_EQ(kit.problems.size(), 0u) << joined(kit.problems);
    struct Case {
        int note, velocity, cc4;
        std::multiset<std::string> files;
    };
    // With c4 as 60, c#2 is 37, d2 is 38 and f#2 is 42. Both bounds of a range belong to it, so 63
    // and 64 fall to different regions. release.wav is absent at note 46: a region triggered by
    // release is dropped without a problem.
    const Case cases[] = {
        {36, 1, 0, {"samples/kick a.wav", "samples/kick b.wav"}},
        {36, 63, 0, {"samples/kick a.wav", "samples/kick b.wav"}},
        {36, 64, 0, {"samples/kick hard.wav"}},
        {37, 100, 0, {"samples/snare1.wav", "samples/snare2.wav"}},
        {38, 100, 0, {"samples/snare1.wav", "samples/snare2.wav"}},
        {39, 100, 0, {}},
        {42, 127, 0, {"samples/hh closed.wav"}},
        {42, 127, 63, {"samples/hh closed.wav"}},
        {42, 127, 64, {"samples/hh half.wav"}},
        {46, 127, 127, {"samples/hh open.wav"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reached(kit, c.note, c.velocity, c.cc4), c.files)
            << "note " << c.note << " velocity " << c.velocity << " cc4 " << c.cc4;

    // Settings the file leaves out have to show as position 1 of 1, random 0 to 1, and 0 for group
    // and offBy. Exact comparison works because 0, 0.5 and 1 have exact float values.
    struct Settings {
        const char* file;
        int sequenceLength, sequencePosition;
        float loRandom, hiRandom;
        std::uint32_t group, offBy;
    };
    const Settings settings[] = {
        {"samples/kick a.wav", 2, 1, 0, 1, 0, 0},    {"samples/kick b.wav", 2, 2, 0, 1, 0, 0},
        {"samples/kick hard.wav", 1, 1, 0, 1, 0, 0}, {"samples/snare1.wav", 1, 1, 0, 0.5f, 3, 0},
        {"samples/snare2.wav", 1, 1, 0.5f, 1, 3, 0}, {"samples/hh closed.wav", 1, 1, 0, 1, 1, 0},
        {"samples/hh open.wav", 1, 1, 0, 1, 0, 1},
    };
    for (const Settings& s : settings) {
        SCOPED_TRACE(s.file);
        const KerolinSoundRegion& sound = regionOf(kit, s.file).sound;
        EXPECT_EQ(sound.sequenceLength, s.sequenceLength);
        EXPECT_EQ(sound.sequencePosition, s.sequencePosition);
        EXPECT_EQ(sound.loRandom, s.loRandom);
        EXPECT_EQ(sound.hiRandom, s.hiRandom);
        EXPECT_EQ(sound.group, s.group);
        EXPECT_EQ(sound.offBy, s.offBy);
    }
    // Units change on the way: pan -50 of 100 becomes -0.5, and transpose 1 plus tune 50 cents
    // becomes 1.5 semitones. key=36 also sets the key centre, the note at which a sample plays
    // unshifted.
    const KerolinSoundRegion& hard = regionOf(kit, "samples/kick hard.wav").sound;
    EXPECT_FLOAT_EQ(hard.gainDb, -6);
    EXPECT_FLOAT_EQ(hard.pan, -0.5f);
    EXPECT_FLOAT_EQ(hard.pitchSemitones, 1.5f);
    EXPECT_EQ(hard.keyCenter, 36);
    EXPECT_EQ(regionOf(kit, "samples/hh closed.wav").sound.control, 4);
    EXPECT_EQ(regionOf(kit, "samples/hh open.wav").sound.control, -1);
    EXPECT_FLOAT_EQ(regionOf(kit, "samples/hh open.wav").sound.offSeconds, 0.05f);
    EXPECT_EQ(regionOf(kit, "samples/hh open.wav").sound.polyphony, 2);
    EXPECT_EQ(regionOf(kit, "samples/hh open.wav").sound.notePolyphony, 3);
    EXPECT_TRUE(regionOf(kit, "samples/kick a.wav").velocityGains.empty())
        << "full velocity tracking without a curve is the module's own law";
}

TEST(SfzReader, NoteNamesAndVelocityCurves) {
    // A name stands for (octave + 1) * 12 plus the step within the octave: c4 is 60, a0 is 12 + 9
    // = 21 and g9 is 120 + 7 = 127, the highest note.
    const std::pair<const char*, int> notes[] = {{"c4", 60}, {"C4", 60},  {"c#4", 61}, {"db4", 61},
                                                 {"c-1", 0}, {"g9", 127}, {"a0", 21},  {"36", 36}};
    for (const auto& [name, note] : notes)
        EXPECT_EQ(kit::sfzNote(name), note) << name;
    // Well spelt but out of range counts as bad too: g#9 would be 128 and cb-1 would be -1. The
    // octave 2147483647 is the largest 32-bit int, so it has to be refused without the sum
    // overflowing.
    for (const char* bad : {"h4", "c", "g#9", "128", "-1", "c4x", "", "c2147483647", "cb-1"})
        EXPECT_FALSE(kit::sfzNote(bad)) << bad;

    // One point at velocity 64 gives a straight line from 0 at velocity 0 to 1 at 64, so 32 gives
    // 0.5; the last value is held up to 127.
    const std::vector<float> curve = kit::sfzVelocityGains({{64, 1.0f}}, 100);
    EXPECT_FLOAT_EQ(curve[0], 0);
    EXPECT_FLOAT_EQ(curve[32], 0.5f);
    EXPECT_FLOAT_EQ(curve[64], 1);
    EXPECT_FLOAT_EQ(curve[127], 1);
    // Without points the gain follows the square of the velocity, and a tracking of 50 % lets that
    // shape half of it: 0.5 + 0.5 * 64² / 127² = 0.627 at velocity 64.
    const std::vector<float> half = kit::sfzVelocityGains({}, 50);
    EXPECT_FLOAT_EQ(half[0], 0.5f);
    EXPECT_FLOAT_EQ(half[127], 1);
    EXPECT_NEAR(half[64], 0.5 + 0.5 * (64.0 * 64) / (127.0 * 127), 1e-6);

    const kit::MemoryFiles files = filesOf({});
    // The same rules through the opcodes. With amp_veltrack=0, b.wav has full gain from velocity 1
    // on; at() fails the test should the table be empty, which is how full tracking without a
    // curve arrives.
    const kit::SampledKit kit =
        kit::readSfz("<region> sample=a.wav key=36 amp_velcurve_64=1\n<region> sample=b.wav key=37 "
                     "amp_veltrack=0\n",
                     "kit.sfz", files);
    ASSERT_EQ(kit.regions.size(), 2u);
    EXPECT_FLOAT_EQ(regionOf(kit, "a.wav").velocityGains.at(32), 0.5f);
    EXPECT_FLOAT_EQ(regionOf(kit, "b.wav").velocityGains.at(1), 1);
}

// kit.sfz including kit2.sfz including ... kit<files>.sfz, whose region would play.
std::map<std::string, std::string> includeChain(int files) {
    // With 18 files the chain runs from kit.sfz over kit2.sfz to kit18.sfz, which makes 17
    // includes, one more than the 16 allowed. files has to be at least 2: with 1 the region goes
    // to kit1.sfz and no kit.sfz exists.
    std::map<std::string, std::string> chain;
    for (int i = 1; i < files; ++i)
        chain[i == 1 ? "kit.sfz" : "kit" + std::to_string(i) + ".sfz"] =
            "#include \"kit" + std::to_string(i + 1) + ".sfz\"\n";
    chain["kit" + std::to_string(files) + ".sfz"] = "<region> sample=a.wav\n";
    return chain;
}

TEST(SfzReader, ProblemsAreOneLineEachWithTheFileAndLine) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files; // "kit.sfz" is read
        const char* line;                         // expected among the problems
        std::size_t regions;
    };
    const Case cases[] = {
        {"unknown note name",
         {{"kit.sfz", "<region> sample=a.wav key=36\n<region> sample=b.wav key=h2\n"}},
         "kerolin: kit.sfz:2: unknown note name 'h2'",
         1},
        {"a number out of range",
         {{"kit.sfz", "<region> sample=a.wav lovel=300\n"}},
         "kerolin: kit.sfz:1: lovel=300",
         0},
        {"include loop",
         {{"kit.sfz", "<region> sample=a.wav\n#include \"b.sfz\"\n"},
          {"b.sfz", "\n#include \"kit.sfz\"\n"}},
         "kerolin: kit:b.sfz:2: #include \"kit.sfz\" includes itself",
         1},
        {"include too deep", includeChain(18), "more than 16 includes deep", 0},
        {"missing include",
         {{"kit.sfz", "#include \"gone.sfz\"\n<region> sample=a.wav\n"}},
         "kerolin: kit.sfz:1: #include \"gone.sfz\"",
         1},
        {"ignored opcodes, once",
         {{"kit.sfz", "<region> sample=a.wav cutoff=100\n<region> sample=b.wav cutoff=200 "
                      "ampeg_release=1\n<curve>\n"}},
         "kerolin: kit.sfz: not taken by this player: <curve>, ampeg_release, cutoff",
         2},
        {"a region no key plays is left out quietly",
         {{"kit.sfz", "<region> sample=a.wav hikey=-1 locc64=64\n<region> sample=b.wav\n"}},
         "",
         1},
        {"a define in an include",
         {{"kit.sfz", "#define $DIR sub\n#include \"$DIR/b.sfz\"\n"},
          {"sub/b.sfz", "<region> sample=b.wav lovel=x\n"}},
         "kerolin: kit:sub/b.sfz:1: lovel=x is not a number",
         0},
        {"a line that is no opcode",
         {{"kit.sfz", "<region> sample=a.wav\nkey 36\n"}},
         "kerolin: kit.sfz:2: cannot read 'key 36'",
         1},
        {"two controllers",
         {{"kit.sfz", "<region> sample=a.wav locc4=0 hicc64=10\n"}},
         "kerolin: kit.sfz:1: hicc64: one controller per region",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kit::MemoryFiles files = filesOf(c.files);
        const std::string& text = c.files.at("kit.sfz");
        const kit::SampledKit kit = kit::readSfz(text, "kit.sfz", files);
        // An empty line asks for no problem at all. told() would find the empty text in any line,
        // so this case is checked by count.
        if (*c.line == '\0')
            EXPECT_EQ(kit.problems.size(), 0u) << joined(kit.problems);
        else
            EXPECT_TRUE(told(kit.problems, c.line)) << joined(kit.problems);
        EXPECT_EQ(kit.regions.size(), c.regions);
    }
}

// No instrument has a midiOutNote, so they get notes from 36 on in the order of the file: Kick 36,
// Snare 37, Hat closed 38, Clap 39, Tom 40, Muted 41. A filename may sit in the instrument, in a
// layer, or in a layer inside an instrumentComponent.
const char* const kDrumkit = R"(<?xml version="1.0" encoding="UTF-8"?>
<drumkit_info>
  <name>Test kit</name>
  <instrumentList>
    <instrument>
      <name>Kick</name>
      <volume>0.5</volume>
      <gain>2</gain>
      <filename>kick.wav</filename>
    </instrument>
    <instrument>
      <name>Snare</name>
      <pan_L>1</pan_L>
      <pan_R>0.5</pan_R>
      <layer><filename>snare soft.flac</filename><min>0</min><max>0.33</max><gain>0.5</gain></layer>
      <layer><filename>snare mid.flac</filename><min>0.3</min><max>0.66</max><pitch>-2</pitch></layer>
      <layer><filename>snare hard.flac</filename><min>0.66</min><max>1</max></layer>
    </instrument>
    <instrument>
      <name>Hat closed</name>
      <muteGroup>0</muteGroup>
      <sampleSelectionAlgo>ROUND_ROBIN</sampleSelectionAlgo>
      <layer><filename>hh1.aiff</filename><min>0</min><max>1</max></layer>
      <layer><filename>hh2.aiff</filename><min>0</min><max>1</max></layer>
      <layer><filename>hh3.aiff</filename><min>0.5</min><max>1</max></layer>
    </instrument>
    <instrument>
      <name>Clap</name>
      <applyVelocity>false</applyVelocity>
      <sampleSelectionAlgo>RANDOM</sampleSelectionAlgo>
      <pan>0.25</pan>
      <layer><filename>clap1.wav</filename></layer>
      <layer><filename>clap2.wav</filename></layer>
    </instrument>
    <instrument>
      <name>Tom</name>
      <instrumentComponent>
        <name_id>0</name_id><gain>0.5</gain>
        <layer><filename>tom close.wav</filename><min>0</min><max>1</max></layer>
      </instrumentComponent>
      <instrumentComponent>
        <name_id>1</name_id>
        <layer><filename>tom room.wav</filename><min>0</min><max>1</max></layer>
      </instrumentComponent>
    </instrument>
    <instrument>
      <name>Muted</name>
      <isMuted>true</isMuted>
      <filename>muted.wav</filename>
    </instrument>
  </instrumentList>
</drumkit_info>
)";

kit::SampledKit drumkit(const std::string& text) {
    // The flags passed to drumkitRegions have to match the description's samples one for one,
    // hence the two steps. They are all true here, so regions are built although none of the files
    // exists.
    const kit::DrumkitDescription description = kit::readDrumkitXml(text, "drumkit.xml");
    return kit::drumkitRegions(description, std::vector<bool>(description.samples.size(), true));
}

TEST(DrumkitXml, EachGenerationsLayersAnswerTheirVelocities) {
    const kit::SampledKit kit = drumkit(kDrumkit);
    EXPECT_EQ(kit.name, "Test kit");
    EXPECT_EQ(kit.problems.size(), 0u) << joined(kit.problems);
    struct Case {
        int note, velocity;
        std::multiset<std::string> files;
    };
    // A layer's bounds are shares of 127. 0.66 * 127 = 83.8 parts 83 from 84, and hh3's 0.5 * 127
    // = 63.5 lets it in from 64. snare mid starts at 0.3 * 127 = 38.1, so up to 41 it lies under
    // snare soft, which comes first. Tom's two components sound together.
    const Case cases[] = {
        {36, 1, {"kick.wav"}},
        {36, 127, {"kick.wav"}},
        {37, 1, {"snare soft.flac"}},
        {37, 41, {"snare soft.flac"}}, // 0.33 · 127 = 41.9
        {37, 42, {"snare mid.flac"}},  // where two layers overlap, the first one plays
        {37, 83, {"snare mid.flac"}},
        {37, 84, {"snare hard.flac"}},
        {37, 127, {"snare hard.flac"}},
        {38, 63, {"hh1.aiff", "hh2.aiff"}},
        {38, 64, {"hh1.aiff", "hh2.aiff", "hh3.aiff"}},
        {39, 100, {"clap1.wav", "clap2.wav"}},
        {40, 100, {"tom close.wav", "tom room.wav"}},
        {41, 100, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reached(kit, c.note, c.velocity), c.files)
            << "note " << c.note << " velocity " << c.velocity;

    // Round robin among the layers over the same velocities, counted per velocity piece.
    std::multiset<std::pair<int, int>> soft, loud;
    // hh3 joins at velocity 64, so the hats are cut there: hh1 and hh2 each give one region for
    // 1-63, with a turn of two, and one for 64-127, where the turn is three. Five regions come
    // from three files.
    for (const kit::KitRegion& region : kit.regions) {
        if (region.sound.loKey != 38)
            continue;
        // Mute group 0 in the XML is a real group and has to arrive as 1.
        EXPECT_EQ(region.sound.muteGroup, 1u);
        (region.sound.hiVelocity < 64 ? soft : loud)
            .insert({region.sound.sequencePosition, region.sound.sequenceLength});
    }
    EXPECT_EQ(soft, (std::multiset<std::pair<int, int>>{{1, 2}, {2, 2}}));
    EXPECT_EQ(loud, (std::multiset<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));

    EXPECT_FLOAT_EQ(regionOf(kit, "clap1.wav").sound.hiRandom, 0.5f);
    EXPECT_FLOAT_EQ(regionOf(kit, "clap2.wav").sound.loRandom, 0.5f);
    EXPECT_FLOAT_EQ(regionOf(kit, "clap2.wav").sound.pan, 0.25f);
    EXPECT_NEAR(regionOf(kit, "kick.wav").sound.gainDb, 0, 1e-5) << "volume 0.5 times gain 2";
    // A factor becomes decibels by 20 * log10, so 0.5 gives -6.0206 dB. It comes from a layer here
    // and from a component with the tom below.
    EXPECT_NEAR(regionOf(kit, "snare soft.flac").sound.gainDb, -6.0206, 1e-3);
    EXPECT_FLOAT_EQ(regionOf(kit, "snare soft.flac").sound.pan, -0.5f);
    EXPECT_FLOAT_EQ(regionOf(kit, "snare mid.flac").sound.pitchSemitones, -2);
    EXPECT_NEAR(regionOf(kit, "tom close.wav").sound.gainDb, -6.0206, 1e-3);
    EXPECT_EQ(regionOf(kit, "kick.wav").instrument, "Kick");
    // A hit's velocity scales its level linearly, unless the instrument turns that off.
    ASSERT_EQ(regionOf(kit, "kick.wav").velocityGains.size(), 128u);
    EXPECT_FLOAT_EQ(regionOf(kit, "kick.wav").velocityGains[127], 1);
    EXPECT_FLOAT_EQ(regionOf(kit, "kick.wav").velocityGains[64], 64.0f / 127);
    EXPECT_FLOAT_EQ(regionOf(kit, "clap1.wav").velocityGains[1], 1);
    EXPECT_FALSE(told({kit.samples.size() ? kit.samples.back().path : ""}, "muted.wav") &&
                 reached(kit, 41, 100).size())
        << "a muted instrument plays nothing";
}

TEST(DrumkitXml, TheKitsOwnNotesWhenTheyAreDistinctDrumNotes) {
    const auto notesOf = [](const std::vector<int>& outNotes) {
        std::string text = "<drumkit_info><instrumentList>";
        for (const int note : outNotes)
            text += "<instrument><filename>a.wav</filename><midiOutNote>" + std::to_string(note) +
                    "</midiOutNote></instrument>";
        text += "</instrumentList></drumkit_info>";
        return kit::drumkitNotes(kit::readDrumkitXml(text, "drumkit.xml"));
    };
    // 35 and 81 are the ends of the General MIDI drum notes and still count, while 82 lies just
    // outside. It is all or nothing: one repeated or outside note, and the whole kit gets 36, 37,
    // 38 instead.
    EXPECT_EQ(notesOf({42, 35, 81}), (std::vector<int>{42, 35, 81}));
    EXPECT_EQ(notesOf({42, 42, 81}), (std::vector<int>{36, 37, 38})) << "not distinct";
    EXPECT_EQ(notesOf({42, 60, 82}), (std::vector<int>{36, 37, 38})) << "not all drum notes";
}

TEST(DrumkitXml, ProblemsNameTheFileAndLine) {
    const kit::DrumkitDescription broken = kit::readDrumkitXml(
        "<drumkit_info>\n<instrumentList>\n<instrument>\n</instrumentList>\n", "drumkit.xml");
    ASSERT_EQ(broken.problems.size(), 1u);
    EXPECT_TRUE(broken.problems[0].starts_with("kerolin: drumkit.xml:4: malformed XML"))
        << broken.problems[0];
    const kit::DrumkitDescription badNumber =
        kit::readDrumkitXml("<drumkit_info><instrumentList>\n<instrument>\n<volume>loud</"
                            "volume>\n<filename>a.wav</filename>"
                            "</instrument></instrumentList></drumkit_info>",
                            "drumkit.xml");
    EXPECT_TRUE(told(badNumber.problems, "kerolin: drumkit.xml:3: <volume> is not a number"))
        << joined(badNumber.problems);
}

TEST(KitArchive, EntriesThatLeaveTheArchiveOrLinkAreRefusedAndTheRestIsRead) {
    // The three evil entries leave the archive in different ways: by a leading "..", by climbing
    // above the root from inside Kit, and by an absolute path. The link has to be told as a link,
    // not as an entry that leads outside.
    const std::vector<std::uint8_t> image = kit_writer::tarGz({
        {"Kit/drumkit.xml", "<drumkit_info/>"},
        {"Kit/kick.wav", "RIFF"},
        {"../evil.wav", "x"},
        {"Kit/../../evil2.wav", "x"},
        {"/etc/evil3.wav", "x"},
        {"Kit/link.wav", "", "/etc/passwd"},
    });
    const kit::KitArchive archive = kit::readKitArchive(image, "kit.h2drumkit");
    ASSERT_TRUE(archive.files);
    EXPECT_EQ(archive.drumkitXml, "Kit/drumkit.xml");
    // Names are looked up relative to the folder of drumkit.xml, so Kit/kick.wav is read as
    // kick.wav.
    EXPECT_TRUE(archive.files->read("kick.wav").ok());
    for (const char* refused :
         {"'../evil.wav' leads outside", "'Kit/../../evil2.wav' leads outside",
          "'/etc/evil3.wav' leads outside", "'Kit/link.wav' is a link"})
        EXPECT_TRUE(told(archive.problems, std::string("kerolin: kit.h2drumkit: entry ") + refused))
            << refused << "\n"
            << joined(archive.problems);
    EXPECT_FALSE(archive.files->read("link.wav").ok());
    EXPECT_EQ(archive.files->entries.size(), 2u);

    // The limit is 8 bytes unpacked, and drumkit.xml alone has 15. The archive is then refused as
    // a whole, with no files handed out.
    const kit::KitArchive tooLarge = kit::readKitArchive(image, "kit.h2drumkit", 8);
    EXPECT_FALSE(tooLarge.files);
    EXPECT_TRUE(told(tooLarge.problems, "unpacks to more than")) << joined(tooLarge.problems);
    const std::string junk = "not an archive at all";
    EXPECT_FALSE(
        kit::readKitArchive({reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()}, "x")
            .files);
}

// A Hydrogen kit on disk whose layers are tones in three formats, one of them missing.
struct DiskKit : Scratch {
    DiskKit() {
        kit_writer::writeTone(*this / "kick.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 1, 60});
        kit_writer::writeTone(*this / "snare soft.flac",
                              {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 200});
        kit_writer::writeTone(*this / "snare hard.flac",
                              {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 300});
        kit_writer::writeTone(*this / "hh closed.aiff",
                              {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050, 1, 4000});
        kit_writer::writeTone(*this / "hh open.aiff",
                              {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050, 1, 5000});
        // "snare gone.flac" is not among the files written above. Its layer stands on the fifth
        // line of this text, which the tests expect in the problem, so the line breaks here
        // matter. The notes 36, 38, 42 and 46 are distinct drum notes and are therefore kept.
        kit_writer::writeText(*this / "drumkit.xml",
                              R"(<drumkit_info><name>Disk kit</name><instrumentList>
<instrument><name>Kick</name><filename>kick.wav</filename><midiOutNote>36</midiOutNote></instrument>
<instrument><name>Snare</name><midiOutNote>38</midiOutNote>
  <layer><filename>snare soft.flac</filename><min>0</min><max>0.5</max></layer>
  <layer><filename>snare gone.flac</filename><min>0.5</min><max>0.8</max></layer>
  <layer><filename>snare hard.flac</filename><min>0.8</min><max>1</max></layer></instrument>
<instrument><name>Hat closed</name><filename>hh closed.aiff</filename><midiOutNote>42</midiOutNote></instrument>
<instrument><name>Hat open</name><filename>hh open.aiff</filename><midiOutNote>46</midiOutNote></instrument>
</instrumentList></drumkit_info>
)");
    }
};

TEST(KitLoader, AMissingSampleIsToldAndLeftOutAndTheRestPlays) {
    const DiskKit disk;
    EXPECT_EQ(kit::kitKind(disk.path.string()), kit::KitKind::HydrogenFolder);
    // A listing leaves the samples undecoded while playing needs them, but both have to find the
    // same problem.
    for (const bool headerOnly : {true, false}) {
        SCOPED_TRACE(headerOnly ? "listing" : "playing");
        const kit::LoadedKit loaded = kit::loadSampledKit(disk.path.string(), headerOnly);
        ASSERT_EQ(loaded.kit.problems.size(), 1u) << joined(loaded.kit.problems);
        EXPECT_TRUE(loaded.kit.problems[0].starts_with("kerolin: " + (disk / "drumkit.xml") +
                                                       ":5: " + (disk / "snare gone.flac") + ": "))
            << loaded.kit.problems[0];
        // The missing layer covers 0.5 to 0.8, velocities 64 to 101, and the gap stays silent:
        // neither neighbour is stretched over it. snare hard answers from 102, since 0.8 * 127 =
        // 101.6.
        EXPECT_EQ(reached(loaded.kit, 38, 80), (std::multiset<std::string>{}));
        EXPECT_EQ(reached(loaded.kit, 38, 127), (std::multiset<std::string>{"snare hard.flac"}));
        // decoded runs parallel to samples, entry by entry, and the missing file has no entry in
        // either.
        ASSERT_EQ(loaded.decoded.size(), loaded.kit.samples.size());
        for (std::size_t i = 0; i < loaded.decoded.size(); ++i) {
            EXPECT_TRUE(loaded.decoded[i].ok());
            EXPECT_EQ(loaded.decoded[i].samples.empty(), headerOnly);
        }
        // No group of its own: the closed hat cuts the open one.
        EXPECT_NE(regionOf(loaded.kit, "hh open.aiff").sound.offBy, 0u);
        EXPECT_EQ(regionOf(loaded.kit, "hh open.aiff").sound.offBy,
                  regionOf(loaded.kit, "hh closed.aiff").sound.group);
        EXPECT_EQ(regionOf(loaded.kit, "kick.wav").sound.group, 0u);
    }
}

TEST(KitLoader, AnArchiveAndAnSfzFileAreReadLikeAFolder) {
    const DiskKit disk;
    std::vector<kit_writer::Entry> entries;
    // The folder is packed under "Disk kit/" before the archive is written into it, so the archive
    // does not hold itself.
    for (const auto& file : fs::directory_iterator(disk.path))
        entries.push_back({"Disk kit/" + file.path().filename().string(),
                           test_support::ReadFile(file.path().string())});
    const std::vector<std::uint8_t> image = kit_writer::tarGz(entries);
    const std::string archivePath = disk / "kit.h2drumkit";
    kit_writer::writeText(archivePath, std::string(image.begin(), image.end()));
    const kit::LoadedKit fromArchive = kit::loadSampledKit(archivePath, false);
    EXPECT_EQ(fromArchive.kit.samples.size(), 5u);
    EXPECT_TRUE(told(fromArchive.kit.problems, archivePath + ":Disk kit/drumkit.xml:5: " +
                                                   archivePath + ":Disk kit/snare gone.flac"))
        << joined(fromArchive.kit.problems);

    kit_writer::writeText(disk / "kit.sfz",
                          "<region> sample=kick.wav key=36\n<region> sample=nothing.wav key=38\n");
    const kit::LoadedKit fromSfz = kit::loadSampledKit(disk / "kit.sfz", false);
    EXPECT_EQ(fromSfz.kit.regions.size(), 1u);
    EXPECT_TRUE(told(fromSfz.kit.problems, "kerolin: " + (disk / "kit.sfz") + ":2: "))
        << joined(fromSfz.kit.problems);
    EXPECT_EQ(fromSfz.decoded.at(0).rate, 48000);
}

TEST(KitListing, EachNoteWithItsLayersThenEachKey) {
    const kit::SampledKit kit = drumkit(kDrumkit);
    // The last argument gives key, built-in drum and note. Note 41 is the muted instrument's and
    // has no region, so key B falls back to the built-in Lower_Tom; note 37 has no key and is
    // listed without one.
    const std::string text = kit::kitListing(
        kit, "kits/test", {{"C", "Bass", 36}, {"X", "Snare", 38}, {"B", "Lower_Tom", 41}});
    // Neutral settings are left out: kick.wav plays at 0 dB, and nothing follows its name. snare
    // mid is listed from 42, after the last velocity of snare soft.
    const char* expected[] = {
        "Hydrogen drumkit \"Test kit\" (kits/test)\n",
        "note 36 (key C): Kick\n    velocity 1-127  kick.wav\n",
        "note 37: Snare\n    velocity 1-41  snare soft.flac  -6.0 dB\n    velocity 42-83  snare "
        "mid.flac  -2.00 semitones\n",
        "note 38 (key X): Hat closed\n    velocity 1-63  hh1.aiff  round robin 1 of 2  mute group "
        "1\n",
        "    velocity 1-127  clap1.wav  random 0.00-0.50\n",
        "keys (velocity 127):\n    C     note 36  Kick\n    X     note 38  Hat closed\n    B     "
        "note 41  the built-in Lower_Tom\n",
    };
    for (const char* part : expected)
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n--- in ---\n" << text;
}

} // namespace
