// The X tools as tests call them.
#include "tests/support/XTool.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

// Last: Xlib's macros (Bool, None, Status) would break the headers above.
#include <X11/Xlib.h>

namespace test_support {

namespace {

// Seconds as xdotool's sleep takes them ("0.15").
std::string Seconds(std::chrono::milliseconds Duration) {
    char text[32];
    // %g drops trailing zeros, so 150 ms gives "0.15" and 2000 ms gives "2".
    std::snprintf(text, sizeof text, "%g", static_cast<double>(Duration.count()) / 1000.0);
    return text;
}

} // namespace

std::string CommandOutput(const std::string& Command) {
    std::string output;
    // A pipe that cannot be opened gives the same empty string as a command that prints nothing,
    // and the exit status is not passed on.
    if (FILE* pipe = popen(Command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    // Window ids are compared as whole strings in FocusReaches, so the newline a tool prints after
    // the id has to go.
    while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();
    return output;
}

bool Succeeds(const std::string& Command) {
    return std::system(Command.c_str()) == 0;
}

bool HaveDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

bool HaveTools(const std::vector<std::string>& Names) {
    std::string lookups;
    // The lookups are chained with "&&", so the first missing program fails them all: "xdotool"
    // and "xlogo" give "command -v xdotool && command -v xlogo". The braces below put the whole
    // chain under one redirection.
    for (const std::string& name : Names)
        lookups += (lookups.empty() ? "command -v " : " && command -v ") + name;
    return Succeeds("{ " + lookups + "; } >/dev/null 2>&1");
}

std::vector<std::string> FindWindows(const std::string& Criteria) {
    std::vector<std::string> windows;
    // The pause comes only before a retry. With 10 seconds allowed to each search and four pauses
    // of 200 ms, a window that never shows can cost about 51 seconds.
    for (int attempt = 0; attempt < 5 && windows.empty(); ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::istringstream found(CommandOutput("timeout 10 xdotool search --sync --onlyvisible " +
                                               Criteria + " 2>/dev/null"));
        for (std::string window; std::getline(found, window);) {
            if (!window.empty())
                windows.push_back(window);
        }
    }
    return windows;
}

std::string FindWindowOfPid(pid_t Pid) {
    // Without a process there is nothing to wait for, so the long search is skipped.
    if (Pid <= 0)
        return {};
    const std::vector<std::string> windows = FindWindows("--pid " + std::to_string(Pid));
    return windows.empty() ? std::string() : windows.front();
}

std::string FocusedWindow() {
    return CommandOutput("xdotool getwindowfocus 2>/dev/null");
}

bool FocusWindow(const std::string& Window) {
    return Succeeds("xdotool windowfocus --sync " + Window);
}

bool FocusReaches(const std::string& Window, std::chrono::milliseconds Timeout) {
    const auto end = std::chrono::steady_clock::now() + Timeout;
    // The focus is looked at before the clock, so even a zero Timeout gets one look.
    do {
        if (FocusedWindow() == Window)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

std::string Press(const std::string& Key, std::chrono::milliseconds Hold,
                  std::chrono::milliseconds Gap) {
    // The leading space lets these pieces be joined to each other and put straight after
    // "xdotool". Key "a" held 100 ms with a 50 ms gap gives " keydown a sleep 0.1 keyup a sleep
    // 0.05".
    return " keydown " + Key + " sleep " + Seconds(Hold) + " keyup " + Key + " sleep " +
           Seconds(Gap);
}

std::string Presses(const std::vector<std::string>& Keys, std::chrono::milliseconds Hold,
                    std::chrono::milliseconds Gap) {
    std::string arguments;
    for (const std::string& key : Keys)
        arguments += Press(key, Hold, Gap);
    return arguments;
}

void SendKeys(const std::string& Arguments) {
    // A fatal assertion returns from this function only, which is why it returns void; the calling
    // test goes on unless it checks for the failure itself.
    ASSERT_TRUE(Succeeds("xdotool" + Arguments)) << "xdotool" << Arguments;
}

namespace {

ChildProcess::Options EndedBySigterm() {
    ChildProcess::Options options;
    options.EndSignal = SIGTERM;
    return options;
}

} // namespace

OtherWindow::OtherWindow() : FXlogo("xlogo", EndedBySigterm()) {}

std::string OtherWindow::Window() const {
    if (FXlogo.Pid() <= 0)
        return {};
    // Only its top-level window carries the class; should an earlier one still be there, the
    // newest is last.
    const std::vector<std::string> windows = FindWindows("--class xlogo");
    return windows.empty() ? std::string() : windows.back();
}

KeyRepeatOff::KeyRepeatOff(const std::string& Key) : FDisplay(XOpenDisplay(nullptr)) {
    if (!FDisplay) {
        ADD_FAILURE() << "cannot reach the display";
        return;
    }
    auto* display = static_cast<Display*>(FDisplay);
    FKeycode = XKeysymToKeycode(display, XStringToKeysym(Key.c_str()));
    XKeyboardState state{};
    XGetKeyboardControl(display, &state);
    // auto_repeats holds one bit for each keycode, eight to a byte: keycode 38 is bit 6 of byte 4.
    // The old setting is read before SetRepeat changes it, so that the destructor can put it back.
    FRepeatedBefore = (state.auto_repeats[FKeycode / 8] >> (FKeycode % 8)) & 1;
    SetRepeat(false);
}

KeyRepeatOff::~KeyRepeatOff() {
    if (!FDisplay)
        return;
    // The server keeps a keyboard setting after the client that made it has gone, so it must be
    // restored while the connection is still open.
    SetRepeat(FRepeatedBefore);
    XCloseDisplay(static_cast<Display*>(FDisplay));
}

void KeyRepeatOff::SetRepeat(bool On) {
    XKeyboardControl control{};
    control.key = FKeycode;
    control.auto_repeat_mode = On ? AutoRepeatModeOn : AutoRepeatModeOff;
    XChangeKeyboardControl(static_cast<Display*>(FDisplay), KBKey | KBAutoRepeatMode, &control);
    // Xlib buffers requests. Waiting here until the server has handled this one means that a key
    // pressed afterwards through another client already meets the new setting.
    XSync(static_cast<Display*>(FDisplay), False);
}

} // namespace test_support
