/*
 * Turns one WAVE image in a stream into a PCM wave, or into a reason for refusing it.
 * readKitSample wraps readImage, which opens the image, has readLayout check the format record,
 * and bounds the frame count, the length and the byte count before any sample buffer is allocated.
 * The data then takes one of two paths: 8- and 16-bit PCM is read straight into the wave, while
 * wider and float samples go through a raw buffer and decode to become 16-bit. Refusals travel as
 * return values, and the read and memory errors caught here are turned into refusals too.
 */
#include "kit/KitSample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <variant>
#include <vector>

namespace kit {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// The sub-format GUIDs of an extensible record end in these 14 bytes after the 16-bit tag.
constexpr std::array<std::uint8_t, 14> kSubFormatTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Low byte first: 0x44 0xAC gives 0xAC44, or 44100.
std::uint16_t le16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// Each byte is made unsigned before its shift, since a top byte of 0x80 or more shifted by 24
// would not fit a signed int.
std::uint32_t le32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The format record once readLayout has accepted it. The later arithmetic relies on those checks,
// above all on blockAlign (bytes per frame) being at least 1.
struct Layout {
    bool isFloat = false;
    int channels = 0;
    int bits = 0;
    std::uint32_t rate = 0;
    int blockAlign = 0;
};

KitSample refused(std::string reason) {
    return {nullptr, std::move(reason)};
}

// The layout of the format record, or why it cannot be played.
std::variant<Layout, std::string> readLayout(const std::uint8_t* record, std::int32_t size) {
    // The reads below go as far as bytes 14 and 15, so 16 bytes is the least that can be looked
    // at.
    if (record == nullptr || size < 16)
        return std::string("no usable format chunk");
    std::uint16_t tag = le16(record);
    Layout layout;
    layout.channels = le16(record + 2);
    layout.rate = le32(record + 4);
    layout.blockAlign = le16(record + 12);
    layout.bits = le16(record + 14);
    if (tag == kFormatExtensible) {
        // The sub-format tag sits at bytes 24 and 25 and its 14-byte tail ends at byte 40, so a
        // shorter record would be read past its end.
        if (size < 40)
            return std::string("an extensible format chunk that is too short");
        if (std::memcmp(record + 26, kSubFormatTail.data(), kSubFormatTail.size()) != 0)
            return std::string("an extensible format of unknown kind");
        // From here the sub-format's tag stands in for the outer one, so plain and extensible
        // records pass the same checks.
        tag = le16(record + 24);
    }
    if (tag == kFormatFloat) {
        layout.isFloat = true;
        if (layout.bits != 32)
            return std::to_string(layout.bits) + "-bit float samples (32-bit float is played)";
    } else if (tag == kFormatPcm) {
        if (layout.bits != 8 && layout.bits != 16 && layout.bits != 24 && layout.bits != 32)
            return std::to_string(layout.bits) + "-bit samples (8, 16, 24 and 32 bits are played)";
    } else {
        return "compressed or unknown format " + std::to_string(tag) +
               " (PCM and 32-bit float are played)";
    }
    if (layout.channels != 1 && layout.channels != 2)
        return std::to_string(layout.channels) + " channels (mono and stereo are played)";
    if (layout.rate < kLowestRate || layout.rate > kHighestRate)
        return "a rate of " + std::to_string(layout.rate) + " Hz (8000 to 192000 Hz are played)";
    // 24-bit stereo must give 2 * 24 / 8 = 6. Channels and bits are already limited here, so a
    // match also proves the size is not zero, and readImage divides by it.
    if (layout.blockAlign != layout.channels * layout.bits / 8)
        return "a block size of " + std::to_string(layout.blockAlign) +
               " bytes that does not match its samples";
    return layout;
}

// One sample at `in` as a fraction of full scale.
double decode(const Layout& layout, const std::uint8_t* in) {
    if (layout.isFloat) {
        float value;
        std::memcpy(&value, in, sizeof value);
        // A NaN or an infinity becomes silence, because the rounding to an integer that follows
        // has no meaningful result for either.
        return std::isfinite(value) ? value : 0.0;
    }
    switch (layout.bits) {
    case 24: {
        // The three bytes go into the top of a 32-bit word so that their sign bit lands in bit 31.
        // Bytes 00 00 80 give -2147483648, which is -1.0, and 24-bit samples can share the 32-bit
        // divisor.
        const auto raw = static_cast<std::int32_t>(static_cast<std::uint32_t>(in[0]) << 8 |
                                                   static_cast<std::uint32_t>(in[1]) << 16 |
                                                   static_cast<std::uint32_t>(in[2]) << 24);
        return raw / 2147483648.0;
    }
    // Only 32-bit PCM arrives here: readImage copies 8- and 16-bit samples without decoding them.
    default: {
        const auto raw = static_cast<std::int32_t>(le32(in));
        return raw / 2147483648.0;
    }
    }
}

// The format record the buffers read: plain PCM, 16 bytes.
void setPcmFormat(TWave& wave, int channels, int bits, std::uint32_t rate) {
    WAVEFORMATEX record{};
    record.wFormatTag = WAVE_FORMAT_PCM;
    record.nChannels = static_cast<WORD>(channels);
    record.nSamplesPerSec = rate;
    record.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    // Uses the block size set just above, so the order matters: 44100 Hz in 16-bit stereo gives
    // 44100 * 4 = 176400 bytes per second.
    record.nAvgBytesPerSec = rate * record.nBlockAlign;
    record.wBitsPerSample = static_cast<WORD>(bits);
    wave.SetFormatSize(static_cast<std::int32_t>(kPcmWaveFormatSize));
    std::memcpy(wave.Format(), &record, kPcmWaveFormatSize);
}

// Whether the image at `start` begins "RIFF", a size, "WAVE".
bool hasWaveHeader(tk::TStream& stream, std::int64_t start) {
    // Moves the stream and does not put it back, which suits its one caller: that image is being
    // refused anyway.
    std::array<std::uint8_t, 12> header{};
    stream.SetPosition(start);
    return stream.Read(header.data(), header.size()) == 12 &&
           std::memcmp(header.data(), "RIFF", 4) == 0 &&
           std::memcmp(header.data() + 8, "WAVE", 4) == 0;
}

KitSample readImage(tk::TStream& stream) {
    const std::int64_t start = stream.Position();
    TWaveStream image(stream, TChunkPadding::SkipZeroPadByte);
    try {
        image.Open(false);
    } catch (const EWaveFormatTooLarge& e) {
        return refused("a format chunk of " + std::to_string(e.Size()) +
                       " bytes (a damaged header: no format needs more than " +
                       std::to_string(kLargestFormatSize) + ")");
    } catch (const EWaveStreamError&) {
        // The reader refuses a file that is no RIFF WAVE, and a chunk size it cannot step by.
        if (hasWaveHeader(stream, start))
            return refused(
                "a chunk of 2 GiB or more (far longer than a drum, or a damaged header)");
        return refused("not a RIFF WAVE file");
    } catch (const tk::EReadError&) {
        return refused("not a RIFF WAVE file, or cut short");
    }
    const auto layoutOrReason = readLayout(image.GetFormat(), image.GetFormatSize());
    if (const auto* reason = std::get_if<std::string>(&layoutOrReason))
        return refused(*reason);
    const Layout& layout = std::get<Layout>(layoutOrReason);

    // Less than one whole frame is no sound at all.
    const std::int64_t frames = std::max<std::int64_t>(image.GetSize(), 0) / layout.blockAlign;
    // Only whole frames count: 10 bytes of 4-byte frames make 2 frames, and the last 2 bytes are
    // left unread.
    if (frames == 0)
        return refused("no samples");
    // This limit also keeps the 32-bit size casts below in range: 30 s at 192000 Hz in 32-bit
    // stereo is 5760000 frames of 8 bytes, about 46 million bytes.
    if (frames > std::int64_t{kLongestSeconds} * layout.rate)
        return refused("longer than " + std::to_string(kLongestSeconds) + " s (" +
                       std::to_string(frames / layout.rate) + " s)");
    // Checked before allocating: an image that claims more than it holds buys nothing.
    const std::int64_t bytes = frames * layout.blockAlign;
    if (bytes > stream.Size() - image.DataPosition())
        return refused("cut short: the data chunk runs past the end of the file");

    auto wave = std::make_unique<TWave>();
    const bool keep = !layout.isFloat && layout.bits <= 16;
    if (keep) {
        setPcmFormat(*wave, layout.channels, layout.bits, layout.rate);
        wave->SetSize(static_cast<std::int32_t>(bytes));
        image.SetPosition(0);
        image.ReadBuffer(wave->Data(), bytes);
        return {std::move(wave), {}};
    }
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(bytes));
    image.SetPosition(0);
    image.ReadBuffer(raw.data(), bytes);
    const std::int64_t samples = frames * layout.channels;
    const int sampleBytes = layout.bits / 8;
    setPcmFormat(*wave, layout.channels, 16, layout.rate);
    wave->SetSize(static_cast<std::int32_t>(samples * 2));
    for (std::int64_t i = 0; i < samples; ++i) {
        const double value = decode(layout, raw.data() + i * sampleBytes);
        // Scaling by 32768 takes 0.5 to 16384 and -1.0 to -32768. A full +1.0 would give 32768,
        // one more than 16 bits hold, so it is clamped to 32767.
        const auto converted = static_cast<std::int16_t>(
            std::clamp<long>(std::lround(value * 32768.0), -32768, 32767));
        std::memcpy(wave->Data() + i * 2, &converted, 2);
    }
    return {std::move(wave), {}};
}

} // namespace

KitSample readKitSample(tk::TStream& stream) {
    // Whatever goes wrong past the checks (memory, a read error, a file cut short since it was
    // measured) costs this file alone.
    try {
        // If a read throws halfway, the unique_ptr in readImage frees the partly filled wave
        // during unwinding, so the refusal made below carries no half-read sound.
        return readImage(stream);
    } catch (const std::bad_alloc&) {
        return refused("not enough memory to read it");
    } catch (const tk::EReadError&) {
        return refused("cut short while it was read, or a read error");
    }
}

} // namespace kit
