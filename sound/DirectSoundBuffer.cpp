// The sound buffer.
#include "sound/DirectSoundBuffer.h"

#include "runtime/DXConsts.h"
#include "wave/Wave.h"

#include <algorithm>
#include <cstring>

// Wraps one platform sound buffer and ties its life to the device that made it. Creation, loading
// and duplication end in SetBufferInterface, which swaps the held reference and rereads the cached
// capabilities and format. Loading goes from a wave through CreateWithFormat, then a lock, a copy
// and an unlock. Lock, playback and status calls store their result with SetLastResult, and
// CheckResult turns a lost-buffer result into a restore run by the device. The device must outlive
// the object, since the destructor still calls it.
TDirectSoundBuffer::TDirectSoundBuffer(TDirectSound* Device) : FDevice(Device) {
    FDevice->AddBuffer(this);
}

TDirectSoundBuffer::~TDirectSoundBuffer() {
    SetBufferInterface(nullptr);
    FDevice->RemoveBuffer(this);
}

// The pointer is borrowed: no reference is added for the caller, so it lasts only while this
// object, or another holder, keeps the platform buffer.
IDirectSoundBuffer* TDirectSoundBuffer::BufferInterface() const {
    if (!FInterface)
        throw EDirectSoundBufferError(FormatDXMessage(SNotCreated, "IDirectSoundBuffer"));
    return FInterface.Get();
}

void TDirectSoundBuffer::SetBufferInterface(IDirectSoundBuffer* New) {
    // Attaching the buffer already held changes nothing, so the cached format and an outstanding
    // lock survive.
    if (New == FInterface.Get())
        return;
    // Share adds a reference of its own, so callers such as CreateFromDescription and Assign may
    // let their local reference go afterwards. The assignment releases the previous buffer.
    FInterface = TInterfaceRef<IDirectSoundBuffer>::Share(New);

    FCaps = DSBCAPS{};
    FFormat.reset();
    FFormatSize = 0;
    FLockCount = 0; // a lock on the old buffer is forgotten, not given back

    if (!FInterface)
        return;
    // The platform requires the structure's size to be filled in before GetCaps is called.
    FCaps.dwSize = sizeof(DSBCAPS);
    FInterface->GetCaps(&FCaps);
    DWORD formatSize = 0;
    // The format record varies in length, so the first call asks only for its size and the second
    // fills an allocation of that size. If the size query fails, the format stays null with size
    // 0.
    if (FInterface->GetFormat(nullptr, 0, &formatSize) == DS_OK && formatSize > 0) {
        FFormatSize = static_cast<std::int32_t>(formatSize);
        FFormat = std::make_unique<std::uint8_t[]>(formatSize);
        FInterface->GetFormat(reinterpret_cast<LPWAVEFORMATEX>(FFormat.get()), formatSize, nullptr);
    }
}

bool TDirectSoundBuffer::CreateFromDescription(const DSBUFFERDESC& Description) {
    SetBufferInterface(nullptr);
    TInterfaceRef<IDirectSoundBuffer> created;
    IDirectSound* device = FDevice->SoundInterface();
    FDevice->SetLastResult(device->CreateSoundBuffer(&Description, created.Receive(), nullptr));
    // A refusal is the caller's to report: the buffer keeps the result without reacting to it.
    RecordWithoutCheck(FDevice->LastResult());
    if (LastResult() != DS_OK)
        return false;
    SetBufferInterface(created.Get());
    return true;
}

void TDirectSoundBuffer::CreateWithFormat(const WAVEFORMATEX* Format, DWORD Size) {
    DSBUFFERDESC description{};
    description.dwSize = kDsBufferDescSize;
    description.dwFlags = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
    if (FDevice->StickyFocus())
        description.dwFlags |= DSBCAPS_STICKYFOCUS;
    else if (FDevice->GlobalFocus())
        description.dwFlags |= DSBCAPS_GLOBALFOCUS;
    description.dwBufferBytes = Size;
    description.lpwfxFormat = Format;
    if (!CreateFromDescription(description))
        throw EDirectSoundBufferError(FormatDXMessage(SCannotCreate, SSoundBuffer.Text));
}

void TDirectSoundBuffer::LoadFromMemory(const WAVEFORMATEX* Format, const void* Data, DWORD Size) {
    CreateWithFormat(Format, Size);
    if (!Data)
        return;

    void* region1 = nullptr;
    void* region2 = nullptr;
    DWORD size1 = 0;
    DWORD size2 = 0;
    if (!Lock(0, Size, region1, size1, region2, size2)) {
        // The new buffer was created but holds no sample data, so it is dropped before the error
        // is raised.
        SetBufferInterface(nullptr);
        throw EDirectSoundBufferError(FormatDXMessage(SCannotLock, SSoundBuffer.Text));
    }
    // The regions never take more than Size bytes from Data, whatever the platform hands out.
    const auto* source = static_cast<const std::uint8_t*>(Data);
    // With Size 1000 and regions of 600 and 400 bytes, first is 600 and second is min(400, 400) =
    // 400. Were size1 1200, first would be 1000 and second 0.
    const DWORD first = std::min(size1, Size);
    std::memcpy(region1, source, first);
    if (region2) {
        const DWORD second = std::min(size2, Size - first);
        std::memcpy(region2, source + first, second);
    }
    Unlock();
}

void TDirectSoundBuffer::LoadFromWave(const TWave& Wave) {
    // The back end reads a whole WAVEFORMATEX, while records from 16-byte "fmt " chunks are two
    // bytes shorter: such a record is completed (extra size 0) in a copy of its own.
    const WAVEFORMATEX* format = nullptr;
    WAVEFORMATEX completed{};
    if (Wave.FormatSize() >= static_cast<std::int32_t>(sizeof(WAVEFORMATEX))) {
        // A record of full length is passed in place, so extra bytes that follow the fixed part
        // stay readable behind the pointer. Without any record, format stays null.
        format = reinterpret_cast<const WAVEFORMATEX*>(Wave.Format());
    } else if (Wave.FormatSize() > 0) {
        completed = Wave.FormatRecord();
        format = &completed;
    }
    LoadFromMemory(format, Wave.Data(), static_cast<DWORD>(Wave.Size()));
}

bool TDirectSoundBuffer::Lock(DWORD Offset, DWORD Bytes, void*& Region1, DWORD& Size1,
                              void*& Region2, DWORD& Size2) {
    if (!FInterface || FLockCount > 0)
        return false;
    // The check above leaves FLockCount at 0, so slot is 0. The count rises only after the
    // platform grants the lock, so a refused one leaves nothing for Unlock to give back.
    const auto slot = static_cast<std::size_t>(FLockCount);
    SetLastResult(FInterface->Lock(Offset, Bytes, &FLockPtr1[slot], &FLockSize1[slot],
                                   &FLockPtr2[slot], &FLockSize2[slot], 0));
    if (LastResult() != DS_OK)
        return false;
    Region1 = FLockPtr1[slot];
    Size1 = FLockSize1[slot];
    Region2 = FLockPtr2[slot];
    Size2 = FLockSize2[slot];
    ++FLockCount;
    return true;
}

void TDirectSoundBuffer::Unlock() {
    if (!FInterface || FLockCount == 0)
        return;
    // Lowering the count first turns it into the index of the lock being returned: 1 becomes slot
    // 0.
    --FLockCount;
    const auto slot = static_cast<std::size_t>(FLockCount);
    SetLastResult(
        FInterface->Unlock(FLockPtr1[slot], FLockSize1[slot], FLockPtr2[slot], FLockSize2[slot]));
}

bool TDirectSoundBuffer::Play(bool Loop) {
    // Without a platform buffer, BufferInterface raises an error here instead of Play returning
    // false; the other playback and status calls do the same.
    SetLastResult(BufferInterface()->Play(0, 0, Loop ? DSBPLAY_LOOPING : 0));
    return LastResult() == DS_OK;
}

void TDirectSoundBuffer::Stop() {
    SetLastResult(BufferInterface()->Stop());
}

void TDirectSoundBuffer::SetPosition(DWORD Offset) {
    SetLastResult(BufferInterface()->SetCurrentPosition(Offset));
}

void TDirectSoundBuffer::SetFrequency(DWORD Value) {
    SetLastResult(BufferInterface()->SetFrequency(Value));
}

void TDirectSoundBuffer::SetPan(LONG Value) {
    SetLastResult(BufferInterface()->SetPan(Value));
}

void TDirectSoundBuffer::SetVolume(LONG Value) {
    SetLastResult(BufferInterface()->SetVolume(Value));
}

DWORD TDirectSoundBuffer::Status() {
    // Starting from 0 makes Playing answer false when GetStatus fails without writing a status.
    DWORD status = 0;
    SetLastResult(BufferInterface()->GetStatus(&status));
    return status;
}

bool TDirectSoundBuffer::Playing() {
    return (Status() & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING)) != 0;
}

void TDirectSoundBuffer::Assign(const tk::TPersistent* Source) {
    if (!Source) {
        SetBufferInterface(nullptr);
        return;
    }
    if (const auto* wave = dynamic_cast<const TWave*>(Source)) {
        LoadFromWave(*wave);
        return;
    }
    if (const auto* buffer = dynamic_cast<const TDirectSoundBuffer*>(Source)) {
        if (!buffer->FInterface) {
            SetBufferInterface(nullptr);
            return;
        }
        TInterfaceRef<IDirectSoundBuffer> duplicate;
        IDirectSound* device = FDevice->SoundInterface();
        // The outcome is recorded on the device, not on this buffer, whose own LastResult says
        // nothing about a refused duplication.
        FDevice->SetLastResult(
            device->DuplicateSoundBuffer(buffer->FInterface.Get(), duplicate.Receive()));
        if (FDevice->LastResult() == DS_OK)
            SetBufferInterface(duplicate.Get());
        return;
    }
    TDirectX::Assign(Source);
}

// Results other than DSERR_BUFFERLOST cause no reaction here; callers see them through LastResult.
void TDirectSoundBuffer::CheckResult() {
    if (FCheckSuppressed || LastResult() != DSERR_BUFFERLOST)
        return;
    if (FDevice->RestoringBuffers()) {
        FDevice->SetLostWhileRestoring(true);
        return;
    }
    FDevice->SetRestoringBuffers(true);
    // The mark must be cleared on the error path too. If it stayed set, later losses would only be
    // noted as LostWhileRestoring and would start no restore.
    try {
        FDevice->RestoreBuffers();
    } catch (...) {
        FDevice->SetRestoringBuffers(false);
        throw;
    }
    FDevice->SetRestoringBuffers(false);
}

void TDirectSoundBuffer::RecordWithoutCheck(HRESULT Result) {
    FCheckSuppressed = true;
    SetLastResult(Result);
    FCheckSuppressed = false;
}
