// The frame timer on the real message loop with a real window: moving the focus to another
// program's window pauses the ticks, bringing it back resumes them. Needs a display and
// xdotool and xlogo; skipped without them.
#include "runtime/Timer.h"
#include "tests/support/XTool.h"
#include "toolkit/Forms.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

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

TEST(TimerOnTheRealLoop, FocusElsewherePausesTheTicksAndFocusBackResumesThem) {
    if (!test_support::HaveDisplay())
        GTEST_SKIP() << "needs a display";
    if (!test_support::HaveTools({"xdotool", "xlogo"}))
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
    const std::string ourWindow = test_support::FocusedWindow();

    test_support::OtherWindow other;
    const std::string otherWindow = other.Window();
    ASSERT_FALSE(otherWindow.empty()) << "xlogo did not show";
    ASSERT_TRUE(test_support::FocusWindow(otherWindow));
    // The deactivation notification is posted: the timer leaves the loop once it is handled.
    ASSERT_TRUE(LoopUntil([] { return !tk::Application->Active() && !tk::Application->OnIdle; },
                          std::chrono::seconds(5)))
        << "the application never saw its deactivation, or the timer never paused";
    const int pausedAt = ticks;
    LoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(ticks, pausedAt) << "ticks while another window has the focus";

    ASSERT_TRUE(test_support::FocusWindow(ourWindow));
    ASSERT_TRUE(LoopUntil([] { return tk::Application->Active(); }, std::chrono::seconds(5)))
        << "the application never saw its activation";
    ASSERT_TRUE(LoopUntil([&] { return ticks >= pausedAt + 5; }, std::chrono::seconds(2)))
        << "no ticks after the focus came back";
    EXPECT_EQ(lags[static_cast<std::size_t>(pausedAt)], 1) << "the pause counted as lag";

    delete form;
    tk::DoneApplication();
}

} // namespace
