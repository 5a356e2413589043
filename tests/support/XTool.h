// Driving a real X display from a test the way a person would: shell commands and the X tools
// (xdotool, xlogo) that find windows, move the focus and press keys.
#pragma once

#include "tests/support/ChildProcess.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

// What a shell command printed on standard output, without trailing newlines and spaces.
std::string CommandOutput(const std::string& Command);

// Whether a shell command exits with status 0.
bool Succeeds(const std::string& Command);

// Whether DISPLAY names a display; the tests that need one skip without it.
bool HaveDisplay();

// Whether every one of the named programs is on PATH.
bool HaveTools(const std::vector<std::string>& Names);

// Window ids are kept as xdotool prints them (decimal), ready to pass back to the X tools.

// The visible windows xdotool's search finds for Criteria ("--pid 123", "--class xlogo"),
// waiting until there is at least one; empty when none shows. The search walks every window and
// gives up when one vanishes under it (other programs open and close windows meanwhile), so it
// is tried again, five times in all.
std::vector<std::string> FindWindows(const std::string& Criteria);

// The first window of the process Pid once it is shown; empty when it never is.
std::string FindWindowOfPid(pid_t Pid);

// The window that has the keyboard focus.
std::string FocusedWindow();

// Gives Window the focus and waits until the server has done it. Without a window manager this
// is how the focus moves (activating a window needs one).
bool FocusWindow(const std::string& Window);

// Whether Window has the focus within Timeout (looked at every 50 ms).
bool FocusReaches(const std::string& Window, std::chrono::milliseconds Timeout);

// xdotool arguments that hold Key down for Hold, then leave Gap before what follows. A program
// that reads key states every frame sees a press only if a frame falls inside it, so Hold must
// be well over a frame (xdotool's own "key" holds for about 6 ms).
std::string Press(const std::string& Key, std::chrono::milliseconds Hold,
                  std::chrono::milliseconds Gap);
// Each of Keys in turn, as Press gives them.
std::string Presses(const std::vector<std::string>& Keys, std::chrono::milliseconds Hold,
                    std::chrono::milliseconds Gap);

// Runs xdotool with Arguments (" keydown a sleep 0.1 keyup a"...) as one process, so that its
// own sleeps time the keys; fails the running test when xdotool fails.
void SendKeys(const std::string& Arguments);

// Turns the X server's auto-repeat off for one key (an xdotool key name) while it lives, so that
// a key held down sends the window it is pressed in one press and nothing more.
class KeyRepeatOff {
  public:
    explicit KeyRepeatOff(const std::string& Key);
    ~KeyRepeatOff();
    KeyRepeatOff(const KeyRepeatOff&) = delete;
    KeyRepeatOff& operator=(const KeyRepeatOff&) = delete;

  private:
    void SetRepeat(bool On);

    void* FDisplay; // the Xlib display, kept out of this header
    int FKeycode = 0;
    bool FRepeatedBefore = true;
};

// Another X client's window (xlogo), for taking the focus away; ended when this goes.
class OtherWindow {
  public:
    OtherWindow();
    // Its window once it is shown; empty when it never is. xlogo names no process on its
    // window, so it is found by its class.
    std::string Window() const;

  private:
    ChildProcess FXlogo;
};

} // namespace test_support
