// Every rendered image loads through the program's own wave container, as the stored samples are
// loaded at start-up, with the bank's format and all of its sample bytes.
#include "BankExpectations.h"
#include "toolkit/Classes.h"
#include "wave/Wave.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

TEST(DrumKitLoad, EveryImageLoadsIntoAWaveWithTheBankFormat) {
    const auto& kit = RenderedKit();
    ASSERT_EQ(kit.size(), kBank.size());
    for (std::size_t i = 0; i < kBank.size(); ++i) {
        SCOPED_TRACE(kBank[i].name);
        const auto& image = kit[i].image;
        tk::TReadOnlyMemoryStream stream(image.data(), static_cast<std::int64_t>(image.size()));
        TWave wave;
        ASSERT_NO_THROW(wave.LoadFromStream(stream));
        EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(image.size()));

        const WAVEFORMATEX format = wave.FormatRecord();
        EXPECT_EQ(format.wFormatTag, 1);
        EXPECT_EQ(format.nChannels, kBank[i].channels);
        EXPECT_EQ(format.nSamplesPerSec, static_cast<DWORD>(kBank[i].rate));
        EXPECT_EQ(format.wBitsPerSample, kBank[i].bits);
        EXPECT_EQ(format.nBlockAlign, kBank[i].blockAlign);
        EXPECT_EQ(format.nAvgBytesPerSec, kBank[i].bytesPerSecond);
        ASSERT_EQ(static_cast<std::size_t>(wave.Size()), kBank[i].dataBytes);
        EXPECT_EQ(std::memcmp(wave.Data(), image.data() + 44, kBank[i].dataBytes), 0);
    }
}

} // namespace
