// The input hub and the shared input object.
#include "input/DXInputHub.h"

#include "input/Joystick.h"
#include "input/Keyboard.h"
#include "input/Mouse.h"
#include "runtime/DXConsts.h"
#include "runtime/Library.h"
#include "toolkit/Forms.h"

#include <exception>

namespace {

// The one input object of the process and the number of hubs holding it. Plain values, so that
// a hub destroyed late at program end still finds them intact.
IDirectInputA* GSharedDInput = nullptr;
// Counts hubs, not COM references: the global pointer holds one reference of its own on top of the
// hubs'.
std::int32_t GSharedDInputRefCount = 0;

// At program end the shared object goes as well (the hubs' own references keep it alive for as
// long as they need it).
struct SharedDInputFinalizer {
    ~SharedDInputFinalizer() {
        // Clearing the global before the release means a hub finalized later finds no shared
        // object here and just drops its own reference.
        if (IDirectInputA* shared = std::exchange(GSharedDInput, nullptr))
            shared->Release();
        GSharedDInputRefCount = 0;
    }
} SharedDInputAtExit;

// The comma expression runs the registration during static initialization; the bool merely gives
// it something to initialize.
[[maybe_unused]] const bool DXInputClassRegistered = (RegisterDXInputClass(), true);

} // namespace

void GetSharedDInput(InterfaceRef<IDirectInputA>& Reference) {
    // Drops the pointer without lowering the count. A reference already counted has to go through
    // ReleaseSharedDInput first, as Initialize does by calling Finalize.
    Reference.Reset();
    if (!GSharedDInput) {
        try {
            const auto create = reinterpret_cast<LPDIRECTINPUTCREATEA>(
                LoadDXLibrary("DInput.dll", "DirectInputCreateA"));
            // The module instance has no meaning here; the result is not examined (a failed
            // creation leaves the object null).
            create(nullptr, DIRECTINPUT_VERSION, &GSharedDInput, nullptr);
        } catch (const std::exception&) {
            // A failed lookup ends like a failed creation, with a null object, so callers have one
            // case to handle.
            GSharedDInput = nullptr;
        }
    }
    if (GSharedDInput) {
        GSharedDInput->AddRef();
        Reference = InterfaceRef<IDirectInputA>(GSharedDInput);
        // Counted only when an object was really handed out, which matches the early return in
        // ReleaseSharedDInput for an empty reference.
        ++GSharedDInputRefCount;
    }
}

void ReleaseSharedDInput(InterfaceRef<IDirectInputA>& Reference) {
    // An empty reference was not counted, so finalizing a hub twice does not lower the count
    // twice.
    if (!Reference)
        return;
    Reference.Reset();
    --GSharedDInputRefCount;
    // With two hubs the first release takes the count from 2 to 1 and the object stays; the second
    // reaches 0 and gives up the global's own reference too. The count is set back to 0 in case it
    // fell below, as when the exit finalizer had already cleared it.
    if (GSharedDInputRefCount <= 0) {
        GSharedDInputRefCount = 0;
        if (IDirectInputA* shared = std::exchange(GSharedDInput, nullptr))
            shared->Release();
    }
}

IDirectInputA* SharedDInput() {
    return GSharedDInput;
}
std::int32_t SharedDInputRefCount() {
    return GSharedDInputRefCount;
}

void RegisterDXInputClass() {
    tk::RegisterComponentClass<TDXInput>("TDXInput");
}

// ---------------------------------------------------------------------------------------------

TCustomDXInput::TCustomDXInput(tk::TComponent* Owner) : tk::TComponent(Owner) {
    FActiveOnly = true;
    FJoystick = std::make_unique<TJoystick>(this);
    FKeyboard = std::make_unique<TKeyboard>(this);
    FMouse = std::make_unique<TMouse>(this);
    // Written to the field directly: the setter would run Initialize, which needs FForm, and that
    // is not set yet.
    FUseDirectInput = true;

    // The search starts at Owner itself and climbs, so the form may be several owners up. A null
    // Owner fails like a chain without a form.
    tk::TComponent* candidate = Owner;
    while (candidate && !dynamic_cast<tk::TCustomForm*>(candidate))
        candidate = candidate->Owner();
    if (!candidate)
        throw EDXInputError(FormatDXMessage(SFormNotFound));
    FForm = static_cast<tk::TCustomForm*>(candidate);
    FSubClass = std::make_unique<TControlSubClass>(
        FForm, [this](tk::TMessage& Message, const tk::TWndMethod& Previous) {
            FormWndProc(Message, Previous);
        });
}

TCustomDXInput::~TCustomDXInput() {
    // Devices are closed while all of them still exist and before any is destroyed.
    Finalize();
    FJoystick.reset();
    FKeyboard.reset();
    FMouse.reset();
    FSubClass.reset();
    while (!FDevices.empty())
        delete FDevices.back(); // leaves FDevices as it goes
}

void TCustomDXInput::Loaded() {
    tk::TComponent::Loaded();
    Initialize();
}

bool TCustomDXInput::Loading() const {
    return ComponentState().Contains(tk::TComponentStateFlag::csLoading) ||
           ComponentState().Contains(tk::TComponentStateFlag::csReading);
}

bool TCustomDXInput::Designing() const {
    return ComponentState().Contains(tk::TComponentStateFlag::csDesigning);
}

bool TCustomDXInput::FormIsForeground() const {
    // A window that does not exist yet cannot be in front; nor can "no window" match it.
    if (!FForm->HandleAllocated())
        return false;
    const HWND foreground = GetForegroundWindow();
    return foreground && foreground == FForm->Handle();
}

void TCustomDXInput::Initialize() {
    // Closing first makes Initialize repeatable and gives back the counted reference before a new
    // one is taken. In the designer the hub therefore ends up closed.
    Finalize();
    if (Designing())
        return;
    if (FUseDirectInput)
        GetSharedDInput(FDInput);
    // Index loop: a device's Initialize may not add or remove devices, but must not be trusted
    // with iterators either.
    for (std::size_t i = 0; i < FDevices.size(); ++i)
        FDevices[i]->Initialize();
    // Comes after the opening loop, so the devices have their window and cooperative level before
    // the first read.
    SetWindowHandle();
    Update();
}

void TCustomDXInput::Finalize() {
    // Devices close before the hub lets go of the input object.
    for (std::size_t i = 0; i < FDevices.size(); ++i)
        FDevices[i]->Finalize();
    ReleaseSharedDInput(FDInput);
}

void TCustomDXInput::Update() {
    // The devices are merged before edges are looked for, so a state that passes from one bound
    // device to another between two calls makes no edge.
    TInputStates merged;
    for (std::size_t i = 0; i < FDevices.size(); ++i) {
        TCustomInput* device = FDevices[i];
        // Unbound devices are read as well; their states are just left out of the merge.
        device->Update();
        if (device->BindInputStates())
            merged += device->States();
    }
    // A state reported in calls 1 and 2 but not in 3 is included in call 1, left alone in call 2
    // and excluded in call 3.
    for (int state = 0; state < kInputStateCount; ++state) {
        const bool now = merged.Contains(state);
        const bool before = FOldStates.Contains(state);
        if (now && !before)
            FStates.Include(state);
        else if (!now && before)
            FStates.Exclude(state);
    }
    FOldStates = merged;
}

void TCustomDXInput::SetWindowHandle() {
    const HWND window = FForm->Handle();
    for (std::size_t i = 0; i < FDevices.size(); ++i)
        FDevices[i]->SetWindowHandle(window);
}

void TCustomDXInput::AcquireAll() {
    for (std::size_t i = 0; i < FDevices.size(); ++i)
        FDevices[i]->Acquire();
}

void TCustomDXInput::FormWndProc(tk::TMessage& Message, const tk::TWndMethod& Previous) {
    Previous(Message);
    switch (Message.Msg) {
    // A recreated window has a new handle, so the devices must be given it again.
    case tk::WM_CREATE:
        SetWindowHandle();
        break;
    case tk::WM_ACTIVATE:
        // The low word is the activation state, 0 meaning deactivated; the high word tells whether
        // the window is minimized. A WParam of 0x00010000 is thus a deactivation, although it is
        // not zero.
        if ((Message.WParam & 0xFFFF) != 0)
            AcquireAll();
        break;
    case tk::WM_ACTIVATEAPP:
        if (Message.WParam != 0)
            AcquireAll();
        break;
    default:
        break;
    }
}

void TCustomDXInput::SetActiveOnly(bool Value) {
    if (Value == FActiveOnly)
        return;
    FActiveOnly = Value;
    // During loading the value is just stored, since Loaded runs Initialize, which calls
    // SetWindowHandle.
    if (!Loading())
        SetWindowHandle();
}

void TCustomDXInput::SetUseDirectInput(bool Value) {
    if (Value == FUseDirectInput)
        return;
    FUseDirectInput = Value;
    Initialize();
}

void TCustomDXInput::SetJoystick(TJoystick* Value) {
    FJoystick->Assign(Value);
}
void TCustomDXInput::SetKeyboard(TKeyboard* Value) {
    FKeyboard->Assign(Value);
}
void TCustomDXInput::SetMouse(TMouse* Value) {
    FMouse->Assign(Value);
}

void TDXInput::PublishProperties(tk::TPropertyList& List) {
    TCustomDXInput::PublishProperties(List);
    List.Boolean<TCustomDXInput>("ActiveOnly", &TCustomDXInput::ActiveOnly,
                                 &TCustomDXInput::SetActiveOnly);
    List.Object<TCustomDXInput, TJoystick>("Joystick", &TCustomDXInput::Joystick);
    List.Object<TCustomDXInput, TKeyboard>("Keyboard", &TCustomDXInput::Keyboard);
    List.Object<TCustomDXInput, TMouse>("Mouse", &TCustomDXInput::Mouse);
    List.Boolean<TCustomDXInput>("UseDirectInput", &TCustomDXInput::UseDirectInput,
                                 &TCustomDXInput::SetUseDirectInput);
}
