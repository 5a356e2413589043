// Forms on real windows: the handle and WM_CREATE, the window's extended style, and the
// activation messages every form sees when its window gets the focus; events the display
// connection holds in its queue. Skipped without DISPLAY.
#include "tests/support/XTool.h"
#include "toolkit/Forms.h"
#include "toolkit/sdl/DisplayWait.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

// Xlib's names (None, Bool) after GoogleTest's, which uses them itself.
#include <SDL.h>
#include <SDL_syswm.h>

namespace {

using namespace tk;

bool LoopUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout) {
    const auto end = std::chrono::steady_clock::now() + Timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (Condition())
            return true;
        Application->HandleMessage();
    }
    return Condition();
}

// A form whose window gets a style of its own, like a form with a taskbar button.
class TStyledForm : public TForm {
  public:
    using TForm::TForm;
    TK_CLASS_NAME("TStyledForm")

  protected:
    void CreateParams(TCreateParams& Params) override {
        TForm::CreateParams(Params);
        Params.ExStyle |= WS_EX_APPWINDOW;
    }
};

TEST(FormWindow, TheHandleIsMadeOnDemandAndAnnouncedAndTheFocusIsReported) {
    if (!test_support::HaveDisplay())
        GTEST_SKIP() << "needs a display";
    Application->ShowErrorBoxes = false;
    Application->Initialize();

    // Declared before the form: its window procedure still records WM_DESTROY.
    std::vector<UINT> seen;
    std::vector<std::uintptr_t> activateApp;
    TStyledForm form(nullptr);
    const TWndMethod original = form.WindowProc;
    form.WindowProc = [&](TMessage& m) {
        seen.push_back(m.Msg);
        if (m.Msg == WM_ACTIVATEAPP)
            activateApp.push_back(m.WParam);
        original(m);
    };
    form.SetClientWidth(120);
    form.SetClientHeight(40);
    EXPECT_FALSE(form.HandleAllocated());

    const HWND handle = form.Handle();
    ASSERT_TRUE(form.HandleAllocated());
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(seen, std::vector<UINT>{WM_CREATE});
    EXPECT_EQ(form.Handle(), handle) << "made once";
    EXPECT_EQ(GetWindowLongA(handle, GWL_EXSTYLE) & WS_EX_APPWINDOW, WS_EX_APPWINDOW);

    form.Show();
    ASSERT_TRUE(LoopUntil([&] { return form.Active(); }, std::chrono::seconds(5)))
        << "the shown window never got the focus";
    EXPECT_EQ(GetForegroundWindow(), handle);
    EXPECT_EQ(activateApp, std::vector<std::uintptr_t>{1}) << "the application was activated";
    EXPECT_NE(std::find(seen.begin(), seen.end(), WM_ACTIVATE), seen.end());
}

} // namespace

namespace {

// A wake from another thread reaches OnWake on the controlling thread, once per batch of wakes,
// whichever wait the loop is in: the idle handler's short waits on the display connection (it
// is not done) or SDL's own wait for events (it is done).
TEST(ApplicationWake, AWakeFromAnotherThreadCallsOnWakeOnTheLoopsThread) {
    if (!test_support::HaveDisplay())
        GTEST_SKIP() << "needs a display";
    Application->ShowErrorBoxes = false;
    Application->Initialize();
    TForm form(nullptr);
    form.Show();

    for (const bool idleDone : {false, true}) {
        SCOPED_TRACE(idleDone ? "waiting for events" : "waiting on the display");
        Application->OnIdle = TIdleEvent([&](TObject*, bool& Done) {
            Done = idleDone;
            Application->IdleWakeupIn(1000);
        });
        int woken = 0;
        std::thread::id wokenOn;
        Application->OnWake = TNotifyEvent([&](TObject*) {
            ++woken;
            wokenOn = std::this_thread::get_id();
        });
        std::thread waker([] {
            Application->Wake();
            Application->Wake();
        });
        EXPECT_TRUE(LoopUntil([&] { return woken > 0; }, std::chrono::seconds(5)));
        waker.join();
        // The second wake may come after the first was handled; a third call would be extra.
        LoopUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_GE(woken, 1);
        EXPECT_LE(woken, 2);
        EXPECT_EQ(wokenOn, std::this_thread::get_id());
    }
    Application->OnIdle = TIdleEvent();
    Application->OnWake = TNotifyEvent();
}

} // namespace

namespace {

// Events another caller's round trip read from the display connection (as the query of the keys
// held when the focus arrives does) sit in the client library's queue, where a wait on the
// connection's descriptor does not see them: the loop asks the queue before it waits.
TEST(DisplayWait, EventsARoundTripReadAreSeenAsQueuedUntilFetched) {
    if (!test_support::HaveDisplay())
        GTEST_SKIP() << "needs a display";
    Application->ShowErrorBoxes = false;
    Application->Initialize();
    SDL_Window* window = SDL_CreateWindow("probe", 0, 0, 40, 40, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr);
    auto* display = static_cast<Display*>(DisplayConnection(window));
    ASSERT_NE(display, nullptr);
    const int fd = DisplayConnectionFd(window);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
    SDL_PumpEvents();
    EXPECT_FALSE(DisplayEventsQueued(display));

    // Another client sends the window an event; a round trip on the program's connection reads it.
    Display* other = XOpenDisplay(std::getenv("DISPLAY"));
    ASSERT_NE(other, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = info.info.x11.window;
    event.xclient.format = 32;
    event.xclient.message_type = XInternAtom(other, "KEROLIN_PROBE", False);
    XSendEvent(other, info.info.x11.window, False, NoEventMask, &event);
    XSync(other, False);
    XSync(display, False);

    EXPECT_FALSE(WaitForDisplay(fd, -1, 0)) << "the descriptor shows nothing";
    EXPECT_TRUE(DisplayEventsQueued(display)) << "the queue does";
    SDL_PumpEvents();
    EXPECT_FALSE(DisplayEventsQueued(display)) << "fetched";
    XCloseDisplay(other);
    SDL_DestroyWindow(window);
}

} // namespace
