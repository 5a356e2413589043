// TDirectSoundBuffer: one platform sound buffer made on a TDirectSound device. It is filled from
// a wave under a lock, duplicated for voices by Assign, played and stopped, and turns a
// lost-buffer result into a restore of the device's buffers.
#pragma once

#include "sound/DirectSound.h"

#include <array>
#include <cstdint>
#include <memory>

class TWave;

class TDirectSoundBuffer : public TDirectX {
  public:
    // Joins Device's buffer list; the device destroys it if it is still there when the device
    // goes.
    explicit TDirectSoundBuffer(TDirectSound* Device);
    // Releases the platform buffer and leaves the device's list.
    ~TDirectSoundBuffer() override;
    TDirectSoundBuffer(const TDirectSoundBuffer&) = delete;
    TDirectSoundBuffer& operator=(const TDirectSoundBuffer&) = delete;

    TK_CLASS_NAME("TDirectSoundBuffer")

    TDirectSound* Device() const { return FDevice; }

    // The platform buffer; EDirectSoundBufferError "IDirectSoundBuffer は作成されていません"
    // without one.
    IDirectSoundBuffer* BufferInterface() const;
    // Whether a platform buffer is held (asks without raising).
    bool HasBufferInterface() const { return static_cast<bool>(FInterface); }
    // Holds New (a reference of its own) instead of the current platform buffer, and reads its
    // capabilities and format record. An outstanding lock is forgotten.
    void SetBufferInterface(IDirectSoundBuffer* New);

    // Capabilities and format record reported when the platform buffer was attached.
    const DSBCAPS& Caps() const { return FCaps; }
    const WAVEFORMATEX* Format() const {
        return reinterpret_cast<const WAVEFORMATEX*>(FFormat.get());
    }
    std::int32_t FormatSize() const { return FFormatSize; }

    // A new platform buffer from Description; false (with the result in LastResult) when the
    // device refuses. The old platform buffer is released either way.
    bool CreateFromDescription(const DSBUFFERDESC& Description);
    // A sample buffer of Size bytes in Format with the device's focus;
    // EDirectSoundBufferError "サウンドバッファ を作成できません" when refused.
    void CreateWithFormat(const WAVEFORMATEX* Format, DWORD Size);
    // A new sample buffer holding a copy of Data (nothing is copied when Data is null);
    // EDirectSoundBufferError "サウンドバッファ をロックできません" when it cannot be filled.
    void LoadFromMemory(const WAVEFORMATEX* Format, const void* Data, DWORD Size);
    void LoadFromWave(const TWave& Wave);

    // One lock at a time. On success hands out one or two writable regions (the second start
    // may be null); false without a platform buffer, while locked, or when the platform refuses.
    bool Lock(DWORD Offset, DWORD Bytes, void*& Region1, DWORD& Size1, void*& Region2,
              DWORD& Size2);
    // Gives back the outstanding lock; nothing without one.
    void Unlock();

    // Starts from the current position, once or looping; true when the start succeeded.
    bool Play(bool Loop);
    void Stop();
    void SetPosition(DWORD Offset);
    void SetFrequency(DWORD Value); // 0 = the sample's own rate
    void SetPan(LONG Value);        // 0 = centre
    void SetVolume(LONG Value);     // 0 = full volume
    DWORD Status();
    bool Playing(); // sounding, once or looping

    // From nothing: drops the platform buffer. From a TWave: LoadFromWave. From another buffer:
    // a duplicate sharing its bytes (the platform buffer stays as it was when the device refuses
    // to duplicate); from a buffer without a platform buffer: drops it.
    void Assign(const tk::TPersistent* Source) override;

    // A lost-buffer result has the device restore its buffers; during a restore it only marks
    // the device lost again (LostWhileRestoring).
    void CheckResult() override;

  private:
    // Stores Result as LastResult without the reaction of CheckResult.
    void RecordWithoutCheck(HRESULT Result);

    TDirectSound* FDevice;
    TInterfaceRef<IDirectSoundBuffer> FInterface;
    DSBCAPS FCaps{};
    std::unique_ptr<std::uint8_t[]> FFormat; // null while FFormatSize is 0
    std::int32_t FFormatSize = 0;
    // The regions of the outstanding lock, at index FLockCount - 1.
    std::array<void*, 1> FLockPtr1{};
    std::array<void*, 1> FLockPtr2{};
    std::array<DWORD, 1> FLockSize1{};
    std::array<DWORD, 1> FLockSize2{};
    std::int32_t FLockCount = 0;
    bool FCheckSuppressed = false;
};
