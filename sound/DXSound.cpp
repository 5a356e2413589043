// The sound component.
#include "sound/DXSound.h"

#include "runtime/DXConsts.h"

#include <algorithm>
#include <exception>

// ---------------------------------------------------------------------------------------------
// TDXSoundDirectSound

TDXSoundDirectSound::TDXSoundDirectSound(TCustomDXSound* OwnerSound,
                                         const TDirectSoundCreateFunction& Create)
    : TDirectSound(Create), FOwnerSound(OwnerSound) {}

void TDXSoundDirectSound::RestoreBuffers() {
    TDirectSound::RestoreBuffers();
    FOwnerSound->RestoreLostOutput();
}

// ---------------------------------------------------------------------------------------------
// TCustomDXSound

TCustomDXSound::TCustomDXSound(tk::TComponent* AOwner) : tk::TComponent(AOwner) {
    FAutoInitialize = true;
    SetOptions({});
}

TCustomDXSound::~TCustomDXSound() {
    // A destructor cannot pass a failure on; whatever an event handler or a listener raises
    // while closing is dropped, and the listeners still learn that the component is gone.
    try {
        Finalize();
    } catch (...) {
    }
    try {
        NotifyListeners(snDestroying);
    } catch (...) {
    }
}

void TCustomDXSound::Loaded() {
    tk::TComponent::Loaded();
    if (FAutoInitialize && !ComponentState().Contains(tk::TComponentStateFlag::csDesigning)) {
        try {
            Initialize();
        } catch (const EDirectSoundError&) {
            // No sound device: the program runs silently.
        }
    }
}

tk::TCustomForm* TCustomDXSound::FindOwnerForm() const {
    for (tk::TComponent* owner = Owner(); owner; owner = owner->Owner()) {
        if (auto* form = dynamic_cast<tk::TCustomForm*>(owner))
            return form;
    }
    throw EDXSoundError(FormatDXMessage(SFormNotFound));
}

void TCustomDXSound::Initialize() {
    Finalize();
    tk::TCustomForm* form = FindOwnerForm();

    NotifyListeners(snInitializing);
    FireOnInitializing();

    FInitStarted = true;
    try {
        FDevice = std::make_unique<TDXSoundDirectSound>(this, FDirectSoundCreate);
        // Sticky focus reaches the device only through Options assigned while open.
        FDevice->SetGlobalFocus(FActiveOptions.Contains(soGlobalFocus));

        FPrimaryBuffer = std::make_unique<TDirectSoundBuffer>(FDevice.get());
        DSBUFFERDESC primary{};
        primary.dwSize = kDsBufferDescSize;
        primary.dwFlags = DSBCAPS_PRIMARYBUFFER;
        if (!FPrimaryBuffer->CreateFromDescription(primary))
            throw EDXSoundError(FormatDXMessage(SCannotCreate, SPrimaryBuffer.Text));

        FInitialized = true;
        AttachForm(form);
    } catch (...) {
        Finalize();
        throw;
    }

    NotifyListeners(snInitialize);
    FInitializeFired = true;
    FireOnInitialize();
    Restore();
}

void TCustomDXSound::Finalize() {
    if (!FInitStarted)
        return;

    std::exception_ptr failure;
    try {
        FFormHook.reset();
        try {
            if (FInitializeFired) {
                FInitializeFired = false;
                FireOnFinalize();
            }
        } catch (...) {
            // The listeners hear of the closing whatever the handler did.
            NotifyListeners(snFinalize);
            throw;
        }
        NotifyListeners(snFinalize);
    } catch (...) {
        failure = std::current_exception();
    }

    FInitialized = false;
    FInitStarted = false;
    SetOptions(FOptions);
    FPrimaryBuffer.reset();
    FDevice.reset(); // with every buffer still made on it

    if (failure)
        std::rethrow_exception(failure);
}

void TCustomDXSound::Restore() {
    if (!FInitialized)
        return;
    NotifyListeners(snRestore);
    FireOnRestore();
}

void TCustomDXSound::RestoreLostOutput() {
    if (!FInitialized)
        return;
    if (!FOutputLost) {
        FOutputLost = true;
        if (OnOutputLost)
            OnOutputLost(this);
    }
    // Buffers lost again during the reload mark the device instead of restoring once more.
    const bool guarded = FDevice->RestoringBuffers();
    FDevice->SetRestoringBuffers(true);
    FDevice->SetLostWhileRestoring(false);
    bool stillLost = false;
    try {
        Restore();
    } catch (...) {
        // The device may be gone: an event handler can close the component.
        stillLost = FDevice && FDevice->LostWhileRestoring();
        if (FDevice)
            FDevice->SetRestoringBuffers(guarded);
        if (!stillLost)
            OutputBack();
        throw;
    }
    FDevice->SetRestoringBuffers(guarded);
    OutputBack();
}

void TCustomDXSound::OutputBack() {
    if (!FOutputLost)
        return;
    FOutputLost = false;
    if (OnOutputBack)
        OnOutputBack(this);
}

void TCustomDXSound::SetOptions(TDXSoundOptions Value) {
    FOptions = Value;
    if (FInitialized) {
        // The cooperative level was chosen when the device opened; soExclusive stays as it was.
        const bool exclusive = FActiveOptions.Contains(soExclusive);
        FActiveOptions = exclusive ? Value.With(soExclusive) : Value.Without(soExclusive);
        FDevice->SetGlobalFocus(FActiveOptions.Contains(soGlobalFocus));
        FDevice->SetStickyFocus(FActiveOptions.Contains(soStickyFocus));
    } else {
        FActiveOptions = Value;
    }
}

void TCustomDXSound::AttachForm(tk::TCustomForm* Form) {
    FOwnerForm = Form;
    // The old hook goes first so that the new one chains to the procedure from before both.
    FFormHook.reset();
    FFormHook = std::make_unique<TControlSubClass>(
        FOwnerForm, [this](tk::TMessage& Message, const tk::TWndMethod& DefWindowProc) {
            HookedWindowProc(Message, DefWindowProc);
        });
    if (FInitialized) {
        const DWORD level = FActiveOptions.Contains(soExclusive) ? DSSCL_EXCLUSIVE : DSSCL_NORMAL;
        IDirectSound* device = FDevice->SoundInterface();
        FDevice->SetLastResult(device->SetCooperativeLevel(FOwnerForm->Handle(), level));
    }
}

void TCustomDXSound::HookedWindowProc(tk::TMessage& Message, const tk::TWndMethod& DefWindowProc) {
    if (Message.Msg == tk::WM_CREATE) {
        DefWindowProc(Message);
        // This replaces the hook that is running now; nothing of it is touched afterwards.
        AttachForm(FOwnerForm);
        return;
    }
    DefWindowProc(Message);
}

void TCustomDXSound::AddListener(const TSoundListener& Listener) {
    RemoveListener(Listener);
    FListeners.push_back(Listener);
    if (FInitialized) {
        Listener(this, snInitialize);
        Listener(this, snRestore);
    }
}

void TCustomDXSound::RemoveListener(const TSoundListener& Listener) {
    const auto it = std::ranges::find(FListeners, Listener);
    if (it == FListeners.end())
        return;
    const TSoundListener removed = *it;
    FListeners.erase(it);
    if (FInitialized)
        removed(this, snFinalize);
}

void TCustomDXSound::NotifyListeners(TSoundNotice Notice) {
    // A listener may remove itself (or others) while it is called: each is called from a copy,
    // and the walk goes on from the next lower position that still exists.
    for (std::size_t i = FListeners.size(); i > 0;) {
        --i;
        if (i >= FListeners.size())
            continue;
        const TSoundListener listener = FListeners[i];
        listener(this, Notice);
    }
}

void TCustomDXSound::FireOnFinalize() {
    if (OnFinalize)
        OnFinalize(this);
}

void TCustomDXSound::FireOnInitialize() {
    if (OnInitialize)
        OnInitialize(this);
}

void TCustomDXSound::FireOnInitializing() {
    if (OnInitializing)
        OnInitializing(this);
}

void TCustomDXSound::FireOnRestore() {
    if (OnRestore)
        OnRestore(this);
}

// ---------------------------------------------------------------------------------------------
// TDXSound

void TDXSound::PublishProperties(tk::TPropertyList& List) {
    TCustomDXSound::PublishProperties(List);
    tk::TPropInfo& autoInitialize = List.Boolean<TCustomDXSound>(
        "AutoInitialize", &TCustomDXSound::AutoInitialize, &TCustomDXSound::SetAutoInitialize);
    autoInitialize.HasDefault = true;
    autoInitialize.Default = 1;
    tk::TPropInfo& options = List.Set<TCustomDXSound, TDXSoundOptions>(
        "Options", {"soGlobalFocus", "soStickyFocus", "soExclusive"}, &TCustomDXSound::Options,
        &TCustomDXSound::SetOptions);
    options.HasDefault = true;
    options.Default = 0;
    List.Event<TCustomDXSound, tk::TNotifyEvent>("OnFinalize", &TCustomDXSound::OnFinalize);
    List.Event<TCustomDXSound, tk::TNotifyEvent>("OnInitialize", &TCustomDXSound::OnInitialize);
    List.Event<TCustomDXSound, tk::TNotifyEvent>("OnInitializing", &TCustomDXSound::OnInitializing);
    List.Event<TCustomDXSound, tk::TNotifyEvent>("OnRestore", &TCustomDXSound::OnRestore);
}

void RegisterDXSoundClass() {
    tk::RegisterComponentClass<TDXSound>("TDXSound");
}
