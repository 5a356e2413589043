/*
 * Confirms key presses through the program's own diagnostics: a signal asks for a report, and the
 * count in it is read back from the error file. Press and HoldDown take the count first, send the
 * keys, then wait until it has grown by the number of keys. All of them share that one file, so
 * each request looks only at text added after it was made. A wait that runs out adds a test
 * failure rather than blocking on.
 */
#include "tests/app/SeenPresses.h"

#include "tests/support/TestFiles.h"
#include "tests/support/XTool.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace drum_capture {

namespace {

using namespace std::chrono_literals;

// The plays= figure of the first report line at or after Offset; -1 when there is none yet.
long long PlaysReportedAfter(const std::string& Text, std::size_t Offset) {
    const std::size_t line = Text.find("kerolin-diagnostics:", Offset);
    if (line == std::string::npos)
        return -1;
    const std::size_t end = Text.find('\n', line);
    if (end == std::string::npos)
        return -1; // the line is still being written
    const std::size_t field = Text.find(" plays=", line);
    if (field == std::string::npos || field > end)
        return -1;
    // The 7 skips " plays=" itself; stoll stops at the first character that is no digit, so
    // further fields on the line do no harm.
    return std::stoll(Text.substr(field + 7, end - field - 7));
}

} // namespace

SeenPresses::SeenPresses(pid_t Pid, std::string ErrorFile)
    : FPid(Pid), FErrorFile(std::move(ErrorFile)) {}

std::uint64_t SeenPresses::Plays() {
    // The file's length is noted before the signal is sent, so an older report cannot be taken for
    // the answer.
    const std::size_t before = test_support::ReadFile(FErrorFile).size();
    kill(FPid, SIGUSR1);
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < giveUp) {
        const long long plays = PlaysReportedAfter(test_support::ReadFile(FErrorFile), before);
        if (plays >= 0)
            return static_cast<std::uint64_t>(plays);
        std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the program wrote no report";
    return 0;
}

void SeenPresses::WaitForPlays(std::uint64_t Count) {
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (Plays() < Count) {
        if (std::chrono::steady_clock::now() > giveUp) {
            ADD_FAILURE() << "the program did not start " << Count << " drums";
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
}

void SeenPresses::Press(const std::vector<std::string>& Keys) {
    const std::uint64_t before = Plays();
    std::string down = " keydown --delay 0";
    std::string up = " keyup --delay 0";
    for (const std::string& key : Keys) {
        down += " " + key;
        up += " " + key;
    }
    test_support::SendKeys(down);
    // With 10 plays before and two keys held, this waits for 12; only then do the keys go up.
    WaitForPlays(before + Keys.size());
    test_support::SendKeys(up);
}

void SeenPresses::HoldDown(const std::string& Key) {
    const std::uint64_t before = Plays();
    test_support::SendKeys(" keydown " + Key);
    WaitForPlays(before + 1);
}

} // namespace drum_capture
