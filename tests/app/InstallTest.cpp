// What `cmake --install` puts under a prefix, used from there: the packaging files pass their
// validators and the manual page documents every option; the installed program, started under a
// display with its sound going to a file, shows its window and plays a key's drum. That last part
// catches module paths that work in the build tree but break once installed.
#include "app/CommandLine.h"
#include "tests/app/DrumCapture.h"
#include "tests/app/RecordedProgram.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XTool.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>

namespace {

using namespace std::chrono_literals;
using test_support::ReadFile;
using test_support::ScratchName;
using test_support::Succeeds;
namespace fs = std::filesystem;

class InstallTest : public testing::Test {
  protected:
    void SetUp() override {
        Prefix = ScratchName("prefix");
        fs::remove_all(Prefix);
        Log = Prefix + ".log";
        ASSERT_TRUE(Succeeds("'" KEROLIN_CMAKE "' --install '" KEROLIN_BUILD_DIR "' --prefix '" +
                             Prefix + "' >'" + Log + "' 2>&1"))
            << ReadFile(Log);
    }
    void TearDown() override {
        fs::remove_all(Prefix);
        fs::remove(Log);
    }

    std::string Installed(const std::string& Path) const { return Prefix + "/" + Path; }

    std::string Prefix;
    std::string Log;
};

TEST_F(InstallTest, ThePackagingFilesPassTheirValidatorsAndTheManualNamesEveryOption) {
    for (const char* path :
         {"bin/kerolin", "lib/kerolin/libdsound.so", "lib/kerolin/libdinput.so",
          "share/applications/kerolin.desktop", "share/metainfo/org.kerolin.Kerolin.metainfo.xml",
          "share/man/man6/kerolin.6", "share/icons/hicolor/scalable/apps/kerolin.svg"})
        EXPECT_TRUE(fs::exists(Installed(path))) << path;

    if (test_support::HaveTools({"desktop-file-validate"})) {
        EXPECT_TRUE(Succeeds("desktop-file-validate '" +
                             Installed("share/applications/kerolin.desktop") + "'"));
    } else {
        ADD_FAILURE() << "desktop-file-validate is missing (scripts/deps.sh installs it)";
    }
    if (test_support::HaveTools({"appstreamcli"})) {
        EXPECT_TRUE(Succeeds("appstreamcli validate --no-net '" +
                             Installed("share/metainfo/org.kerolin.Kerolin.metainfo.xml") +
                             "' >/dev/null"));
    } else {
        ADD_FAILURE() << "appstreamcli is missing (scripts/deps.sh installs it)";
    }

    // Every long option the program takes appears in the manual (roff writes "\-\-tick").
    const std::string manual = ReadFile(Installed("share/man/man6/kerolin.6"));
    const std::string usage = CommandLineUsage();
    const std::regex option("--([a-z][a-z-]*)");
    std::set<std::string> options;
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option);
         it != std::sregex_iterator(); ++it)
        options.insert((*it)[1]);
    EXPECT_GE(options.size(), 7u) << usage;
    for (const std::string& name : options) {
        std::string escaped;
        for (char c : name)
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(manual.find("\\-\\-" + escaped), std::string::npos) << "--" << name;
    }
}

TEST_F(InstallTest, TheInstalledProgramShowsItsWindowAndAKeyIsHeard) {
    if (!test_support::HaveDisplay())
        GTEST_SKIP() << "needs a display";
    if (!test_support::HaveTools({"xdotool"}))
        GTEST_SKIP() << "needs xdotool";
    drum_capture::RecordedProgram kerolin(Installed("bin/kerolin"));
    ASSERT_NO_FATAL_FAILURE(kerolin.Start());
    kerolin.Keys().Press("c"); // the bass drum
    const drum_capture::Decomposition found = kerolin.EndAndFindDrums(700ms);
    EXPECT_EQ(drum_capture::DrumsOf(found), std::vector<int>{6}) << drum_capture::Describe(found);
}

} // namespace
