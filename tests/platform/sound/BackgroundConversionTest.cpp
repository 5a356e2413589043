// Buffers convert on the device's conversion thread after Unlock: whatever a program does next
// (play at once, duplicate, write again, release, fill many in a row) plays exactly what a
// conversion on the spot would have played.
#include "MixerTestSupport.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace soundmixer::testing {
namespace {

class BackgroundConversionTest : public OfflineDeviceTest {
  protected:
    // Renders until `reference` has played out and checks every frame against it.
    void expectRendered(const ConvertedSamples& reference, const char* what) {
        const auto frames = static_cast<int>(reference.frames());
        const std::vector<float> out = render(frames + 64);
        for (int n = 0; n < frames + 64; ++n) {
            const bool inside = n < frames;
            const float* frame = inside ? reference.frame(n) : nullptr;
            const float left = inside ? frame[0] : 0.0f;
            const float right = inside ? frame[reference.channels() - 1] : 0.0f;
            ASSERT_FLOAT_EQ(out[2 * n], left) << what << ", frame " << n;
            ASSERT_FLOAT_EQ(out[2 * n + 1], right) << what << ", frame " << n;
        }
    }

    // Writes `bytes` over the whole buffer through Lock and Unlock.
    static void rewrite(IDirectSoundBuffer* buffer, const std::vector<std::uint8_t>& bytes) {
        void* first = nullptr;
        DWORD firstBytes = 0;
        ASSERT_EQ(buffer->Lock(0, 0, &first, &firstBytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER),
                  DS_OK);
        ASSERT_EQ(firstBytes, bytes.size());
        std::memcpy(first, bytes.data(), firstBytes);
        ASSERT_EQ(buffer->Unlock(first, firstBytes, nullptr, 0), DS_OK);
    }

    // A second of a signal long enough that its conversion is still running when the next call
    // comes; `variant` makes each one different.
    static std::vector<std::uint8_t> longSignal(const PcmFormat& format, int variant) {
        std::vector<float> samples = drumLikeSignal(format, format.rate);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] *= 1.0f / static_cast<float>(1 + variant);
        }
        return encodePcm(format, samples);
    }
};

TEST_F(BackgroundConversionTest, BuffersFilledBackToBackEachPlayTheirOwnSamples) {
    // As the program fills its twelve samples at start-up, in the bank's formats.
    const PcmFormat formats[] = {{1, 16, 44100}, {2, 8, 32000},  {2, 8, 32000},  {2, 16, 22050},
                                 {2, 8, 22050},  {1, 16, 22050}, {2, 16, 22050}, {1, 16, 22050},
                                 {2, 8, 22050},  {2, 8, 22050},  {2, 8, 22050},  {1, 8, 22050}};
    std::vector<IDirectSoundBuffer*> buffers;
    std::vector<std::unique_ptr<ConvertedSamples>> references;
    for (int i = 0; i < 12; ++i) {
        const auto bytes =
            encodePcm(formats[i], drumLikeSignal(formats[i], formats[i].rate / (5 + i)));
        references.push_back(ConvertedSamples::convert(formats[i], bytes, kOutputRate));
        buffers.push_back(loadBuffer(formats[i], bytes));
    }
    for (int i = 11; i >= 0; --i) {
        ASSERT_EQ(buffers[static_cast<std::size_t>(i)]->Play(0, 0, 0), DS_OK);
        expectRendered(*references[static_cast<std::size_t>(i)], "buffer");
    }
    for (IDirectSoundBuffer* buffer : buffers) {
        buffer->Release();
    }
}

TEST_F(BackgroundConversionTest, WritingAgainBeforeTheConversionEndsPlaysTheNewBytes) {
    const PcmFormat format{2, 16, 22050};
    const auto before = longSignal(format, 0);
    const auto after = longSignal(format, 1);
    IDirectSoundBuffer* buffer = loadBuffer(format, before);
    rewrite(buffer, after); // locks while the first conversion may still read the bytes
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    expectRendered(*ConvertedSamples::convert(format, after, kOutputRate), "rewritten buffer");
    buffer->Release();
}

TEST_F(BackgroundConversionTest, ADuplicateMadeBeforeTheConversionEndsPlaysTheSamples) {
    const PcmFormat format{1, 16, 44100};
    const auto bytes = longSignal(format, 0);
    IDirectSoundBuffer* original = loadBuffer(format, bytes);
    IDirectSoundBuffer* copy = nullptr;
    ASSERT_EQ(device_->DuplicateSoundBuffer(original, &copy), DS_OK);
    original->Release(); // the copy alone holds the bytes now
    ASSERT_EQ(copy->Play(0, 0, 0), DS_OK);
    expectRendered(*ConvertedSamples::convert(format, bytes, kOutputRate), "duplicate");
    copy->Release();
}

TEST_F(BackgroundConversionTest, ABufferReleasedWhileItConvertsLeavesTheOthersWhole) {
    const PcmFormat format{2, 8, 22050};
    for (int i = 0; i < 4; ++i) {
        loadBuffer(format, longSignal(format, i))->Release();
    }
    const auto bytes = longSignal(format, 9);
    IDirectSoundBuffer* kept = loadBuffer(format, bytes);
    ASSERT_EQ(kept->Play(0, 0, 0), DS_OK);
    expectRendered(*ConvertedSamples::convert(format, bytes, kOutputRate), "kept buffer");
    kept->Release();
}

TEST_F(BackgroundConversionTest, RewritingWhileItPlaysSwitchesTheVoiceAtOnce) {
    // A sounding voice takes the new samples with the Unlock call, not some time later.
    const PcmFormat format{1, 16, kOutputRate};
    std::vector<float> ones(4800, 0.25f);
    std::vector<float> halves(4800, 0.5f);
    IDirectSoundBuffer* buffer = loadBuffer(format, encodePcm(format, ones));
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    render(1000);
    rewrite(buffer, encodePcm(format, halves));
    const std::vector<float> out = render(256);
    const float expected = static_cast<float>(std::lround(0.5f * 32767.0f)) / 32768.0f;
    EXPECT_FLOAT_EQ(out[2 * 255], expected);
    buffer->Release();
}

// The clock of a mixing thread that renders as fast as it can: the frames it has rendered.
std::int64_t renderedTime(void* context) {
    const auto frames = static_cast<std::atomic<std::int64_t>*>(context)->load();
    return 1'000'000'000 + frames * 1'000'000'000 / kOutputRate;
}

TEST_F(BackgroundConversionTest, SoundsStartedTogetherWhileConversionsRunStartOnOneFrame) {
    // A program starts the drums of one tick one Play after another. If a later one had to wait
    // for its own conversion while the mixer went on, the earlier ones would sound first.
    std::atomic<std::int64_t> rendered{0};
    device_->Release();
    output_.setRealTime(true); // so that the starts follow their stamps
    ASSERT_EQ(openDevice(OutputSampleType::Float32, {&renderedTime, &rendered}), DS_OK);
    const PcmFormat format{1, 16, 22050};
    const std::vector<float> steady(22050, 0.25f);
    IDirectSoundBuffer* ready = loadBuffer(format, encodePcm(format, steady));
    ASSERT_EQ(ready->SetPan(DSBPAN_LEFT), DS_OK);
    device_->waitForConversions();
    // Conversions that take a while, the last of them the buffer started second.
    std::vector<IDirectSoundBuffer*> converting;
    for (int i = 0; i < 6; ++i) {
        converting.push_back(
            loadBuffer(format, encodePcm(format, std::vector<float>(10 * 22050, 0.25f))));
    }
    IDirectSoundBuffer* late = converting.back();
    ASSERT_EQ(late->SetPan(DSBPAN_RIGHT), DS_OK);

    // A mixing thread of its own that goes on while the conversions run, then holds until both
    // Plays are issued, and records from there. Once the conversions are done it renders at
    // most the block it had begun: less than the start delay after the first Play's stamp.
    constexpr int kBlock = 256;
    std::vector<float> recorded(2 * kOutputRate / 2, 0.0f);
    std::vector<float> scratch(2 * kBlock);
    std::atomic<bool> released{false};
    std::thread mixing([&] {
        for (std::size_t at = 0; at + kBlock <= recorded.size() / 2;) {
            const bool recording = released.load();
            if (!recording && !device_->conversionsRunning()) {
                std::this_thread::yield();
                continue;
            }
            output_.render(recording ? recorded.data() + 2 * at : scratch.data(), kBlock);
            rendered.fetch_add(kBlock);
            at += recording ? kBlock : 0;
        }
    });
    ASSERT_EQ(ready->Play(0, 0, 0), DS_OK); // waits for every conversion
    ASSERT_EQ(late->Play(0, 0, 0), DS_OK);
    released = true;
    mixing.join();

    const auto firstSound = [&](int channel) {
        for (std::size_t n = 0; n < recorded.size() / 2; ++n) {
            if (std::abs(recorded[2 * n + static_cast<std::size_t>(channel)]) > 0.01f) {
                return static_cast<long>(n);
            }
        }
        return -1L;
    };
    const long left = firstSound(0);
    ASSERT_GE(left, 0) << "the first sound was rendered";
    EXPECT_EQ(firstSound(1), left);

    ready->Release();
    for (IDirectSoundBuffer* buffer : converting) {
        buffer->Release();
    }
}

} // namespace
} // namespace soundmixer::testing
