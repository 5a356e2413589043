// Fuzz target: arbitrary bytes as a kit file, all in memory. The first byte chooses the reader:
// an SFZ file (which may #include itself as "kit.sfz", or "other.sfz", the input's second
// half), a Hydrogen drumkit.xml, a drumkit archive, or a sample file (through libsndfile, whose
// reads go through the reader's own callbacks; a decoded sample holds whole frames of the layout
// it reports, which the buffers take). Whatever is read must give regions that
// name a sample the kit holds, with non-empty ranges and velocity curves of 128 finite values,
// and problems that are one line each beginning "kerolin: ". Anything else (an exception, a
// sanitizer report, a hang, a huge allocation) is a finding.
#include "kit/DrumkitXml.h"
#include "kit/KitArchive.h"
#include "kit/SampleFile.h"
#include "kit/SfzReader.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "sampled_kit_fuzz: %s\n", what);
        std::abort();
    }
}

void CheckProblems(const std::vector<std::string>& problems) {
    for (const std::string& line : problems)
        Require(line.starts_with("kerolin: ") && line.find('\n') == std::string::npos,
                "a problem that is not one line of its own");
}

void CheckKit(const kit::SampledKit& kit) {
    CheckProblems(kit.problems);
    for (const kit::KitRegion& region : kit.regions) {
        const KerolinSoundRegion& s = region.sound;
        Require(region.sample < kit.samples.size(), "a region without its sample");
        Require(s.loKey <= s.hiKey && s.hiKey <= 127, "an empty key range");
        Require(1 <= s.loVelocity && s.loVelocity <= s.hiVelocity && s.hiVelocity <= 127,
                "an empty velocity range");
        Require(s.loControl <= s.hiControl && s.control <= 127, "an empty controller range");
        Require(s.loRandom < s.hiRandom, "an empty random range");
        Require(1 <= s.sequencePosition && s.sequencePosition <= s.sequenceLength,
                "a round-robin place past its length");
        Require(std::isfinite(s.gainDb) && std::isfinite(s.pitchSemitones) &&
                    std::isfinite(s.pan) && std::isfinite(s.offSeconds),
                "a level, pitch, pan or off time that is not a number");
        Require(region.velocityGains.empty() || region.velocityGains.size() == 128,
                "a velocity curve of another length");
        for (const float gain : region.velocityGains)
            Require(std::isfinite(gain) && gain >= 0, "a velocity curve point below 0");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0: {
        kit::MemoryFiles files("fuzz", "");
        files.entries["kit.sfz"] = {data + 1, data + size};
        files.entries["other.sfz"] = {data + 1 + (size - 1) / 2, data + size};
        CheckKit(kit::readSfz(text, "kit.sfz", files));
        break;
    }
    case 1: {
        const kit::DrumkitDescription description = kit::readDrumkitXml(text, "drumkit.xml");
        CheckKit(
            kit::drumkitRegions(description, std::vector<bool>(description.samples.size(), true)));
        break;
    }
    case 3: {
        const kit::DecodedSample sample = kit::decodeSample({data + 1, size - 1});
        if (sample.ok())
            Require(sample.channels >= 1 && sample.channels <= 2 &&
                        sample.rate >= kit::kLowestSampleRate &&
                        sample.rate <= kit::kHighestSampleRate && sample.frames > 0 &&
                        sample.samples.size() ==
                            static_cast<std::size_t>(sample.frames * sample.channels),
                    "a decoded sample the buffers would refuse");
        break;
    }
    default: {
        const kit::KitArchive archive =
            kit::readKitArchive({data + 1, size - 1}, "fuzz.h2drumkit", std::uint64_t{1} << 24);
        CheckProblems(archive.problems);
        if (archive.files)
            for (const auto& [name, bytes] : archive.files->entries)
                Require(kit::safeEntryName(name), "an entry kept that leaves the archive");
        break;
    }
    }
    return 0;
}
