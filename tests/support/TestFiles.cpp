// Test files: scratch names, whole files and raw recordings.
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

namespace test_support {

std::string ScratchName(const std::string& Stem) {
    // A parameterised test's name ends in "/" and the parameter's name: not a folder.
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '-');
    return ::testing::TempDir() + "kerolin-" + Stem + "-" + std::to_string(getpid()) + "-" + test;
}

std::string ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::int16_t> ReadRawStereo16(const std::string& Path) {
    const std::string bytes = ReadFile(Path);
    std::vector<std::int16_t> samples(bytes.size() / 4 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto low = static_cast<std::uint8_t>(bytes[2 * i]);
        const auto high = static_cast<std::uint8_t>(bytes[2 * i + 1]);
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
    }
    return samples;
}

} // namespace test_support
