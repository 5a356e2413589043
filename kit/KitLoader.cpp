/*
 * Loads a kit of any sampled kind from its path, which decides the reader to use. Each route reads
 * the kit's text, decodes the samples it names, drops the unusable ones and moves the decoded
 * sounds across in the order of those kept. An archive is unpacked first and then takes the same
 * route as a Hydrogen folder. Trouble ends up as lines in the kit's problems, so a kit with no
 * regions may be the result of a failed read.
 */
#include "kit/KitLoader.h"

#include "kit/DrumkitXml.h"
#include "kit/KitArchive.h"
#include "kit/SfzReader.h"
#include "platform/system/Say.h"

#include <memory>
#include <sys/stat.h>

namespace kit {

namespace {

// The largest kit file (drumkit.xml, an SFZ file) read.
constexpr std::uint64_t kLargestKitText = 64 << 20;

// The view points into the contents' bytes, so the contents must outlive it.
std::string_view textOf(const FileContents& contents) {
    return {reinterpret_cast<const char*>(contents.bytes.data()), contents.bytes.size()};
}

// Only the text is lowered, so the suffix must be given in lower case. The cast is needed because
// tolower is undefined for negative char values.
bool endsWithNoCase(const std::string& text, std::string_view suffix) {
    if (text.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) !=
            suffix[i])
            return false;
    return true;
}

// "kits/a.sfz" gives "kits/", and a bare "a.sfz" gives ".", the current folder.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Decodes the kit's samples and tells of each that cannot be played.
std::vector<bool> decodeAll(const SampledKit& kit, const KitFiles& files, bool headerOnly,
                            std::vector<DecodedSample>& decoded, std::vector<std::string>& lines) {
    // Names go in the order of the kit's samples, so one index serves the samples, the decoded
    // sounds and the usable flags. The callers depend on this when they drop samples.
    std::vector<std::string> names;
    for (const KitSampleFile& sample : kit.samples)
        names.push_back(sample.path);
    decoded = decodeSamples(files, names, headerOnly);
    std::vector<bool> usable(decoded.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        usable[i] = decoded[i].ok();
        if (!usable[i])
            lines.push_back(systemsay::problemLine(kit.samples[i].where + ": " +
                                                   files.shown(kit.samples[i].path) + ": " +
                                                   decoded[i].problem + "; left out"));
    }
    return usable;
}

LoadedKit hydrogen(const std::string& xmlText, const std::string& xmlName, const KitFiles& files,
                   bool headerOnly) {
    const DrumkitDescription description = readDrumkitXml(xmlText, xmlName);
    // A stand-alone kit that only carries the sample list into decodeAll. The regions cannot be
    // made yet, since drumkitRegions has to know which samples are usable.
    SampledKit all;
    all.samples = description.samples;
    LoadedKit loaded;
    std::vector<DecodedSample> decoded;
    std::vector<std::string> lines;
    const std::vector<bool> usable = decodeAll(all, files, headerOnly, decoded, lines);
    loaded.kit = drumkitRegions(description, usable);
    loaded.kit.problems.insert(loaded.kit.problems.end(), lines.begin(), lines.end());
    // The numbers returned are positions from before the drop, and decoded is still in that order.
    // Moving the sounds by them keeps loaded.decoded in step with the samples that remain.
    for (const std::size_t before : keepUsableSamples(loaded.kit, usable))
        loaded.decoded.push_back(std::move(decoded[before]));
    return loaded;
}

LoadedKit sfz(const std::string& path, bool headerOnly) {
    LoadedKit loaded;
    const FileContents text = readRegularFile(path, kLargestKitText);
    if (!text.ok()) {
        loaded.kit.problems.push_back(problemLine(path, 0, text.problem));
        return loaded;
    }
    const FolderFiles files(folderOf(path));
    // Unlike a Hydrogen kit, an SFZ kit has its regions before anything is decoded, so
    // keepUsableSamples has to run on the finished kit below.
    loaded.kit = readSfz(textOf(text), path, files);
    std::vector<DecodedSample> decoded;
    const std::vector<bool> usable =
        decodeAll(loaded.kit, files, headerOnly, decoded, loaded.kit.problems);
    for (const std::size_t before : keepUsableSamples(loaded.kit, usable))
        loaded.decoded.push_back(std::move(decoded[before]));
    return loaded;
}

LoadedKit archive(const std::string& path, bool headerOnly) {
    LoadedKit loaded;
    const FileContents bytes = readRegularFile(path, kLargestUnpackedArchive);
    if (!bytes.ok()) {
        loaded.kit.problems.push_back(problemLine(path, 0, bytes.problem));
        return loaded;
    }
    KitArchive unpacked = readKitArchive(bytes.bytes, path);
    // Null when the image could not be opened, went over the limit or held no drumkit.xml; the
    // archive's own lines say which.
    if (!unpacked.files) {
        loaded.kit.problems = std::move(unpacked.problems);
        return loaded;
    }
    // The name is relative to the kit's folder, so with "Rock/" this finds the very entry that set
    // drumkitXml. That entry is known to exist, which is why the result is not checked.
    const FileContents xml = unpacked.files->read("drumkit.xml");
    loaded = hydrogen(std::string(textOf(xml)), path + ":" + unpacked.drumkitXml, *unpacked.files,
                      headerOnly);
    // hydrogen's result replaced loaded as a whole, so the archive's lines are added afterwards,
    // in front, because unpacking came first.
    loaded.kit.problems.insert(loaded.kit.problems.begin(), unpacked.problems.begin(),
                               unpacked.problems.end());
    return loaded;
}

} // namespace

// The endings are tested first, without touching the disk, so a path ending in ".sfz" counts as an
// SFZ file even if it is a folder. What matches nothing is taken for a wave folder, including a
// path that does not exist.
KitKind kitKind(const std::string& path) {
    if (endsWithNoCase(path, ".sfz"))
        return KitKind::Sfz;
    if (endsWithNoCase(path, ".h2drumkit"))
        return KitKind::HydrogenArchive;
    // The slash is part of the test, so "mydrumkit.xml" is not taken for a kit by its name.
    if (path == "drumkit.xml" || path.ends_with("/drumkit.xml"))
        return KitKind::HydrogenFolder;
    struct stat status {};
    const std::string xml = (path.ends_with('/') ? path : path + "/") + "drumkit.xml";
    if (::stat(xml.c_str(), &status) == 0)
        return KitKind::HydrogenFolder;
    return KitKind::WaveFolder;
}

LoadedKit loadSampledKit(const std::string& path, bool headerOnly) {
    LoadedKit loaded;
    switch (kitKind(path)) {
    case KitKind::Sfz:
        loaded = sfz(path, headerOnly);
        break;
    case KitKind::HydrogenArchive:
        loaded = archive(path, headerOnly);
        break;
    case KitKind::HydrogenFolder: {
        // The folder, or the drumkit.xml in it.
        const std::string folder = path.ends_with("drumkit.xml") ? path.substr(0, path.size() - 11)
                                   : path.ends_with('/')         ? path
                                                                 : path + "/";
        // The 11 characters cut off above are "drumkit.xml": "Rock/drumkit.xml" leaves "Rock/",
        // and the bare file name leaves an empty folder, which FolderFiles treats as the current
        // one.
        const FileContents xml = readRegularFile(folder + "drumkit.xml", kLargestKitText);
        if (!xml.ok()) {
            loaded.kit.problems.push_back(problemLine(folder + "drumkit.xml", 0, xml.problem));
            return loaded;
        }
        loaded = hydrogen(std::string(textOf(xml)), folder + "drumkit.xml", FolderFiles(folder),
                          headerOnly);
        break;
    }
    // A wave folder is not read here: the caller gets an empty kit without problem lines and has
    // to tell the case by kitKind.
    case KitKind::WaveFolder:
        return loaded;
    }
    // Comes last, once the unusable samples are gone and the regions are final, and serves all the
    // sampled kinds alike.
    addHiHatChoke(loaded.kit);
    return loaded;
}

} // namespace kit
