// The wave container: granule-sized sample blocks, copying, loading and saving RIFF WAVE images,
// what survives a failed load, and the stored "WAVE" property.
#include "wave/Wave.h"

#include "WaveImages.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

using namespace wavetest;

// A wave without a format block has a null pointer here, which becomes an empty Bytes. "No record"
// can then be compared like any other value.
Bytes FormatOf(const TWave& wave) {
    return wave.Format() ? Bytes(wave.Format(), wave.Format() + wave.FormatSize()) : Bytes{};
}
// Copies Size() bytes, not Capacity(), so the unused tail of the last granule stays out of the
// comparisons.
Bytes DataOf(const TWave& wave) {
    return wave.Data() ? Bytes(wave.Data(), wave.Data() + wave.Size()) : Bytes{};
}

// Each size must be set before its bytes are copied, since setting it is what provides the block,
// and the pointer has to be fetched after that because a resize may move it. Empty input copies
// nothing, so the null block is not written to.
void Fill(TWave& wave, const Bytes& format, const Bytes& samples) {
    wave.SetFormatSize(static_cast<std::int32_t>(format.size()));
    std::copy(format.begin(), format.end(), wave.Format());
    wave.SetSize(static_cast<std::int32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), wave.Data());
}

Bytes Saved(const TWave& wave) {
    tk::TMemoryStream stream;
    wave.SaveToStream(stream);
    return stream.Bytes();
}

const Bytes kFormat16 = PcmFormat(1, 22050, 8);

// ---------------------------------------------------------------------------------------------
// Sizes and blocks.

struct SizeStep {
    std::int32_t Value;
    // The size reported afterwards; a negative request counts as 0.
    std::int32_t Size;
    // The size rounded up to whole granules of 8096 bytes: 8097 needs two, so 16192, and 52555
    // needs seven, so 56672. Size 0 has no block at all.
    std::int64_t Capacity;
    bool SameBlock; // the block behind Data is the one before this step
};

TEST(WaveSizes, SampleBlocksGrowAndShrinkInGranules) {
    // The steps run in order on one wave, so each row depends on the row before. 9000 keeps the
    // block of 16192 because it still needs two granules, while 8096 needs only one and moves to a
    // smaller block. After 0, the request for -5 counts as the same block because both pointers
    // are null.
    const SizeStep steps[] = {
        {1, 1, 8096, false},          {8096, 8096, 8096, true},  {8097, 8097, 16192, false},
        {16192, 16192, 16192, true},  {9000, 9000, 16192, true}, {8096, 8096, 8096, false},
        {52555, 52555, 56672, false}, {0, 0, 0, false},          {-5, 0, 0, true},
        {100, 100, 8096, false},      {-1, 0, 0, false},
    };
    TWave wave;
    for (const SizeStep& step : steps) {
        SCOPED_TRACE(step.Value);
        const std::uint8_t* before = wave.Data();
        wave.SetSize(step.Value);
        EXPECT_EQ(wave.Size(), step.Size);
        EXPECT_EQ(wave.Capacity(), step.Capacity);
        EXPECT_EQ(wave.Data() == nullptr, step.Capacity == 0);
        if (step.SameBlock) {
            EXPECT_EQ(wave.Data(), before);
        } else if (before && wave.Data()) {
            // Reached only when both pointers are set. The addresses are sure to differ only if
            // the new block is allocated while the old one still exists; if the old one were freed
            // first, the allocator could hand out the same address again.
            EXPECT_NE(wave.Data(), before);
        }
    }
}

TEST(WaveSizes, ResizingKeepsTheSamplesThatFit) {
    TWave wave;
    wave.SetSize(8096);
    const Bytes samples = Samples(8096);
    std::copy(samples.begin(), samples.end(), wave.Data());
    // Grows from one granule to three, so the samples have to move to a new block. Just the first
    // 8096 bytes are compared, as nothing is promised here about the added ones.
    wave.SetSize(20000);
    EXPECT_EQ(Bytes(wave.Data(), wave.Data() + 8096), samples);
    // Back to one granule, where only the bytes that fit may be copied: taking over all 20000
    // would run past the new block of 8096.
    wave.SetSize(100);
    EXPECT_EQ(DataOf(wave), Bytes(samples.begin(), samples.begin() + 100));
}

TEST(WaveSizes, FormatBlockIsExactlyTheFormatSize) {
    TWave wave;
    wave.SetFormatSize(-1);
    EXPECT_EQ(wave.FormatSize(), 0);
    EXPECT_EQ(wave.Format(), nullptr);

    wave.SetFormatSize(18);
    std::copy(kFormat16.begin(), kFormat16.end(), wave.Format());
    // Only 16 of the 18 bytes were written above. Cutting the block to 16 must keep exactly those
    // and drop the two unset ones.
    wave.SetFormatSize(16);
    EXPECT_EQ(FormatOf(wave), kFormat16);
    wave.SetFormatSize(0);
    EXPECT_EQ(wave.Format(), nullptr);
}

TEST(WaveSizes, ClearEmptiesBoth) {
    TWave wave;
    Fill(wave, kFormat16, Samples(10));
    wave.Clear();
    EXPECT_EQ(wave.FormatSize(), 0);
    EXPECT_EQ(wave.Size(), 0);
    EXPECT_EQ(wave.Format(), nullptr);
    EXPECT_EQ(wave.Data(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Assign.

class NotAWave : public tk::TPersistent {
  public:
    // Adds nothing but a class name: all that matters is that it is a TPersistent and not a TWave.
    TK_CLASS_NAME("NotAWave")
};

TEST(WaveAssign, CopiesDeeply) {
    TWave source, copy;
    Fill(source, kFormat16, Samples(9000));
    copy.Assign(&source);
    EXPECT_EQ(FormatOf(copy), kFormat16);
    EXPECT_EQ(DataOf(copy), Samples(9000));
    // 9000 samples need two granules, 2 * 8096.
    EXPECT_EQ(copy.Capacity(), 16192);

    // Flipping all bits changes the byte whatever its value, so a block shared between the two
    // waves would show up in the copy.
    source.Data()[0] ^= 0xFF;
    source.Format()[0] ^= 0xFF;
    EXPECT_EQ(DataOf(copy), Samples(9000));
    EXPECT_EQ(FormatOf(copy), kFormat16);
}

TEST(WaveAssign, ReplacesLargerContent) {
    TWave source, target;
    Fill(source, kFormat16, Samples(10));
    // Larger in both parts: a 40-byte record and four granules of samples. Anything left over from
    // it would show in the sizes or in the capacity, which must fall back to one granule.
    Fill(target, PcmFormat(2, 44100, 16, 40), Samples(30000));
    target.Assign(&source);
    EXPECT_EQ(FormatOf(target), kFormat16);
    EXPECT_EQ(DataOf(target), Samples(10));
    EXPECT_EQ(target.Capacity(), 8096);
}

TEST(WaveAssign, ToItselfChangesNothing) {
    TWave wave;
    Fill(wave, kFormat16, Samples(10));
    const std::uint8_t* data = wave.Data();
    wave.Assign(&wave);
    // The same address shows that the block was left alone. An Assign that emptied its target
    // first would destroy its own source here.
    EXPECT_EQ(wave.Data(), data);
    EXPECT_EQ(DataOf(wave), Samples(10));
    EXPECT_EQ(FormatOf(wave), kFormat16);
}

TEST(WaveAssign, NullEmpties) {
    TWave wave;
    Fill(wave, kFormat16, Samples(10));
    wave.Assign(nullptr);
    EXPECT_EQ(wave.Size(), 0);
    EXPECT_EQ(wave.FormatSize(), 0);
}

TEST(WaveAssign, OtherClassesFailAndLeaveTheWave) {
    TWave wave;
    Fill(wave, kFormat16, Samples(10));
    NotAWave other;
    // The class has to be checked before the target is emptied, or the content compared below
    // would be gone.
    EXPECT_THROW(wave.Assign(&other), tk::EConvertError);
    EXPECT_EQ(DataOf(wave), Samples(10));
    EXPECT_EQ(FormatOf(wave), kFormat16);
}

// ---------------------------------------------------------------------------------------------
// Loading.

TEST(WaveLoad, TwelfthStoredSample) {
    const Bytes samples = Samples(52555);
    const Bytes image = StoredShape(samples, PcmFormat(1, 22050, 8));
    // 44 bytes come before the samples: 12 for the RIFF header, 8 + 16 for the format chunk and 8
    // for the data chunk's header. 44 + 52555 = 52599.
    ASSERT_EQ(image.size(), 52599u);
    tk::TMemoryStream stream(image);
    TWave wave;
    wave.LoadFromStream(stream);

    EXPECT_EQ(wave.FormatSize(), 16);
    const WAVEFORMATEX record = wave.FormatRecord();
    EXPECT_EQ(record.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(record.nChannels, 1);
    EXPECT_EQ(record.nSamplesPerSec, 22050u);
    EXPECT_EQ(record.nAvgBytesPerSec, 22050u);
    EXPECT_EQ(record.nBlockAlign, 1);
    EXPECT_EQ(record.wBitsPerSample, 8);
    EXPECT_EQ(record.cbSize, 0) << "a 16-byte record has no extra-size field";
    EXPECT_EQ(wave.Size(), 52555);
    EXPECT_EQ(wave.Capacity(), 7 * 8096);
    EXPECT_EQ(DataOf(wave), samples);
    EXPECT_EQ(stream.Position(), 52599);
}

// Name also becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. Format and Samples are what the wave holds after loading; empty means the part is
// absent.
struct LoadCase {
    const char* Name;
    Bytes Image;
    Bytes Format;
    Bytes Samples;
};

// GoogleTest finds this overload by the argument's type and shows the case by name in its messages
// instead of dumping the raw bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.Name;
}

std::vector<LoadCase> LoadCases() {
    const Bytes format18 = PcmFormat(2, 44100, 16, 18);
    const Bytes format40 = PcmFormat(2, 48000, 16, 40);
    return {
        {"Format16", StoredShape(Samples(5)), kFormat16, Samples(5)},
        {"Format18", StoredShape(Samples(5), format18), format18, Samples(5)},
        {"Format40", StoredShape(Samples(5), format40), format40, Samples(5)},
        {"HeaderOnly", Image().Riff(4).Bytes, {}, {}},
        {"DataWithoutFormat", Image().Riff(0).Chunk("data", Samples(9)).Bytes, {}, Samples(9)},
        {"FormatWithoutData", Image().Riff(0).Chunk("fmt ", kFormat16).Bytes, kFormat16, {}},
        {"EmptyData", StoredShape({}), kFormat16, {}},
        {"ChunksAround",
         Image()
             .Riff(0)
             .Chunk("LIST", Samples(3))
             .Chunk("fmt ", kFormat16)
             .Chunk("fact", Samples(4))
             .Chunk("data", Samples(11))
             .Chunk("JUNK", Samples(6))
             .Bytes,
         kFormat16, Samples(11)},
    };
}

// Has no state of its own; it only ties the parameter type to the tests below.
class WaveLoadCases : public testing::TestWithParam<LoadCase> {};

TEST_P(WaveLoadCases, YieldsTheRecordAndSamples) {
    const LoadCase& c = GetParam();
    tk::TMemoryStream stream(c.Image);
    TWave wave;
    Fill(wave, PcmFormat(2, 8000, 8, 20), Samples(20)); // replaced entirely
    wave.LoadFromStream(stream);
    EXPECT_EQ(FormatOf(wave), c.Format);
    EXPECT_EQ(DataOf(wave), c.Samples);
}

INSTANTIATE_TEST_SUITE_P(Images, WaveLoadCases, testing::ValuesIn(LoadCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(WaveLoad, ExtraSizeFieldOfAn18ByteRecord) {
    Bytes format = PcmFormat(1, 22050, 8, 18);
    format[16] = 0x34; // the extra-size field is kept as it is, even when it says nonsense
    format[17] = 0x12;
    tk::TMemoryStream stream(StoredShape(Samples(4), format));
    TWave wave;
    wave.LoadFromStream(stream);
    EXPECT_EQ(wave.FormatSize(), 18);
    // The two bytes are read low byte first: 0x34, 0x12 gives 0x1234.
    EXPECT_EQ(wave.FormatRecord().cbSize, 0x1234);
}

TEST(WaveLoad, StartsAtTheStreamPositionAndStopsAfterTheLastSample) {
    Image image;
    image.Fill(5, 0x11)
        .Riff(0)
        .Chunk("fmt ", kFormat16)
        .Chunk("data", Samples(10))
        .Chunk("LIST", Samples(16));
    tk::TMemoryStream stream(image.Bytes);
    stream.SetPosition(5);
    TWave wave;
    wave.LoadFromStream(stream);
    EXPECT_EQ(DataOf(wave), Samples(10));
    // The 5 filler bytes, 44 bytes of headers and record, and 10 samples: 59. The LIST chunk is
    // left unread in the stream, although the HugeChunkAfterData case below shows that chunks
    // after the data are looked at too.
    EXPECT_EQ(stream.Position(), 5 + 44 + 10);
}

// Failed loads: what the error is, and what is left of a wave that held content before.
struct FailedLoadCase {
    const char* Name;
    Bytes Image;
    std::optional<std::string> WaveError; // EWaveStreamError with this text, else EReadError
    // The record expected after the failure: either none or the one from the image, never the one
    // the wave held before.
    Bytes FormatLeft;
};

void PrintTo(const FailedLoadCase& c, std::ostream* os) {
    *os << c.Name;
}

// An image that ends too early gives EReadError; a wrong tag or a chunk size of 0x80000000 and up
// gives EWaveStreamError. 0x7FFFFFFF is still accepted as a size and fails only for lack of bytes.
// HugeChunkAfterData leaves no format although a complete record comes first, so chunk sizes have
// to be checked before anything is taken over.
std::vector<FailedLoadCase> FailedLoadCases() {
    return {
        {"EmptyValue", {}, std::nullopt, {}},
        {"ElevenBytes", Image().Text("RIFF").U32(0).Text("WAV").Bytes, std::nullopt, {}},
        {"NotRiff", Image().Text("RIFX").U32(0).Text("WAVE").Bytes, "不正な Wave です", {}},
        {"NotWave", Image().Text("RIFF").U32(0).Text("WAVX").Bytes, "不正な Wave です", {}},
        {"FormatCutShort", Image().Riff(0).Chunk("fmt ", 18, kFormat16).Bytes, std::nullopt, {}},
        {"HugeFormatSize",
         Image().Riff(0).Chunk("fmt ", 0xFFFFFFF0, kFormat16).Bytes,
         "不正な Wave です",
         {}},
        {"HugeChunkAfterData",
         Image()
             .Riff(0)
             .Chunk("fmt ", kFormat16)
             .Chunk("data", Samples(4))
             .Chunk("LIST", 0x80000000, {})
             .Bytes,
         "不正な Wave です",
         {}},
        // The format record is in place by the time the samples turn out to be missing.
        {"DataClaimsMoreThanTheImage",
         Image().Riff(0).Chunk("fmt ", kFormat16).Chunk("data", 11, Samples(10)).Bytes,
         std::nullopt, kFormat16},
        {"DataClaimsTheLargestSize",
         Image().Riff(0).Chunk("fmt ", kFormat16).Chunk("data", 0x7FFFFFFF, Samples(10)).Bytes,
         std::nullopt, kFormat16},
    };
}

class WaveFailedLoad : public testing::TestWithParam<FailedLoadCase> {};

TEST_P(WaveFailedLoad, FailsAndKeepsOnlyWhatWasLoaded) {
    const FailedLoadCase& c = GetParam();
    tk::TMemoryStream stream(c.Image);
    TWave wave;
    Fill(wave, PcmFormat(2, 8000, 8, 20), Samples(20));
    if (c.WaveError) {
        // The text is compared as well, which EXPECT_THROW cannot do. An exception of another type
        // leaves the test body and is reported by GoogleTest as a failure.
        try {
            wave.LoadFromStream(stream);
            FAIL() << "loaded";
        } catch (const EWaveStreamError& error) {
            EXPECT_EQ(std::string(error.what()), *c.WaveError);
        }
    } else {
        EXPECT_THROW(wave.LoadFromStream(stream), tk::EReadError);
    }
    EXPECT_EQ(FormatOf(wave), c.FormatLeft);
    // No samples survive, and none were allocated for a size the image cannot back.
    EXPECT_EQ(wave.Size(), 0);
    EXPECT_EQ(wave.Data(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Images, WaveFailedLoad, testing::ValuesIn(FailedLoadCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------
// Saving.

TEST(WaveSave, EmptyPartsWriteNothing) {
    TWave noSamples, noFormat, empty;
    noSamples.SetFormatSize(16);
    noFormat.SetSize(10);
    for (const TWave* wave : {&noSamples, &noFormat, &empty}) {
        // Starting in the middle of known bytes makes even a single written byte visible, in the
        // content or in the position.
        tk::TMemoryStream stream(Bytes(3, 0x77));
        stream.SetPosition(1);
        wave->SaveToStream(stream);
        EXPECT_EQ(stream.Bytes(), Bytes(3, 0x77));
        EXPECT_EQ(stream.Position(), 1);
    }
}

TEST(WaveSave, RoundTripReproducesTheWave) {
    for (const std::size_t formatSize : {16u, 18u, 19u, 40u}) {
        for (const std::size_t sampleCount : {1u, 7u, 8096u, 8097u}) {
            SCOPED_TRACE(testing::Message() << formatSize << " " << sampleCount);
            TWave wave, loaded;
            Fill(wave, PcmFormat(2, 44100, 16, formatSize), Samples(sampleCount, 3));
            const Bytes image = Saved(wave);
            // 28 is the 12-byte RIFF header plus two chunk headers of 8 bytes. A 19-byte record
            // with 7 samples gives 54, and its data chunk starts at the odd offset 39, so the
            // loader must find it there without skipping a pad byte.
            EXPECT_EQ(image.size(), 28 + formatSize + sampleCount) << "no pad bytes";
            tk::TMemoryStream stream(image);
            loaded.LoadFromStream(stream);
            EXPECT_EQ(FormatOf(loaded), FormatOf(wave));
            EXPECT_EQ(DataOf(loaded), DataOf(wave));
        }
    }
}

TEST(WaveSave, StoredSampleShape) {
    TWave wave;
    Fill(wave, kFormat16, Samples(52555));
    EXPECT_EQ(Saved(wave), StoredShape(Samples(52555)));
}

TEST(WaveSave, AtAnOffsetOfAStream) {
    TWave wave;
    Fill(wave, kFormat16, Samples(10));
    tk::TMemoryStream stream(Bytes(100, 0x5A));
    stream.SetPosition(100);
    wave.SaveToStream(stream);
    Image expected;
    expected.Fill(100, 0x5A).Raw(StoredShape(Samples(10)));
    EXPECT_EQ(stream.Bytes(), expected.Bytes);
    // The image takes 44 + 10 bytes and is appended at 100, growing the stream.
    EXPECT_EQ(stream.Position(), 154);
}

TEST(WaveSave, WriteErrorsPassThroughAndLeaveTheWave) {
    TWave wave;
    Fill(wave, kFormat16, Samples(10));
    const Bytes target(100, 0);
    // There is room for the 54 bytes, so the error comes from the stream being read-only and not
    // from its size.
    tk::TReadOnlyMemoryStream stream(target.data(), 100);
    EXPECT_THROW(wave.SaveToStream(stream), tk::EWriteError);
    EXPECT_EQ(DataOf(wave), Samples(10));
    EXPECT_EQ(FormatOf(wave), kFormat16);
}

// ---------------------------------------------------------------------------------------------
// The stored "WAVE" property.

// Records what a persistent object declares, as the definition reader and writer would see it.
class RecordingFiler : public tk::TFiler {
  public:
    // Only the name is kept, so a property declared this way by mistake would still show up in
    // Names.
    void DefineProperty(const std::string& Name, ReaderProc, WriterProc, bool) override {
        Names.push_back(Name);
    }
    // Keeps the procedures of the latest declaration for the test to run later. They work on the
    // wave that declared them, which must therefore still exist then.
    void DefineBinaryProperty(const std::string& Name, StreamProc Read, StreamProc Write,
                              bool HasData) override {
        Names.push_back(Name);
        ReadBytes = std::move(Read);
        WriteBytes = std::move(Write);
        BinaryHasData = HasData;
    }
    tk::TComponent* Root() const override { return nullptr; }

    std::vector<std::string> Names;
    StreamProc ReadBytes, WriteBytes;
    // Starts as false, so a true value can only come from the declaration.
    bool BinaryHasData = false;
};

TEST(WaveProperty, EmptyWaveIsStoredAsAnEmptyValue) {
    TWave wave;
    RecordingFiler filer;
    wave.DefineProperties(filer);
    EXPECT_EQ(filer.Names, std::vector<std::string>{"WAVE"});
    // The property is declared as having data even for an empty wave, so the value is present but
    // zero bytes long.
    EXPECT_TRUE(filer.BinaryHasData);
    tk::TMemoryStream stored;
    filer.WriteBytes(stored);
    EXPECT_EQ(stored.Size(), 0);
}

TEST(WaveProperty, AnEmptyStoredValueReadsAsAnEmptyWave) {
    // What an empty wave stores must load again, over a wave that held samples before.
    TWave wave;
    Fill(wave, kFormat16, Samples(300));
    RecordingFiler reader;
    wave.DefineProperties(reader);
    tk::TMemoryStream empty;
    // LoadFromStream fails with EReadError on an empty stream (the EmptyValue case above), so the
    // property's reader has to treat zero bytes as a case of its own and still clear the wave.
    reader.ReadBytes(empty);
    EXPECT_EQ(wave.Size(), 0);
    EXPECT_EQ(wave.FormatSize(), 0);
}

TEST(WaveProperty, StoredValueIsTheSavedImageAndReadsBack) {
    TWave wave;
    Fill(wave, kFormat16, Samples(300));
    RecordingFiler writer;
    wave.DefineProperties(writer);
    tk::TMemoryStream stored;
    writer.WriteBytes(stored);
    EXPECT_EQ(stored.Bytes(), StoredShape(Samples(300)));

    TWave read;
    RecordingFiler reader;
    // A second filer, because the recorded procedures belong to the wave that declared them.
    read.DefineProperties(reader);
    // A new stream over the same bytes starts at position 0, while stored stands behind the image
    // just written.
    tk::TMemoryStream value(stored.Bytes());
    reader.ReadBytes(value);
    EXPECT_EQ(FormatOf(read), kFormat16);
    EXPECT_EQ(DataOf(read), Samples(300));
}

TEST(WaveProperty, ClassName) {
    EXPECT_EQ(TWave().ClassName(), "TWave");
}

} // namespace
