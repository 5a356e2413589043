// The player's kit: each file format a sample folder holds, read into a wave the sound buffers
// play with its level kept; each file that cannot be played refused with its reason; and a
// folder matched against the drums' names.
#include "kit/KitFolder.h"
#include "kit/KitSample.h"
#include "platform/sound/mixer/PcmFormat.h"
#include "tests/kit/KitImages.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using kit_images::Layout;

// Feeds readKitSample from memory, so a test can hand over bytes that no encoder would write.
kit::KitSample read(const std::vector<std::uint8_t>& image) {
    tk::TReadOnlyMemoryStream stream(image.data(), static_cast<std::int64_t>(image.size()));
    return kit::readKitSample(stream);
}

// Works as a round trip: sineImage encodes a sine, readKitSample converts the file, and PcmFormat
// and decodePcm turn the result back into numbers, which are compared with sineAt, the function
// the image was made from.
TEST(KitSample, EachFormatPeopleHaveBecomesAWaveTheBuffersPlayAtItsOwnLevel) {
    struct Case {
        const char* name;
        Layout layout;
        double tolerance; // of full scale: the coarser of the file's and the result's steps
    };
    // Layout's fields in order are tag, channels, bits, rate and extensible. The 24-bit, 32-bit
    // and float rows are held to the 16-bit step of 1/32768, because that is the depth they are
    // converted to; the 8-bit row stays at 8 bits and gets 1/128.
    const Case cases[] = {
        {"8-bit mono", {1, 1, 8, 22050}, 1.0 / 128},
        {"16-bit stereo", {1, 2, 16, 44100}, 1.0 / 32768},
        {"24-bit mono", {1, 1, 24, 96000}, 1.0 / 32768},
        {"32-bit stereo", {1, 2, 32, 48000}, 1.0 / 32768},
        {"float mono", {3, 1, 32, 8000}, 1.0 / 32768},
        {"extensible 24-bit stereo", {1, 2, 24, 192000, true}, 1.0 / 32768},
        {"extensible float stereo", {3, 2, 32, 44100, true}, 1.0 / 32768},
        {"extensible 16-bit mono", {1, 1, 16, 11025, true}, 1.0 / 32768},
    };
    constexpr int kFrames = 500;
    // Left then peaks at 0.3 and right at 0.15. A reader that raised files to full scale would
    // miss these by far more than the tolerance.
    constexpr double kLevel = 0.3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kit::KitSample sample = read(kit_images::sineImage(c.layout, kFrames, 440, kLevel));
        ASSERT_TRUE(sample.wave) << sample.reason;
        const auto format = soundmixer::PcmFormat::fromWaveFormat(sample.wave->FormatRecord());
        ASSERT_TRUE(format) << "the buffers refuse the result";
        EXPECT_EQ(format->channels, c.layout.channels);
        EXPECT_EQ(format->rate, static_cast<int>(c.layout.rate));
        // This is the depth of the result, not of the file: 8-bit input stays 8-bit, while 16-bit,
        // 24-bit, 32-bit and float input has to arrive as 16-bit.
        EXPECT_EQ(format->bitsPerSample, c.layout.bits == 8 ? 8 : 16);
        const auto bytes = std::span<const std::uint8_t>(
            sample.wave->Data(), static_cast<std::size_t>(sample.wave->Size()));
        const auto channels = soundmixer::decodePcm(*format, bytes);
        ASSERT_EQ(channels[0].size(), static_cast<std::size_t>(kFrames));
        for (int ch = 0; ch < c.layout.channels; ++ch)
            for (int n = 0; n < kFrames; ++n)
                ASSERT_NEAR(channels[static_cast<std::size_t>(ch)][static_cast<std::size_t>(n)],
                            kit_images::sineAt(n, ch, c.layout.rate, 440, kLevel),
                            c.tolerance * 1.01)
                    << "channel " << ch << " frame " << n;
    }
}

// Files from recorders and editors carry chunks beside "fmt " and "data" (bext, iXML, LIST),
// each of odd size followed by a zero pad byte; a few writers leave the pad byte out. Either way
// the samples read are those of the plain image.
TEST(KitSample, ChunksOfOddSizeAreSteppedOverWithOrWithoutTheirPadByte) {
    using Bytes = std::vector<std::uint8_t>;
    // The size field leaves out the pad byte: 601 bytes of content are announced as 601 and take
    // 602 with the pad. A reader that advanced by the size alone would look for the next chunk one
    // byte early.
    const auto chunk = [](const char* id, const Bytes& content, bool padded) {
        test_support::Bytes bytes;
        bytes.Raw(id).LE(content.size(), 4).Append(content);
        if (padded && content.size() % 2 != 0)
            bytes.U8(0);
        return bytes.Data;
    };
    const Layout mono24{1, 1, 24, 48000};
    const Bytes plain = kit_images::sineImage(mono24, 101, 440, 0.5); // 303 sample bytes
    const Bytes format = chunk("fmt ", kit_images::formatChunk(mono24), true);
    // The first 44 bytes of the plain image are skipped: 12 of RIFF header, 8 + 16 of format chunk
    // and 8 of data header.
    const Bytes data = chunk("data", Bytes(plain.begin() + 44, plain.end()), true);
    const Bytes odd(601, 'x');
    // The content is 16 bytes, so chunk adds no pad here. Inside, the size 3 after ISFT covers
    // 'a', 'b' and a zero, and the last zero is that inner chunk's pad byte.
    const Bytes list =
        chunk("LIST", {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 3, 0, 0, 0, 'a', 'b', 0, 0}, true);
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
    };
    const Case cases[] = {
        {"a padded bext chunk before the format", {chunk("bext", odd, true), format, data}},
        {"a padded iXML chunk before the data", {format, chunk("iXML", odd, true), data}},
        {"an odd chunk without its pad byte", {format, chunk("iXML", odd, false), data}},
        {"odd data, its pad byte and a LIST chunk", {format, data, list}},
    };
    const kit::KitSample expected = read(plain);
    ASSERT_TRUE(expected.wave) << expected.reason;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::Bytes image;
        // The RIFF size stays 0 while the read has to succeed, so the reader may not take the end
        // of the file from this field.
        image.Raw("RIFF").LE(0, 4).Raw("WAVE");
        for (const Bytes& bytes : c.chunks)
            image.Append(bytes);
        const kit::KitSample sample = read(image.Data);
        ASSERT_TRUE(sample.wave) << sample.reason;
        // Equal sizes come first, or memcmp below could run past the end of the shorter wave.
        ASSERT_EQ(sample.wave->Size(), expected.wave->Size());
        EXPECT_EQ(std::memcmp(sample.wave->Data(), expected.wave->Data(),
                              static_cast<std::size_t>(expected.wave->Size())),
                  0);
    }
}

TEST(KitSample, FullScaleAndBeyondIsClippedNotWrapped) {
    const Layout floatMono{3, 1, 32, 48000};
    std::vector<std::uint8_t> samples;
    for (const double value : {1.0, -1.0, 1.5, -3.0, std::nan("")})
        kit_images::appendSample(samples, floatMono, value);
    const kit::KitSample sample =
        read(kit_images::image(kit_images::formatChunk(floatMono), samples));
    ASSERT_TRUE(sample.wave) << sample.reason;
    std::vector<std::int16_t> values(5);
    std::memcpy(values.data(), sample.wave->Data(), 10);
    EXPECT_EQ(values, (std::vector<std::int16_t>{32767, -32768, 32767, -32768, 0}));
}

// Reasons are compared as whole strings, so a limit or a wording changed in the reader has to be
// changed in these texts as well.
TEST(KitSample, FilesThatCannotBePlayedAreRefusedWithTheirReason) {
    struct Case {
        std::vector<std::uint8_t> image;
        std::string reason;
    };
    const auto sine = [](Layout layout, int frames = 100) {
        return kit_images::sineImage(layout, frames, 440, 0.5);
    };
    std::vector<std::uint8_t> notRiff = sine({});
    std::memcpy(notRiff.data(), "RIFX", 4);
    std::vector<std::uint8_t> cutShort = sine({});
    cutShort.resize(cutShort.size() - 10);
    Layout unknownExtensible{1, 2, 16, 48000, true};
    // A chunk size of 2^31 or more: a file of gigabytes, or one written as a stream whose
    // sizes were never filled in.
    std::vector<std::uint8_t> hugeData = sine({});
    // Offset 40 is the data chunk's size field: 12 bytes of RIFF header, 24 of format chunk and 4
    // of chunk name.
    std::memset(hugeData.data() + 40, 0xFF, 4);
    std::vector<std::uint8_t> unknownKind = sine(unknownExtensible);
    // The format content starts at byte 20 and its GUID 24 bytes later. The tag in the GUID's
    // first two bytes still reads 1, so a reader that looked at the tag alone would play this as
    // PCM.
    unknownKind[20 + 24 + 4] ^= 0xFF; // a byte of the sub-format GUID
    // Limits are tried one step outside: 7999 and 192001 Hz, and 30 * 8000 + 1 frames, whose
    // length is still printed as 30 s. A block size of 3 contradicts 2 * 16 / 8 = 4 bytes a frame,
    // and three bytes of data are less than one float frame, which counts as no samples.
    const Case cases[] = {
        {notRiff, "not a RIFF WAVE file"},
        {{'R', 'I', 'F', 'F'}, "not a RIFF WAVE file, or cut short"},
        {cutShort, "cut short: the data chunk runs past the end of the file"},
        {hugeData, "a chunk of 2 GiB or more (far longer than a drum, or a damaged header)"},
        {sine({1, 3, 16, 48000}), "3 channels (mono and stereo are played)"},
        {sine({1, 6, 24, 48000, true}), "6 channels (mono and stereo are played)"},
        {sine({1, 1, 16, 7999}), "a rate of 7999 Hz (8000 to 192000 Hz are played)"},
        {sine({1, 1, 16, 192001}), "a rate of 192001 Hz (8000 to 192000 Hz are played)"},
        {sine({1, 1, 12, 48000}), "12-bit samples (8, 16, 24 and 32 bits are played)"},
        {sine({3, 1, 64, 48000}), "64-bit float samples (32-bit float is played)"},
        {sine({2, 1, 4, 48000}),
         "compressed or unknown format 2 (PCM and 32-bit float are played)"},
        {unknownKind, "an extensible format of unknown kind"},
        {kit_images::image(kit_images::formatChunk({1, 2, 16, 48000}, 3),
                           std::vector<std::uint8_t>(12)),
         "a block size of 3 bytes that does not match its samples"},
        {kit_images::image(kit_images::formatChunk({}), {}), "no samples"},
        {kit_images::image(kit_images::formatChunk({3, 1, 32, 8000}), {1, 2, 3}), "no samples"},
        {sine({1, 1, 8, 8000}, 30 * 8000 + 1), "longer than 30 s (30 s)"},
    };
    for (const Case& c : cases) {
        const kit::KitSample sample = read(c.image);
        EXPECT_FALSE(sample.wave) << c.reason;
        EXPECT_EQ(sample.reason, c.reason);
    }
    // Exactly 30 s is still played.
    EXPECT_TRUE(read(sine({1, 1, 8, 8000}, 30 * 8000)).wave);
}

// A stream whose bytes end before the size it tells: a file cut short between the reader's
// checks and its reads.
class ShrunkStream : public tk::TReadOnlyMemoryStream {
  public:
    // The base class is told the full size, so checks against the stream's length pass; keptBytes
    // is the offset at which the bytes run out.
    ShrunkStream(const std::vector<std::uint8_t>& image, std::int64_t keptBytes)
        : TReadOnlyMemoryStream(image.data(), static_cast<std::int64_t>(image.size())),
          kept_(keptBytes) {}
    // Cuts the request to what is left before kept_. With 4034 of 4044 bytes kept, a read of 4000
    // at offset 44 is cut to 3990, and one at or past 4034 to 0. count may not be negative, as
    // std::clamp needs its bounds in order.
    std::int64_t Read(void* buffer, std::int64_t count) override {
        const std::int64_t at = Seek(0, tk::TSeekOrigin::soCurrent);
        return TReadOnlyMemoryStream::Read(buffer, std::clamp<std::int64_t>(kept_ - at, 0, count));
    }

  private:
    std::int64_t kept_;
};

// What fails past the checks costs the file alone: it is refused with its reason, and nothing
// escapes to end the program.
TEST(KitSample, AFileCutShortWhileItIsReadIsRefused) {
    // 16-bit samples already have the result's depth while 24-bit ones must be narrowed, so the
    // missing bytes are met with and without a conversion.
    for (const Layout layout : {Layout{1, 2, 16, 48000}, Layout{1, 2, 24, 48000}}) {
        const auto image = kit_images::sineImage(layout, 1000, 440, 0.5);
        ShrunkStream stream(image, static_cast<std::int64_t>(image.size()) - 10);
        kit::KitSample sample;
        ASSERT_NO_THROW(sample = kit::readKitSample(stream)) << layout.bits << " bits";
        EXPECT_FALSE(sample.wave);
        EXPECT_EQ(sample.reason, "cut short while it was read, or a read error");
    }
}

class KitFolderTest : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = test_support::ScratchName("kit");
        std::filesystem::create_directories(folder_);
    }
    // GoogleTest calls this after a failed ASSERT too. remove_all deletes symbolic links without
    // following them, so the looping and dangling links of one test do not stop it.
    void TearDown() override { std::filesystem::remove_all(folder_); }

    void write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(folder_ + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

    std::string folder_;
    // A replacement's item is an index into this list, so Snare is 2 and Bass is 3.
    const std::vector<std::string> names_ = {"Symbal3", "Hi-Hat_Open", "Snare", "Bass",
                                             "Lower_Tom"};
};

TEST_F(KitFolderTest, FilesNamedAfterDrumsReplaceThemAndEveryOtherCaseIsToldInOneLine) {
    const auto good = kit_images::sineImage({1, 1, 16, 44100}, 100, 440, 0.5);
    write("Snare.wav", good);
    write("bass.WAV", good);
    write("HI-HAT_OPEN.wav", good);
    // Two names that differ in case alone both match drum 0, so neither may win. This needs a file
    // system that tells case apart; elsewhere the second write would replace the first.
    write("Symbal3.wav", good);
    write("SYMBAL3.wav", good);
    write("Lower_Tom.wav", kit_images::sineImage({1, 3, 16, 44100}, 100, 440, 0.5));
    write("Snre.wav", good);
    write("readme.txt", {'h', 'i'});
    const kit::KitChoice choice = kit::readKitFolder(folder_, names_);

    std::vector<int> replaced;
    for (const auto& replacement : choice.replacements)
        replaced.push_back(replacement.item);
    std::sort(replaced.begin(), replaced.end());
    EXPECT_EQ(replaced, (std::vector<int>{1, 2, 3}));
    // Lines about drums come in the order of names_, 0 before 4, and the unknown name follows. The
    // two Symbal3 paths are in byte order, where 'Y' sorts before 'y'.
    const std::vector<std::string> expected = {
        "kerolin: kit: " + folder_ + "/SYMBAL3.wav, " + folder_ +
            "/Symbal3.wav: more than one file for Symbal3; the built-in drum plays",
        "kerolin: kit: " + folder_ +
            "/Lower_Tom.wav: 3 channels (mono and stereo are played); the built-in drum plays",
        "kerolin: kit: " + folder_ +
            ": no drum is named after Snre.wav (the drums: Symbal3, Hi-Hat_Open, Snare, Bass, "
            "Lower_Tom)",
    };
    EXPECT_EQ(choice.lines, expected);
}

// A name that is there but leads to no file says what it leads to.
TEST_F(KitFolderTest, ANameThatLeadsToNoFileIsToldWhy) {
    namespace fs = std::filesystem;
    fs::create_symlink(folder_ + "/gone.wav", folder_ + "/Snare.wav");
    // The target is relative to the link's own folder, so this link leads to itself and cannot be
    // resolved.
    fs::create_symlink("Bass.wav", folder_ + "/Bass.wav");
    fs::create_directory(folder_ + "/Symbal3.wav");
    ASSERT_EQ(mkfifo((folder_ + "/Lower_Tom.wav").c_str(), 0600), 0); // opened, it would wait
    const kit::KitChoice choice = kit::readKitFolder(folder_, names_);
    EXPECT_TRUE(choice.replacements.empty());
    // The order follows names_ (0, 2, 3, 4) and not the order of creation above. Failed links
    // carry the system's error text; what exists but is no regular file gets the kit's own
    // wording.
    const std::vector<std::string> expected = {
        "kerolin: kit: " + folder_ + "/Symbal3.wav: not a regular file; the built-in drum plays",
        "kerolin: kit: " + folder_ +
            "/Snare.wav: No such file or directory; the built-in drum plays",
        "kerolin: kit: " + folder_ +
            "/Bass.wav: Too many levels of symbolic links; the built-in drum plays",
        "kerolin: kit: " + folder_ + "/Lower_Tom.wav: not a regular file; the built-in drum plays",
    };
    EXPECT_EQ(choice.lines, expected);
}

// A "fmt " chunk of 2 GB in a (sparse) file that really is that large: refused from its size
// alone, before anything is allocated or read.
TEST_F(KitFolderTest, AHugeFormatChunkIsRefusedUnread) {
    // This is 2147483392, 256 below 2^31, and so stays under the limit at which a chunk is refused
    // as 2 GiB or more.
    const std::uint32_t size = 0x7FFFFF00;
    std::vector<std::uint8_t> header = {'R', 'I', 'F', 'F', 0,   0,   0,   0,
                                        'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    for (int shift = 0; shift < 32; shift += 8)
        header.push_back(static_cast<std::uint8_t>(size >> shift));
    write("Snare.wav", header);
    // The 20 header bytes plus the announced size, so the chunk fits the file and cannot be
    // refused as cut short instead.
    std::filesystem::resize_file(folder_ + "/Snare.wav", header.size() + size);
    const kit::KitChoice choice = kit::readKitFolder(folder_, names_);
    EXPECT_TRUE(choice.replacements.empty());
    EXPECT_EQ(choice.lines, std::vector<std::string>{
                                "kerolin: kit: " + folder_ +
                                "/Snare.wav: a format chunk of 2147483392 bytes (a damaged "
                                "header: no format needs more than 65553); the built-in drum "
                                "plays"});
}

TEST_F(KitFolderTest, AFolderThatCannotBeReadIsOneLineAndNoReplacement) {
    // SetUp creates folder_ but not this subfolder. The message ends in the plural, "drums play",
    // because the whole kit is lost and not one drum.
    const kit::KitChoice choice = kit::readKitFolder(folder_ + "/missing", names_);
    EXPECT_TRUE(choice.replacements.empty());
    EXPECT_EQ(choice.lines, std::vector<std::string>{"kerolin: kit: " + folder_ +
                                                     "/missing: No such file or directory; the "
                                                     "built-in drums play"});
}

// A folder of other files (FLAC, AIFF, a subfolder per drum) would leave the player hearing
// the built-in drums while believing the kit plays.
TEST_F(KitFolderTest, AFolderWithoutWaveFilesIsOneLine) {
    // The empty pass has to come first: both use the same folder, and the second adds its files to
    // it. Snare.flac carries a drum's name, yet its ending keeps it out of the match.
    for (const bool otherFiles : {false, true}) {
        SCOPED_TRACE(otherFiles ? "other files" : "empty");
        if (otherFiles) {
            write("Snare.flac", {'f', 'L', 'a', 'C'});
            std::filesystem::create_directory(folder_ + "/Bass");
        }
        const kit::KitChoice choice = kit::readKitFolder(folder_, names_);
        EXPECT_TRUE(choice.replacements.empty());
        EXPECT_EQ(choice.lines,
                  std::vector<std::string>{"kerolin: kit: " + folder_ +
                                           ": no .wav file in it; the built-in drums play"});
    }
}

// A sample library with the kit's files among thousands of others: the line names the first
// few others and counts the rest, instead of running over the whole screen.
TEST_F(KitFolderTest, ManyFilesThatNameNoDrumAreCountedBeyondTheFirstTen) {
    // The names run from 'A' to 'Y', without content. No line complains about the empty files; 25
    // names give ten listed and 15 counted.
    for (int i = 0; i < 25; ++i)
        write("Tom " + std::string(1, static_cast<char>('A' + i)) + ".wav", {});
    const kit::KitChoice choice = kit::readKitFolder(folder_, names_);
    EXPECT_EQ(choice.lines,
              std::vector<std::string>{
                  "kerolin: kit: " + folder_ +
                  ": no drum is named after Tom A.wav, Tom B.wav, Tom C.wav, Tom D.wav, Tom E.wav, "
                  "Tom F.wav, Tom G.wav, Tom H.wav, Tom I.wav, Tom J.wav and 15 more (the drums: "
                  "Symbal3, Hi-Hat_Open, Snare, Bass, Lower_Tom)"});
}

TEST_F(KitFolderTest, AFolderOfMatchingFilesSaysNothing) {
    write("snare.wav", kit_images::sineImage({1, 2, 24, 96000}, 100, 440, 0.5));
    const kit::KitChoice choice = kit::readKitFolder(folder_, names_);
    EXPECT_TRUE(choice.lines.empty());
    ASSERT_EQ(choice.replacements.size(), 1u);
    EXPECT_EQ(choice.replacements[0].item, 2);
}

} // namespace
