// A sound back end for tests: a device and buffers that keep their bytes, record every call in
// one log and play nothing. A buffer "sounds" from Play until the test calls Finish; the device
// can report a lost output and can refuse creation, duplication or locks.
#pragma once

#include "platform/sound/DSound.h"
#include "sound/DirectSound.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FakeDevice;

class FakeBuffer final : public IDirectSoundBuffer {
  public:
    FakeBuffer(FakeDevice& Device, int Id, DWORD Flags,
               std::shared_ptr<std::vector<std::uint8_t>> Bytes, const WAVEFORMATEX* Format);

    ULONG AddRef() override { return ++RefCount; }
    ULONG Release() override;

    HRESULT GetCaps(LPDSBCAPS caps) override;
    HRESULT GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, DWORD* sizeWritten) override;
    HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) override;
    HRESULT GetFrequency(DWORD* frequency) override;
    HRESULT GetPan(LONG* pan) override;
    HRESULT GetVolume(LONG* volume) override;
    HRESULT GetStatus(DWORD* status) override;
    HRESULT Lock(DWORD offset, DWORD bytes, void** audioPtr1, DWORD* audioBytes1, void** audioPtr2,
                 DWORD* audioBytes2, DWORD flags) override;
    HRESULT Unlock(void* audioPtr1, DWORD audioBytes1, void* audioPtr2, DWORD audioBytes2) override;
    HRESULT Play(DWORD reserved1, DWORD priority, DWORD flags) override;
    HRESULT Stop() override;
    HRESULT SetCurrentPosition(DWORD newPosition) override;
    HRESULT SetFrequency(DWORD frequency) override;
    HRESULT SetPan(LONG pan) override;
    HRESULT SetVolume(LONG volume) override;
    HRESULT Restore() override;

    // The sound has run to its end.
    void Finish() { Sounding = false; }

    FakeDevice& Device;
    const int Id;
    const DWORD Flags;
    std::shared_ptr<std::vector<std::uint8_t>> Bytes; // shared with duplicates
    WAVEFORMATEX Format{};
    ULONG RefCount = 1;
    bool Sounding = false;
    bool Looping = false;
    DWORD Position = 0;
    DWORD Frequency = 0;
    LONG Pan = 0;
    LONG Volume = 0;
    bool Locked = false;
    int StatusQueriesLeft = 0; // see FakeDevice::SoundLengthInStatusQueries

  private:
    void Note(const std::string& What);
};

class FakeDevice final : public IDirectSound {
  public:
    FakeDevice() = default;
    ~FakeDevice();
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    ULONG AddRef() override { return ++RefCount; }
    ULONG Release() override { return --RefCount; } // the test owns the device

    HRESULT CreateSoundBuffer(LPCDSBUFFERDESC description, LPDIRECTSOUNDBUFFER* buffer,
                              void* outer) override;
    HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original,
                                 LPDIRECTSOUNDBUFFER* duplicate) override;
    HRESULT SetCooperativeLevel(HWND window, DWORD level) override;

    // The creation function a TDirectSound or a sound component is handed.
    TDirectSoundCreateFunction Creator();

    // The live buffer with this id (null once released), and the live buffers in creation order.
    FakeBuffer* Find(int Id) const;
    std::vector<FakeBuffer*> Live;
    // Calls as text ("Play#3 0", "CreateSoundBuffer 0x80e0 n=8", ...), in order.
    std::vector<std::string> Log;
    // The entries of Log that start with Prefix.
    std::vector<std::string> Calls(const std::string& Prefix) const;
    // Every sounding buffer runs to its end.
    void FinishAll();

    // What the device answers. Lost makes every buffer call that can report a loss do so.
    HRESULT CreateDeviceResult = DS_OK;
    HRESULT CreateResult = DS_OK;
    HRESULT DuplicateResult = DS_OK;
    HRESULT LockResult = DS_OK;
    HRESULT CooperativeLevelResult = DS_OK;
    bool Lost = false;
    // When set, Lock hands out the locked bytes as two regions: from this offset to the end
    // first, then the start (a region that wraps around the end of the buffer).
    DWORD LockSplit = 0;
    // When set, buffers get this many bytes of slack and Lock reports the first region that
    // much longer than asked (a misbehaving platform).
    DWORD LockOverstatement = 0;
    // When set, a started buffer stops sounding by itself at this status query after the start.
    int SoundLengthInStatusQueries = 0;

    ULONG RefCount = 1;
    int NextId = 1;
};
