#include "kit/SampleFile.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <sndfile.h>
#include <thread>

namespace kit {

namespace {

// libsndfile's reads over a span of bytes.
struct MemoryReader {
    std::span<const std::uint8_t> bytes;
    sf_count_t position = 0;
};

sf_count_t memoryLength(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryReader*>(user)->bytes.size());
}

sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    auto& reader = *static_cast<MemoryReader*>(user);
    const auto size = static_cast<sf_count_t>(reader.bytes.size());
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? reader.position : size;
    reader.position = std::clamp<sf_count_t>(base + offset, 0, size);
    return reader.position;
}

sf_count_t memoryRead(void* out, sf_count_t count, void* user) {
    auto& reader = *static_cast<MemoryReader*>(user);
    const auto size = static_cast<sf_count_t>(reader.bytes.size());
    const sf_count_t taken = std::clamp<sf_count_t>(size - reader.position, 0, count);
    if (taken > 0)
        std::memcpy(out, reader.bytes.data() + reader.position, static_cast<std::size_t>(taken));
    reader.position += taken;
    return taken;
}

sf_count_t memoryWrite(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t memoryTell(void* user) {
    return static_cast<MemoryReader*>(user)->position;
}

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// The first thing wrong with a file of `info`'s layout, or nothing.
std::string layoutProblem(const SF_INFO& info) {
    if (info.channels < 1 || info.channels > 2)
        return std::to_string(info.channels) + " channels (mono or stereo only)";
    if (info.samplerate < kLowestSampleRate || info.samplerate > kHighestSampleRate)
        return "a rate of " + std::to_string(info.samplerate) + " Hz (8 to 192 kHz only)";
    if (info.frames <= 0)
        return "no sound in it";
    if (info.frames > sf_count_t{kLongestSampleSeconds} * info.samplerate)
        return "longer than 10 minutes";
    return {};
}

// Whether the file's samples are floating point (float or double PCM, or a lossy code decoded
// as floats), which libsndfile hands out as 16-bit values unscaled.
bool floatingPoint(const SF_INFO& info) {
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
        return true;
    default:
        return false;
    }
}

// Reads the frames into `out`: integer samples straight as 16 bits (libsndfile keeps the top
// bits), floating point ones as floats at full scale ±1, rounded to 16 bits and clipped beyond
// full scale. `out` grows as frames come, so a small file whose header claims ten minutes buys
// no more than the file's bytes could hold until they are really there.
void readFrames(SNDFILE* file, const SF_INFO& info, std::size_t fileBytes,
                std::vector<std::int16_t>& out) {
    constexpr sf_count_t kChunkFrames = 65536;
    const auto channels = static_cast<std::size_t>(info.channels);
    // Even lossless codes rarely hold more than eight times their bytes in 16-bit samples.
    out.reserve(std::min(static_cast<std::size_t>(info.frames) * channels,
                         std::max<std::size_t>(kChunkFrames, 8 * fileBytes)));
    std::vector<float> chunk(floatingPoint(info) ? kChunkFrames * channels : 0);
    std::size_t done = 0; // frames
    while (static_cast<sf_count_t>(done) < info.frames) {
        const sf_count_t want = std::min(kChunkFrames, info.frames - static_cast<sf_count_t>(done));
        out.resize((done + static_cast<std::size_t>(want)) * channels);
        std::int16_t* target = out.data() + done * channels;
        const sf_count_t got = chunk.empty() ? sf_readf_short(file, target, want)
                                             : sf_readf_float(file, chunk.data(), want);
        if (got <= 0)
            break;
        if (!chunk.empty())
            for (std::size_t i = 0; i < static_cast<std::size_t>(got) * channels; ++i)
                target[i] = static_cast<std::int16_t>(
                    std::lrint(std::clamp(chunk[i] * 32768.0f, -32768.0f, 32767.0f)));
        done += static_cast<std::size_t>(got);
    }
    out.resize(done * channels);
}

} // namespace

DecodedSample decodeSample(std::span<const std::uint8_t> bytes, bool headerOnly) {
    DecodedSample sample;
    MemoryReader reader{bytes};
    SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, SndfileCloser> file(
        sf_open_virtual(&io, SFM_READ, &info, &reader));
    if (!file) {
        sample.problem = std::string("not a sound file it can read (") + sf_strerror(nullptr) + ")";
        return sample;
    }
    sample.problem = layoutProblem(info);
    if (!sample.ok())
        return sample;
    sample.channels = info.channels;
    sample.rate = info.samplerate;
    sample.frames = info.frames;
    if (headerOnly)
        return sample;
    readFrames(file.get(), info, bytes.size(), sample.samples);
    if (sample.samples.empty()) {
        sample.problem = std::string("its sound cannot be read (") + sf_strerror(file.get()) + ")";
        return sample;
    }
    // A file shorter than its header says keeps what could be read.
    sample.frames = static_cast<std::int64_t>(sample.samples.size()) / info.channels;
    sample.samples.shrink_to_fit();
    return sample;
}

std::vector<DecodedSample> decodeSamples(const KitFiles& files,
                                         const std::vector<std::string>& names, bool headerOnly) {
    std::vector<DecodedSample> decoded(names.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < names.size(); i = next++) {
            const FileContents contents = files.read(names[i]);
            if (!contents.ok())
                decoded[i].problem = contents.problem;
            else
                decoded[i] = decodeSample(contents.bytes, headerOnly);
        }
    };
    const std::size_t threads =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), names.size());
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    return decoded;
}

} // namespace kit
