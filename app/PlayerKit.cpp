/*
 * Puts the player's drum files into the wave list, working on its items by index, and passes each
 * message to Report.
 */
#include "app/PlayerKit.h"

#include "kit/KitFolder.h"
#include "platform/system/Say.h"
#include "sound/DXSounds.h"

#include <exception>
#include <vector>

void UsePlayerKit(TCustomDXWaveList& WaveList, const std::string& Folder,
                  const std::function<void(const std::string&)>& Report) {
    TWaveCollection& items = *WaveList.Items();
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(items.Count()));
    // Replacements refer to items by their position in this list, so it keeps the wave list's
    // order.
    for (int i = 0; i < items.Count(); ++i)
        names.push_back(items.Items(i)->Name());
    kit::KitChoice choice = kit::readKitFolder(Folder, names);
    for (const std::string& line : choice.lines)
        Report(line);
    for (const kit::KitChoice::Replacement& replacement : choice.replacements) {
        TWaveCollectionItem& item = *items.Items(replacement.item);
        item.SetWave(replacement.wave.get());
        // An item that fails to restore is reported by name, and the loop goes on with the next.
        try {
            item.Restore();
        } catch (const std::exception& e) {
            Report(systemsay::problemLine("kit: " + item.Name() + ": " + e.what()));
        }
    }
}
