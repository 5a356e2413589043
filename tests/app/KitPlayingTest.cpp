// Sampled kits played on an offline mixer, the test being the mixing thread: kits written as
// files (a tone of its own pitch for each layer), read, handed to the note table as the program
// hands them, and heard: the layer a velocity reaches, the alternates taking turns, a mute group
// and the hi-hat choke cutting on the note's own frame, and CC 4 choosing the hi-hat's sample.
#include "app/SampledKit.h"
#include "platform/sound/mixer/NoteTable.h"
#include "tests/kit/KitWriter.h"
#include "tests/platform/sound/MixerTestSupport.h"
#include "tests/support/TestFiles.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace soundmixer::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kCycle = 64;
constexpr int kToneFrames = 9600; // 0.2 s at the output's rate
constexpr int kHeard = 2048;      // frames fitted after a note

// KerolinSoundSetNotes on an offline device, as the module does it.
HRESULT SetNotesOffline(IDirectSound* device, const KerolinSoundRegion* regions,
                        std::uint32_t count) {
    auto* offline = static_cast<SoundDevice*>(device);
    offline->waitForConversions();
    std::unique_ptr<NoteTable> table = NoteTable::fromRegions({regions, count});
    if (!table)
        return DSERR_INVALIDPARAM;
    offline->setNoteTable(std::move(table));
    return DS_OK;
}

class KitPlayingTest : public OfflineDeviceTest {
  protected:
    void TearDown() override {
        OfflineDeviceTest::TearDown();
        fs::remove_all(folder_);
    }

    std::string file(const std::string& name) const { return (folder_ / name).string(); }
    void tone(const std::string& name, double frequency,
              int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
        kit_writer::writeTone(file(name), {format, kOutputRate, 1, frequency, 0.5, kToneFrames});
    }
    void play(const std::string& path) {
        kit::LoadedKit loaded = kit::loadSampledKit(path, false);
        ASSERT_TRUE(loaded.kit.problems.empty()) << loaded.kit.problems.front();
        ASSERT_EQ(SetKitNotes(device_, loaded, SetNotesOffline), DS_OK);
    }
    // The left channel of `frames` frames from a cycle that starts with `events`.
    std::vector<float> hear(const std::vector<NoteEvent>& events, int frames = kHeard) {
        render(kToneFrames + 4 * kCycle); // whatever sounded before has ended
        for (const NoteEvent& event : events)
            Mixer::eventCallback(&device_->mixer(), event);
        const std::vector<float> stereo = render(frames);
        std::vector<float> left;
        for (std::size_t i = 0; i < stereo.size(); i += 2)
            left.push_back(stereo[i]);
        return left;
    }
    // Which of `frequencies` sounds in `left`: the one fitted clearly above the others.
    static double sounding(const std::vector<float>& left,
                           std::initializer_list<double> frequencies) {
        double best = 0, bestAmplitude = 0, second = 0;
        for (const double frequency : frequencies) {
            const double amplitude =
                fitTone<float>({left.data() + 64, left.size() - 64}, frequency, kOutputRate)
                    .amplitude;
            if (amplitude > bestAmplitude) {
                second = bestAmplitude;
                best = frequency;
                bestAmplitude = amplitude;
            } else {
                second = std::max(second, amplitude);
            }
        }
        return bestAmplitude > 1e-6 && bestAmplitude > 20 * second ? best : 0;
    }
    static NoteEvent noteOn(std::uint8_t note, std::uint8_t velocity, int frame = 0) {
        return {frame, 0x90, note, velocity};
    }

    fs::path folder_ = [] {
        fs::path path = test_support::ScratchName("kit-playing");
        fs::create_directories(path);
        return path;
    }();
};

TEST_F(KitPlayingTest, AHydrogenKitsLayersAlternatesAndChokesSound) {
    tone("kick soft.flac", 200, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    tone("kick mid.aiff", 300, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    tone("kick hard.wav", 400);
    tone("snare 1.wav", 500);
    tone("snare 2.wav", 700);
    tone("hh closed.wav", 1100);
    tone("hh open.wav", 1300);
    kit_writer::writeText(file("drumkit.xml"), R"(<drumkit_info><name>Tones</name><instrumentList>
<instrument><name>Kick</name><midiOutNote>36</midiOutNote>
  <layer><filename>kick soft.flac</filename><min>0</min><max>0.33</max></layer>
  <layer><filename>kick mid.aiff</filename><min>0.33</min><max>0.66</max></layer>
  <layer><filename>kick hard.wav</filename><min>0.66</min><max>1</max></layer></instrument>
<instrument><name>Snare</name><midiOutNote>38</midiOutNote><sampleSelectionAlgo>ROUND_ROBIN</sampleSelectionAlgo>
  <layer><filename>snare 1.wav</filename></layer><layer><filename>snare 2.wav</filename></layer></instrument>
<instrument><name>Hat closed</name><midiOutNote>42</midiOutNote><filename>hh closed.wav</filename></instrument>
<instrument><name>Hat open</name><midiOutNote>46</midiOutNote><filename>hh open.wav</filename></instrument>
</instrumentList></drumkit_info>
)");
    play(folder_.string());

    const struct {
        std::uint8_t velocity;
        double frequency;
    } layers[] = {{1, 200}, {41, 200}, {42, 300}, {83, 300}, {84, 400}, {127, 400}};
    for (const auto& layer : layers)
        EXPECT_EQ(sounding(hear({noteOn(36, layer.velocity)}), {200, 300, 400}), layer.frequency)
            << "velocity " << int{layer.velocity};

    for (const double expected : {500, 700, 500, 700})
        EXPECT_EQ(sounding(hear({noteOn(38, 100)}), {500, 700}), expected);

    // The kit has no hi-hat groups: the closed hat cuts the open one on its own frame, as
    // playing the closed hat alone shows from there on (once the cut's fade is over).
    const std::vector<float> closedAlone = hear({noteOn(42, 127, 40)});
    const std::vector<float> both = hear({noteOn(46, 127, 3), noteOn(42, 127, 40)});
    const std::vector<float> openAlone = hear({noteOn(46, 127, 3)});
    for (int frame = 0; frame < 40; ++frame)
        EXPECT_FLOAT_EQ(both[static_cast<std::size_t>(frame)],
                        openAlone[static_cast<std::size_t>(frame)])
            << "frame " << frame;
    const int cut = device_->mixer().noteCutFrames();
    for (int frame = 40 + cut + 1; frame < kHeard; ++frame)
        ASSERT_NEAR(both[static_cast<std::size_t>(frame)],
                    closedAlone[static_cast<std::size_t>(frame)], 1e-6)
            << "frame " << frame;
}

TEST_F(KitPlayingTest, AnSfzKitsMuteGroupCutsOnTheFrameAndCcFourPicksTheHiHat) {
    tone("tom high.wav", 600);
    tone("tom low.wav", 450);
    tone("hat shut.wav", 2000);
    tone("hat half.wav", 2500);
    tone("hat open.wav", 3000);
    kit_writer::writeText(file("kit.sfz"), "<group> off_by=5 group=5\n"
                                           "<region> sample=tom high.wav key=48\n"
                                           "<region> sample=tom low.wav key=45\n"
                                           "<group> key=46 off_mode=fast\n"
                                           "<region> sample=hat shut.wav locc4=100 hicc4=127\n"
                                           "<region> sample=hat half.wav locc4=40 hicc4=99\n"
                                           "<region> sample=hat open.wav locc4=0 hicc4=39\n");
    play(file("kit.sfz"));

    const struct {
        std::uint8_t pedal;
        double frequency;
    } pedals[] = {{0, 3000}, {39, 3000}, {40, 2500}, {99, 2500}, {100, 2000}, {127, 2000}};
    for (const auto& pedal : pedals)
        EXPECT_EQ(
            sounding(hear({{0, 0xB0, 4, pedal.pedal}, noteOn(46, 127, 1)}), {2000, 2500, 3000}),
            pedal.frequency)
            << "cc4 " << int{pedal.pedal};

    const std::vector<float> lowAlone = hear({noteOn(45, 127, 30)});
    const std::vector<float> highAlone = hear({noteOn(48, 127, 0)});
    const std::vector<float> both = hear({noteOn(48, 127, 0), noteOn(45, 127, 30)});
    for (int frame = 0; frame < 30; ++frame)
        EXPECT_FLOAT_EQ(both[static_cast<std::size_t>(frame)],
                        highAlone[static_cast<std::size_t>(frame)]);
    EXPECT_NE(both[31], lowAlone[31]) << "the high tom still fades there";
    const int cut = device_->mixer().noteCutFrames();
    for (int frame = 30 + cut + 1; frame < kHeard; ++frame)
        ASSERT_NEAR(both[static_cast<std::size_t>(frame)],
                    lowAlone[static_cast<std::size_t>(frame)], 1e-6)
            << "frame " << frame;
}

} // namespace
} // namespace soundmixer::testing
