// Forms: stored definitions, construction in two phases, the window behind a form and the
// handling of its messages.
#include "toolkit/Forms.h"

#include "toolkit/Streaming.h"
#include "toolkit/sdl/FormWindow.h"

#include <SDL.h>
#include <map>

namespace tk {

namespace {

// A function-local static is built on first use, so registrations that run during static
// initialisation of other units already find a live map.
std::map<std::string, std::pair<const std::uint8_t*, std::size_t>>& FormResources() {
    static std::map<std::string, std::pair<const std::uint8_t*, std::size_t>> resources;
    return resources;
}

// The label is the one control stored definitions create by class name.
void RegisterControlClasses() {
    // The static's initialiser runs once, however many forms are constructed. It has to have run
    // before a definition is read, because the reader looks up TLabel by its name.
    static const bool registered = [] {
        RegisterComponentClass<TLabel>("TLabel");
        return true;
    }();
    (void)registered;
}

} // namespace

void RegisterFormResource(const std::string& ClassName, const std::uint8_t* Data,
                          std::size_t Size) {
    // Only the pointer and size are kept, so the bytes must outlive every form built from them.
    // Registering a class name again replaces its earlier entry.
    FormResources()[ClassName] = {Data, Size};
}

std::pair<const std::uint8_t*, std::size_t> FindFormResource(const std::string& ClassName) {
    const auto& resources = FormResources();
    auto found = resources.find(ClassName);
    if (found == resources.end())
        return {nullptr, 0};
    return found->second;
}

// ---------------------------------------------------------------------------------------------
// TSizeConstraints

void TSizeConstraints::PublishProperties(TPropertyList& List) {
    TPersistent::PublishProperties(List);
    List.Integer<TSizeConstraints>("MaxHeight", &TSizeConstraints::MaxHeight,
                                   &TSizeConstraints::SetMaxHeight);
    List.Integer<TSizeConstraints>("MaxWidth", &TSizeConstraints::MaxWidth,
                                   &TSizeConstraints::SetMaxWidth);
    List.Integer<TSizeConstraints>("MinHeight", &TSizeConstraints::MinHeight,
                                   &TSizeConstraints::SetMinHeight);
    List.Integer<TSizeConstraints>("MinWidth", &TSizeConstraints::MinWidth,
                                   &TSizeConstraints::SetMinWidth);
}

// A null Source or one of another class fails the cast and goes to the base class. The limits
// themselves are copied without telling the form that owns them.
void TSizeConstraints::Assign(const TPersistent* Source) {
    if (auto* other = dynamic_cast<const TSizeConstraints*>(Source)) {
        FMinWidth = other->FMinWidth;
        FMaxWidth = other->FMaxWidth;
        FMinHeight = other->FMinHeight;
        FMaxHeight = other->FMaxHeight;
        return;
    }
    TPersistent::Assign(Source);
}

// ---------------------------------------------------------------------------------------------
// TCustomForm

TCustomForm::TCustomForm(TComponent* AOwner)
    : TWinControl(AOwner), FFont(std::make_unique<TFont>()),
      FConstraints(std::make_unique<TSizeConstraints>()) {
    // Everything up to the sizes below runs without a window, so the two setters only work out the
    // outer bounds. The window is made later, by the first call of Handle().
    RegisterControlClasses();
    FVisible = false;
    FFont->OnChange = TNotifyEvent([this](TObject*) { FontChanged(); });
    SetClientWidth(320);
    SetClientHeight(240);
    if (Application)
        Application->FormCreated(this);
}

TCustomForm::~TCustomForm() {
    // The components go first, while the form is still whole: some of them hold on to the
    // form's window procedure and give it back as they go.
    Destroying();
    // Components are deleted from the last one back, and the count is read afresh each time. The
    // loop relies on each component leaving the owner's list as it is destroyed.
    while (ComponentCount() > 0)
        delete Components(ComponentCount() - 1);
    DestroyWindowHandle();
    if (Application)
        Application->FormDestroyed(this);
}

void TCustomForm::ConstructForm() {
    // ClassName() is virtual and would not reach the derived class from the base constructor,
    // which is why the definition is read in this second phase.
    const auto [data, size] = FindFormResource(ClassName());
    if (data) {
        TReadOnlyMemoryStream stream(data, static_cast<std::int64_t>(size));
        TReader reader(stream, this);
        reader.ReadRootComponent(this);
    }
    // Tested after reading, since the definition itself may set OldCreateOrder and OnCreate.
    // AfterConstruction tests the opposite case, so OnCreate fires in one phase or the other.
    // TApplication::CreateForm sets the main form between the two, so a first form that fires here
    // does so before MainForm() refers to it.
    if (FOldCreateOrder && OnCreate) {
        try {
            OnCreate(this);
        } catch (const std::exception& e) {
            if (Application)
                Application->HandleException(e);
        }
    }
}

void TCustomForm::AfterConstruction() {
    if (FOldCreateOrder || !OnCreate)
        return;
    try {
        OnCreate(this);
    } catch (const std::exception& e) {
        // As the creation event of a form does everywhere: reported, and construction goes on.
        if (Application)
            Application->HandleException(e);
    }
}

void TCustomForm::PublishProperties(TPropertyList& List) {
    // A form stores its client size rather than its outer size, so TControl's list is not used.
    TComponent::PublishProperties(List); // NOLINT(bugprone-parent-virtual-call)
    List.Integer<TControl>("Left", &TControl::Left, &TControl::SetLeft);
    List.Integer<TControl>("Top", &TControl::Top, &TControl::SetTop);
    // The names follow the order of the TFormBorderStyle values; keep both in step when adding a
    // style.
    List.Enum<TCustomForm>(
        "BorderStyle",
        {"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"},
        &TCustomForm::BorderStyle, &TCustomForm::SetBorderStyle);
    List.String<TCustomForm>("Caption", &TCustomForm::Caption, &TCustomForm::SetCaption);
    List.Integer<TCustomForm>("ClientHeight", &TCustomForm::ClientHeight,
                              &TCustomForm::SetClientHeight);
    List.Integer<TCustomForm>("ClientWidth", &TCustomForm::ClientWidth,
                              &TCustomForm::SetClientWidth);
    List.Integer<TCustomForm>("Color", &TCustomForm::Color, &TCustomForm::SetColor);
    List.Object<TCustomForm>("Constraints", &TCustomForm::Constraints);
    List.Object<TCustomForm>("Font", &TCustomForm::Font);
    List.Boolean<TCustomForm>("OldCreateOrder", &TCustomForm::OldCreateOrder,
                              &TCustomForm::SetOldCreateOrder);
    List.Event<TCustomForm, TNotifyEvent>("OnCreate", &TCustomForm::OnCreate);
    List.Event<TCustomForm, TNotifyEvent>("OnDestroy", &TCustomForm::OnDestroy);
    List.Integer<TCustomForm>("PixelsPerInch", &TCustomForm::PixelsPerInch,
                              &TCustomForm::SetPixelsPerInch);
    List.Integer<TCustomForm>("TextHeight", &TCustomForm::TextHeight, &TCustomForm::SetTextHeight);
}

HWND TCustomForm::Handle() {
    if (!FBackend)
        CreateWindowHandle();
    return FHandle;
}

bool TCustomForm::HandleAllocated() const {
    return FBackend != nullptr;
}

// Fills in every field, so an override should call this one first and then make its changes;
// anything set earlier would be overwritten.
void TCustomForm::CreateParams(TCreateParams& Params) {
    Params.Caption = FCaption;
    Params.Style = 0;
    Params.ExStyle = 0;
    Params.X = FLeft;
    Params.Y = FTop;
    Params.Width = FWidth;
    Params.Height = FHeight;
}

void TCustomForm::CreateWindowHandle() {
    if (!Application)
        throw EComponentError("A form needs the application object for its window");
    // SDL's video subsystem must be running before a window can be made. If this throws, FBackend
    // is still null and a later Handle() tries again.
    Application->StartPlatform();
    TCreateParams params;
    CreateParams(params);
    FBackend = std::make_unique<Backend>(params, FBorderStyle, FClientWidth, FClientHeight);
    FHandle = FBackend->Handle();
    SetWindowLongA(FHandle, GWL_STYLE, params.Style);
    SetWindowLongA(FHandle, GWL_EXSTYLE, params.ExStyle);
    ApplySizeLimits();
    FNeedsPaint = true;
    // Sent last, when FBackend and FHandle are set, so a handler that calls Handle() gets this
    // window and does not start a second creation.
    Perform(WM_CREATE);
}

void TCustomForm::DestroyWindowHandle() {
    if (!FBackend)
        return;
    // WM_DESTROY goes out while the window and its handle still exist. The stored window longs are
    // then dropped by handle, which therefore has to be cleared after them.
    Perform(WM_DESTROY);
    ForgetWindowLongs(FHandle);
    FBackend.reset();
    FHandle = nullptr;
    FActive = false;
}

void TCustomForm::SetCaption(const std::string& Value) {
    FCaption = Value;
    if (FBackend)
        SDL_SetWindowTitle(FBackend->Window.get(), FCaption.c_str());
}

void TCustomForm::SetClientWidth(std::int32_t Value) {
    if (Value == FClientWidth)
        return;
    FClientWidth = Value;
    UpdateOuterSize();
}

void TCustomForm::SetClientHeight(std::int32_t Value) {
    if (Value == FClientHeight)
        return;
    FClientHeight = Value;
    UpdateOuterSize();
}

// Works from client to outer size. With a frame 8 wide, a client width of 320 gives an outer width
// of 328. BoundsChanged does the reverse: an outer width of 400 leaves 392.
void TCustomForm::UpdateOuterSize() {
    int frameWidth = 0, frameHeight = 0;
    NominalFrameSize(FBorderStyle, frameWidth, frameHeight);
    // While the flag is set BoundsChanged returns at once; otherwise it would derive the client
    // size again and resize the window a second time.
    FUpdatingBounds = true;
    SetBounds(FLeft, FTop, FClientWidth + frameWidth, FClientHeight + frameHeight);
    FUpdatingBounds = false;
    if (FBackend) {
        ApplySizeLimits();
        SDL_SetWindowSize(FBackend->Window.get(), std::max(1, FClientWidth),
                          std::max(1, FClientHeight));
    }
}

void TCustomForm::BoundsChanged() {
    if (FUpdatingBounds)
        return;
    // The outer size was set: the client area is what the frame leaves of it.
    int frameWidth = 0, frameHeight = 0;
    NominalFrameSize(FBorderStyle, frameWidth, frameHeight);
    FClientWidth = FWidth - frameWidth;
    FClientHeight = FHeight - frameHeight;
    if (FBackend) {
        SDL_SetWindowPosition(FBackend->Window.get(), FLeft, FTop);
        // SDL clamps a requested size to the window's current limits, so these are brought up to
        // date before the new size is set.
        ApplySizeLimits();
        // SDL rejects sizes below 1, yet the client size may be zero or negative: an outer width
        // of 5 with a frame of 8 gives -3, and the window gets 1.
        SDL_SetWindowSize(FBackend->Window.get(), std::max(1, FClientWidth),
                          std::max(1, FClientHeight));
    }
}

void TCustomForm::SetColor(TColor Value) {
    if (Value == FColor)
        return;
    FColor = Value;
    Invalidate();
}

void TCustomForm::SetBorderStyle(TFormBorderStyle Value) {
    if (Value == FBorderStyle)
        return;
    FBorderStyle = Value;
    // The client size is kept and the outer size recomputed for the new frame. A definition may
    // therefore give BorderStyle before or after the client size with the same result.
    UpdateOuterSize();
    if (FBackend)
        SDL_SetWindowBordered(FBackend->Window.get(),
                              Value == TFormBorderStyle::bsNone ? SDL_FALSE : SDL_TRUE);
}

void TCustomForm::SetWindowState(TWindowState Value) {
    if (Value == FWindowState)
        return;
    // The state is recorded even without a window; Show minimises the new window when wsMinimized
    // was set beforehand.
    FWindowState = Value;
    if (!FBackend)
        return;
    switch (Value) {
    case TWindowState::wsMinimized:
        SDL_MinimizeWindow(FBackend->Window.get());
        break;
    case TWindowState::wsMaximized:
        SDL_MaximizeWindow(FBackend->Window.get());
        break;
    case TWindowState::wsNormal:
        SDL_RestoreWindow(FBackend->Window.get());
        break;
    }
}

// Does nothing until there is a window. The constraints' setters only store their values, which
// reach SDL when this runs: at window creation and on size changes.
void TCustomForm::ApplySizeLimits() {
    if (FBackend)
        FBackend->ApplySizeLimits(*FConstraints, FBorderStyle, FClientWidth, FClientHeight);
}

void TCustomForm::FontChanged() {
    NotifyFontChanged();
    Invalidate();
}

void TCustomForm::Show() {
    // Called for its side effect: it creates the window if needed, so FBackend can be used below
    // without a check.
    Handle();
    // Must be set before Render at the end, which draws nothing for a form that is not visible.
    FVisible = true;
    SDL_ShowWindow(FBackend->Window.get());
    if (FWindowState == TWindowState::wsMinimized)
        SDL_MinimizeWindow(FBackend->Window.get());
    Render();
}

void TCustomForm::Hide() {
    FVisible = false;
    if (FBackend)
        SDL_HideWindow(FBackend->Window.get());
}

void TCustomForm::Close() {
    Perform(WM_CLOSE);
}

void TCustomForm::RequestPaint() {
    // Only marks the form, so several requests before the next paint cost one drawing. Repaint
    // draws at once instead.
    FNeedsPaint = true;
}

void TCustomForm::Repaint() {
    Render();
}

void TCustomForm::Render() {
    // Cleared before drawing, so a request made while painting stays pending. It is also cleared
    // when nothing can be drawn; Show renders anew in any case.
    FNeedsPaint = false;
    if (!FBackend || !FVisible || !Application)
        return;
    FBackend->Render(FColor, FControls, Application->TextEngine());
}

void TCustomForm::WndProc(TMessage& Message) {
    switch (Message.Msg) {
    case WM_SYSCOMMAND:
        WMSysCommand(Message);
        break;
    case WM_CLOSE:
        // A close request always succeeds: the main form ends the application, any other
        // form is hidden.
        if (Application && Application->MainForm() == this)
            Application->Terminate();
        else
            Hide();
        break;
    case WM_ACTIVATE:
        // The low word holds the activation state and the high word is a separate flag, so 0x10000
        // still means inactive.
        FActive = (Message.WParam & 0xFFFF) != WA_INACTIVE;
        break;
    case WM_PAINT:
        Render();
        break;
    default:
        DefaultHandler(Message);
        break;
    }
}

void TCustomForm::WMSysCommand(TMessage& Message) {
    // The low four bits of a system command are reserved for the system and masked off: 0xF023
    // becomes 0xF020.
    const std::uintptr_t command = Message.WParam & 0xFFF0;
    if (command == SC_MINIMIZE && Application && Application->MainForm() == this) {
        // Minimising the main form minimises the whole application.
        for (TCustomForm* form : Application->FForms) {
            // SetWindowState both records the state and minimises the window, so the default
            // handling below is skipped. Hidden forms keep their state.
            if (form->FVisible)
                form->SetWindowState(TWindowState::wsMinimized);
        }
        return;
    }
    DefaultHandler(Message);
    // The field is set directly because DefaultHandler has already changed the window;
    // SetWindowState would ask SDL a second time.
    if (command == SC_MINIMIZE)
        FWindowState = TWindowState::wsMinimized;
    else if (command == SC_MAXIMIZE)
        FWindowState = TWindowState::wsMaximized;
    else if (command == SC_RESTORE)
        FWindowState = TWindowState::wsNormal;
}

void TCustomForm::DefaultHandler(TMessage& Message) {
    if (Message.Msg != WM_SYSCOMMAND)
        return;
    SDL_Window* window = FBackend ? FBackend->Window.get() : nullptr;
    switch (Message.WParam & 0xFFF0) {
    case SC_MINIMIZE:
        if (window)
            SDL_MinimizeWindow(window);
        break;
    case SC_MAXIMIZE:
        if (window)
            SDL_MaximizeWindow(window);
        break;
    case SC_RESTORE:
        if (window)
            SDL_RestoreWindow(window);
        break;
    case SC_CLOSE:
        // Sent back through the form's message handling, so a system close takes the same path as
        // Close(), with or without a window.
        Perform(WM_CLOSE);
        break;
    default:
        break;
    }
}

} // namespace tk
