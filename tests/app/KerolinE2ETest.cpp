// The real program under a display: its window's caption, size and fixed-size hints, the
// instruction label's pixels, and a clean end (status 0) on the close box, SIGTERM and SIGINT.
// Skipped without DISPLAY or the X tools.
#include "tests/support/ChildProcess.h"
#include "tests/support/XTool.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::CommandOutput;

// Runs the built program as a child process and checks it from outside, through X tools, signals
// and its exit status. The child starts when the fixture object is built, before SetUp can skip,
// and SetUp then finds its window by process id for the tests to hand to shell commands. Some
// tests read window properties and pixels; the others end the program and give it five seconds to
// exit with 0.
class KerolinE2ETest : public testing::Test {
  protected:
    void SetUp() override {
        if (!test_support::HaveDisplay())
            GTEST_SKIP() << "needs a display";
        if (!test_support::HaveTools({"xdotool", "xprop", "xwininfo", "import"}))
            GTEST_SKIP() << "needs xdotool, xprop, xwininfo and ImageMagick's import";
        // A fatal failure here also keeps the test body from running, so kill() is not given a pid
        // of 0 or below, which would address whole groups of processes.
        ASSERT_GT(program.Pid(), 0) << "could not start " << KEROLIN_PROGRAM;
        window = test_support::FindWindowOfPid(program.Pid());
        ASSERT_FALSE(window.empty()) << "the program showed no window";
    }
    // Started for each test and ended by it.
    test_support::ChildProcess program{KEROLIN_PROGRAM};
    std::string window;
};

TEST_F(KerolinE2ETest, TheCaptionReadsExactly) {
    std::string expected;
    const std::string caption = "「Kerolin」ver 0.2 (2000-12/22)";
    // Unsigned, because the corner brackets are UTF-8 bytes above 0x7f that a signed char would
    // widen to 0xffffffe3. The first bracket gives "0xe3, 0x80, 0x8c".
    for (unsigned char c : caption) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", c);
        expected += expected.empty() ? hex : std::string(", ") + hex;
    }
    const std::string property =
        CommandOutput("xprop -id " + window + " -f _NET_WM_NAME 8x _NET_WM_NAME");
    EXPECT_EQ(property, "_NET_WM_NAME(UTF8_STRING) = " + expected);
}

TEST_F(KerolinE2ETest, TheClientAreaIs429By69AndCannotBeResized) {
    const std::string info = CommandOutput("xwininfo -id " + window);
    EXPECT_NE(info.find("Width: 429\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 69\n"), std::string::npos) << info;
    // Equal minimum and maximum sizes are how an X window tells the window manager that it is
    // fixed.
    const std::string hints = CommandOutput("xprop -id " + window + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("program specified minimum size: 429 by 69"), std::string::npos) << hints;
    EXPECT_NE(hints.find("program specified maximum size: 429 by 69"), std::string::npos) << hints;
}

TEST_F(KerolinE2ETest, TheInstructionLabelIsDrawnOnBlack) {
    constexpr int width = 429, height = 69;
    const std::string shot =
        ::testing::TempDir() + "kerolin-window-" + std::to_string(program.Pid()) + ".rgb";
    std::vector<unsigned char> pixels;
    // The first frame may still be on its way: try a few times.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::remove(shot.c_str());
        if (std::system(("import -window " + window + " -depth 8 rgb:" + shot).c_str()) == 0) {
            std::ifstream in(shot, std::ios::binary);
            pixels.assign(std::istreambuf_iterator<char>(in), {});
        }
        int lit = 0;
        // A looser test than bright() below: the channels are ORed, so 0x80, 0x01, 0x00 gives 0x81
        // and counts. The i + 2 bound also covers an empty or cut-off capture.
        for (std::size_t i = 0; i + 2 < pixels.size(); i += 3)
            lit += (pixels[i] | pixels[i + 1] | pixels[i + 2]) > 0x80;
        if (lit > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::remove(shot.c_str());
    // Must hold before bright() indexes the buffer: 429 * 69 * 3 = 88803 bytes. If no capture
    // succeeded, the buffer is empty and the test stops here.
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width * height * 3));

    auto bright = [&](int x, int y) {
        const std::size_t i = static_cast<std::size_t>((y * width + x) * 3);
        return pixels[i] > 0x80 && pixels[i + 1] > 0x80 && pixels[i + 2] > 0x80;
    };
    int inLabel = 0, aboveLabel = 0, firstLine = 0, secondLine = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!bright(x, y))
                continue;
            if (y < 16)
                ++aboveLabel;
            else
                ++inLabel;
            // Rows 16 to 33 hold the first line and 34 to 55 the second; bright pixels in rows 56
            // to 68 count only towards inLabel.
            if (y >= 16 && y < 34)
                ++firstLine;
            if (y >= 34 && y < 56)
                ++secondLine;
        }
    }
    EXPECT_EQ(aboveLabel, 0) << "only black above the label";
    EXPECT_GT(inLabel, 1000) << "white text in the label area";
    EXPECT_GT(firstLine, 300) << "the first line";
    EXPECT_GT(secondLine, 300) << "the second line, below the first";
}

TEST_F(KerolinE2ETest, TheCloseBoxEndsTheProgramWithStatusZero) {
    ASSERT_EQ(std::system((std::string(KEROLIN_CLOSE_WINDOW) + " " + window).c_str()), 0);
    EXPECT_EQ(program.WaitForExit(std::chrono::seconds(5)), 0);
}

TEST_F(KerolinE2ETest, SigtermEndsTheProgramWithStatusZero) {
    // Left to its default action, the signal would kill the process, so a status of 0 shows that
    // the program handles it and exits by itself.
    kill(program.Pid(), SIGTERM);
    EXPECT_EQ(program.WaitForExit(std::chrono::seconds(5)), 0);
}

TEST_F(KerolinE2ETest, SigintEndsTheProgramWithStatusZero) {
    kill(program.Pid(), SIGINT);
    EXPECT_EQ(program.WaitForExit(std::chrono::seconds(5)), 0);
}

} // namespace
