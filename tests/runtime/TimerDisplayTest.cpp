// The frame timer on the real message loop with a real window: moving the focus to another
// program's window pauses the ticks, bringing it back resumes them. Needs a display and
// xdotool and xlogo; skipped without them.
#include "runtime/Timer.h"
#include "toolkit/Forms.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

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

bool HaveTool(const std::string& Name) {
    return std::system(("command -v " + Name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs the application's loop until Condition holds or Timeout passes.
bool LoopUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout) {
    const auto end = Clock::now() + Timeout;
    while (Clock::now() < end) {
        if (Condition())
            return true;
        tk::Application->HandleMessage();
    }
    return Condition();
}

void LoopFor(std::chrono::milliseconds Duration) {
    LoopUntil([] { return false; }, Duration);
}

// Another program's window to give the focus to.
class OtherWindow {
  public:
    OtherWindow() {
        char program[] = "xlogo";
        char* argv[] = {program, nullptr};
        if (posix_spawnp(&FPid, "xlogo", nullptr, nullptr, argv, environ) != 0)
            FPid = -1;
    }
    ~OtherWindow() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
    }
    // The X window id, once it has been mapped.
    std::string Window() const {
        // The search walks every window and gives up when one vanishes under it (other
        // programs open and close windows meanwhile), so it is tried again.
        return CommandOutput("for try in 1 2 3 4 5; do w=$(timeout 10 xdotool search --sync "
                             "--onlyvisible --class xlogo 2>/dev/null | head -n 1); [ -n \"$w\" ] "
                             "&& { echo \"$w\"; break; }; sleep 0.2; done");
    }

  private:
    pid_t FPid = -1;
};

TEST(TimerOnTheRealLoop, FocusElsewherePausesTheTicksAndFocusBackResumesThem) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "needs a display";
    if (!HaveTool("xdotool") || !HaveTool("xlogo"))
        GTEST_SKIP() << "needs xdotool and xlogo";

    tk::Application->ShowErrorBoxes = false;
    tk::Application->Initialize();
    tk::TForm* form = nullptr;
    tk::Application->CreateForm(form);
    form->SetCaption("timer focus test");
    form->SetClientWidth(200);
    form->SetClientHeight(60);
    form->Show();

    auto* timer = new TDXTimer(form);
    timer->SetInterval(15);
    int ticks = 0;
    std::vector<int> lags;
    timer->OnTimer = TDXTimerEvent([&](tk::TObject*, int lag) {
        ++ticks;
        lags.push_back(lag);
    });
    timer->Loaded();

    // SDL gives its own window the focus when there is no window manager.
    ASSERT_TRUE(LoopUntil([&] { return form->Active() && ticks >= 5; }, std::chrono::seconds(5)))
        << "the window never got the focus or the timer never ticked";
    const std::string ourWindow = CommandOutput("xdotool getwindowfocus");

    OtherWindow other;
    const std::string otherWindow = other.Window();
    ASSERT_FALSE(otherWindow.empty()) << "xlogo did not show";
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + otherWindow).c_str()), 0);
    // The deactivation notification is posted: the timer leaves the loop once it is handled.
    ASSERT_TRUE(LoopUntil([] { return !tk::Application->Active() && !tk::Application->OnIdle; },
                          std::chrono::seconds(5)))
        << "the application never saw its deactivation, or the timer never paused";
    const int pausedAt = ticks;
    LoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(ticks, pausedAt) << "ticks while another window has the focus";

    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + ourWindow).c_str()), 0);
    ASSERT_TRUE(LoopUntil([] { return tk::Application->Active(); }, std::chrono::seconds(5)))
        << "the application never saw its activation";
    ASSERT_TRUE(LoopUntil([&] { return ticks >= pausedAt + 5; }, std::chrono::seconds(2)))
        << "no ticks after the focus came back";
    EXPECT_EQ(lags[static_cast<std::size_t>(pausedAt)], 1) << "the pause counted as lag";

    delete form;
    tk::DoneApplication();
}

} // namespace
