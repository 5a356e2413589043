// Shared helpers of the input tests.
#include "tests/input/InputTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace input_test {

std::string CommandOutput(const std::string& Command) {
    std::string output;
    if (FILE* pipe = popen(Command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();
    return output;
}

bool LoopUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout) {
    const auto end = std::chrono::steady_clock::now() + Timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (Condition())
            return true;
        tk::Application->ProcessMessages();
        Sleep(2);
    }
    return Condition();
}

void LoopFor(std::chrono::milliseconds Duration) {
    LoopUntil([] { return false; }, Duration);
}

OtherWindow::OtherWindow() {
    char program[] = "xlogo";
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xlogo", nullptr, nullptr, argv, environ) == 0)
        FPid = pid;
}

OtherWindow::~OtherWindow() {
    if (FPid > 0) {
        kill(FPid, SIGTERM);
        waitpid(FPid, nullptr, 0);
    }
}

std::string OtherWindow::Window() const {
    // xlogo does not name its process on its window, so it is found by its class.
    if (FPid <= 0)
        return {};
    // The search walks every window and gives up when one vanishes under it (other programs
    // open and close windows meanwhile), so it is tried again.
    return CommandOutput(
        "for try in 1 2 3 4 5; do w=$(timeout 10 xdotool search --sync --onlyvisible --class xlogo "
        "2>/dev/null | head -n 1); [ -n \"$w\" ] && { echo \"$w\"; break; }; sleep 0.2; done");
}

std::vector<std::uint8_t> StoreForm(tk::TComponent& Form) {
    tk::TMemoryStream stream;
    tk::WriteComponentStream(stream, &Form);
    return stream.Bytes();
}

void LoadForm(const std::vector<std::uint8_t>& Bytes, tk::TComponent& Form) {
    tk::TMemoryStream stream(Bytes);
    tk::ReadComponentStream(stream, &Form);
}

std::size_t FindName(const std::vector<std::uint8_t>& Bytes, const std::string& Name) {
    std::vector<std::uint8_t> pattern;
    pattern.push_back(static_cast<std::uint8_t>(Name.size()));
    pattern.insert(pattern.end(), Name.begin(), Name.end());
    const auto found = std::search(Bytes.begin(), Bytes.end(), pattern.begin(), pattern.end());
    return found == Bytes.end() ? std::string::npos
                                : static_cast<std::size_t>(found - Bytes.begin());
}

} // namespace input_test
