// Fuzz target: arbitrary bytes as a stored "WAVE" value, and as a file of the player's kit. A
// wave that loads must save to an image of the written shape that loads back to the same wave; an
// image that fails must fail with one of the reader's own errors and leave no samples behind. A
// kit file is either refused with a reason or becomes PCM the sound buffers play, no larger than
// the image and no longer than 30 s. Anything else (another exception, a sanitizer report, a
// hang, a huge allocation) is a finding.
#include "kit/KitSample.h"
#include "wave/Wave.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "wave_fuzz: %s\n", what);
        std::abort();
    }
}

bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::int32_t count) {
    return count == 0 || std::memcmp(a, b, static_cast<std::size_t>(count)) == 0;
}

bool SameWave(const TWave& a, const TWave& b) {
    return a.FormatSize() == b.FormatSize() && a.Size() == b.Size() &&
           SameBytes(a.Format(), b.Format(), a.FormatSize()) &&
           SameBytes(a.Data(), b.Data(), a.Size());
}

// Reads the samples of an opened image through the stream interface in uneven steps, with
// seeks in between, checking that no step leaves the samples.
void WalkSamples(TWaveStream& wave) {
    const std::int64_t size = wave.GetSize();
    Require(size >= 0, "an opened image reports a negative size");
    std::uint8_t buffer[97];
    std::int64_t expected = 0;
    while (true) {
        const std::int64_t n = wave.Read(buffer, sizeof buffer);
        Require(n >= 0 && n <= static_cast<std::int64_t>(sizeof buffer), "read out of range");
        expected += n;
        Require(wave.Position() == expected, "position does not follow the reads");
        Require(expected <= size, "read past the samples");
        if (n == 0)
            break;
    }
    Require(wave.Seek(5, tk::TSeekOrigin::soEnd) == size, "seek past the end not clamped");
    Require(wave.Seek(-7, tk::TSeekOrigin::soBeginning) == 0, "seek before the start not clamped");
}

// The kit's reader on the same bytes: it never throws, and what it accepts is plain 8- or 16-bit
// PCM in whole frames, mono or stereo, 8 to 192 kHz, at most 30 s and never more bytes than the
// image holds.
void CheckKitFile(const std::uint8_t* data, std::int64_t imageSize) {
    tk::TReadOnlyMemoryStream input(data, imageSize);
    const kit::KitSample sample = kit::readKitSample(input);
    if (!sample.wave) {
        Require(!sample.reason.empty(), "a kit file refused without a reason");
        return;
    }
    const TWave& wave = *sample.wave;
    const WAVEFORMATEX format = wave.FormatRecord();
    Require(wave.FormatSize() == 16 && format.wFormatTag == 1, "a kit wave that is not PCM");
    Require(format.nChannels == 1 || format.nChannels == 2, "a kit wave of other channels");
    Require(format.wBitsPerSample == 8 || format.wBitsPerSample == 16, "a kit wave of other bits");
    Require(format.nBlockAlign == format.nChannels * format.wBitsPerSample / 8,
            "a kit wave whose block size does not match");
    Require(format.nSamplesPerSec >= 8000 && format.nSamplesPerSec <= 192000,
            "a kit wave outside the rates");
    Require(wave.Size() > 0 && wave.Size() % format.nBlockAlign == 0, "a kit wave of part frames");
    Require(wave.Size() <= imageSize, "a kit wave larger than its image");
    Require(wave.Size() / format.nBlockAlign <= std::int64_t{30} * format.nSamplesPerSec,
            "a kit wave longer than 30 s");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto imageSize = static_cast<std::int64_t>(size);
    CheckKitFile(data, imageSize);

    {
        tk::TReadOnlyMemoryStream input(data, imageSize);
        TWaveStream wave(input);
        try {
            wave.Open(false);
        } catch (const EWaveStreamError&) {
        } catch (const tk::EReadError&) {
        }
        // Even a failed open counts as opened; whatever it found must still read safely.
        WalkSamples(wave);
    }

    tk::TReadOnlyMemoryStream input(data, imageSize);
    TWave wave;
    try {
        wave.LoadFromStream(input);
    } catch (const EWaveStreamError&) {
        Require(wave.FormatSize() == 0 && wave.Size() == 0, "a refused image left content");
        return 0;
    } catch (const tk::EReadError&) {
        Require(wave.Size() == 0 && wave.Data() == nullptr, "a short image left samples");
        Require(wave.FormatSize() <= imageSize, "format larger than the image");
        return 0;
    }
    Require(wave.FormatSize() <= imageSize && wave.Size() <= imageSize,
            "loaded more than the image holds");

    tk::TMemoryStream saved;
    wave.SaveToStream(saved);
    if (wave.FormatSize() == 0 || wave.Size() == 0) {
        Require(saved.Size() == 0, "an empty wave wrote an image");
        return 0;
    }
    Require(saved.Size() == 28 + std::int64_t{wave.FormatSize()} + wave.Size(),
            "saved image has the wrong length");

    saved.SetPosition(0);
    TWave reloaded;
    reloaded.LoadFromStream(saved);
    Require(SameWave(wave, reloaded), "the saved image loads back differently");

    tk::TMemoryStream savedAgain;
    reloaded.SaveToStream(savedAgain);
    Require(savedAgain.Bytes() == saved.Bytes(), "saving is not stable");
    return 0;
}
