// A sound buffer of the mixer: the IDirectSoundBuffer object with its PCM bytes (shared with its
// duplicates), its voice in the mixer, and the controlling thread's view of that voice.
#pragma once

#include "platform/sound/DSound.h"
#include "platform/sound/mixer/ConvertedSamples.h"
#include "platform/sound/mixer/Mixer.h"
#include "platform/sound/mixer/PcmFormat.h"
#include "platform/sound/mixer/Voice.h"

#include <cstdint>
#include <future>
#include <memory>
#include <vector>

namespace soundmixer {

class SoundDevice;
class SoundBuffer;

// The bytes of a buffer and of every duplicate made from it, in the buffer's own format, and
// their conversion to the mixer's rate (made again whenever the bytes are unlocked).
class SharedSampleBytes {
  public:
    SharedSampleBytes(SoundDevice& device, const PcmFormat& format, DWORD size);
    ~SharedSampleBytes();
    SharedSampleBytes(const SharedSampleBytes&) = delete;
    SharedSampleBytes& operator=(const SharedSampleBytes&) = delete;

    const PcmFormat& format() const { return format_; }
    DWORD size() const { return static_cast<DWORD>(bytes_.size()); }
    std::uint8_t* data() { return bytes_.data(); }
    std::int64_t frames() const {
        return static_cast<std::int64_t>(bytes_.size()) / format_.bytesPerFrame();
    }

    // The samples as the mixer plays them, converted first if the bytes changed since (or,
    // when a conversion runs in the background, once it is done).
    const ConvertedSamples& converted();
    void markChanged() { changed_ = true; }
    bool changed() const { return changed_; }
    // Starts converting the bytes on the device's conversion thread. Until the result is taken
    // by finishConversion (which converted() and every lock call first), nothing writes them.
    void convertInBackground();
    // Waits for a conversion in the background, if one runs, and keeps its result.
    void finishConversion();

    // One lock at a time on the bytes.
    struct LockedRegions {
        std::uint8_t* first = nullptr;
        DWORD firstBytes = 0;
        std::uint8_t* second = nullptr;
        DWORD secondBytes = 0;
    };
    bool locked = false;
    SoundBuffer* lockOwner = nullptr; // the buffer that locked; a lock ends with its buffer
    LockedRegions lockedRegions;

    // Buffers playing these bytes (controlling thread only), told when the bytes change.
    std::vector<SoundBuffer*> users;
    // Where these bytes come in the order the device made sample blocks (0 for the first).
    std::uint32_t blockNumber = 0;

  private:
    SoundDevice& device_;
    PcmFormat format_;
    std::vector<std::uint8_t> bytes_;
    std::unique_ptr<ConvertedSamples> converted_;
    std::future<std::unique_ptr<ConvertedSamples>> pendingConversion_;
    bool changed_ = true;
};

class SoundBuffer final : public IDirectSoundBuffer {
  public:
    // The device's primary buffer: it stands for the output and holds no samples.
    static SoundBuffer* createPrimary(SoundDevice& device, DWORD flags);
    // A sample buffer of `size` bytes of silence in `format`.
    static SoundBuffer* createSecondary(SoundDevice& device, DWORD flags, const PcmFormat& format,
                                        DWORD size);
    // A buffer sharing `original`'s bytes, with its own voice.
    static SoundBuffer* duplicate(SoundBuffer& original);

    ULONG AddRef() override;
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

    // Play (flags as there) starting on the output frame of `startTime` (monotonic nanoseconds)
    // plus the device's start delay, instead of a stamp taken now.
    HRESULT playAt(DWORD flags, std::int64_t startTime);
    // Stop on the output frame a Play stamped `stopTime` would start on: the sound plays on up
    // to it (and reports playing until then), then fades out; at once when that frame has passed.
    HRESULT stopAt(std::int64_t stopTime);

    SoundDevice& device() const { return *device_; }
    bool isPrimary() const { return bytes_ == nullptr; }
    // The bytes this buffer shares with its duplicates (not for the primary buffer).
    SharedSampleBytes& sharedBytes() const { return *bytes_; }
    // Whether the voice may be sounding as far as this thread knows.
    bool mightBeSounding() const;
    // The bytes changed: a sounding voice carries on with the new samples.
    void samplesChanged(const ConvertedSamples& samples);

  private:
    SoundBuffer(SoundDevice& device, DWORD flags, std::shared_ptr<SharedSampleBytes> bytes);
    ~SoundBuffer();

    std::uint32_t nextSerial() { return ++serial_; }
    // Play with the given stamp, or the device's stamp for Plays issued together.
    HRESULT start(DWORD flags, const std::int64_t* startTime);
    void send(MixerCommand command);
    void sendGains();
    VoiceStatus publishedStatus() const;
    bool playingNow() const;
    DWORD positionNow() const;

    ULONG references_ = 1;
    SoundDevice* device_;
    DWORD flags_;
    std::shared_ptr<SharedSampleBytes> bytes_; // null for the primary buffer
    std::unique_ptr<Voice> voice_;             // null for the primary buffer

    // The controlling thread's view: what its commands asked for, and the serial numbers that
    // tell whether the mixer has applied them yet.
    std::uint32_t serial_ = 0;
    std::uint32_t playStateSerial_ = 0;
    std::uint32_t positionSerial_ = 0;
    bool requestedPlaying_ = false;
    bool requestedLooping_ = false;
    std::uint32_t requestedFrame_ = 0;
    DWORD frequency_ = DSBFREQUENCY_ORIGINAL;
    LONG pan_ = DSBPAN_CENTER;
    LONG volume_ = DSBVOLUME_MAX;
};

// Linear gain of an attenuation in hundredths of a decibel (0 at -10000 and below).
float gainOfAttenuation(LONG hundredthsOfDecibel);

struct StereoGains {
    float left;
    float right;
};
// The left and right gains of a buffer's volume and pan.
StereoGains stereoGains(LONG volume, LONG pan);

} // namespace soundmixer
