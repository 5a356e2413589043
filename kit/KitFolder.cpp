#include "kit/KitFolder.h"

#include "kit/KitSample.h"
#include "platform/system/RegularFile.h"
#include "toolkit/FileStream.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>

namespace kit {
namespace {

constexpr const char* kPrefix = "kerolin: kit: ";

// ASCII lower case: the drums' names are ASCII, and a file name in another script can only
// differ from them anyway.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return text;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

KitChoice readKitFolder(const std::string& folder, const std::vector<std::string>& itemNames) {
    KitChoice choice;
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        choice.lines.push_back(kPrefix + folder + ": " + error.message() +
                               "; the built-in drums play");
        return choice;
    }
    // The folder's .wav files, by name, sorted so that the lines come in a steady order.
    std::vector<std::string> waveFiles;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (lowerCase(name).ends_with(".wav"))
            waveFiles.push_back(name);
        if (error)
            break;
    }
    std::sort(waveFiles.begin(), waveFiles.end());
    if (waveFiles.empty()) {
        choice.lines.push_back(kPrefix + folder + ": no .wav file in it; the built-in drums play");
        return choice;
    }

    std::map<std::string, int> itemOfName;
    for (std::size_t i = 0; i < itemNames.size(); ++i)
        itemOfName.emplace(lowerCase(itemNames[i]) + ".wav", static_cast<int>(i));
    std::map<int, std::vector<std::string>> filesOfItem;
    std::vector<std::string> unmatched;
    for (const std::string& name : waveFiles) {
        const auto found = itemOfName.find(lowerCase(name));
        if (found == itemOfName.end())
            unmatched.push_back(name);
        else
            filesOfItem[found->second].push_back(name);
    }

    const fs::path folderPath(folder);
    for (const auto& [item, names] : filesOfItem) {
        const std::string& itemName = itemNames[static_cast<std::size_t>(item)];
        if (names.size() > 1) {
            std::vector<std::string> paths;
            for (const std::string& name : names)
                paths.push_back((folderPath / name).string());
            choice.lines.push_back(kPrefix + joined(paths) + ": more than one file for " +
                                   itemName + "; the built-in drum plays");
            continue;
        }
        const std::string path = (folderPath / names.front()).string();
        const auto refuse = [&](const std::string& reason) {
            choice.lines.push_back(kPrefix + path + ": " + reason + "; the built-in drum plays");
        };
        // A link to nothing, or to itself, names the file but leads to none.
        const fs::file_status status = fs::status(path, error);
        if (error) {
            refuse(error.message());
            continue;
        }
        if (!fs::is_regular_file(status)) {
            refuse("not a regular file");
            continue;
        }
        // Checked again on what opened: the file may have been swapped for a pipe meanwhile.
        systemfile::RegularFile opened = systemfile::openRegularFile(path, systemfile::kAnySize);
        if (!opened.error.empty()) {
            refuse(opened.error);
            continue;
        }
        auto file = tk::TFileStream::Adopt(opened.descriptor.release());
        KitSample sample;
        // The reader says why it refuses a file; anything else it meets costs this file alone.
        try {
            sample = readKitSample(*file);
        } catch (const std::exception& e) {
            refuse(file->LastError() != 0 ? std::strerror(file->LastError()) : e.what());
            continue;
        }
        if (!sample.wave) {
            refuse(sample.reason);
            continue;
        }
        choice.replacements.push_back({item, std::move(sample.wave)});
    }
    // A sample library may hold thousands: the first few show a misspelt name, the rest are
    // counted.
    constexpr std::size_t kNamesShown = 10;
    std::string others;
    if (unmatched.size() > kNamesShown) {
        others = " and " + std::to_string(unmatched.size() - kNamesShown) + " more";
        unmatched.resize(kNamesShown);
    }
    if (!unmatched.empty())
        choice.lines.push_back(kPrefix + folder + ": no drum is named after " + joined(unmatched) +
                               others + " (the drums: " + joined(itemNames) + ")");
    return choice;
}

} // namespace kit
