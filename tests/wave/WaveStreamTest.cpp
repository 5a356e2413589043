// The RIFF WAVE stream: the chunk walk over accepted and hostile images, the sample stream's
// positions and clamping, and the images it writes.
#include "WaveImages.h"
#include "wave/Wave.h"

#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

using namespace wavetest;

// These texts are compared byte for byte with what the exceptions carry, so a change of wording or
// source encoding on either side fails the tests.
constexpr const char* kInvalidWave = "不正な Wave です";
constexpr const char* kInvalidFormat = "Format が不正です";
constexpr const char* kAlreadyOpen = "ストリームはすでに開かれています";
constexpr const char* kNotOpen = "ストリームは開かれていません";

// The text the stream layer itself gives a read that cannot be completed.
std::string StreamReadErrorText() {
    // Provokes the error on an empty stream and takes its text from there, so the tests do not
    // depend on the wording.
    tk::TMemoryStream empty;
    std::uint8_t byte = 0;
    try {
        empty.ReadBuffer(&byte, 1);
    } catch (const tk::EReadError& error) {
        return error.what();
    }
    // ADD_FAILURE rather than FAIL, because FAIL returns without a value and cannot be used in a
    // function that returns a string.
    ADD_FAILURE() << "reading past the end of a stream did not fail";
    return {};
}

// Copies the record out of the stream. A null format pointer gives an empty result, which the
// cases without a format compare against.
Bytes FormatOf(TWaveStream& stream) {
    const auto* format = stream.GetFormat();
    return format ? Bytes(format, format + stream.GetFormatSize()) : Bytes{};
}

// An image opened for reading over a stream of its own.
struct OpenedImage {
    // Opening happens in the constructor, so an image the reader refuses throws from here and
    // leaves no object to inspect. The tests for refused images therefore build their streams
    // themselves.
    explicit OpenedImage(Bytes bytes) : Stream(std::move(bytes)), Wave(Stream) { Wave.Open(false); }
    // Must be declared before Wave: members are built in this order and destroyed in reverse, so
    // the wave stream finds its underlying stream alive at both ends.
    tk::TMemoryStream Stream;
    TWaveStream Wave;
};

// ---------------------------------------------------------------------------------------------
// The chunk walk over images the reader accepts.

struct WalkCase {
    const char* Name;
    Bytes Image;
    Bytes Format; // the format record expected, byte for byte
    // Position of the first sample byte in the underlying stream, or 0 when the walk meets no data
    // chunk.
    std::int64_t DataPosition;
    // The size the chunk header states, which may be more than the image holds.
    std::int32_t DataSize;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of the struct's bytes.
void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.Name;
}

const Bytes kFormat16 = PcmFormat(1, 22050, 8);
const Bytes kFormat18 = PcmFormat(2, 44100, 16, 18);
// 16 bytes of fields, the 2-byte extra-size field and 22 extra bytes.
const Bytes kFormat40 = PcmFormat(2, 48000, 16, 40);
const Bytes kSamples = Samples(100);

// Expected positions add up from the parts before the samples: 12 bytes of RIFF header, 8 for each
// chunk header, and the contents. With a 16-byte format that is 12 + 8 + 16 + 8 = 44; a 10-byte
// chunk in front adds 18 and gives 62; two format chunks of 40 and 16 bytes give 12 + 48 + 24 + 8
// = 92. The RIFF size field has no influence on the walk, as the cases with 0, 4 and 0xFFFFFFFF
// show.
std::vector<WalkCase> WalkCases() {
    // Where a pad byte follows the 3-byte chunk, the next header is read from offset 23 as a zero
    // byte and "fmt", then a size made of the space and the first bytes of 16: 0x1020, or 4128.
    // Skipping that far leaves the image, so neither format nor data is found. In the short
    // trailing data header, 6 bytes from offset 144 are enough for a size of 3, and the samples
    // start at 150, the very end of the image.
    return {
        {"StoredShape", StoredShape(kSamples), kFormat16, 44, 100},
        {"RiffSizeZero", Image().Riff(0).Chunk("fmt ", kFormat16).Chunk("data", kSamples).Bytes,
         kFormat16, 44, 100},
        {"RiffSizeTooSmall", Image().Riff(4).Chunk("fmt ", kFormat16).Chunk("data", kSamples).Bytes,
         kFormat16, 44, 100},
        {"RiffSizeTooLarge",
         Image().Riff(0xFFFFFFFF).Chunk("fmt ", kFormat16).Chunk("data", kSamples).Bytes, kFormat16,
         44, 100},
        {"HeaderOnly", Image().Riff(4).Bytes, {}, 0, 0},
        {"Format18", Image().Riff(0).Chunk("fmt ", kFormat18).Chunk("data", kSamples).Bytes,
         kFormat18, 46, 100},
        {"Format40", Image().Riff(0).Chunk("fmt ", kFormat40).Chunk("data", kSamples).Bytes,
         kFormat40, 68, 100},
        {"ChunkBeforeFormat",
         Image()
             .Riff(0)
             .Chunk("LIST", Samples(10, 9))
             .Chunk("fmt ", kFormat16)
             .Chunk("data", kSamples)
             .Bytes,
         kFormat16, 62, 100},
        {"ChunkBetweenFormatAndData",
         Image()
             .Riff(0)
             .Chunk("fmt ", kFormat16)
             .Chunk("fact", Samples(4, 3))
             .Chunk("data", kSamples)
             .Bytes,
         kFormat16, 56, 100},
        {"ChunkAfterData",
         Image()
             .Riff(0)
             .Chunk("fmt ", kFormat16)
             .Chunk("data", kSamples)
             .Chunk("LIST", Samples(20, 1))
             .Bytes,
         kFormat16, 44, 100},
        {"DataBeforeFormat", Image().Riff(0).Chunk("data", kSamples).Chunk("fmt ", kFormat18).Bytes,
         kFormat18, 20, 100},
        {"SecondDataChunkWins",
         Image()
             .Riff(0)
             .Chunk("fmt ", kFormat16)
             .Chunk("data", Samples(10))
             .Chunk("data", Samples(30))
             .Bytes,
         kFormat16, 62, 30},
        {"SecondFormatChunkWins",
         Image()
             .Riff(0)
             .Chunk("fmt ", kFormat40)
             .Chunk("fmt ", kFormat16)
             .Chunk("data", kSamples)
             .Bytes,
         kFormat16, 92, 100},
        {"ZeroHeaderEndsTheWalk",
         Image().Riff(0).Chunk("fmt ", kFormat16).Fill(8, 0).Chunk("data", kSamples).Bytes,
         kFormat16, 0, 0},
        {"ZeroIdentifierWithSizeEndsTheWalk",
         Image().Riff(0).Chunk("fmt ", kFormat16).U32(0).U32(4).Chunk("data", kSamples).Bytes,
         kFormat16, 0, 0},
        // A trailing header shorter than 8 bytes is read with its missing bytes zero.
        {"ShortTrailingIdentifier",
         Image().Riff(0).Chunk("fmt ", kFormat16).Chunk("data", kSamples).Text("da").Bytes,
         kFormat16, 44, 100},
        {"ShortTrailingDataHeader",
         Image().Riff(0).Chunk("fmt ", kFormat16).Chunk("data", kSamples).Text("data").U16(3).Bytes,
         kFormat16, 150, 3},
        {"BareTrailingFormatIdentifierEmptiesTheFormat",
         Image().Riff(0).Chunk("fmt ", kFormat16).Chunk("data", kSamples).Text("fmt ").Bytes,
         {},
         44,
         100},
        // No alignment: a pad byte after an odd chunk shifts every later header by one.
        {"PadByteAfterOddChunkIsNotSkipped",
         Image()
             .Riff(0)
             .Chunk("JUNK", Samples(3))
             .Fill(1, 0)
             .Chunk("fmt ", kFormat16)
             .Chunk("data", kSamples)
             .Bytes,
         {},
         0,
         0},
        {"OddChunkWithoutPad",
         Image()
             .Riff(0)
             .Chunk("JUNK", Samples(3))
             .Chunk("fmt ", kFormat16)
             .Chunk("data", kSamples)
             .Bytes,
         kFormat16, 55, 100},
        {"DataClaimsMoreThanTheImage",
         Image().Riff(0).Chunk("fmt ", kFormat16).Chunk("data", 1000, kSamples).Bytes, kFormat16,
         44, 1000},
        {"LargestChunkSizeEndsTheWalkPastTheEnd",
         Image()
             .Riff(0)
             .Chunk("fmt ", kFormat16)
             .Chunk("data", kSamples)
             .Chunk("JUNK", 0x7FFFFFFF, {})
             .Chunk("data", Samples(4))
             .Bytes,
         kFormat16, 44, 100},
    };
}

// The parameterised cases run as Images/ChunkWalk, apart from the plain ChunkWalk tests further
// down.
class ChunkWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(ChunkWalk, FindsFormatAndData) {
    const WalkCase& c = GetParam();
    OpenedImage image(c.Image);
    EXPECT_TRUE(image.Wave.Opened());
    EXPECT_TRUE(image.Wave.ReadMode());
    // Checked apart from the bytes, since FormatOf also gives an empty result for a null pointer,
    // whatever the size says.
    EXPECT_EQ(image.Wave.GetFormatSize(), static_cast<std::int32_t>(c.Format.size()));
    EXPECT_EQ(FormatOf(image.Wave), c.Format);
    EXPECT_EQ(image.Wave.DataPosition(), c.DataPosition);
    EXPECT_EQ(image.Wave.DataSize(), c.DataSize);
    // Seen as a stream, the wave is as long as its samples; headers and other chunks do not count.
    EXPECT_EQ(image.Wave.GetSize(), c.DataSize);
    EXPECT_EQ(image.Wave.Size(), c.DataSize);
}

// The case names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Images, ChunkWalk, testing::ValuesIn(WalkCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ChunkWalk, StartsWhereTheUnderlyingStreamStood) {
    Image prefixed;
    prefixed.Fill(7, 0xEE).Raw(StoredShape(kSamples));
    tk::TMemoryStream stream(prefixed.Bytes);
    // Has to come before the wave stream is built: the constructor takes the current position as
    // the start of the image.
    stream.SetPosition(7);
    TWaveStream wave(stream);
    EXPECT_EQ(wave.StartPosition(), 7);
    wave.Open(false);
    // Positions are absolute in the underlying stream, not relative to the image.
    EXPECT_EQ(wave.DataPosition(), 7 + 44);
    EXPECT_EQ(wave.DataSize(), 100);
}

TEST(ChunkWalk, LeavesTheUnderlyingStreamWhereTheWalkEnded) {
    const Bytes bytes = Image()
                            .Riff(0)
                            .Chunk("fmt ", kFormat16)
                            .Chunk("data", kSamples)
                            .Fill(8, 0)
                            .Fill(5, 1)
                            .Bytes;
    OpenedImage image(bytes);
    // The zero header at 144 is read in full and ends the walk at 152; the five bytes after it
    // stay unread.
    EXPECT_EQ(image.Stream.Position(), 44 + 100 + 8);
}

// ---------------------------------------------------------------------------------------------
// Images the reader refuses, and what stays of the wave stream afterwards.

struct RefusedCase {
    const char* Name;
    Bytes Image;
    std::optional<std::string> WaveError; // an EWaveStreamError with this text, else a read error
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.Name;
}

std::vector<RefusedCase> RefusedCases() {
    // Two kinds of refusal: an image that ends inside the 12-byte RIFF header or inside the format
    // record gives the stream's own read error, while wrong tags and impossible sizes give a wave
    // error. The 60000-byte format is within the accepted size and fails only because the bytes
    // are not there. A short chunk header at the end is no error at all; the walk cases above
    // accept it.
    std::vector<RefusedCase> cases = {
        {"Empty", {}, std::nullopt},
        {"FiveBytes", Image().Text("RIFF").Fill(1, 0).Bytes, std::nullopt},
        {"ElevenBytes", Image().Text("RIFF").U32(0).Text("WAV").Bytes, std::nullopt},
        {"NotRiff", Image().Text("RIFX").U32(36).Text("WAVE").Chunk("fmt ", kFormat16).Bytes,
         kInvalidWave},
        {"NotWave", Image().Text("RIFF").U32(36).Text("AVI ").Chunk("fmt ", kFormat16).Bytes,
         kInvalidWave},
        {"LowerCaseRiff", Image().Text("riff").U32(36).Text("WAVE").Bytes, kInvalidWave},
        {"FormatCutShort",
         Image().Riff(0).Chunk("fmt ", 16, Bytes(kFormat16.begin(), kFormat16.end() - 1)).Bytes,
         std::nullopt},
        {"FormatLargerThanTheImage", Image().Riff(0).Chunk("fmt ", 60000, kFormat16).Bytes,
         std::nullopt},
        // Larger than any format record: refused from its size, even where the image is that
        // large (a sparse file), before a byte is allocated.
        {"FormatLargerThanAnyRecord",
         Image().Riff(0).Chunk("fmt ", kLargestFormatSize + 1, kFormat16).Bytes, kInvalidFormat},
        {"FormatOfTwoGigabytes", Image().Riff(0).Chunk("fmt ", 0x7FFFFFFF, kFormat16).Bytes,
         kInvalidFormat},
    };
    // Sizes of 2^31 and more, which taken as signed offsets would walk backwards (0xFFFFFFF8
    // lands exactly on the same header again), in every kind of chunk.
    for (const std::uint32_t size : {0x80000000u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
        // The same three names are added for each size, so names in this list are not unique.
        cases.push_back(
            {"HugeFormatSize", Image().Riff(0).Chunk("fmt ", size, kFormat16).Bytes, kInvalidWave});
        cases.push_back(
            {"HugeDataSize",
             Image().Riff(0).Chunk("fmt ", kFormat16).Chunk("data", size, kSamples).Bytes,
             kInvalidWave});
        // Format and data are already found here, yet a bad size in a later, unrelated chunk still
        // refuses the whole image.
        cases.push_back({"HugeOtherChunkSize",
                         Image()
                             .Riff(0)
                             .Chunk("fmt ", kFormat16)
                             .Chunk("data", kSamples)
                             .Chunk("LIST", size, Samples(8))
                             .Bytes,
                         kInvalidWave});
    }
    return cases;
}

class RefusedImage : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedImage, FailsWithItsErrorAndStaysOpened) {
    const RefusedCase& c = GetParam();
    tk::TMemoryStream stream(c.Image);
    TWaveStream wave(stream);
    if (c.WaveError) {
        try {
            wave.Open(false);
            // Returns from the test, so the checks on the state after a failure do not run for an
            // image that opened.
            FAIL() << "opened";
        } catch (const EWaveStreamError& error) {
            EXPECT_EQ(std::string(error.what()), *c.WaveError);
        }
    } else {
        try {
            wave.Open(false);
            FAIL() << "opened";
        } catch (const tk::EReadError& error) {
            // The read error must arrive as the underlying stream raised it, not wrapped in a wave
            // error.
            EXPECT_EQ(std::string(error.what()), StreamReadErrorText());
        }
    }
    // A failed open still counts as opened.
    EXPECT_TRUE(wave.Opened());
    // EXPECT_THROW checks the type alone. The inner handler compares the text, then rethrows so
    // that the outer check still sees the exception.
    EXPECT_THROW(
        {
            try {
                wave.Open(false);
            } catch (const EWaveStreamError& error) {
                EXPECT_STREQ(error.what(), kAlreadyOpen);
                throw;
            }
        },
        EWaveStreamError);
}

INSTANTIATE_TEST_SUITE_P(Images, RefusedImage, testing::ValuesIn(RefusedCases()),
                         [](const auto& info) {
                             // The index keeps the repeated names apart; GoogleTest rejects
                             // duplicate test names.
                             return std::string(info.param.Name) + "_" + std::to_string(info.index);
                         });

// Whatever an earlier "fmt " chunk set stays: the refused one never resized the buffer.
TEST(RefusedImage, OversizedFormatLeavesTheEarlierFormatInPlace) {
    // Three ways to fail: above the largest record size, 2^31 and more, and 17, which is
    // acceptable in itself but one byte more than the image has left.
    for (const std::uint32_t size : {0x7FFFFFFFu, 0x80000000u, 17u}) {
        SCOPED_TRACE(size);
        const Bytes bytes =
            Image().Riff(0).Chunk("fmt ", kFormat18).Chunk("fmt ", size, kFormat16).Bytes;
        tk::TMemoryStream stream(bytes);
        TWaveStream wave(stream);
        // The exception type differs between the sizes, a wave error for the first two and a read
        // error for 17, so it is left open here.
        EXPECT_ANY_THROW(wave.Open(false));
        EXPECT_EQ(FormatOf(wave), kFormat18);
    }
}

// ---------------------------------------------------------------------------------------------
// Positions and clamping of the sample stream: 100 sample bytes at 44, another chunk after them.

Bytes SamplesThenAnotherChunk() {
    // The chunk behind the samples starts at 144. It makes a read or write that goes too far
    // visible, where the end of the stream would otherwise stop it.
    return Image()
        .Riff(0)
        .Chunk("fmt ", kFormat16)
        .Chunk("data", kSamples)
        .Chunk("LIST", Samples(16, 99))
        .Bytes;
}

// The steps build on each other, since each relative seek starts from the position the one before
// it left.
TEST(SampleStream, SeekClampsToTheSamples) {
    OpenedImage image(SamplesThenAnotherChunk());
    TWaveStream& wave = image.Wave;
    EXPECT_EQ(wave.Seek(10, tk::TSeekOrigin::soEnd), 100);
    EXPECT_EQ(wave.Seek(-5, tk::TSeekOrigin::soBeginning), 0);
    EXPECT_EQ(wave.Seek(30, tk::TSeekOrigin::soBeginning), 30);
    EXPECT_EQ(wave.Seek(-10, tk::TSeekOrigin::soCurrent), 20);
    EXPECT_EQ(wave.Seek(-1000, tk::TSeekOrigin::soCurrent), 0);
    // Counts back from the end: 100 - 1.
    EXPECT_EQ(wave.Seek(-1, tk::TSeekOrigin::soEnd), 99);
    // From 99 the plain sum would overflow a signed 64-bit integer, so clamping after the addition
    // is not enough.
    EXPECT_EQ(wave.Seek(std::numeric_limits<std::int64_t>::max(), tk::TSeekOrigin::soCurrent), 100);
    EXPECT_EQ(wave.Seek(std::numeric_limits<std::int64_t>::min(), tk::TSeekOrigin::soCurrent), 0);
    // Setting the position is held to the same limits as Seek.
    wave.SetPosition(500);
    EXPECT_EQ(wave.Position(), 100);
}

TEST(SampleStream, ReadStopsAtTheEndOfTheSamples) {
    OpenedImage image(SamplesThenAnotherChunk());
    TWaveStream& wave = image.Wave;
    wave.SetPosition(80);
    // The filler marks the bytes a read must leave alone; it differs from the "L" that follows the
    // samples.
    Bytes buffer(50, 0xCC);
    // 80 + 50 would end at 130, so the count is cut to the 20 bytes left before 100.
    EXPECT_EQ(wave.Read(buffer.data(), 50), 20);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 20),
              Bytes(kSamples.begin() + 80, kSamples.end()));
    EXPECT_EQ(buffer[20], 0xCC) << "read into the chunk after the samples";
    EXPECT_EQ(wave.Position(), 100);
    EXPECT_EQ(wave.Read(buffer.data(), 50), 0);
    // A negative count reads nothing and raises no error.
    EXPECT_EQ(wave.Read(buffer.data(), -3), 0);
}

TEST(SampleStream, ReadsFromTheUnderlyingStreamAtEveryCall) {
    OpenedImage image(SamplesThenAnotherChunk());
    Bytes first(10), second(10);
    image.Wave.ReadBuffer(first.data(), 10);
    // The wave stream keeps a position of its own and has to move the underlying stream there
    // before each read. Without that, the second read would return the RIFF header.
    image.Stream.SetPosition(0); // someone else moved the underlying stream meanwhile
    image.Wave.ReadBuffer(second.data(), 10);
    EXPECT_EQ(first, Bytes(kSamples.begin(), kSamples.begin() + 10));
    EXPECT_EQ(second, Bytes(kSamples.begin() + 10, kSamples.begin() + 20));
}

TEST(SampleStream, ReadingMoreThanTheImageHoldsFailsExactReads) {
    OpenedImage image(Image().Riff(0).Chunk("fmt ", kFormat16).Chunk("data", 1000, kSamples).Bytes);
    Bytes buffer(1000);
    // The limit is the stated 1000 bytes, so the request goes through whole and comes back short
    // at the real end of the image.
    EXPECT_EQ(image.Wave.Read(buffer.data(), 1000), 100);
    // Back to the start, so that the exact read asks for the same range as the plain read before
    // it.
    image.Wave.SetPosition(0);
    EXPECT_THROW(image.Wave.ReadBuffer(buffer.data(), 1000), tk::EReadError);
}

TEST(SampleStream, WritingWhenOpenedForReadingStaysInsideTheSamples) {
    const Bytes original = SamplesThenAnotherChunk();
    OpenedImage image(original);
    image.Wave.SetPosition(80);
    const Bytes patch(50, 0xEE);
    // Opening for reading does not forbid writing; it confines it to the existing samples, here
    // the last 20.
    EXPECT_EQ(image.Wave.Write(patch.data(), 50), 20);
    EXPECT_EQ(image.Wave.Position(), 100);

    Bytes expected = original;
    std::fill(expected.begin() + 44 + 80, expected.begin() + 44 + 100, 0xEE);
    // Compares the whole stream, so the headers and the chunk after the samples must be unchanged
    // too.
    EXPECT_EQ(image.Stream.Bytes(), expected);
}

TEST(SampleStream, NothingMovesBeforeOpen) {
    tk::TMemoryStream stream(StoredShape(kSamples));
    TWaveStream wave(stream);
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(wave.GetSize(), 0);
    // The size is 0 before opening, so any target is clamped to 0.
    EXPECT_EQ(wave.Seek(10, tk::TSeekOrigin::soBeginning), 0);
    // A count of 0 must fail as well: the check for being open comes before any shortcut for empty
    // requests.
    for (const std::int64_t count : {0, 4}) {
        try {
            wave.Read(buffer, count);
            ADD_FAILURE() << "read before open";
        } catch (const EWaveStreamError& error) {
            EXPECT_STREQ(error.what(), kNotOpen);
        }
        try {
            wave.Write(buffer, count);
            ADD_FAILURE() << "wrote before open";
        } catch (const EWaveStreamError& error) {
            EXPECT_STREQ(error.what(), kNotOpen);
        }
    }
    EXPECT_EQ(stream.Bytes(), StoredShape(kSamples));
}

// A stream that cannot tell its size applies no limits.
class UnsizedWaveStream : public TCustomWaveStream {
  public:
    std::uint8_t* GetFormat() override { return nullptr; }
    void SetFormatSize(std::int32_t) override {}
    // The count that arrived from the base class, after whatever limit it applied.
    std::int64_t LastCount = -1;
    TK_CLASS_NAME("UnsizedWaveStream")

  protected:
    // Claims a full transfer without touching the buffer, so the caller's result shows the count
    // exactly as it was passed down.
    std::int64_t ReadWave(void*, std::int64_t Count) override { return LastCount = Count; }
    std::int64_t WriteWave(const void*, std::int64_t Count) override { return LastCount = Count; }
};

TEST(SampleStream, UnknownSizeAppliesNoLimit) {
    UnsizedWaveStream wave;
    std::uint8_t buffer[64] = {};
    // The class does not override GetSize, so -1 is the base class's answer for an unknown size.
    EXPECT_EQ(wave.GetSize(), -1);
    EXPECT_EQ(wave.Read(buffer, 64), 64);
    EXPECT_EQ(wave.Write(buffer, 64), 64);
    EXPECT_EQ(wave.Position(), 128);
    EXPECT_EQ(wave.Seek(1000, tk::TSeekOrigin::soBeginning), 1000);
    // 1000 - 5000 is negative: the lower limit of 0 holds even when there is no upper one.
    EXPECT_EQ(wave.Seek(-5000, tk::TSeekOrigin::soCurrent), 0);
}

// ---------------------------------------------------------------------------------------------
// Writing images.

// Writes a whole image through a wave stream the way the wave container does.
void WriteImage(tk::TStream& stream, const Bytes& format, const Bytes& samples) {
    TWaveStream wave(stream);
    // The order matters: setting the size provides the buffer that GetFormat returns, and the
    // record must be filled in before Open(true) writes it.
    wave.SetFormatSize(static_cast<std::int32_t>(format.size()));
    std::memcpy(wave.GetFormat(), format.data(), format.size());
    wave.Open(true);
    EXPECT_FALSE(wave.ReadMode());
    // The image is finished when the wave stream is destroyed at the end of this function, so
    // callers may look at the bytes once it has returned.
    wave.WriteBuffer(samples.data(), static_cast<std::int64_t>(samples.size()));
}

TEST(WritingImages, TwelfthStoredSampleLayout) {
    const Bytes samples = Samples(52555);
    tk::TMemoryStream stream;
    WriteImage(stream, kFormat16, samples);

    const Bytes& image = stream.Bytes();
    // 44 + 52555. The RIFF size below is 8 less, 52591.
    ASSERT_EQ(image.size(), 52599u);
    EXPECT_EQ(TextAt(image, 0), "RIFF");
    EXPECT_EQ(LE32At(image, 4), 52591u);
    EXPECT_EQ(TextAt(image, 8), "WAVE");
    EXPECT_EQ(TextAt(image, 12), "fmt ");
    EXPECT_EQ(LE32At(image, 16), 16u);
    EXPECT_EQ(Bytes(image.begin() + 20, image.begin() + 36), kFormat16);
    EXPECT_EQ(TextAt(image, 36), "data");
    EXPECT_EQ(LE32At(image, 40), 52555u);
    EXPECT_EQ(Bytes(image.begin() + 44, image.end()), samples);
    EXPECT_EQ(stream.Position(), 52599);
    // Ties the writer to the builder that the reading tests use, so both sides agree on one
    // layout.
    EXPECT_EQ(image, StoredShape(samples));
}

TEST(WritingImages, OddSizesGetNoPadByte) {
    // 19 bytes are the 16 fields, the 2-byte extra-size field and one extra byte, which makes the
    // record odd as well as the samples.
    const Bytes format = PcmFormat(1, 8000, 8, 19);
    const Bytes samples = Samples(3);
    tk::TMemoryStream stream;
    WriteImage(stream, format, samples);
    // 28 is the RIFF header plus two chunk headers, 12 + 8 + 8; the size field comes to 42.
    EXPECT_EQ(stream.Bytes(),
              Image().Riff(28 + 19 + 3 - 8).Chunk("fmt ", format).Chunk("data", samples).Bytes);
}

TEST(WritingImages, AtAnOffsetLeavesWhatIsBeforeAlone) {
    tk::TMemoryStream stream(Bytes(100, 0x5A));
    stream.SetPosition(100);
    {
        // The inner block destroys the wave stream, which completes the size fields, before the
        // bytes are compared.
        TWaveStream wave(stream);
        wave.SetFormatSize(16);
        std::memcpy(wave.GetFormat(), kFormat16.data(), 16);
        wave.Open(true);
        EXPECT_EQ(wave.StartPosition(), 100);
        // 100 + 12 + 8 + 16; the samples follow the 8-byte data header at 144.
        EXPECT_EQ(wave.DataHeaderPosition(), 136);
        EXPECT_EQ(wave.DataPosition(), 144);
        wave.WriteBuffer(kSamples.data(), 100);
    }
    Image expected;
    expected.Fill(100, 0x5A).Raw(StoredShape(kSamples));
    EXPECT_EQ(stream.Bytes(), expected.Bytes);
    // The size counts from the image's own start: 244 bytes in all, less the 100 before it and the
    // 8-byte RIFF header, is 136.
    EXPECT_EQ(LE32At(stream.Bytes(), 104), stream.Bytes().size() - 108);
}

TEST(WritingImages, BytesOfALongerStreamAfterTheImageAreNotCounted) {
    // Written over the start of a longer stream: the sizes end with the last sample written,
    // and the bytes after it stay as they were.
    const Bytes tail = Samples(200, 40);
    // 200 existing bytes, of which the image covers the first 54.
    tk::TMemoryStream stream(tail);
    WriteImage(stream, kFormat16, Samples(10));

    const Bytes& image = stream.Bytes();
    ASSERT_EQ(image.size(), 200u);
    // 54 - 8. Taking the length of the stream instead would give 192.
    EXPECT_EQ(LE32At(image, 4), 46u);
    EXPECT_EQ(LE32At(image, 40), 10u);
    EXPECT_EQ(Bytes(image.begin() + 44, image.begin() + 54), Samples(10));
    EXPECT_EQ(Bytes(image.begin() + 54, image.end()), Bytes(tail.begin() + 54, tail.end()));
    // Finishing goes back to fill in the sizes, and must then return to the end of the image.
    EXPECT_EQ(stream.Position(), 54);
}

TEST(WritingImages, OpenForWriteNeedsAFormat) {
    tk::TMemoryStream stream;
    TWaveStream wave(stream);
    try {
        wave.Open(true);
        FAIL() << "opened without a format";
    } catch (const EWaveStreamError& error) {
        EXPECT_STREQ(error.what(), kInvalidFormat);
    }
    // The check comes before the stream counts as opened, and nothing was written.
    EXPECT_FALSE(wave.Opened());
    EXPECT_EQ(stream.Size(), 0);
    wave.SetFormatSize(16);
    // The refused attempt did not use up the one allowed open, unlike a failed open for reading.
    // The format's contents are not checked: this record was sized but not filled in.
    EXPECT_NO_THROW(wave.Open(true));
}

TEST(WritingImages, HeaderOnlyImageCannotBeWrittenBack) {
    OpenedImage image(Image().Riff(4).Bytes);
    EXPECT_EQ(image.Wave.GetFormatSize(), 0);
    tk::TMemoryStream target;
    // The writer gets no format, matching the size of 0 the reader has just reported.
    TWaveStream writer(target);
    EXPECT_THROW(writer.Open(true), EWaveStreamError);
}

TEST(WritingImages, SecondOpenFailsInEitherMode) {
    // The first open is for writing in both rounds; only the mode of the second attempt varies.
    for (const bool secondWriteMode : {false, true}) {
        tk::TMemoryStream stream;
        TWaveStream wave(stream);
        wave.SetFormatSize(16);
        wave.Open(true);
        try {
            wave.Open(secondWriteMode);
            ADD_FAILURE() << "opened twice";
        } catch (const EWaveStreamError& error) {
            EXPECT_STREQ(error.what(), kAlreadyOpen);
        }
    }
}

TEST(WritingImages, WriteErrorsPassThroughAndTheStreamStillFinishes) {
    const Bytes readOnlyBytes(64, 0);
    tk::TReadOnlyMemoryStream stream(readOnlyBytes.data(), 64);
    // Held by pointer so that the destructor can be run, and observed, inside the test.
    auto wave = std::make_unique<TWaveStream>(stream);
    wave->SetFormatSize(16);
    // The underlying stream's own error type comes through, not a wave error.
    EXPECT_THROW(wave->Open(true), tk::EWriteError);
    // The format check had passed, so the stream counts as opened although writing the header
    // failed.
    EXPECT_TRUE(wave->Opened());
    // The destructor finishes the image, which fails the same way, without escaping.
    EXPECT_NO_FATAL_FAILURE(wave.reset());
}

} // namespace
