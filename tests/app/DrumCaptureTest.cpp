// Taking a recording apart into drum starts when loud drums pile up: rendered through the mixer
// offline, so the output's limiter turns the pile-up down as it does in the program, with the
// drums started on the same period or a few periods apart (keys pressed together can reach the
// program on either side of a tick).
#include "tests/app/DrumCapture.h"

#include "DrumSynth.h"
#include "platform/sound/DSound.h"
#include "platform/sound/mixer/OfflineOutput.h"
#include "platform/sound/mixer/SoundDevice.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace {

using drum_capture::kOutputRate;

constexpr long kPeriodFrames = 256;

// Renders the given drums of the kit, each started at its frame, as the program's output would
// carry them: the wave list's voice set-up, 16-bit output, the mixer's limiter.
drum_capture::Stereo RenderPileUp(const std::map<int, long>& StartOfDrum, long Frames) {
    soundmixer::OfflineOutput output;
    soundmixer::SoundDevice::Options options;
    options.format = {kOutputRate, kPeriodFrames, soundmixer::OutputSampleType::Int16};
    soundmixer::SoundDevice* device = nullptr;
    EXPECT_EQ(soundmixer::SoundDevice::create(output.backend(), options, &device), DS_OK);
    const std::vector<DrumSample> kit = RenderDrumKit();

    std::vector<std::pair<long, IDirectSoundBuffer*>> voices;
    std::vector<IDirectSoundBuffer*> buffers;
    for (const auto& [drum, start] : StartOfDrum) {
        const DrumSample& sample = kit[static_cast<std::size_t>(drum)];
        WAVEFORMATEX format{};
        std::memcpy(&format, sample.image.data() + 20, 16); // the images' "fmt " chunk
        const auto bytes = static_cast<DWORD>(sample.image.size() - 44);
        DSBUFFERDESC description{};
        description.dwSize = kDsBufferDescSize;
        description.dwFlags =
            DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS;
        description.dwBufferBytes = bytes;
        description.lpwfxFormat = &format;
        IDirectSoundBuffer* main = nullptr;
        EXPECT_EQ(device->CreateSoundBuffer(&description, &main, nullptr), DS_OK);
        void* region = nullptr;
        DWORD regionBytes = 0;
        EXPECT_EQ(main->Lock(0, bytes, &region, &regionBytes, nullptr, nullptr, 0), DS_OK);
        std::memcpy(region, sample.image.data() + 44, regionBytes);
        EXPECT_EQ(main->Unlock(region, regionBytes, nullptr, 0), DS_OK);
        IDirectSoundBuffer* voice = nullptr;
        EXPECT_EQ(device->DuplicateSoundBuffer(main, &voice), DS_OK);
        voices.emplace_back(start, voice);
        buffers.push_back(main);
        buffers.push_back(voice);
    }
    std::sort(voices.begin(), voices.end());

    std::vector<std::int16_t> rendered;
    long at = 0;
    const auto renderUntil = [&](long Until) {
        std::vector<std::int16_t> block(static_cast<std::size_t>(2 * (Until - at)));
        if (Until > at) {
            EXPECT_TRUE(output.render(block.data(), static_cast<int>(Until - at)));
        }
        rendered.insert(rendered.end(), block.begin(), block.end());
        at = std::max(at, Until);
    };
    for (const auto& [start, voice] : voices) {
        renderUntil(start);
        EXPECT_EQ(voice->Play(0, 0, 0), DS_OK);
    }
    renderUntil(Frames);
    for (IDirectSoundBuffer* buffer : buffers)
        buffer->Release();
    device->Release();

    drum_capture::Stereo sound(rendered.size());
    std::transform(rendered.begin(), rendered.end(), sound.begin(),
                   [](std::int16_t Code) { return static_cast<float>(Code) / 32768.0f; });
    return sound;
}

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
    const drum_capture::Decomposition found =
        drum_capture::FindDrumStarts(RenderPileUp(starts, first + kOutputRate), Kit);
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
