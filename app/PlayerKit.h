// --kit: the player's own drum files in place of the stored ones, for this run only.
#pragma once

#include <functional>
#include <string>

class TCustomDXWaveList;

// Reads Folder's files named after the wave list's items and gives each item whose file can be
// played that file's samples (reloading its buffer when the list is bound); every other item
// keeps the drum the stored definition gave it. Each line for the player goes to Report.
void UsePlayerKit(TCustomDXWaveList& WaveList, const std::string& Folder,
                  const std::function<void(const std::string&)>& Report);
