// Where the program's modules are looked for. A library file name such as "DSound.dll" names the
// module "libdsound.so", which is looked for only beside the executable and in ../lib/kerolin
// relative to it: never in the working directory or the loader's search path, so nobody can slip
// a module of their own in front of ours. LoadLibraryA loads from here, and the diagnostics find
// the loaded sound module here.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

// The places the module for `libraryFileName` may lie, in the order they are tried; empty when
// the name is empty or carries a path, or when the executable's folder cannot be read.
std::vector<std::filesystem::path> moduleSearchPath(std::string_view libraryFileName);
