// The test sound back end.
#include "tests/sound/FakeDirectSound.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Lower-case hex without padding, so 224 gives "0xe0". The longest result, "0x" with eight digits
// and the terminator, takes 11 of the 16 characters.
std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// FakeBuffer

FakeBuffer::FakeBuffer(FakeDevice& Device, int Id, DWORD Flags,
                       std::shared_ptr<std::vector<std::uint8_t>> Bytes, const WAVEFORMATEX* Format)
    : Device(Device), Id(Id), Flags(Flags), Bytes(std::move(Bytes)) {
    // A primary buffer comes without a format and keeps the zeroed record. Copying 16 bytes also
    // leaves cbSize at 0.
    if (Format)
        std::memcpy(&this->Format, Format, kPcmWaveFormatSize); // a PCM reader reads 16 bytes
    // Each buffer holds a reference to the device until its last Release, so a buffer that leaks
    // also shows up in the device's count.
    Device.AddRef();
    Device.Live.push_back(this);
}

// The last reference logs the call, takes the buffer out of the device's books and deletes it. The
// count is kept in a local because no member may be read after the delete.
ULONG FakeBuffer::Release() {
    const ULONG left = --RefCount;
    if (left == 0) {
        Note("Release");
        // An entry left in Live would be deleted a second time by the device's destructor.
        std::erase(Device.Live, this);
        Device.Release();
        delete this;
    }
    return left;
}

// Puts the buffer's id behind the first word of the entry: on buffer 3, "Lock 0 32" is logged as
// "Lock#3 0 32" and "Stop" as "Stop#3".
void FakeBuffer::Note(const std::string& What) {
    const auto space = What.find(' ');
    Device.Log.push_back(space == std::string::npos ? What + "#" + std::to_string(Id)
                                                    : What.substr(0, space) + "#" +
                                                          std::to_string(Id) + What.substr(space));
}

HRESULT FakeBuffer::GetCaps(LPDSBCAPS caps) {
    if (!caps || caps->dwSize != sizeof(DSBCAPS))
        return DSERR_INVALIDPARAM;
    caps->dwFlags = Flags;
    caps->dwBufferBytes = Bytes ? static_cast<DWORD>(Bytes->size()) : 0;
    return DS_OK;
}

HRESULT FakeBuffer::GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, DWORD* sizeWritten) {
    // A null format asks only for the size needed. Otherwise as much of the record is copied as
    // the caller has room for, and sizeWritten is optional.
    if (!format) {
        if (!sizeWritten)
            return DSERR_INVALIDPARAM;
        *sizeWritten = sizeof(WAVEFORMATEX);
        return DS_OK;
    }
    const DWORD count = std::min<DWORD>(sizeAllocated, sizeof(WAVEFORMATEX));
    std::memcpy(format, &Format, count);
    if (sizeWritten)
        *sizeWritten = count;
    return DS_OK;
}

// Both cursors report the same stored position. Playing does not advance it; SetCurrentPosition
// does.
HRESULT FakeBuffer::GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) {
    if (playCursor)
        *playCursor = Position;
    if (writeCursor)
        *writeCursor = Position;
    return DS_OK;
}

HRESULT FakeBuffer::GetFrequency(DWORD* frequency) {
    *frequency = Frequency;
    return DS_OK;
}

HRESULT FakeBuffer::GetPan(LONG* pan) {
    *pan = Pan;
    return DS_OK;
}

HRESULT FakeBuffer::GetVolume(LONG* volume) {
    *volume = Volume;
    return DS_OK;
}

// With StatusQueriesLeft at 3 after Play, two queries answer "playing" and the third clears
// Sounding and answers 0. At 0 there is no countdown, and the buffer sounds until Stop or Finish.
HRESULT FakeBuffer::GetStatus(DWORD* status) {
    Note("GetStatus");
    // Checked before the countdown, so a query during a loss uses up none of the sound's length.
    if (Device.Lost) {
        *status = DSBSTATUS_BUFFERLOST;
        return DSERR_BUFFERLOST;
    }
    if (Sounding && StatusQueriesLeft > 0 && --StatusQueriesLeft == 0)
        Sounding = false;
    *status = Sounding ? (DSBSTATUS_PLAYING | (Looping ? DSBSTATUS_LOOPING : 0)) : 0;
    return DS_OK;
}

HRESULT FakeBuffer::Lock(DWORD offset, DWORD bytes, void** audioPtr1, DWORD* audioBytes1,
                         void** audioPtr2, DWORD* audioBytes2, DWORD flags) {
    // Logged before the checks, so refused locks can be counted too.
    Note("Lock " + std::to_string(offset) + " " + std::to_string(bytes));
    if (Device.Lost)
        return DSERR_BUFFERLOST;
    if (Device.LockResult != DS_OK)
        return Device.LockResult;
    // Refuses a second lock before Unlock, a primary buffer, which has no bytes, and a range past
    // the end.
    if (Locked || flags != 0 || !Bytes || offset + bytes > Bytes->size())
        return DSERR_INVALIDPARAM;
    std::uint8_t* data = Bytes->data() + offset;
    const DWORD split = Device.LockSplit;
    // Locking 32 bytes with LockSplit 8 gives bytes 8 to 31 first, then bytes 0 to 7. A split of
    // 0, or one not smaller than the lock, gives a single region, and only that one is overstated.
    if (split > 0 && split < bytes) {
        *audioPtr1 = data + split;
        *audioBytes1 = bytes - split;
        *audioPtr2 = data;
        *audioBytes2 = split;
    } else {
        *audioPtr1 = data;
        *audioBytes1 = bytes + Device.LockOverstatement;
        *audioPtr2 = nullptr;
        *audioBytes2 = 0;
    }
    Locked = true;
    return DS_OK;
}

HRESULT FakeBuffer::Unlock(void*, DWORD, void*, DWORD) {
    Note("Unlock");
    if (Device.Lost)
        return DSERR_BUFFERLOST;
    if (!Locked)
        return DSERR_INVALIDCALL;
    Locked = false;
    return DS_OK;
}

HRESULT FakeBuffer::Play(DWORD reserved1, DWORD priority, DWORD flags) {
    Note("Play " + std::to_string(flags));
    if (Device.Lost)
        return DSERR_BUFFERLOST;
    if (reserved1 != 0 || priority != 0)
        return DSERR_INVALIDPARAM;
    // Play leaves Position alone, so a caller that wants the sound from its beginning must rewind
    // first. The countdown is reloaded at each start.
    Sounding = true;
    Looping = (flags & DSBPLAY_LOOPING) != 0;
    StatusQueriesLeft = Device.SoundLengthInStatusQueries;
    return DS_OK;
}

HRESULT FakeBuffer::Stop() {
    Note("Stop");
    if (Device.Lost)
        return DSERR_BUFFERLOST;
    Sounding = false;
    return DS_OK;
}

// Like the setters below, this logs the attempt first and changes the stored value only when the
// output is not lost.
HRESULT FakeBuffer::SetCurrentPosition(DWORD newPosition) {
    Note("SetCurrentPosition " + std::to_string(newPosition));
    if (Device.Lost)
        return DSERR_BUFFERLOST;
    Position = newPosition;
    return DS_OK;
}

HRESULT FakeBuffer::SetFrequency(DWORD frequency) {
    Note("SetFrequency " + std::to_string(frequency));
    if (Device.Lost)
        return DSERR_BUFFERLOST;
    Frequency = frequency;
    return DS_OK;
}

HRESULT FakeBuffer::SetPan(LONG pan) {
    Note("SetPan " + std::to_string(pan));
    if (Device.Lost)
        return DSERR_BUFFERLOST;
    Pan = pan;
    return DS_OK;
}

HRESULT FakeBuffer::SetVolume(LONG volume) {
    Note("SetVolume " + std::to_string(volume));
    if (Device.Lost)
        return DSERR_BUFFERLOST;
    Volume = volume;
    return DS_OK;
}

HRESULT FakeBuffer::Restore() {
    Note("Restore");
    // Restoring does not bring the output back: it fails until the test clears Lost.
    return Device.Lost ? DSERR_BUFFERLOST : DS_OK;
}

// ---------------------------------------------------------------------------------------------
// FakeDevice

FakeDevice::~FakeDevice() {
    // Buffers a test leaked would otherwise point at a dead device.
    while (!Live.empty()) {
        // A plain delete bypasses Release, so nothing is logged or counted, and the loop has to
        // take the entry out of Live itself.
        FakeBuffer* buffer = Live.back();
        Live.pop_back();
        delete buffer;
    }
}

HRESULT FakeDevice::CreateSoundBuffer(LPCDSBUFFERDESC description, LPDIRECTSOUNDBUFFER* buffer,
                                      void* outer) {
    if (!description || !buffer || outer)
        return DSERR_INVALIDPARAM;
    // Logged before CreateResult is looked at, so refused creations count as attempts. Calls with
    // bad pointers return earlier and leave no entry.
    Log.push_back("CreateSoundBuffer " + Hex(description->dwFlags) +
                  " n=" + std::to_string(description->dwBufferBytes));
    if (CreateResult != DS_OK)
        return CreateResult;
    if (description->dwSize != kDsBufferDescSize)
        return DSERR_INVALIDPARAM;
    const bool primary = (description->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0;
    if (!primary && (!description->lpwfxFormat || description->dwBufferBytes == 0))
        return DSERR_INVALIDPARAM;
    // The slack is fixed at creation, so LockOverstatement has to be set before the buffer is
    // made. It keeps an overstated lock of the whole buffer inside the allocation.
    auto bytes = primary ? nullptr
                         : std::make_shared<std::vector<std::uint8_t>>(description->dwBufferBytes +
                                                                       LockOverstatement);
    *buffer = new FakeBuffer(*this, NextId++, description->dwFlags, std::move(bytes),
                             primary ? nullptr : description->lpwfxFormat);
    return DS_OK;
}

// The duplicate shares the bytes and copies flags and format, but starts with its own id, count,
// position and default settings. A refusal uses up no id.
HRESULT FakeDevice::DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original,
                                         LPDIRECTSOUNDBUFFER* duplicate) {
    auto* source = static_cast<FakeBuffer*>(original);
    Log.push_back("DuplicateSoundBuffer#" + std::to_string(source->Id));
    if (DuplicateResult != DS_OK)
        return DuplicateResult;
    *duplicate = new FakeBuffer(*this, NextId++, source->Flags, source->Bytes, &source->Format);
    return DS_OK;
}

HRESULT FakeDevice::SetCooperativeLevel(HWND window, DWORD level) {
    Log.push_back("SetCooperativeLevel " + std::to_string(WindowIdFromHandle(window)) + " " +
                  std::to_string(level));
    return CooperativeLevelResult;
}

// The function captures this device by pointer, so the device must outlive every holder of it.
// Each success hands out one reference that the caller has to release.
TDirectSoundCreateFunction FakeDevice::Creator() {
    return [this](const GUID* device, IDirectSound** out, void* outer) -> HRESULT {
        Log.push_back("DirectSoundCreate");
        if (device || outer)
            return DSERR_INVALIDPARAM;
        if (CreateDeviceResult != DS_OK)
            return CreateDeviceResult;
        AddRef();
        *out = this;
        return DS_OK;
    };
}

FakeBuffer* FakeDevice::Find(int Id) const {
    const auto it = std::ranges::find(Live, Id, &FakeBuffer::Id);
    return it == Live.end() ? nullptr : *it;
}

// The prefix is compared as plain text, so "Stop#1" also finds entries of buffer 12.
std::vector<std::string> FakeDevice::Calls(const std::string& Prefix) const {
    std::vector<std::string> found;
    for (const std::string& entry : Log)
        if (entry.starts_with(Prefix))
            found.push_back(entry);
    return found;
}

// Ends looping buffers as well and logs nothing, so it does not disturb a test that compares log
// entries.
void FakeDevice::FinishAll() {
    for (FakeBuffer* buffer : Live)
        buffer->Finish();
}
