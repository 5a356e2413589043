// The application object: the message loop with its idle slot, the hidden application window
// with its hooks and activation notifications, and error reporting.
#include "toolkit/Forms.h"
#include "toolkit/sdl/DisplayWait.h"
#include "toolkit/sdl/FormWindow.h"
#include "toolkit/sdl/TextEngine.h"

#include <SDL.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tk {

TApplication* Application = nullptr;

namespace {

// The hidden application window has no SDL window; its handle comes from the top of the id
// range, far above anything SDL's counter reaches.
constexpr std::uint32_t ApplicationWindowId = 0xFFFF0001u;

// How long the loop sleeps for the next event when the idle handler is done. Long, since an
// event ends the wait at once; bounded, so nothing that SDL only notices while pumping (such
// as a delayed focus change) waits for more than a fraction of a second.
constexpr int IdleWaitMs = 250;
// When the idle handler is not done it wants to be called again soon: this much at most.
constexpr int BusyWaitMs = 1;
// The longest wait an idle handler can ask for, so the loop still looks at the window system.
constexpr DWORD MaxIdleWakeupMs = 50;
// While the idle handler keeps the loop busy, events are fetched at least this often even when
// the display connection shows nothing new: as often as the stored 15 ms tick fetches them. A
// shorter tick does not fetch more often for nothing (each fetch costs several system calls);
// input still comes at once, as it makes the connection readable.
constexpr std::uint64_t PeriodicFetchMs = 15;

// Sets an environment variable for as long as it lives, then puts back what was there.
class TemporaryEnvironment {
  public:
    TemporaryEnvironment(const char* Name, const char* Value) : FName(Name) {
        if (const char* previous = std::getenv(Name))
            FPrevious = previous;
        setenv(Name, Value, 1);
    }
    ~TemporaryEnvironment() {
        if (FPrevious)
            setenv(FName, FPrevious->c_str(), 1);
        else
            unsetenv(FName);
    }
    TemporaryEnvironment(const TemporaryEnvironment&) = delete;
    TemporaryEnvironment& operator=(const TemporaryEnvironment&) = delete;

  private:
    const char* FName;
    std::optional<std::string> FPrevious;
};

// Whether the message-bus library finds a session bus without launching one: an address in the
// environment, or the bus socket in the user's runtime directory.
bool SessionBusKnown() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr)
        return true;
    const char* runtimeDirectory = std::getenv("XDG_RUNTIME_DIR");
    struct stat socket {};
    return runtimeDirectory != nullptr &&
           stat((std::string(runtimeDirectory) + "/bus").c_str(), &socket) == 0;
}

bool Named(const char* Variable) {
    const char* value = std::getenv(Variable);
    return value != nullptr && *value != '\0';
}

// Without WAYLAND_DISPLAY SDL still tries Wayland's default socket, and where XDG_RUNTIME_DIR is
// not set either (an SSH session, a text console) the Wayland client library says so on standard
// error: a complaint about SDL's guess, not about anything the user chose. Its log goes quiet for
// that probe; the library is held loaded (SDL then uses the same one) so the setting stays.
class QuietWaylandProbe {
  public:
    QuietWaylandProbe() {
        if (Named("WAYLAND_DISPLAY"))
            return;
        FLibrary = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!FLibrary)
            return;
        using LogHandler = void (*)(const char* Format, va_list Arguments);
        using SetLogHandler = void (*)(LogHandler Handler);
        if (auto set =
                reinterpret_cast<SetLogHandler>(dlsym(FLibrary, "wl_log_set_handler_client")))
            set([](const char*, va_list) {});
    }
    ~QuietWaylandProbe() {
        if (FLibrary)
            dlclose(FLibrary);
    }
    QuietWaylandProbe(const QuietWaylandProbe&) = delete;
    QuietWaylandProbe& operator=(const QuietWaylandProbe&) = delete;

  private:
    void* FLibrary = nullptr;
};

// Closing the terminal the program was started from sends SIGHUP, which would end the process on
// the spot, midway through whatever it writes (a recording's last half second). It is passed on
// as SIGTERM, which the platform turns into a quit event: the program ends as when its window is
// closed. A hang-up ignored at the start (nohup) stays ignored.
void TerminateOnHangUp(int) {
    const int interrupted = errno; // of the code this handler interrupted
    kill(getpid(), SIGTERM);
    errno = interrupted;
}

void CatchHangUp() {
    struct sigaction current {};
    if (sigaction(SIGHUP, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
        return;
    struct sigaction passOn {};
    passOn.sa_handler = &TerminateOnHangUp;
    sigemptyset(&passOn.sa_mask);
    sigaction(SIGHUP, &passOn, nullptr);
}

void ReleaseHangUp() {
    struct sigaction current {};
    if (sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == &TerminateOnHangUp)
        signal(SIGHUP, SIG_DFL);
}

// SDL falls back to a video driver that shows nothing (offscreen, dummy) when no window system
// answers: a program would start and run on, invisible. Only someone who asks for that driver by
// name (SDL_VIDEODRIVER) gets it. The message names what is missing.
void RefuseInvisibleVideo() {
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (driver != "offscreen" && driver != "dummy")
        return;
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (asked != nullptr && std::string(asked).find(driver) != std::string::npos)
        return;
    std::string message;
    if (!Named("DISPLAY") && !Named("WAYLAND_DISPLAY")) {
        message = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (start Kerolin from a "
                  "desktop session)";
    } else {
        message = "cannot reach the display";
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            if (Named(variable))
                message += std::string(" ") + variable + "=" + std::getenv(variable);
        }
    }
    throw EComponentError(message);
}

// Owns the application object from before main until DoneApplication or program end.
struct ApplicationInstance {
    std::unique_ptr<TApplication> Object;
    ApplicationInstance() : Object(std::make_unique<TApplication>(nullptr)) {
        Application = Object.get();
    }
    ~ApplicationInstance() { DoneApplication(); }
};

ApplicationInstance& TheApplication() {
    static ApplicationInstance instance;
    return instance;
}

// Created during static initialisation so that Application is there before main runs.
const bool ApplicationCreated = (TheApplication(), true);

} // namespace

void DoneApplication() {
    ApplicationInstance& instance = TheApplication();
    if (!instance.Object)
        return;
    instance.Object->DestroyForms();
    instance.Object.reset();
    Application = nullptr;
}

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {
    (void)ApplicationCreated;
    FHandle = HandleFromWindowId(ApplicationWindowId);
    // The application window starts with no extended style. Writing it here also creates the
    // window-long table before this object, so that at program end the table is still there
    // when the destructor forgets the window's longs.
    SetWindowLongA(FHandle, GWL_EXSTYLE, 0);
    FWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TApplication::~TApplication() {
    DestroyForms();
    FTextEngine.reset();
    ForgetWindowLongs(FHandle);
    StopPlatform();
    if (FWakeFd >= 0)
        close(FWakeFd);
}

void TApplication::DestroyForms() {
    // Forms and other components go in the reverse order of their creation while SDL still
    // runs, so their windows can be closed properly.
    while (ComponentCount() > 0)
        delete Components(ComponentCount() - 1);
    // Forms owned by nobody are the creator's business, but they must not outlive SDL.
    FMainForm = nullptr;
}

void TApplication::Initialize() {
    // The window title and every text the system shows are in the user's locale.
    std::setlocale(LC_ALL, "");
    StartPlatform();
    try {
        RefuseInvisibleVideo();
    } catch (...) {
        StopPlatform();
        throw;
    }
    FInitialized = true;
}

void TApplication::StartPlatform() {
    if (FPlatformStarted)
        return;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // SIGINT and SIGTERM become a quit event, which closes the main form (and SIGHUP, passed on
    // as SIGTERM).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "0");
    {
        // Starting the window system opens an X input method, which reads the locale's whole
        // compose table (half a megabyte of text, about a sixth of the start-up) to make text
        // of key sequences. Keys here are read as states and never as text, and a key press
        // reaches those states whether or not a compose sequence takes it, so the input
        // method gets an empty table instead.
        TemporaryEnvironment noComposeTable("XCOMPOSEFILE", "/dev/null");
        static QuietWaylandProbe quietWayland;
        // It also connects to the session message bus. Where no session bus is known (no
        // address and no bus socket in the runtime directory) the bus library would fork a
        // helper to launch one, costly for a process this size and of no use to a window that
        // needs nothing from such a new bus; the connection is then simply made to fail, as it
        // does when no such helper is installed.
        std::optional<TemporaryEnvironment> noBusLaunch;
        if (!SessionBusKnown())
            noBusLaunch.emplace("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
            throw EComponentError(std::string("Cannot start the window system: ") + SDL_GetError());
    }
    CatchHangUp();
    FPlatformStarted = true;
}

void TApplication::StopPlatform() {
    if (!FPlatformStarted)
        return;
    ReleaseHangUp();
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    SDL_Quit();
    FPlatformStarted = false;
    FDisplayFd = -1;
    FDisplay = nullptr;
}

TTextEngine& TApplication::TextEngine() {
    if (!FTextEngine)
        FTextEngine = std::make_unique<TTextEngine>();
    return *FTextEngine;
}

void TApplication::SetTitle(const std::string& Value) {
    FTitle = Value;
}

void TApplication::Run() {
    if (!FMainForm)
        return;
    try {
        FMainForm->Show();
    } catch (const std::exception& e) {
        HandleException(e);
    }
    while (!FTerminated)
        HandleMessage();
}

void TApplication::Terminate() {
    FTerminated = true;
}

void TApplication::ProcessMessages() {
    if (FPlatformStarted)
        SDL_PumpEvents();
    while (!FTerminated && HandleWaitingMessage()) {
    }
}

void TApplication::HandleMessage() {
    if (!HandleWaitingMessage())
        Idle();
}

bool TApplication::HandleWaitingMessage() {
    try {
        if (!FPosted.empty()) {
            TMessage message = FPosted.front();
            FPosted.pop_front();
            AppWndProc(message);
            return true;
        }
        if (PumpOnePlatformEvent(0))
            return true;
        // Like the system's paint messages: only when nothing else is waiting.
        for (TCustomForm* form : FForms) {
            if (form->FNeedsPaint && form->HandleAllocated()) {
                form->FNeedsPaint = false;
                form->Perform(WM_PAINT);
                // Painting waits for the display, which reads whatever input has come meanwhile
                // into the client library's queue, where a wait on the connection does not see
                // it: fetch it now rather than at the next periodic fetch.
                SDL_PumpEvents();
                FLastEventFetch = SDL_GetTicks64();
                return true;
            }
        }
    } catch (const std::exception& e) {
        HandleException(e);
        return true;
    }
    return false;
}

void TApplication::IdleWakeupIn(DWORD Milliseconds) {
    FIdleWakeupMs = static_cast<int>(std::min<DWORD>(Milliseconds, MaxIdleWakeupMs));
}

void TApplication::Idle() {
    bool done = true;
    FIdleWakeupMs = BusyWaitMs;
    try {
        if (OnIdle)
            OnIdle(this, done);
    } catch (const std::exception& e) {
        HandleException(e);
    }
    if (FTerminated || !FPosted.empty())
        return;
    if (!FPlatformStarted) {
        // Without a window system there is nothing to wait for but time.
        std::this_thread::sleep_for(std::chrono::milliseconds(done ? IdleWaitMs : FIdleWakeupMs));
        return;
    }
    if (!done) {
        WaitBriefly(FIdleWakeupMs);
        return;
    }
    try {
        PumpOnePlatformEvent(IdleWaitMs);
    } catch (const std::exception& e) {
        HandleException(e);
    }
}

void TApplication::Wake() {
    FWakePending.store(true, std::memory_order_release);
    // The counter breaks the wait on the display connection; the event breaks SDL's own wait
    // and reaches HandleWake through the event queue.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(FWakeFd, &one, sizeof one);
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);
}

void TApplication::HandleWake() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(FWakeFd, &count, sizeof count);
    if (FWakePending.exchange(false, std::memory_order_acq_rel) && OnWake)
        OnWake(this);
}

void TApplication::WaitBriefly(int TimeoutMs) {
    // The idle handler wants to run again within TimeoutMs. Waiting on the display
    // connection costs one system call; fetching events costs several, so they are fetched
    // when the connection has data, and every few milliseconds anyway for what SDL only
    // notices while fetching (signals turned into quit events, delayed focus changes,
    // joysticks). Ticks stay on time and the loop stays near idle instead of spinning a core.
    if (FDisplayFd < 0) {
        for (TCustomForm* form : FForms) {
            if (form->HandleAllocated()) {
                FDisplayFd = DisplayConnectionFd(form->FBackend->Window.get());
                FDisplay = DisplayConnection(form->FBackend->Window.get());
                break;
            }
        }
    }
    bool fetch = true;
    // Events a round trip of the idle handler read into the library's queue are fetched at
    // once: the connection's descriptor no longer shows them.
    if (FDisplayFd >= 0)
        fetch = DisplayEventsQueued(FDisplay) || WaitForDisplay(FDisplayFd, FWakeFd, TimeoutMs) ||
                SDL_GetTicks64() - FLastEventFetch >= PeriodicFetchMs;
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(TimeoutMs));
    if (fetch) {
        SDL_PumpEvents();
        FLastEventFetch = SDL_GetTicks64();
    }
}

bool TApplication::PumpOnePlatformEvent(int TimeoutMs) {
    if (!FPlatformStarted)
        return false;
    SDL_Event event;
    // Without a timeout only what is queued already is taken: fetching events from the window
    // system costs several system calls, and the wait that follows an empty queue does it
    // anyway.
    const int got = TimeoutMs > 0
                        ? SDL_WaitEventTimeout(&event, TimeoutMs)
                        : SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (got <= 0)
        return false;
    HandlePlatformEvent(event);
    return true;
}

TCustomForm* TApplication::FindForm(std::uint32_t WindowId) const {
    for (TCustomForm* form : FForms) {
        if (form->HandleAllocated() && WindowIdFromHandle(form->FHandle) == WindowId)
            return form;
    }
    return nullptr;
}

bool TApplication::AnyFormFocused() const {
    SDL_Window* focused = SDL_GetKeyboardFocus();
    return focused && FindForm(SDL_GetWindowID(focused)) != nullptr;
}

void TApplication::HandlePlatformEvent(const SDL_Event& Event) {
    if (Event.type == SDL_QUIT) {
        // A quit request (a signal, the session ending) closes the main form like its close box.
        if (FMainForm)
            FMainForm->Close();
        else
            Terminate();
        return;
    }
    if (Event.type == SDL_USEREVENT) {
        HandleWake();
        return;
    }
    if (Event.type != SDL_WINDOWEVENT)
        return;
    TCustomForm* form = FindForm(Event.window.windowID);
    if (!form)
        return;
    switch (Event.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
        form->Perform(WM_SYSCOMMAND, SC_CLOSE);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        SetAppActive(true);
        form->Perform(WM_ACTIVATE, WA_ACTIVE);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        form->Perform(WM_ACTIVATE, WA_INACTIVE);
        // Focus that moved to another of our windows keeps the application active.
        if (!AnyFormFocused())
            SetAppActive(false);
        break;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        form->Invalidate();
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        form->FWindowState = TWindowState::wsMinimized;
        break;
    case SDL_WINDOWEVENT_MAXIMIZED:
        form->FWindowState = TWindowState::wsMaximized;
        break;
    case SDL_WINDOWEVENT_RESTORED:
        form->FWindowState = TWindowState::wsNormal;
        form->Invalidate();
        break;
    default:
        break;
    }
}

void TApplication::SetAppActive(bool Value) {
    if (Value == FSystemActive)
        return;
    FSystemActive = Value;
    TMessage message;
    message.Msg = WM_ACTIVATEAPP;
    message.WParam = Value ? 1 : 0;
    AppWndProc(message);
    for (TCustomForm* form : std::vector<TCustomForm*>(FForms)) {
        if (form->HandleAllocated())
            form->Perform(WM_ACTIVATEAPP, Value ? 1 : 0);
    }
}

void TApplication::HookMainWindow(const TWindowHook& Hook, const void* Owner) {
    FHooks.push_back({Hook, Owner});
}

void TApplication::UnhookMainWindow(const void* Owner) {
    FHooks.erase(std::remove_if(FHooks.begin(), FHooks.end(),
                                [Owner](const Hook& hook) { return hook.Owner == Owner; }),
                 FHooks.end());
}

void TApplication::PostAppMessage(UINT Msg, std::uintptr_t WParam, std::intptr_t LParam) {
    TMessage message;
    message.Msg = Msg;
    message.WParam = WParam;
    message.LParam = LParam;
    FPosted.push_back(message);
}

void TApplication::AppWndProc(TMessage& Message) {
    // A hook may unhook itself or others while it runs: walk a copy.
    const std::vector<Hook> hooks = FHooks;
    for (const Hook& hook : hooks) {
        if (hook.Code(Message))
            return;
    }
    DispatchAppMessage(Message);
}

void TApplication::DispatchAppMessage(TMessage& Message) {
    if (Message.Msg == WM_ACTIVATEAPP) {
        FActive = Message.WParam != 0;
        PostAppMessage(FActive ? CM_ACTIVATE : CM_DEACTIVATE);
    }
}

void TApplication::HandleException(const std::exception& E) {
    if (OnException)
        OnException(this, E);
    else
        ShowException(E);
}

void TApplication::ShowException(const std::exception& E) {
    std::fprintf(stderr, "%s: %s\n", BoxTitle().c_str(), E.what());
    std::fflush(stderr);
    ShowErrorBox(E.what());
}

void TApplication::ShowErrorBox(const std::string& Message) {
    if (!ShowErrorBoxes || !FPlatformStarted || SDL_GetNumVideoDisplays() <= 0)
        return;
    SDL_Window* parent = nullptr;
    if (FMainForm && FMainForm->HandleAllocated())
        parent = FMainForm->FBackend->Window.get();
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, BoxTitle().c_str(), Message.c_str(), parent);
}

void TApplication::ShowErrorBoxBeside(const std::string& Message) {
    if (!ShowErrorBoxes || !FPlatformStarted || SDL_GetNumVideoDisplays() <= 0)
        return;
    constexpr std::int32_t margin = 16;
    auto* box = new TForm(this); // owned, and so destroyed, by the application
    box->ConstructForm();
    box->AfterConstruction();
    box->SetCaption(BoxTitle());
    box->SetBorderStyle(TFormBorderStyle::bsDialog);
    auto* text = new TLabel(box);
    text->SetParent(box);
    text->SetAutoSize(true);
    text->SetCaption(Message);
    text->SetBounds(margin, margin, text->Width(), text->Height());
    box->SetClientWidth(text->Width() + 2 * margin);
    box->SetClientHeight(text->Height() + 2 * margin);
    box->Show();
}

std::string TApplication::BoxTitle() const {
    return FTitle.empty() ? std::string("Error") : FTitle;
}

void TApplication::FormCreated(TCustomForm* Form) {
    FForms.push_back(Form);
}

void TApplication::FormDestroyed(TCustomForm* Form) {
    FForms.erase(std::remove(FForms.begin(), FForms.end(), Form), FForms.end());
    if (FMainForm == Form)
        FMainForm = nullptr;
}

} // namespace tk
