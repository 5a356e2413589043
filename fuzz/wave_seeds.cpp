// Writes the seed corpus of wave_fuzz into the directory given as the only argument: images the
// wave container writes itself, and hand-made ones (built as the wave tests build theirs) for each
// way the chunk walk can go.
#include "SeedCorpus.h"
#include "tests/kit/KitImages.h"
#include "tests/wave/WaveImages.h"
#include "wave/Wave.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using wavetest::Bytes;
using wavetest::Image;
using wavetest::PcmFormat;

// The sum wraps at 256, and as 13 is odd the first 256 bytes are all different before the pattern
// repeats. Pattern(3, 4) gives 4, 17, 30. Different seeds keep the chunks of one image
// distinguishable.
Bytes Pattern(std::size_t count, std::uint8_t seed) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    return bytes;
}

// An image as the wave container itself writes it.
Bytes Saved(const Bytes& format, const Bytes& samples) {
    TWave wave;
    // The size is set before the copy because Format() must already have room for the bytes; the
    // samples below follow the same order.
    wave.SetFormatSize(static_cast<std::int32_t>(format.size()));
    std::copy(format.begin(), format.end(), wave.Format());
    wave.SetSize(static_cast<std::int32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), wave.Data());
    tk::TMemoryStream stream;
    // With both parts non-empty the image is 28 bytes longer than format and samples together, as
    // wave_fuzz checks: 16 and 300 bytes give 344.
    wave.SaveToStream(stream);
    return stream.Bytes();
}

} // namespace

// The target runs every input through the kit reader, the stream reader and the loading wave, so
// each seed serves all three, whichever one it was made for.
int main(int argc, char** argv) {
    // The last argument is the length of the format block: 16 here, then 18 and 40, so the format
    // chunk is stored in three sizes.
    const Bytes mono8 = PcmFormat(1, 22050, 8, 16);
    const Bytes stereo16 = PcmFormat(2, 44100, 16, 18);
    const Bytes extensible = PcmFormat(2, 48000, 24, 40);

    // Riff(0) leaves the outer length at zero in the hand-made images, so the chunks have to be
    // found without it. "pad-byte" adds the zero after its odd chunk explicitly, while the odd
    // last chunk of "chunks-around" has none. "zero-header" puts eight zero bytes where a chunk
    // header would stand, "short-trailer" ends in three bytes, too few for a header, and
    // "data-too-long" announces 4096 bytes but holds 16.
    const std::vector<kerolin_fuzz::Seed> seeds = {
        {"stored-mono8", Saved(mono8, Pattern(300, 1))},
        {"stereo16-format18", Saved(stereo16, Pattern(64, 2))},
        {"format40", Saved(extensible, Pattern(60, 3))},
        {"odd-sizes", Saved(PcmFormat(1, 8000, 8, 19), Pattern(3, 4))},
        {"header-only", Image().Riff(0).Bytes},
        {"chunks-around", Image()
                              .Riff(0)
                              .Chunk("LIST", Pattern(10, 5))
                              .Chunk("fmt ", mono8)
                              .Chunk("fact", Pattern(4, 6))
                              .Chunk("data", Pattern(40, 7))
                              .Chunk("JUNK", Pattern(5, 8))
                              .Bytes},
        {"two-data", Image()
                         .Riff(0)
                         .Chunk("fmt ", mono8)
                         .Chunk("data", Pattern(10, 9))
                         .Chunk("data", Pattern(20, 10))
                         .Bytes},
        {"pad-byte", Image()
                         .Riff(0)
                         .Chunk("JUNK", Pattern(3, 11))
                         .Raw({0})
                         .Chunk("fmt ", mono8)
                         .Chunk("data", Pattern(8, 12))
                         .Bytes},
        {"zero-header",
         Image().Riff(0).Chunk("fmt ", mono8).U32(0).U32(0).Chunk("data", Pattern(8, 13)).Bytes},
        {"short-trailer",
         Image().Riff(0).Chunk("fmt ", mono8).Chunk("data", Pattern(8, 14)).Text("dat").Bytes},
        {"data-too-long",
         Image().Riff(0).Chunk("fmt ", mono8).Chunk("data", 4096, Pattern(16, 15)).Bytes},
        // The formats of players' kit files, for the kit's reader.
        {"kit-pcm24-stereo", kit_images::sineImage({1, 2, 24, 96000}, 50, 440, 0.5)},
        {"kit-pcm32-mono", kit_images::sineImage({1, 1, 32, 48000}, 50, 440, 0.5)},
        {"kit-float-mono", kit_images::sineImage({3, 1, 32, 8000}, 50, 440, 0.5)},
        {"kit-extensible-float", kit_images::sineImage({3, 2, 32, 192000, true}, 50, 440, 0.5)},
        {"kit-extensible-pcm24", kit_images::sineImage({1, 2, 24, 44100, true}, 50, 440, 0.5)},
    };
    // The kit images are 24-bit, 32-bit or float, while the target accepts only 8- or 16-bit
    // results, so none can pass through unconverted. Their rates include both limits it checks,
    // 8000 and 192000.
    return kerolin_fuzz::WriteSeedCorpus(argc, argv, seeds);
}
