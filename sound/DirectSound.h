// The sound device: TDirectSound wraps the platform's device interface and keeps track of every
// sound buffer made on it; the errors of the sound wrappers; an owned interface reference.
#pragma once

#include "platform/sound/DSound.h"
#include "runtime/Library.h"

#include <functional>
#include <utility>
#include <vector>

class TDirectSoundBuffer;

// Failures of the sound device and, through EDirectSoundBufferError, of its buffers.
class EDirectSoundError : public EDirectXError {
  public:
    using EDirectXError::EDirectXError;
};

class EDirectSoundBufferError : public EDirectSoundError {
  public:
    using EDirectSoundError::EDirectSoundError;
};

// One counted reference to a platform interface, released when it is dropped.
template <typename Interface> class TInterfaceRef {
  public:
    TInterfaceRef() = default;
    // Takes over a reference the caller already holds (an out parameter just filled).
    explicit TInterfaceRef(Interface* Adopted) : FInterface(Adopted) {}
    ~TInterfaceRef() { Reset(); }
    TInterfaceRef(TInterfaceRef&& Other) noexcept
        : FInterface(std::exchange(Other.FInterface, nullptr)) {}
    TInterfaceRef& operator=(TInterfaceRef&& Other) noexcept {
        if (this != &Other) {
            Reset();
            FInterface = std::exchange(Other.FInterface, nullptr);
        }
        return *this;
    }
    TInterfaceRef(const TInterfaceRef&) = delete;
    TInterfaceRef& operator=(const TInterfaceRef&) = delete;

    // A reference of its own to an interface someone else holds.
    static TInterfaceRef Share(Interface* Shared) {
        if (Shared)
            Shared->AddRef();
        return TInterfaceRef(Shared);
    }

    Interface* Get() const { return FInterface; }
    Interface* operator->() const { return FInterface; }
    explicit operator bool() const { return FInterface != nullptr; }

    void Reset() {
        if (Interface* old = std::exchange(FInterface, nullptr))
            old->Release();
    }
    // Drops the current reference and hands out the slot for a call to fill.
    Interface** Receive() {
        Reset();
        return &FInterface;
    }

  private:
    Interface* FInterface = nullptr;
};

// Where a device gets its platform interface. Empty means the creation function of the sound
// back-end module ("DirectSoundCreate" of "DSound.dll", found through the library loader);
// anything else stands in for it (tests hand in a device of their own this way).
using TDirectSoundCreateFunction =
    std::function<HRESULT(const GUID* Device, IDirectSound** Out, void* Outer)>;

class TDirectSound : public TDirectX {
  public:
    // Opens the default device. Fails with EDirectSoundError "DirectSound を初期化できません"
    // when the creation function reports anything but success.
    explicit TDirectSound(const TDirectSoundCreateFunction& Create = {});
    // Destroys every buffer still made on the device (last first), then releases the device.
    ~TDirectSound() override;
    TDirectSound(const TDirectSound&) = delete;
    TDirectSound& operator=(const TDirectSound&) = delete;

    TK_CLASS_NAME("TDirectSound")

    // The platform device; EDirectSoundError "IDirectSound は作成されていません" without one.
    IDirectSound* SoundInterface() const;

    int BufferCount() const { return static_cast<int>(FBuffers.size()); }
    TDirectSoundBuffer* Buffers(int Index) const {
        return FBuffers.at(static_cast<std::size_t>(Index));
    }

    // Focus of the sample buffers created from now on; sticky focus wins over global focus.
    bool GlobalFocus() const { return FGlobalFocus; }
    void SetGlobalFocus(bool Value) { FGlobalFocus = Value; }
    bool StickyFocus() const { return FStickyFocus; }
    void SetStickyFocus(bool Value) { FStickyFocus = Value; }

    // Set while a lost buffer has the device's buffers restored, so that a loss reported during
    // that restore does not start another one.
    bool RestoringBuffers() const { return FRestoringBuffers; }
    void SetRestoringBuffers(bool Value) { FRestoringBuffers = Value; }
    // Set when a buffer reports the device lost while the buffers are being restored: the
    // output is still gone. Whoever restores clears it first.
    bool LostWhileRestoring() const { return FLostWhileRestoring; }
    void SetLostWhileRestoring(bool Value) { FLostWhileRestoring = Value; }

    // Brings the buffers made on the device back after a loss; nothing here.
    virtual void RestoreBuffers() {}

  private:
    friend class TDirectSoundBuffer;
    void AddBuffer(TDirectSoundBuffer* Buffer);
    void RemoveBuffer(TDirectSoundBuffer* Buffer);

    std::vector<TDirectSoundBuffer*> FBuffers; // in order of creation; each buffer registers itself
    bool FGlobalFocus = false;
    TInterfaceRef<IDirectSound> FInterface;
    bool FRestoringBuffers = false;
    bool FLostWhileRestoring = false;
    bool FStickyFocus = false;
};
