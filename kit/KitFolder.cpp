#include "kit/KitFolder.h"

#include "kit/KitSample.h"
#include "platform/system/RegularFile.h"
#include "platform/system/Say.h"
#include "toolkit/FileStream.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>

namespace kit {
namespace {

// "kerolin: kit: `line`".
std::string kitLine(const std::string& line) {
    return systemsay::problemLine("kit: " + line);
}

// ASCII lower case: the drums' names are ASCII, and a file name in another script can only
// differ from them anyway.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return text;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty())
            text += ", ";
        text += name;
    }
    return text;
}

// The folder's .wav files, by name, sorted so that the lines come in a steady order; empty
// (with `why` set) when the folder cannot be read.
std::vector<std::string> waveFilesIn(const std::string& folder, std::string& why) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        why = error.message();
        return {};
    }
    std::vector<std::string> waveFiles;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (lowerCase(name).ends_with(".wav"))
            waveFiles.push_back(name);
        if (error)
            break;
    }
    std::sort(waveFiles.begin(), waveFiles.end());
    return waveFiles;
}

// The files of each item (by index), matched by name whatever their case, and those that name
// no item.
struct Matched {
    std::map<int, std::vector<std::string>> filesOfItem;
    std::vector<std::string> unmatched;
};

Matched matchFiles(const std::vector<std::string>& waveFiles,
                   const std::vector<std::string>& itemNames) {
    std::map<std::string, int> itemOfName;
    for (std::size_t i = 0; i < itemNames.size(); ++i)
        itemOfName.emplace(lowerCase(itemNames[i]) + ".wav", static_cast<int>(i));
    Matched matched;
    for (const std::string& name : waveFiles) {
        const auto found = itemOfName.find(lowerCase(name));
        if (found == itemOfName.end())
            matched.unmatched.push_back(name);
        else
            matched.filesOfItem[found->second].push_back(name);
    }
    return matched;
}

// Reads the kit file at `path`: its wave, or null with `why` saying what stands in the way.
std::unique_ptr<TWave> loadKitFile(const std::string& path, std::string& why) {
    namespace fs = std::filesystem;
    std::error_code error;
    // A link to nothing, or to itself, names the file but leads to none.
    const fs::file_status status = fs::status(path, error);
    if (error) {
        why = error.message();
        return nullptr;
    }
    if (!fs::is_regular_file(status)) {
        why = "not a regular file";
        return nullptr;
    }
    // Checked again on what opened: the file may have been swapped for a pipe meanwhile.
    systemfile::RegularFile opened = systemfile::openRegularFile(path, systemfile::kAnySize);
    if (!opened.error.empty()) {
        why = opened.error;
        return nullptr;
    }
    auto file = tk::TFileStream::Adopt(opened.descriptor.release());
    KitSample sample;
    // The reader says why it refuses a file; anything else it meets costs this file alone.
    try {
        sample = readKitSample(*file);
    } catch (const std::exception& e) {
        why = file->LastError() != 0 ? std::strerror(file->LastError()) : e.what();
        return nullptr;
    }
    if (!sample.wave)
        why = sample.reason;
    return std::move(sample.wave);
}

// One line for the files that name no drum. A sample library may hold thousands: the first few
// show a misspelt name, the rest are counted.
std::string unmatchedLine(const std::string& folder, std::vector<std::string> unmatched,
                          const std::vector<std::string>& itemNames) {
    constexpr std::size_t kNamesShown = 10;
    std::string others;
    if (unmatched.size() > kNamesShown) {
        others = " and " + std::to_string(unmatched.size() - kNamesShown) + " more";
        unmatched.resize(kNamesShown);
    }
    return kitLine(folder + ": no drum is named after " + joined(unmatched) + others +
                   " (the drums: " + joined(itemNames) + ")");
}

} // namespace

KitChoice readKitFolder(const std::string& folder, const std::vector<std::string>& itemNames) {
    KitChoice choice;
    std::string why;
    const std::vector<std::string> waveFiles = waveFilesIn(folder, why);
    if (!why.empty() || waveFiles.empty()) {
        choice.lines.push_back(kitLine(folder + ": " + (why.empty() ? "no .wav file in it" : why) +
                                       "; the built-in drums play"));
        return choice;
    }
    const Matched matched = matchFiles(waveFiles, itemNames);
    const std::filesystem::path folderPath(folder);
    for (const auto& [item, names] : matched.filesOfItem) {
        if (names.size() > 1) {
            std::vector<std::string> paths;
            for (const std::string& name : names)
                paths.push_back((folderPath / name).string());
            choice.lines.push_back(kitLine(joined(paths) + ": more than one file for " +
                                           itemNames[static_cast<std::size_t>(item)] +
                                           "; the built-in drum plays"));
            continue;
        }
        const std::string path = (folderPath / names.front()).string();
        std::string refusal;
        if (std::unique_ptr<TWave> wave = loadKitFile(path, refusal))
            choice.replacements.push_back({item, std::move(wave)});
        else
            choice.lines.push_back(
                kitLine(path + ": " + refusal.append("; the built-in drum plays")));
    }
    if (!matched.unmatched.empty())
        choice.lines.push_back(unmatchedLine(folder, matched.unmatched, itemNames));
    return choice;
}

} // namespace kit
