/*
 * Reads a Hydrogen drumkit's XML into a DrumkitDescription, then turns that description into
 * sampler regions. The reading step collects problem lines and falls back to defaults instead of
 * stopping, except when the XML is malformed or has no root element. The region step gives each
 * instrument a note, cuts the layers of its components into velocity pieces and writes regions for
 * the layers in each piece. Layers, regions and the caller's usable flags all refer to samples by
 * their index in the description's list, so its order must not change between the two steps.
 */
#include "kit/DrumkitXml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <pugixml.hpp>
#include <set>

namespace kit {

namespace {

// Lines of a text by the offset where each starts.
class LineIndex {
  public:
    explicit LineIndex(std::string_view text) {
        // The first line starts at 0 even in an empty text, so the list is never empty and is
        // built in ascending order, as the binary search in lineOf needs. "ab\ncd" gives 0 and 3.
        starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n')
                starts_.push_back(i + 1);
    }
    int lineOf(std::ptrdiff_t offset) const {
        if (offset < 0)
            return 0;
        const auto after =
            std::upper_bound(starts_.begin(), starts_.end(), static_cast<std::size_t>(offset));
        return static_cast<int>(after - starts_.begin());
    }

  private:
    std::vector<std::size_t> starts_;
};

// Keeps references to the description and the file name, so both must outlive it. The text is only
// scanned during construction.
class Reader {
  public:
    Reader(DrumkitDescription& kit, std::string_view text, const std::string& file)
        : kit_(kit), lines_(text), file_(file) {}

    int line(const pugi::xml_node& node) const { return lines_.lineOf(node.offset_debug()); }

    // The number in `node`'s child `name`, or `fallback` without one; one problem line when it
    // is not a number.
    double number(const pugi::xml_node& node, const char* name, double fallback) {
        const pugi::xml_node child = node.child(name);
        if (!child)
            return fallback;
        std::string_view text = child.text().get();
        // from_chars does not skip leading space and stops at trailing space, so both ends are
        // trimmed to accept a number written with blanks or line breaks around it.
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
            text.remove_prefix(1);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.remove_suffix(1);
        double value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be used up, so "0.5x" is refused, as are empty text and a leading
        // plus sign. "inf" and "nan" do parse, and the finite test keeps them out of the gain and
        // velocity arithmetic.
        if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
            kit_.problems.push_back(
                problemLine(file_, line(child), std::string("<") + name + "> is not a number"));
            return fallback;
        }
        return value;
    }

    DrumkitLayer layer(const pugi::xml_node& node, const pugi::xml_node& fileNode) {
        DrumkitLayer result;
        const std::string where = file_ + ":" + std::to_string(line(fileNode));
        result.sample = kit_.addSampleOf(fileNode.text().get(), where);
        // Without limits a layer covers the full velocity range, 0 to 1.
        result.minVelocity = number(node, "min", 0);
        result.maxVelocity = number(node, "max", 1);
        result.gain = number(node, "gain", 1);
        result.pitch = number(node, "pitch", 0);
        return result;
    }

    // The gain comes from the caller because it may include a kit-wide component volume. A layer
    // without a file name is reported and dropped while the others are kept, so a component can
    // end up with no layers.
    DrumkitComponent component(const pugi::xml_node& node, double gain) {
        DrumkitComponent result;
        result.gain = gain;
        for (const pugi::xml_node& layerNode : node.children("layer")) {
            const pugi::xml_node fileNode = layerNode.child("filename");
            if (!fileNode || std::string_view(fileNode.text().get()).empty()) {
                kit_.problems.push_back(
                    problemLine(file_, line(layerNode), "a layer without a <filename>"));
                continue;
            }
            result.layers.push_back(layer(layerNode, fileNode));
        }
        return result;
    }

    void instrument(const pugi::xml_node& node, const std::map<int, double>& componentVolumes);
    void read(const pugi::xml_node& root);

  private:
    DrumkitDescription& kit_;
    LineIndex lines_;
    const std::string& file_;
};

// Samples can sit in three places: a file name directly in the instrument, layers directly in it,
// or layers inside instrumentComponent elements. Whatever is present is added as components, so
// the forms can combine.
void Reader::instrument(const pugi::xml_node& node, const std::map<int, double>& componentVolumes) {
    DrumkitInstrument result;
    result.name = node.child("name").text().get();
    // Numbered by position: if the third instrument has no name, it becomes "instrument 3".
    if (result.name.empty())
        result.name = "instrument " + std::to_string(kit_.instruments.size() + 1);
    result.midiOutNote = static_cast<int>(number(node, "midiOutNote", -1));
    result.volume = number(node, "volume", 1);
    result.gain = number(node, "gain", 1);
    result.pitch = number(node, "pitch", 0);
    // A single pan value wins over the older pair. For the pair the difference is used: left 1 and
    // right 0.5 give -0.5, and both missing give 1 - 1 = 0, the centre.
    if (node.child("pan"))
        result.pan = std::clamp(number(node, "pan", 0), -1.0, 1.0);
    else
        result.pan = std::clamp(number(node, "pan_R", 1) - number(node, "pan_L", 1), -1.0, 1.0);
    result.muteGroup = static_cast<int>(number(node, "muteGroup", -1));
    const std::string_view choice = node.child("sampleSelectionAlgo").text().get();
    // A missing or unknown value selects by velocity.
    result.choice = choice == "ROUND_ROBIN" ? LayerChoice::RoundRobin
                    : choice == "RANDOM"    ? LayerChoice::Random
                                            : LayerChoice::Velocity;
    // Only the exact text counts: anything but "true" leaves the instrument sounding, and anything
    // but "false" keeps velocity scaling on.
    result.muted = std::string_view(node.child("isMuted").text().get()) == "true";
    result.applyVelocity = std::string_view(node.child("applyVelocity").text().get()) != "false";
    if (const pugi::xml_node fileNode = node.child("filename");
        fileNode && !std::string_view(fileNode.text().get()).empty()) {
        // The first generation: one sample for every velocity.
        DrumkitComponent single;
        DrumkitLayer only;
        only.sample =
            kit_.addSampleOf(fileNode.text().get(), file_ + ":" + std::to_string(line(fileNode)));
        single.layers.push_back(only);
        result.components.push_back(std::move(single));
    }
    // Gain 1 here, because addComponent multiplies in the instrument's own gain separately.
    if (node.child("layer"))
        result.components.push_back(component(node, 1));
    for (const pugi::xml_node& part : node.children("instrumentComponent")) {
        // A part without name_id uses id 0, and an id the component list lacks gets volume 1. Part
        // gain 0.8 with component volume 0.5 gives 0.4.
        const int id = static_cast<int>(number(part, "name_id", 0));
        const auto volume = componentVolumes.find(id);
        const double kitVolume = volume == componentVolumes.end() ? 1.0 : volume->second;
        result.components.push_back(component(part, number(part, "gain", 1) * kitVolume));
    }
    kit_.instruments.push_back(std::move(result));
}

void Reader::read(const pugi::xml_node& root) {
    kit_.name = root.child("name").text().get();
    std::map<int, double> componentVolumes;
    // Read before the instruments, which look these volumes up by id. If an id occurs twice, the
    // later volume replaces the earlier one.
    for (const pugi::xml_node& part : root.child("componentList").children("drumkitComponent"))
        componentVolumes[static_cast<int>(number(part, "id", 0))] = number(part, "volume", 1);
    const pugi::xml_node list = root.child("instrumentList");
    // Only reported, not an early exit: the loop below finds no children in an empty node, and the
    // kit's name is kept.
    if (!list)
        kit_.problems.push_back(problemLine(file_, line(root), "no <instrumentList>"));
    for (const pugi::xml_node& node : list.children("instrument"))
        instrument(node, componentVolumes);
}

// One layer's velocities in MIDI's 1 to 127: those v where min <= v / 127 <= max.
std::pair<int, int> midiVelocities(const DrumkitLayer& layer) {
    // The small tolerance keeps a limit written as a rounded n / 127 from slipping to the next
    // velocity. A layer ending at 0.5 (63.5) stops at 63 and one starting there begins at 64. A
    // very narrow layer can hold no whole velocity and gives low above high, which addComponent
    // filters out.
    const int low = std::max(1, static_cast<int>(std::ceil(layer.minVelocity * 127 - 1e-6)));
    const int high = std::min(127, static_cast<int>(std::floor(layer.maxVelocity * 127 + 1e-6)));
    return {low, high};
}

struct Segment {
    int low = 0, high = 0;
    std::vector<std::size_t> layers; // the layers covering every velocity of it, in order
};

// The velocity axis cut where any layer starts or ends; each piece with the layers that play
// there: by velocity, the first layer over it; otherwise every layer over it, each taking its
// turn or its share of the random range. Neighbouring pieces with the same layers are one.
std::vector<Segment> segments(const std::vector<DrumkitLayer>& layers,
                              const std::vector<std::size_t>& kept, LayerChoice choice) {
    // Cuts mark where a piece begins, hence high + 1. Layers over 1 .. 63 and 50 .. 127 give cuts
    // 1, 50, 64 and 128, so the pieces 1 .. 49, 50 .. 63 and 64 .. 127.
    std::set<int> cuts;
    for (const std::size_t i : kept) {
        const auto [low, high] = midiVelocities(layers[i]);
        cuts.insert(low);
        cuts.insert(high + 1);
    }
    std::vector<Segment> result;
    for (auto cut = cuts.begin(); cut != cuts.end() && std::next(cut) != cuts.end(); ++cut) {
        Segment piece{*cut, *std::next(cut) - 1, {}};
        for (const std::size_t i : kept) {
            const auto [low, high] = midiVelocities(layers[i]);
            // Every layer limit is a cut, so a layer covers a piece entirely or not at all; no
            // partial overlap needs handling.
            if (low <= piece.low && piece.high <= high)
                piece.layers.push_back(i);
        }
        // A gap between layers stays silent. Skipping it also keeps the resize below from
        // inventing an entry for layer 0.
        if (piece.layers.empty())
            continue;
        if (choice == LayerChoice::Velocity)
            piece.layers.resize(1);
        // Compared after the reduction to one layer. In the example above, the first layer wins 50
        // .. 63 too, so 1 .. 49 and 50 .. 63 join into 1 .. 63; with round robin or random choice
        // the three pieces stay separate.
        if (!result.empty() && result.back().layers == piece.layers &&
            result.back().high + 1 == piece.low)
            result.back().high = piece.high;
        else
            result.push_back(std::move(piece));
    }
    return result;
}

// Hydrogen applies a hit's velocity to the sample's level as one more factor beside the layer,
// component and instrument gains (its "apply velocity" option, documented with the drumkit
// format; on unless an instrument's <applyVelocity> is false, when velocity only picks the
// layer): amplitude v / 127, not the square law the rest of this program uses.
std::vector<float> velocityLaw(bool applyVelocity) {
    // Indexed directly by velocity 0 to 127: with the law on, 64 gives about 0.504; with it off,
    // every entry stays 1.
    std::vector<float> gains(128, 1.0f);
    if (applyVelocity)
        for (std::size_t v = 0; v < gains.size(); ++v)
            gains[v] = static_cast<float>(v) / 127.0f;
    return gains;
}

// The regions of one component of an instrument on `note`.
void addComponent(SampledKit& out, const DrumkitInstrument& instrument,
                  const DrumkitComponent& component, std::uint8_t note,
                  const std::vector<bool>& usable) {
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < component.layers.size(); ++i) {
        const auto [low, high] = midiVelocities(component.layers[i]);
        // Filtered before cutting, so a layer whose sample cannot be used neither hides a usable
        // layer beneath it nor takes a turn in the rotation. An index beyond the usable list
        // counts as unusable.
        if (component.layers[i].sample < usable.size() && usable[component.layers[i].sample] &&
            low <= high)
            kept.push_back(i);
    }
    for (const Segment& piece : segments(component.layers, kept, instrument.choice)) {
        const std::size_t count = piece.layers.size();
        for (std::size_t k = 0; k < count; ++k) {
            const DrumkitLayer& layer = component.layers[piece.layers[k]];
            const double level = layer.gain * component.gain * instrument.gain * instrument.volume;
            // The logarithm below needs a positive level. The skipped layer still counts in count,
            // so its turn or random share stays silent instead of passing to the others.
            if (level <= 0)
                continue;
            KitRegion region;
            region.sample = layer.sample;
            region.instrument = instrument.name;
            KerolinSoundRegion& sound = region.sound;
            // The region covers one key and is centred on it, so the sample plays at its recorded
            // pitch apart from the instrument and layer offsets.
            sound.loKey = sound.hiKey = sound.keyCenter = note;
            sound.loVelocity = static_cast<std::uint8_t>(piece.low);
            sound.hiVelocity = static_cast<std::uint8_t>(piece.high);
            // Positions count from 1. For random choice the shares split 0 to 1 evenly: with four
            // layers, k = 1 takes 0.25 to 0.5.
            if (instrument.choice == LayerChoice::RoundRobin) {
                sound.sequenceLength = static_cast<std::uint16_t>(count);
                sound.sequencePosition = static_cast<std::uint16_t>(k + 1);
            } else if (instrument.choice == LayerChoice::Random) {
                sound.loRandom = static_cast<float>(k) / static_cast<float>(count);
                sound.hiRandom = static_cast<float>(k + 1) / static_cast<float>(count);
            }
            // An amplitude factor in decibels: level 0.5 gives about -6 dB.
            sound.gainDb = static_cast<float>(20 * std::log10(level));
            sound.pan = static_cast<float>(instrument.pan);
            sound.pitchSemitones = static_cast<float>(instrument.pitch + layer.pitch);
            // Shifted up by one, so the kit's group 0 becomes 1. A negative group leaves the
            // region's default in place.
            if (instrument.muteGroup >= 0)
                sound.muteGroup = static_cast<std::uint32_t>(instrument.muteGroup) + 1;
            region.velocityGains = velocityLaw(instrument.applyVelocity);
            out.regions.push_back(std::move(region));
        }
    }
}

} // namespace

// A path already listed returns its existing index and keeps the place where it was first named.
// New ones go at the end, so indexes handed out earlier stay valid.
std::size_t DrumkitDescription::addSampleOf(const std::string& path, const std::string& where) {
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i].path == path)
            return i;
    samples.push_back({path, where});
    return samples.size() - 1;
}

DrumkitDescription readDrumkitXml(std::string_view text, const std::string& fileName) {
    DrumkitDescription kit;
    pugi::xml_document document;
    // Forcing UTF-8 avoids a conversion, which keeps node offsets in step with the bytes LineIndex
    // counted.
    const pugi::xml_parse_result parsed =
        document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    Reader reader(kit, text, fileName);
    if (!parsed) {
        const LineIndex lines(text);
        kit.problems.push_back(problemLine(fileName, lines.lineOf(parsed.offset),
                                           std::string("malformed XML: ") + parsed.description()));
        return kit;
    }
    const pugi::xml_node root = document.child("drumkit_info");
    if (!root) {
        kit.problems.push_back(problemLine(fileName, 0, "no <drumkit_info>"));
        return kit;
    }
    reader.read(root);
    return kit;
}

std::vector<int> drumkitNotes(const DrumkitDescription& kit) {
    std::vector<int> notes;
    std::set<int> own;
    for (const DrumkitInstrument& instrument : kit.instruments)
        if (instrument.midiOutNote >= 35 && instrument.midiOutNote <= 81)
            own.insert(instrument.midiOutNote);
    // A set drops duplicates, so the sizes match only if every instrument has its own distinct
    // note in 35 .. 81. Notes 36, 38, 38 leave two entries for three instruments, and all three
    // are renumbered 36, 37, 38.
    const bool useOwn = own.size() == kit.instruments.size();
    for (std::size_t i = 0; i < kit.instruments.size(); ++i)
        notes.push_back(useOwn          ? kit.instruments[i].midiOutNote
                        : 36 + i <= 127 ? static_cast<int>(36 + i)
                                        : -1);
    return notes;
}

SampledKit drumkitRegions(const DrumkitDescription& kit, const std::vector<bool>& usable) {
    SampledKit out;
    out.name = kit.name;
    out.format = "Hydrogen drumkit";
    out.samples = kit.samples;
    out.problems = kit.problems;
    const std::vector<int> notes = drumkitNotes(kit);
    for (std::size_t i = 0; i < kit.instruments.size(); ++i) {
        const DrumkitInstrument& instrument = kit.instruments[i];
        // Notes were assigned before this test, so a muted instrument keeps its number and muting
        // one does not shift the others.
        if (instrument.muted || notes[i] < 0)
            continue;
        for (const DrumkitComponent& component : instrument.components)
            addComponent(out, instrument, component, static_cast<std::uint8_t>(notes[i]), usable);
    }
    return out;
}

} // namespace kit
