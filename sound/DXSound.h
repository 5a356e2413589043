// The sound component: TCustomDXSound opens the sound device for the form that owns it, keeps it
// bound to that form's window and tells its listeners (the wave list) when the device opens,
// closes or needs its buffers reloaded; TDXSound publishes its settings.
#pragma once

#include "runtime/SubClass.h"
#include "sound/DirectSound.h"
#include "sound/DirectSoundBuffer.h"
#include "toolkit/Forms.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <typeindex>
#include <vector>

class TCustomDXSound;

class EDXSoundError : public tk::Exception {
  public:
    using tk::Exception::Exception;
};

// ---------------------------------------------------------------------------------------------
// Options, stored as the bits of one byte.

enum TDXSoundOption : std::uint8_t {
    soGlobalFocus, // sample buffers keep sounding while another window is active
    soStickyFocus, // ... unless that window plays sound of its own
    soExclusive,   // the exclusive cooperative level (taken when the device opens)
};

class TDXSoundOptions {
  public:
    constexpr TDXSoundOptions() = default;
    constexpr TDXSoundOptions(std::initializer_list<TDXSoundOption> Members) {
        for (TDXSoundOption m : Members)
            FBits |= Bit(m);
    }
    // From and to the stored form: bit n is the option of value n.
    constexpr explicit TDXSoundOptions(std::int64_t Bits)
        : FBits(static_cast<std::uint8_t>(Bits)) {}
    constexpr explicit operator std::int64_t() const { return FBits; }

    constexpr bool Contains(TDXSoundOption Member) const { return (FBits & Bit(Member)) != 0; }
    constexpr TDXSoundOptions With(TDXSoundOption Member) const {
        return TDXSoundOptions(static_cast<std::int64_t>(FBits | Bit(Member)));
    }
    constexpr TDXSoundOptions Without(TDXSoundOption Member) const {
        return TDXSoundOptions(static_cast<std::int64_t>(FBits & ~Bit(Member)));
    }
    constexpr std::uint8_t Bits() const { return FBits; }
    friend constexpr bool operator==(TDXSoundOptions, TDXSoundOptions) = default;

  private:
    static constexpr std::uint8_t Bit(TDXSoundOption Member) {
        return static_cast<std::uint8_t>(1u << Member);
    }
    std::uint8_t FBits = 0;
};

// ---------------------------------------------------------------------------------------------
// Notices to the components that depend on the sound component.

enum TSoundNotice : std::uint8_t {
    snDestroying,   // the sound component is going away: drop every link to it
    snInitializing, // the device is about to be opened
    snInitialize,   // the device is open
    snFinalize,     // the device is about to close (also after a failed opening)
    snRestore,      // the device's buffers must be loaded again
};

// A listener: a method bound to its object. Two listeners are the same registration when they
// name the same method of the same object.
class TSoundListener {
  public:
    template <typename Class>
    TSoundListener(Class* Object, void (Class::*Method)(TCustomDXSound*, TSoundNotice))
        : FCode([Object, Method](TCustomDXSound* Sender, TSoundNotice Notice) {
              (Object->*Method)(Sender, Notice);
          }),
          FObject(Object), FMethodType(typeid(Method)) {
        static_assert(sizeof(Method) <= sizeof(FMethodBytes));
        std::memcpy(FMethodBytes.data(), &Method, sizeof(Method));
    }

    void operator()(TCustomDXSound* Sender, TSoundNotice Notice) const { FCode(Sender, Notice); }
    bool operator==(const TSoundListener& Other) const {
        return FObject == Other.FObject && FMethodType == Other.FMethodType &&
               FMethodBytes == Other.FMethodBytes;
    }

  private:
    std::function<void(TCustomDXSound*, TSoundNotice)> FCode;
    const void* FObject;
    std::type_index FMethodType;
    std::array<unsigned char, 2 * sizeof(void*)> FMethodBytes{};
};

// ---------------------------------------------------------------------------------------------
// The device a sound component opens: a lost buffer restores the component.

class TDXSoundDirectSound : public TDirectSound {
  public:
    TDXSoundDirectSound(TCustomDXSound* OwnerSound, const TDirectSoundCreateFunction& Create);
    TK_CLASS_NAME("TDXSoundDirectSound")

    TCustomDXSound* OwnerSound() const { return FOwnerSound; }
    void RestoreBuffers() override;

  private:
    TCustomDXSound* FOwnerSound;
};

// ---------------------------------------------------------------------------------------------

class TCustomDXSound : public tk::TComponent {
  public:
    explicit TCustomDXSound(tk::TComponent* AOwner);
    // Closes the device, then tells the listeners it is going (snDestroying).
    ~TCustomDXSound() override;
    TK_CLASS_NAME("TCustomDXSound")

    // Opens the device once the stored settings are read, when AutoInitialize is set and the
    // component is not being designed. A device that cannot be opened (EDirectSoundError) leaves
    // the component closed without an error: the program then plays nothing.
    void Loaded() override;

    // Opens the device for the form among the component's owners (closing it first); fails with
    // EDXSoundError "フォームが見つかりません" when there is none.
    void Initialize();
    // Closes the device; nothing when it is not open or opening.
    void Finalize();
    // Has the listeners reload their buffers (snRestore) and fires OnRestore, when open.
    void Restore();
    bool Initialized() const { return FInitialized; }

    // The device's output went away (a buffer reported itself lost) and the buffers could not
    // be reloaded since: no output can be opened yet. While this holds, a sound that fails to
    // start failed for that reason. The next successful reload ends it.
    bool OutputLost() const { return FOutputLost; }
    // Reloads the buffers after the output was lost (a lost buffer calls it through the device;
    // a player may call it again while OutputLost holds): marks the output lost (OnOutputLost
    // the first time), then restores. When the reload fails because the output is still gone,
    // the failure is passed on and the output stays lost; once it succeeds, or fails for another
    // reason with the output back, OnOutputBack fires. Nothing while closed.
    void RestoreLostOutput();

    bool AutoInitialize() const { return FAutoInitialize; }
    void SetAutoInitialize(bool Value) { FAutoInitialize = Value; }
    // The options last assigned. While open, soExclusive keeps the value it had when the device
    // opened and the focus options apply to buffers created afterwards.
    TDXSoundOptions Options() const { return FOptions; }
    void SetOptions(TDXSoundOptions Value);
    // The options in force.
    TDXSoundOptions ActiveOptions() const { return FActiveOptions; }

    // Registers a listener once (again after removing it); an open component sends it
    // snInitialize and snRestore at once.
    void AddListener(const TSoundListener& Listener);
    // Removes the first registration of Listener; an open component sends it snFinalize.
    void RemoveListener(const TSoundListener& Listener);
    // Calls every listener, the last registered first.
    void NotifyListeners(TSoundNotice Notice);

    TDXSoundDirectSound* Device() const { return FDevice.get(); }
    TDirectSoundBuffer* PrimaryBuffer() const { return FPrimaryBuffer.get(); }
    tk::TCustomForm* OwnerForm() const { return FOwnerForm; }

    // Binds the device to Form: hooks its window procedure (replacing the previous hook) and,
    // when open, sets the cooperative level on its window.
    void AttachForm(tk::TCustomForm* Form);

    // Where the device comes from; empty (the default) means the sound back-end module.
    void SetDirectSoundCreate(TDirectSoundCreateFunction Create) {
        FDirectSoundCreate = std::move(Create);
    }

    tk::TNotifyEvent OnFinalize;
    tk::TNotifyEvent OnInitialize;
    tk::TNotifyEvent OnInitializing;
    tk::TNotifyEvent OnRestore;
    // Not stored: the program reports outages with these.
    tk::TNotifyEvent OnOutputLost;
    tk::TNotifyEvent OnOutputBack;

  protected:
    virtual void FireOnFinalize();
    virtual void FireOnInitialize();
    virtual void FireOnInitializing();
    virtual void FireOnRestore();

    // The form's window procedure while open: a window created anew is bound again.
    void HookedWindowProc(tk::TMessage& Message, const tk::TWndMethod& DefWindowProc);

  private:
    tk::TCustomForm* FindOwnerForm() const;
    // Ends OutputLost, firing OnOutputBack.
    void OutputBack();

    bool FAutoInitialize = true;
    bool FInitializeFired = false;
    std::unique_ptr<TDXSoundDirectSound> FDevice;
    tk::TCustomForm* FOwnerForm = nullptr;
    bool FInitialized = false;
    bool FInitStarted = false;
    bool FOutputLost = false;
    std::vector<TSoundListener> FListeners;
    TDXSoundOptions FActiveOptions;
    TDXSoundOptions FOptions;
    std::unique_ptr<TDirectSoundBuffer> FPrimaryBuffer;
    std::unique_ptr<TControlSubClass> FFormHook;
    TDirectSoundCreateFunction FDirectSoundCreate;
};

// The sound component as stored in a window definition.
class TDXSound : public TCustomDXSound {
  public:
    using TCustomDXSound::TCustomDXSound;
    TK_CLASS_NAME("TDXSound")

    // AutoInitialize (default true), Options (default empty), OnFinalize, OnInitialize,
    // OnInitializing, OnRestore.
    void PublishProperties(tk::TPropertyList& List) override;
};

// Makes "TDXSound" known to the component reader; calling it again does no harm.
void RegisterDXSoundClass();
