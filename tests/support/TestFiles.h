// Files that tests write and read back: names of their own for the running test, whole files,
// and raw recordings of the program's sound output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// A path in the test's temporary folder that no other test, nor another run of this one, uses:
// ".../kerolin-<Stem>-<process id>-<test name>".
std::string ScratchName(const std::string& Stem);

// A file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& Path);

// What SDL's "disk" output wrote: raw 16-bit little-endian stereo samples, left and right
// interleaved, with no header (a trailing part frame is left out); empty when the file cannot be
// read.
std::vector<std::int16_t> ReadRawStereo16(const std::string& Path);

} // namespace test_support
