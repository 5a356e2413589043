// Forms on real SDL windows and the application object with its message loop, idle slot and
// main-window hooks.
#pragma once

#include "toolkit/Controls.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

union SDL_Event;

namespace tk {

class TTextEngine;

// ---------------------------------------------------------------------------------------------
// Stored form definitions. The program registers the "TPF0" bytes of each form class it carries;
// a form reads the definition registered under its class name when it is constructed.

void RegisterFormResource(const std::string& ClassName, const std::uint8_t* Data, std::size_t Size);
// The registered bytes, or {nullptr, 0} when the class has none.
std::pair<const std::uint8_t*, std::size_t> FindFormResource(const std::string& ClassName);

// ---------------------------------------------------------------------------------------------
// Forms.

enum class TFormBorderStyle : std::uint8_t {
    bsNone,
    bsSingle,
    bsSizeable,
    bsDialog,
    bsToolWindow,
    bsSizeToolWin
};
enum class TWindowState : std::uint8_t { wsNormal, wsMinimized, wsMaximized };
enum class TCloseAction : std::uint8_t { caNone, caHide, caFree, caMinimize };

// Minimum and maximum outer size; 0 means no limit.
class TSizeConstraints : public TPersistent {
  public:
    TK_CLASS_NAME("TSizeConstraints")
    void PublishProperties(TPropertyList& List) override;
    void Assign(const TPersistent* Source) override;
    std::int32_t MinWidth() const { return FMinWidth; }
    void SetMinWidth(std::int32_t v) { FMinWidth = v; }
    std::int32_t MaxWidth() const { return FMaxWidth; }
    void SetMaxWidth(std::int32_t v) { FMaxWidth = v; }
    std::int32_t MinHeight() const { return FMinHeight; }
    void SetMinHeight(std::int32_t v) { FMinHeight = v; }
    std::int32_t MaxHeight() const { return FMaxHeight; }
    void SetMaxHeight(std::int32_t v) { FMaxHeight = v; }

  private:
    std::int32_t FMinWidth = 0, FMaxWidth = 0, FMinHeight = 0, FMaxHeight = 0;
};

// Window-creation parameters, adjusted by CreateParams overrides before the window exists.
struct TCreateParams {
    std::string Caption;
    LONG Style = 0;
    LONG ExStyle = 0;
    std::int32_t X = 0, Y = 0, Width = 0, Height = 0; // outer bounds
};

class TCustomForm : public TWinControl {
  public:
    explicit TCustomForm(TComponent* AOwner);
    ~TCustomForm() override;

    // Second construction phase, run by TApplication::CreateForm (and by tests) once the C++
    // object is complete: reads the stored definition registered under ClassName(), if any,
    // and calls Loaded on its components. Forms that add construction steps override it and
    // call the inherited one first.
    virtual void ConstructForm();
    // Fires OnCreate (the definition sets OldCreateOrder false: after the constructor chain).
    virtual void AfterConstruction();

    void PublishProperties(TPropertyList& List) override;

    // The window handle; creates the SDL window (hidden) on first use, sending WM_CREATE.
    HWND Handle();
    bool HandleAllocated() const;

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& Value);
    std::int32_t ClientWidth() const { return FClientWidth; }
    void SetClientWidth(std::int32_t Value);
    std::int32_t ClientHeight() const { return FClientHeight; }
    void SetClientHeight(std::int32_t Value);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    TFont* Font() const { return FFont.get(); }
    TSizeConstraints* Constraints() const { return FConstraints.get(); }
    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle Value);
    TWindowState WindowState() const { return FWindowState; }
    void SetWindowState(TWindowState Value);
    bool OldCreateOrder() const { return FOldCreateOrder; }
    void SetOldCreateOrder(bool Value) { FOldCreateOrder = Value; }
    std::int32_t PixelsPerInch() const { return FPixelsPerInch; }
    void SetPixelsPerInch(std::int32_t Value) { FPixelsPerInch = Value; }
    std::int32_t TextHeight() const { return FTextHeight; }
    void SetTextHeight(std::int32_t Value) { FTextHeight = Value; }

    void Show();
    void Hide();
    void Close(); // asks through WM_CLOSE; the main form's close terminates the application
    bool Active() const { return FActive; }
    const TFont* ParentFontSource() const override { return FFont.get(); }

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;

    // Renders the client area into the window (software renderer) right away.
    void Repaint();

  protected:
    virtual void CreateParams(TCreateParams& Params);
    void WndProc(TMessage& Message) override;
    // System commands (WM_SYSCOMMAND); the default minimises, restores or closes.
    virtual void WMSysCommand(TMessage& Message);
    // Default processing of the system for a message (minimise the window and the like).
    void DefaultHandler(TMessage& Message);
    void RequestPaint() override;
    void BoundsChanged() override;

  private:
    friend class TApplication;
    void CreateWindowHandle();
    void DestroyWindowHandle();
    void Render();
    void FontChanged();
    void ApplySizeLimits();
    // The outer size follows the client size through the border's frame.
    void UpdateOuterSize();
    bool FNeedsPaint = false;
    bool FUpdatingBounds = false;
    HWND FHandle = nullptr;
    struct Backend;
    std::unique_ptr<Backend> FBackend; // SDL window, renderer and text cache

    std::string FCaption;
    std::int32_t FClientWidth = 0, FClientHeight = 0;
    TColor FColor = clBtnFace;
    std::unique_ptr<TFont> FFont;
    std::unique_ptr<TSizeConstraints> FConstraints;
    TFormBorderStyle FBorderStyle = TFormBorderStyle::bsSizeable;
    TWindowState FWindowState = TWindowState::wsNormal;
    bool FOldCreateOrder = false;
    std::int32_t FPixelsPerInch = 96;
    std::int32_t FTextHeight = 13;
    bool FActive = false;
};

class TForm : public TCustomForm {
  public:
    using TCustomForm::TCustomForm;
    TK_CLASS_NAME("TForm")
};

// ---------------------------------------------------------------------------------------------
// The application object.

// A hook on the application's hidden window: sees every message first; true = handled.
using TWindowHook = std::function<bool(TMessage&)>;
using TIdleEvent = TEvent<TObject*, bool&>;
using TExceptionEvent = TEvent<TObject*, const std::exception&>;

class TApplication : public TComponent {
  public:
    explicit TApplication(TComponent* AOwner);
    ~TApplication() override;
    TK_CLASS_NAME("TApplication")

    // Starts SDL's video and event subsystems; creates the hidden application window. Fails with
    // EComponentError when only a video driver that shows nothing (offscreen, dummy) could be
    // started and SDL_VIDEODRIVER did not ask for it: the message names the missing display.
    void Initialize();
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& Value);

    // Creates a form owned by the application (new T(this), ConstructForm, AfterConstruction);
    // the first one becomes the main form.
    template <typename T> void CreateForm(T*& Reference) {
        auto* form = new T(this);
        Reference = form;
        form->ConstructForm();
        if (!FMainForm)
            FMainForm = form;
        form->AfterConstruction();
    }

    // Shows the main form and runs the message loop until Terminate.
    void Run();
    void Terminate();
    bool Terminated() const { return FTerminated; }
    // Handles the messages waiting now, without waiting for more.
    void ProcessMessages();
    // One pass of the loop: handle one message if there is one, else idle (and wait briefly
    // when the idle handler says it is done, or at most about 1 ms when it is not).
    void HandleMessage();

    bool Active() const { return FActive; }
    TCustomForm* MainForm() const { return FMainForm; }
    // The hidden application window (no SDL window behind it).
    HWND Handle() const { return FHandle; }

    void HookMainWindow(const TWindowHook& Hook, const void* Owner);
    void UnhookMainWindow(const void* Owner);

    // Queues a message for the application window; handled by the loop in order.
    void PostAppMessage(UINT Msg, std::uintptr_t WParam = 0, std::intptr_t LParam = 0);

    // The single idle slot: called when the loop finds no message; Done false keeps the loop
    // from waiting for the next message.
    TIdleEvent OnIdle;
    // An idle handler that is not done may say how soon it next needs to run. The loop then
    // waits for events up to that long before calling it again, instead of about a
    // millisecond: a handler that polls a clock gets its turn on time without the loop
    // waking a thousand times a second. Applies to the current idle pass only.
    void IdleWakeupIn(DWORD Milliseconds);
    // How long the loop will wait after the current idle pass, as asked (and capped).
    int IdleWakeupMs() const { return FIdleWakeupMs; }
    TExceptionEvent OnException;

    // Safe from any thread: has the controlling thread call OnWake soon, also while the loop
    // waits for the next message or tick. Wakes that come close together may be handled by one
    // call.
    void Wake();
    // Called on the controlling thread after Wake.
    TNotifyEvent OnWake;

    // Reports an exception that escaped an event: prints it to standard error and shows it in
    // a message box (unless a handler is assigned); the loop keeps running.
    void HandleException(const std::exception& E);
    // Prints "<title>: <message>" on standard error, then shows the message in a box.
    void ShowException(const std::exception& E);
    // The box alone, under the application's title: for a caller that printed its own line.
    // Shown only where boxes may be (ShowErrorBoxes, a display); returns once it is closed.
    void ShowErrorBox(const std::string& Message);
    // The same box as a window of its own beside the forms, for an error that comes while the
    // program plays on: returns at once, and the loop (its signals, the main form's close) runs
    // on while it is up. Closing it hides it; it goes with the application.
    void ShowErrorBoxBeside(const std::string& Message);

    // Whether message boxes may be shown (off in tests and without a display).
    bool ShowErrorBoxes = true;

    // Fonts and text measuring shared by every control.
    TTextEngine& TextEngine();
    // Starts SDL's video and event subsystems if they are not running yet (Initialize does;
    // a form that makes its window does too). Fails with EComponentError without a display.
    void StartPlatform();
    bool PlatformStarted() const { return FPlatformStarted; }

  private:
    friend class TCustomForm;
    friend void DoneApplication();
    void AppWndProc(TMessage& Message);
    void DispatchAppMessage(TMessage& Message);
    // The title error boxes and lines carry: the application's, or "Error" without one.
    std::string BoxTitle() const;
    // Takes one SDL event, waiting at most TimeoutMs (0: no wait), and handles it.
    bool PumpOnePlatformEvent(int TimeoutMs);
    void HandlePlatformEvent(const SDL_Event& Event);
    // Handles one waiting message: posted ones first, then SDL events, then pending paints.
    bool HandleWaitingMessage();
    void Idle();
    // Waits about a millisecond for the display, fetching events when there are any.
    void WaitBriefly(int TimeoutMs);
    // Calls OnWake when Wake was called since the last time.
    void HandleWake();
    // The system's view of activation changed: WM_ACTIVATEAPP to the application window and to
    // every form.
    void SetAppActive(bool Value);
    void FormCreated(TCustomForm* Form);
    void FormDestroyed(TCustomForm* Form);
    TCustomForm* FindForm(std::uint32_t WindowId) const;
    bool AnyFormFocused() const;
    void DestroyForms();
    void StopPlatform();

    std::unique_ptr<TTextEngine> FTextEngine;
    bool FPlatformStarted = false;
    bool FSystemActive = false; // whether one of our windows has the focus, as the system says
    int FDisplayFd = -1;        // the display connection, once a window exists
    void* FDisplay = nullptr;   // and the connection itself
    int FWakeFd = -1;           // counts Wake calls; the loop's waits watch it
    std::atomic<bool> FWakePending{false};
    std::uint64_t FLastEventFetch = 0;
    int FIdleWakeupMs = 1; // set by the idle handler for its pass

    std::string FTitle;
    bool FTerminated = false;
    bool FActive = true; // the application counts as active from its creation
    bool FInitialized = false;
    TCustomForm* FMainForm = nullptr;
    HWND FHandle = nullptr;
    struct Hook {
        TWindowHook Code;
        const void* Owner;
    };
    std::vector<Hook> FHooks;
    std::deque<TMessage> FPosted;
    std::vector<TCustomForm*> FForms;
};

// The application object, created by the toolkit before main runs and destroyed after it.
extern TApplication* Application;

// Destroys the application object with its forms and components and shuts SDL down. The program
// body calls it once Run has returned, so everything is gone before the other program-end
// clean-ups run; if it is not called, it runs at program end. Application is null afterwards.
void DoneApplication();

} // namespace tk
