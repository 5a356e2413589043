/*
 * Keeps a kit's regions and its sample list consistent, since regions refer to samples by index.
 * addSample hands out those indices while a kit is being read, keepUsableSamples renumbers them
 * once unusable samples are known, and addHiHatChoke changes only the groups of regions.
 */
#include "kit/SampledKit.h"

#include "platform/system/Say.h"

#include <algorithm>

namespace kit {

std::size_t SampledKit::addSample(const std::string& path, const std::string& where) {
    // A path already listed keeps its first entry, including the place that first named it, and
    // the new `where` is dropped.
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i].path == path)
            return i;
    samples.push_back({path, where});
    return samples.size() - 1;
}

std::string problemLine(const std::string& file, int line, const std::string& what) {
    std::string text = file;
    if (line > 0)
        text += ":" + std::to_string(line);
    return systemsay::problemLine(text + ": " + what);
}

std::vector<std::size_t> keepUsableSamples(SampledKit& kit, const std::vector<bool>& usable) {
    std::erase_if(kit.regions, [&](const KitRegion& region) {
        // An index beyond the end of `usable` counts as unusable. The test also guards the lookup
        // beside it.
        return region.sample >= usable.size() || !usable[region.sample];
    });
    std::vector<bool> played(kit.samples.size(), false);
    for (const KitRegion& region : kit.regions)
        played[region.sample] = true;
    // If samples 0 and 2 of three are played, newIndex is {0, 0, 1} and the result is {0, 2}. The
    // 0 of a dropped sample is a filler that no remaining region looks up.
    std::vector<std::size_t> newIndex(kit.samples.size(), 0);
    std::vector<KitSampleFile> kept;
    std::vector<std::size_t> before;
    for (std::size_t i = 0; i < kit.samples.size(); ++i) {
        if (!played[i])
            continue;
        newIndex[i] = kept.size();
        kept.push_back(std::move(kit.samples[i]));
        before.push_back(i);
    }
    kit.samples = std::move(kept);
    for (KitRegion& region : kit.regions)
        region.sample = newIndex[region.sample];
    return before;
}

namespace {

constexpr std::uint8_t kClosedHiHat = 42;
constexpr std::uint8_t kPedalHiHat = 44;
constexpr std::uint8_t kOpenHiHat = 46;

bool answers(const KitRegion& region, std::uint8_t note) {
    return region.sound.loKey <= note && note <= region.sound.hiKey;
}

} // namespace

void addHiHatChoke(SampledKit& kit) {
    bool open = false;
    for (const KitRegion& region : kit.regions) {
        const bool hiHat = answers(region, kClosedHiHat) || answers(region, kPedalHiHat) ||
                           answers(region, kOpenHiHat);
        // One hi-hat region with grouping of its own is enough to leave the whole kit unchanged;
        // nothing has been written yet at this point.
        if (hiHat &&
            (region.sound.group != 0 || region.sound.offBy != 0 || region.sound.muteGroup != 0))
            return;
        open = open || answers(region, kOpenHiHat);
    }
    if (!open)
        return;
    // A group number no region uses.
    std::uint32_t choke = 1;
    // With a highest group of 3 and a highest offBy of 5 this gives 6; with neither in use it
    // stays 1.
    for (const KitRegion& region : kit.regions)
        choke = std::max({choke, region.sound.group + 1, region.sound.offBy + 1});
    for (KitRegion& region : kit.regions) {
        // Only regions of these notes alone: a region over a range of keys keeps its own.
        if (region.sound.loKey != region.sound.hiKey)
            continue;
        if (region.sound.loKey == kOpenHiHat)
            region.sound.offBy = choke;
        else if (region.sound.loKey == kClosedHiHat || region.sound.loKey == kPedalHiHat)
            region.sound.group = choke;
    }
}

} // namespace kit
