// The sound component and the wave list on the project's own mixer: offline (frames pulled into
// memory, no device) and through the back-end module as the program loads it.
#include "platform/sound/mixer/OfflineOutput.h"
#include "platform/sound/mixer/SoundDevice.h"
#include "tests/sound/SoundTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

constexpr int kDeviceRate = 48000;
constexpr DWORD kSampleRate = 22050;
constexpr double kToneHz = 1000.0;
constexpr double kToneLevel = 0.25;

// A 16-bit mono tone of kToneHz at kToneLevel, Seconds long, at kSampleRate.
std::unique_ptr<TWave> ToneWave(double Seconds) {
    const auto frames = static_cast<int>(Seconds * kSampleRate);
    std::vector<std::uint8_t> bytes;
    for (int n = 0; n < frames; ++n) {
        const double phase = 2 * std::numbers::pi * kToneHz * n / kSampleRate;
        const auto value =
            static_cast<std::int16_t>(std::lround(kToneLevel * 32767 * std::sin(phase)));
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    }
    return MakeWave(std::move(bytes), 1, kSampleRate, 16);
}

// Amplitude of a kToneHz sine in one channel of interleaved stereo frames [From, To).
double ToneLevel(const std::vector<float>& Frames, int Channel, int From, int To) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (int n = From; n < To; ++n) {
        const double phase = 2 * std::numbers::pi * kToneHz * n / kDeviceRate;
        const double s = std::sin(phase);
        const double c = std::cos(phase);
        const double y = Frames[static_cast<std::size_t>(2 * n + Channel)];
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y * s;
        yc += y * c;
    }
    const double determinant = ss * cc - sc * sc;
    return std::hypot((ys * cc - yc * sc) / determinant, (yc * ss - ys * sc) / determinant);
}

double Peak(const std::vector<float>& Frames) {
    double peak = 0;
    for (const float sample : Frames)
        peak = std::max(peak, static_cast<double>(std::abs(sample)));
    return peak;
}

class MixerSoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        soundmixer::SoundDevice::Options options;
        options.format = {kDeviceRate, 256, soundmixer::OutputSampleType::Float32};
        options.reopenInterval = std::chrono::milliseconds(0);
        ASSERT_EQ(soundmixer::SoundDevice::create(Output.backend(), options, &Device), DS_OK);

        Form = std::make_unique<tk::TForm>(nullptr);
        Sound = new TDXSound(Form.get());
        Sound->SetDirectSoundCreate([this](const GUID*, IDirectSound** Out, void*) -> HRESULT {
            Device->AddRef();
            *Out = Device;
            return DS_OK;
        });
        Sound->SetOptions({soGlobalFocus});
        List = new TDXWaveList(Form.get());
        List->SetDXSound(Sound);
        Item = List->Items()->Add();
        Item->SetName("Tone");
        Item->SetWave(ToneWave(0.1).get());
        Sound->Initialize();
    }
    void TearDown() override {
        Form.reset();
        if (Device) {
            EXPECT_EQ(Device->Release(), 0u) << "the components left references behind";
        }
    }

    soundmixer::OfflineOutput Output;
    soundmixer::SoundDevice* Device = nullptr;
    std::unique_ptr<tk::TForm> Form;
    TDXSound* Sound = nullptr;
    TDXWaveList* List = nullptr;
    TWaveCollectionItem* Item = nullptr;
};

TEST_F(MixerSoundTest, AnItemSoundsAtTheDeviceRateAtItsOwnLevel) {
    ASSERT_TRUE(Item->Initialized());
    Item->Play(false);
    const std::vector<float> frames = Output.render(kDeviceRate / 10);
    // Away from the start and the end of the tone.
    for (const int channel : {0, 1}) {
        const double level = ToneLevel(frames, channel, 480, 4320);
        EXPECT_NEAR(20 * std::log10(level / kToneLevel), 0.0, 0.2) << "channel " << channel;
    }
}

TEST_F(MixerSoundTest, OverlappingStartsSumAndAFinishedVoiceIsReused) {
    Item->Play(false);
    Item->Play(false);
    ASSERT_EQ(Item->VoiceCount(), 2);
    const std::vector<float> both = Output.render(kDeviceRate / 10);
    EXPECT_NEAR(ToneLevel(both, 0, 480, 4320), 2 * kToneLevel, 0.05 * kToneLevel);

    Output.render(kDeviceRate / 10); // past the end of both
    EXPECT_FALSE(Item->Voices(0)->Playing());
    EXPECT_FALSE(Item->Voices(1)->Playing());
    Item->Play(false);
    EXPECT_EQ(Item->VoiceCount(), 2) << "no new voice";
    const std::vector<float> again = Output.render(kDeviceRate / 20);
    EXPECT_NEAR(ToneLevel(again, 0, 480, 2400), kToneLevel, 0.05 * kToneLevel);
}

TEST_F(MixerSoundTest, AtMaxPlayingCountARestartCutsTheOldSoundOff) {
    Item->SetMaxPlayingCount(1);
    Item->Play(false);
    Output.render(kDeviceRate / 50);
    Item->Play(false);
    ASSERT_EQ(Item->VoiceCount(), 1);
    const std::vector<float> frames = Output.render(kDeviceRate / 20);
    // One tone, not two: the first start no longer sounds once the fade is over.
    EXPECT_NEAR(ToneLevel(frames, 0, 480, 2400), kToneLevel, 0.05 * kToneLevel);
}

// A flood of starts on the mixer: once the stopped ones have faded, the newest
// kMostVoicesSounding sound, no more, and a start after the flood is heard at once.
TEST_F(MixerSoundTest, AFloodOfStartsLeavesTheNewestSoundingAndAStartAfterItIsHeard) {
    constexpr int most = TWaveCollectionItem::kMostVoicesSounding;
    for (int start = 0; start < 500; ++start) {
        Item->Play(false);
        Output.render(8); // a sixth of a millisecond between starts
    }
    Output.render(kDeviceRate / 200); // 5 ms: the stops have faded
    int playing = 0;
    for (int i = 0; i < Item->VoiceCount(); ++i)
        playing += Item->Voices(i)->Playing() ? 1 : 0;
    EXPECT_EQ(playing, most);
    EXPECT_LE(Item->VoiceCount(), 2 * most);

    Output.render(kDeviceRate / 5); // past the end of every start
    Item->Play(false);
    const std::vector<float> after = Output.render(kDeviceRate / 20);
    EXPECT_NEAR(ToneLevel(after, 0, 480, 2400), kToneLevel, 0.05 * kToneLevel);
}

TEST_F(MixerSoundTest, ALoopedItemKeepsSoundingUntilStopped) {
    Item->SetLooped(true);
    Item->Play(false);
    const std::vector<float> frames = Output.render(kDeviceRate / 2); // five times the tone
    EXPECT_NEAR(ToneLevel(frames, 0, kDeviceRate * 4 / 10, kDeviceRate * 5 / 10 - 1), kToneLevel,
                0.05 * kToneLevel);
    EXPECT_TRUE(Item->Buffer()->Playing());
    Item->Stop();
    Output.render(kDeviceRate / 100); // the fade
    EXPECT_LT(Peak(Output.render(kDeviceRate / 100)), 1e-6);
}

TEST_F(MixerSoundTest, AfterTheOutputIsLostTheItemsReloadOnceAndSoundAgain) {
    Item->Play(false);
    Output.render(kDeviceRate / 5);
    int restores = 0;
    Sound->OnRestore = tk::TNotifyEvent([&restores](tk::TObject*) { ++restores; });

    Output.loseDevice();
    Item->Play(false);
    EXPECT_EQ(restores, 1);
    EXPECT_TRUE(Output.isOpen());
    const std::vector<float> frames = Output.render(kDeviceRate / 10);
    EXPECT_NEAR(ToneLevel(frames, 0, 480, 4320), kToneLevel, 0.05 * kToneLevel);
}

// ---------------------------------------------------------------------------------------------
// The module file beside the test program, found by the library loader as the program finds it.

TEST(SoundModuleComponentTest, TheSoundComponentOpensTheModuleAndPlays) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto form = std::make_unique<tk::TForm>(nullptr);
    auto* sound = new TDXSound(form.get());
    auto* list = new TDXWaveList(form.get());
    list->SetDXSound(sound);
    auto* item = list->Items()->Add();
    item->SetWave(ToneWave(1.0).get());

    sound->Initialize();
    ASSERT_TRUE(sound->Initialized());
    const std::vector<std::string> loaded = LoadedDXLibraries();
    EXPECT_NE(std::ranges::find(loaded, "dsound.dll"), loaded.end());
    item->Play(false);
    ASSERT_EQ(item->VoiceCount(), 1);
    EXPECT_TRUE(item->Voices(0)->Playing());
    EXPECT_EQ(item->Voices(0)->Caps().dwFlags,
              DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME)
        << "no focus option set";
    form.reset();
}

} // namespace
