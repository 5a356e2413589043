// Opening the files read at the start: what opens, what is refused at once and why, whatever
// the name leads to by the time it is opened.
#include "platform/system/RegularFile.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using systemfile::openRegularFile;

class RegularFileTest : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = "/tmp/kerolin-regular-" + std::to_string(getpid());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string folder_;
};

TEST_F(RegularFileTest, OpensARegularFileAndReadsItWhole) {
    const std::string path = folder_ + "/map";
    std::ofstream(path) << "38 Snare\n";
    systemfile::RegularFile file = openRegularFile(path, 9);
    ASSERT_EQ(file.error, "");
    EXPECT_EQ(file.size, 9);
    std::string text, error;
    ASSERT_TRUE(systemfile::readWhole(file, 9, text, error)) << error;
    EXPECT_EQ(text, "38 Snare\n");
    // The descriptor reads as any other: it does not return early for want of data.
    EXPECT_EQ(fcntl(file.descriptor.get(), F_GETFL) & O_NONBLOCK, 0);
}

// A named pipe without a writer (a plain open would wait for one), a device that reads without
// end, a folder, a file too large and one that is not there: each refused at once, with its
// reason.
TEST_F(RegularFileTest, RefusesAtOnceWhatIsNoRegularFileOfTheSize) {
    const std::string fifo = folder_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = folder_ + "/large";
    std::ofstream(large).close();
    std::filesystem::resize_file(large, 1024 * 1024 + 1);
    struct Case {
        std::string path;
        std::string error;
    };
    for (const Case& c : {Case{fifo, "not a regular file"}, Case{"/dev/zero", "not a regular file"},
                          Case{folder_, "Is a directory"}, Case{large, "larger than 1 MiB"},
                          Case{folder_ + "/none", "No such file or directory"}}) {
        const systemfile::RegularFile file = openRegularFile(c.path, 1024 * 1024);
        EXPECT_EQ(file.error, c.error) << c.path;
        EXPECT_FALSE(file.descriptor) << c.path;
    }
}

// A file that grows past the bound between the open and the read is refused, not read on.
TEST_F(RegularFileTest, AFileThatGrowsPastTheBoundIsRefused) {
    const std::string path = folder_ + "/growing";
    std::ofstream(path) << "small";
    systemfile::RegularFile file = openRegularFile(path, 100);
    ASSERT_EQ(file.error, "");
    std::ofstream(path, std::ios::app) << std::string(200, 'x');
    std::string text, error;
    EXPECT_FALSE(systemfile::readWhole(file, 100, text, error));
    EXPECT_EQ(error, "larger than 100 bytes");
}

} // namespace
