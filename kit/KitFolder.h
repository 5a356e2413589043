// The player's kit: a folder of WAVE files named after the drums ("Snare.wav", case does not
// matter) that replace the drums of the program's stored definition for this run. Every file
// that cannot be used is told in one line and its drum stays the built-in one.
#pragma once

#include "wave/Wave.h"

#include <memory>
#include <string>
#include <vector>

namespace kit {

struct KitChoice {
    struct Replacement {
        int item; // index into the names given
        std::unique_ptr<TWave> wave;
    };
    std::vector<Replacement> replacements;
    // What the player should hear about, one line each ("kerolin: kit: ...").
    std::vector<std::string> lines;
};

// Reads the files of `folder` that are named after `itemNames` plus ".wav". Lines tell of: a folder
// that cannot be read, or that holds no ".wav" file; each file refused (and why); two files for
// one drum (names differing in case only); and, in one line, the ".wav" files that name no drum
// (the first ten, and how many more).
KitChoice readKitFolder(const std::string& folder, const std::vector<std::string>& itemNames);

} // namespace kit
