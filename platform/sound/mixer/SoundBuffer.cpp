/*
 * Carries out the DirectSound buffer calls by turning them into commands for a voice in the mixer.
 * Bytes written between Lock and Unlock are converted to the mixer's rate, and Play hands the
 * mixer a pointer to the result; duplicates share both bytes and result. Commands carry rising
 * serial numbers and the mixer publishes a status with a serial in return, so the queries can tell
 * whether that status already covers the last request or the requested state must be reported
 * instead. Voices and samples the mixer may still use are retired through the device rather than
 * deleted. A primary buffer has neither bytes nor voice.
 */
#include "platform/sound/mixer/SoundBuffer.h"

#include "platform/sound/mixer/SoundDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace soundmixer {
namespace {

// Serial numbers wrap; a is at or after b when it is less than half the range ahead.
bool reached(std::uint32_t a, std::uint32_t b) {
    // The difference is taken modulo 2^32 and read as signed: a = 2 and b = 0xFFFFFFFE give 4, so
    // 2 counts as later although it is the smaller number; swapped, they give -4.
    return static_cast<std::int32_t>(a - b) >= 0;
}

} // namespace

float gainOfAttenuation(LONG hundredthsOfDecibel) {
    // The bottom of the range is true silence, where the formula below would still give 10^-5 for
    // -10000.
    if (hundredthsOfDecibel <= DSBVOLUME_MIN) {
        return 0.0f;
    }
    // Positive values are held at full level, so no caller can amplify through here.
    if (hundredthsOfDecibel >= 0) {
        return 1.0f;
    }
    // A factor of ten in amplitude is 20 dB, or 2000 hundredths: -600 gives 10^-0.3, about 0.5.
    return static_cast<float>(std::pow(10.0, hundredthsOfDecibel / 2000.0));
}

// Volume and pan are both attenuations, so their gains multiply. At volume 0 and pan 1000 the left
// side gets 10^-0.5, about 0.32, and the right stays at 1.
StereoGains stereoGains(LONG volume, LONG pan) {
    const float level = gainOfAttenuation(volume);
    // Pan attenuates the side opposite to it; the centre plays both sides at full level.
    return {level * gainOfAttenuation(std::min<LONG>(0, -pan)),
            level * gainOfAttenuation(std::min<LONG>(0, pan))};
}

// ---------------------------------------------------------------------------------------------

SharedSampleBytes::SharedSampleBytes(SoundDevice& device, const PcmFormat& format, DWORD size)
    : device_(device), format_(format),
      bytes_(size, format.bitsPerSample == 8 ? std::uint8_t{0x80} : std::uint8_t{0}) {}

SharedSampleBytes::~SharedSampleBytes() {
    // The conversion thread reads the bytes until it is done with them.
    if (pendingConversion_.valid()) {
        pendingConversion_.wait();
    }
    // A voice may still be reading these samples, so the device takes them over. A pending result
    // that was never collected has not reached a voice and simply goes with its future.
    if (converted_) {
        device_.retire(std::move(converted_));
    }
}

// Finishing the earlier conversion first keeps at most one running for these bytes, and its result
// is not lost when the future is replaced.
void SharedSampleBytes::convertInBackground() {
    finishConversion();
    pendingConversion_ = device_.convertInBackground(format_, bytes_);
}

// Collects the background result, waiting for it if need be. Taking it empties the future, so
// further calls return at once until another conversion is started.
void SharedSampleBytes::finishConversion() {
    if (!pendingConversion_.valid()) {
        return;
    }
    auto fresh = pendingConversion_.get();
    if (converted_) {
        device_.retire(std::move(converted_));
    }
    converted_ = std::move(fresh);
    // The result matches the bytes as they are now, because Lock finishes a running conversion
    // before it hands out pointers for writing.
    changed_ = false;
}

// Gives the samples for the current bytes from the cheapest source: a background result, the copy
// already held, or a conversion on the calling thread. The reference is good until the held copy
// is replaced, so callers that pass it to the mixer raise mixerReferences first.
const ConvertedSamples& SharedSampleBytes::converted() {
    finishConversion();
    if (changed_ || !converted_) {
        auto fresh =
            ConvertedSamples::convert(format_, bytes_, device_.resamplerFrom(format_.rate));
        if (converted_) {
            device_.retire(std::move(converted_));
        }
        converted_ = std::move(fresh);
        changed_ = false;
    }
    return *converted_;
}

// ---------------------------------------------------------------------------------------------

SoundBuffer::SoundBuffer(SoundDevice& device, DWORD flags, std::shared_ptr<SharedSampleBytes> bytes)
    : device_(&device), flags_(flags), bytes_(std::move(bytes)) {
    // Keeps the device alive as long as the buffer; the destructor gives this reference back as
    // its last step.
    device_->AddRef();
}

// The order matters: the voice is detached and retired, then the bytes are let go, and the device
// is released last because every earlier step still uses it.
SoundBuffer::~SoundBuffer() {
    if (voice_) {
        // Sent while voice_ is still set, since send() takes the voice's address from it.
        MixerCommand detach;
        detach.kind = MixerCommand::Kind::Detach;
        send(detach);
        device_->retire(std::move(voice_));
    }
    if (bytes_) {
        // A buffer that dies holding the lock would otherwise leave its duplicates unable to lock
        // the shared bytes.
        if (bytes_->lockOwner == this) {
            bytes_->locked = false;
            bytes_->lockOwner = nullptr;
        }
        // Unlock walks this list and calls into each buffer on it, so a dead one must not stay
        // there.
        auto& users = bytes_->users;
        users.erase(std::remove(users.begin(), users.end(), this), users.end());
        // The last owner's reset destroys the shared bytes, whose destructor calls the device;
        // hence before Release().
        bytes_.reset();
    }
    device_->collectGarbage();
    device_->Release();
}

// With null bytes and no voice, methods that need either must test isPrimary() first.
SoundBuffer* SoundBuffer::createPrimary(SoundDevice& device, DWORD flags) {
    return new SoundBuffer(device, flags, nullptr);
}

SoundBuffer* SoundBuffer::createSecondary(SoundDevice& device, DWORD flags, const PcmFormat& format,
                                          DWORD size) {
    auto bytes = std::make_shared<SharedSampleBytes>(device, format, size);
    auto* buffer = new SoundBuffer(device, flags, std::move(bytes));
    buffer->bytes_->users.push_back(buffer);
    // Relates the buffer's own frames to the mixer's, so that positions can be exchanged in source
    // frames whatever the two rates are.
    const FrameMapping mapping(format.rate, device.mixer().rate(), buffer->bytes_->frames());
    buffer->voice_ = std::make_unique<Voice>(mapping, VoiceSettings{});
    return buffer;
}

// Shares the original's bytes instead of copying them, so a write through either buffer is heard
// in both. Volume, pan and frequency are copied, but play state and position are not. The original
// must be a secondary buffer, as its bytes and voice are used unchecked.
SoundBuffer* SoundBuffer::duplicate(SoundBuffer& original) {
    auto* buffer = new SoundBuffer(*original.device_, original.flags_, original.bytes_);
    buffer->bytes_->users.push_back(buffer);
    buffer->frequency_ = original.frequency_;
    buffer->pan_ = original.pan_;
    buffer->volume_ = original.volume_;
    VoiceSettings settings;
    const StereoGains gains = stereoGains(buffer->volume_, buffer->pan_);
    settings.gainLeft = gains.left;
    settings.gainRight = gains.right;
    if (buffer->frequency_ != DSBFREQUENCY_ORIGINAL) {
        // Source rate steps in 32.32 fixed point: 44100 over a buffer rate of 22050 gives 2 *
        // 2^32. The value is widened to 64 bits before the shift, which would otherwise push it
        // out of a DWORD.
        settings.step = (std::uint64_t{buffer->frequency_} << 32) /
                        static_cast<std::uint64_t>(buffer->bytes_->format().rate);
    }
    buffer->voice_ = std::make_unique<Voice>(original.voice_->mapping(), settings);
    return buffer;
}

ULONG SoundBuffer::AddRef() {
    return ++references_;
}

ULONG SoundBuffer::Release() {
    // The count is copied because the member is gone once the object has deleted itself.
    const ULONG left = --references_;
    if (left == 0) {
        delete this;
    }
    return left;
}

// Fills in the voice and a fresh serial, so callers set only the kind and its values. Those that
// must recognise the command's effect later read serial_ right after this returns. Needs a voice,
// so it is not for primary buffers.
void SoundBuffer::send(MixerCommand command) {
    command.voice = voice_.get();
    command.serial = nextSerial();
    device_->send(command);
}

// One atomic load brings the whole packed status, so its fields belong to the same moment.
VoiceStatus SoundBuffer::publishedStatus() const {
    return VoiceStatus::unpack(voice_->published.load(std::memory_order_acquire));
}

// Answers from the request until the mixer has caught up. If Play was sent as serial 7 and the
// status still says 6, the buffer already reports playing; from 7 on, the mixer's word counts,
// which also shows when a sound has run out.
bool SoundBuffer::playingNow() const {
    if (isPrimary()) {
        return requestedPlaying_;
    }
    const VoiceStatus status = publishedStatus();
    return reached(status.serial, playStateSerial_) ? status.sounding : requestedPlaying_;
}

// Errs towards yes: either the request or the mixer's status is enough. A sound that ran out by
// itself still counts until Stop clears the request, which costs Unlock a conversion on the
// calling thread but leaves no sounding voice on old samples.
bool SoundBuffer::mightBeSounding() const {
    return !isPrimary() && (requestedPlaying_ || publishedStatus().sounding);
}

DWORD SoundBuffer::positionNow() const {
    if (isPrimary()) {
        return 0;
    }
    // A new position is reported as requested until the mixer's status includes the command that
    // set it.
    const VoiceStatus status = publishedStatus();
    const std::uint32_t frame =
        reached(status.serial, positionSerial_) ? status.sourceFrame : requestedFrame_;
    const DWORD position = frame * static_cast<DWORD>(bytes_->format().bytesPerFrame());
    // A frame at the end is reported as the start: with 1000 frames of 4 bytes, frame 1000 would
    // be byte 4000, just outside the buffer.
    return position >= bytes_->size() ? 0 : position;
}

HRESULT SoundBuffer::GetCaps(LPDSBCAPS caps) {
    if (caps == nullptr || caps->dwSize != sizeof(DSBCAPS)) {
        return DSERR_INVALIDPARAM;
    }
    caps->dwFlags = flags_;
    caps->dwBufferBytes = isPrimary() ? 0 : bytes_->size();
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
}

HRESULT SoundBuffer::GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, DWORD* sizeWritten) {
    // A null format asks only for the size needed, so there must be somewhere to write it.
    if (format == nullptr) {
        if (sizeWritten == nullptr) {
            return DSERR_INVALIDPARAM;
        }
        *sizeWritten = sizeof(WAVEFORMATEX);
        return DS_OK;
    }
    const OutputFormat& output = device_->outputFormat();
    // A primary buffer has no bytes to take a format from, so it reports 16-bit stereo at the
    // output's rate.
    const WAVEFORMATEX record = isPrimary() ? PcmFormat{2, 16, output.rate}.toWaveFormat()
                                            : bytes_->format().toWaveFormat();
    // A short destination gets the leading part of the record, and sizeWritten tells how much.
    const DWORD copied = std::min<DWORD>(sizeAllocated, sizeof record);
    std::memcpy(format, &record, copied);
    if (sizeWritten != nullptr) {
        *sizeWritten = copied;
    }
    return DS_OK;
}

HRESULT SoundBuffer::GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) {
    if (playCursor == nullptr && writeCursor == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    // The mixer reads converted copies of the bytes, so any byte may be written at any time:
    // the write cursor is the play cursor.
    const DWORD position = positionNow();
    if (playCursor != nullptr) {
        *playCursor = position;
    }
    if (writeCursor != nullptr) {
        *writeCursor = position;
    }
    return DS_OK;
}

// The "original" setting is resolved to the buffer's real rate, so callers never see the special
// value.
HRESULT SoundBuffer::GetFrequency(DWORD* frequency) {
    if (frequency == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    if (isPrimary() || (flags_ & DSBCAPS_CTRLFREQUENCY) == 0) {
        return DSERR_CONTROLUNAVAIL;
    }
    *frequency = frequency_ == DSBFREQUENCY_ORIGINAL ? static_cast<DWORD>(bytes_->format().rate)
                                                     : frequency_;
    return DS_OK;
}

HRESULT SoundBuffer::GetPan(LONG* pan) {
    if (pan == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    if ((flags_ & DSBCAPS_CTRLPAN) == 0) {
        return DSERR_CONTROLUNAVAIL;
    }
    *pan = pan_;
    return DS_OK;
}

HRESULT SoundBuffer::GetVolume(LONG* volume) {
    if (volume == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    if ((flags_ & DSBCAPS_CTRLVOLUME) == 0) {
        return DSERR_CONTROLUNAVAIL;
    }
    *volume = volume_;
    return DS_OK;
}

HRESULT SoundBuffer::GetStatus(DWORD* status) {
    if (status == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    // A lost buffer reports this both in the status word and as the result.
    if (!device_->outputAvailable()) {
        *status = DSBSTATUS_BUFFERLOST;
        return DSERR_BUFFERLOST;
    }
    DWORD word = 0;
    if (playingNow()) {
        word |= DSBSTATUS_PLAYING;
        // Looping follows the same rule as playingNow(): the request counts until the status
        // includes the last Play or Stop. It is reported only along with playing.
        const VoiceStatus published = isPrimary() ? VoiceStatus{} : publishedStatus();
        const bool looping = isPrimary() || !reached(published.serial, playStateSerial_)
                                 ? requestedLooping_
                                 : published.looping;
        if (looping) {
            word |= DSBSTATUS_LOOPING;
        }
    }
    *status = word;
    return DS_OK;
}

HRESULT SoundBuffer::Lock(DWORD offset, DWORD bytes, void** audioPtr1, DWORD* audioBytes1,
                          void** audioPtr2, DWORD* audioBytes2, DWORD flags) {
    if (audioPtr1 == nullptr || audioBytes1 == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    if (isPrimary()) {
        return DSERR_INVALIDCALL;
    }
    if (!device_->outputAvailable()) {
        return DSERR_BUFFERLOST;
    }
    const DWORD size = bytes_->size();
    if ((flags & DSBLOCK_FROMWRITECURSOR) != 0) {
        offset = positionNow();
    }
    // Tested after the cursor flag, so the entire buffer wins when both are given.
    if ((flags & DSBLOCK_ENTIREBUFFER) != 0) {
        offset = 0;
        bytes = size;
    }
    // Limiting the length to the buffer's size also keeps the two regions from overlapping.
    if (offset >= size || bytes == 0 || bytes > size) {
        return DSERR_INVALIDPARAM;
    }
    // The lock belongs to the shared bytes, so one held through any duplicate blocks them all.
    if (bytes_->locked) {
        return DSERR_INVALIDCALL;
    }
    // The bytes are about to be written: a conversion still reading them finishes first.
    bytes_->finishConversion();
    SharedSampleBytes::LockedRegions regions;
    regions.first = bytes_->data() + offset;
    // With a size of 1000, an offset of 800 and 300 bytes asked for, the first region is 200 bytes
    // and the second the 100 at the start. A caller without audioPtr2 gets just the 200.
    regions.firstBytes = std::min(bytes, size - offset);
    // Wrapping past the end gives a second region at the start, when the caller takes one.
    if (regions.firstBytes < bytes && audioPtr2 != nullptr) {
        regions.second = bytes_->data();
        regions.secondBytes = bytes - regions.firstBytes;
    }
    bytes_->locked = true;
    bytes_->lockOwner = this;
    // Kept for Unlock, which accepts only these pointers.
    bytes_->lockedRegions = regions;
    *audioPtr1 = regions.first;
    *audioBytes1 = regions.firstBytes;
    if (audioPtr2 != nullptr) {
        *audioPtr2 = regions.second;
    }
    if (audioBytes2 != nullptr) {
        *audioBytes2 = regions.secondBytes;
    }
    return DS_OK;
}

HRESULT SoundBuffer::Unlock(void* audioPtr1, DWORD audioBytes1, void* audioPtr2,
                            DWORD audioBytes2) {
    if (isPrimary()) {
        return DSERR_INVALIDCALL;
    }
    // Read once, so a lost output changes the result returned but not the work: a matching Unlock
    // still frees the lock and marks the bytes changed.
    const bool available = device_->outputAvailable();
    if (!bytes_->locked) {
        return available ? DSERR_INVALIDCALL : DSERR_BUFFERLOST;
    }
    const SharedSampleBytes::LockedRegions& regions = bytes_->lockedRegions;
    // The pointers must be the ones Lock gave, while the byte counts may be smaller. On a mismatch
    // the buffer stays locked, so the caller can try again.
    const bool secondMatches =
        audioPtr2 == nullptr ? audioBytes2 == 0
                             : audioPtr2 == regions.second && audioBytes2 <= regions.secondBytes;
    if (audioPtr1 != regions.first || audioBytes1 > regions.firstBytes || !secondMatches) {
        return available ? DSERR_INVALIDPARAM : DSERR_BUFFERLOST;
    }
    bytes_->locked = false;
    bytes_->lockOwner = nullptr;
    bytes_->markChanged();
    if (!available) {
        // The bytes are kept; they are converted when the buffer next plays.
        return DSERR_BUFFERLOST;
    }
    // Converted once, here, so that starting a voice never has to. While nothing plays these
    // bytes, that happens on the device's conversion thread as this one goes on (a program
    // fills its buffers as it starts, well before it plays them); a Play that comes first
    // waits for it. Voices that may be sounding change to the new samples at once.
    const bool sounding =
        std::any_of(bytes_->users.begin(), bytes_->users.end(),
                    [](const SoundBuffer* user) { return user->mightBeSounding(); });
    if (!sounding) {
        bytes_->convertInBackground();
        return DS_OK;
    }
    const ConvertedSamples& samples = bytes_->converted();
    // Silent duplicates need no command, since their next start() fetches the samples through
    // converted().
    for (SoundBuffer* user : bytes_->users) {
        if (user->mightBeSounding()) {
            user->samplesChanged(samples);
        }
    }
    return DS_OK;
}

void SoundBuffer::samplesChanged(const ConvertedSamples& samples) {
    // Counted before the command goes out, so the samples do not look unused while it waits to be
    // carried out.
    samples.mixerReferences.fetch_add(1, std::memory_order_relaxed);
    MixerCommand command;
    command.kind = MixerCommand::Kind::SetSamples;
    command.samples = &samples;
    send(command);
}

HRESULT SoundBuffer::Play(DWORD reserved1, DWORD priority, DWORD flags) {
    if (reserved1 != 0 || priority != 0) {
        return DSERR_INVALIDPARAM;
    }
    return start(flags, nullptr);
}

HRESULT SoundBuffer::playAt(DWORD flags, std::int64_t startTime) {
    return start(flags, &startTime);
}

// Shared by Play and playAt; a null startTime stands for the device's own choice of time.
// Arguments and output are checked before the requested state changes, so a refused call leaves it
// alone.
HRESULT SoundBuffer::start(DWORD flags, const std::int64_t* startTime) {
    if ((flags & ~DSBPLAY_LOOPING) != 0) {
        return DSERR_INVALIDPARAM;
    }
    if (!device_->outputAvailable()) {
        return DSERR_BUFFERLOST;
    }
    const bool looping = (flags & DSBPLAY_LOOPING) != 0;
    requestedPlaying_ = true;
    requestedLooping_ = looping;
    // A primary buffer only remembers the request, which GetStatus then reports.
    if (isPrimary()) {
        return DS_OK;
    }
    // Sounds started together must start together. A program starts them one Play after
    // another; if one of them waited for its own conversion alone, those sent before the wait
    // would already sound and the rest would follow a wait later. So the first Play that finds
    // conversions running waits for them all, before anything of its own is sent (or stamped).
    device_->waitForConversions();
    const ConvertedSamples& samples = bytes_->converted();
    samples.mixerReferences.fetch_add(1, std::memory_order_relaxed);
    MixerCommand command;
    command.kind = MixerCommand::Kind::Play;
    command.looping = looping;
    command.samples = &samples;
    command.startTime = startTime != nullptr ? *startTime : device_->unstampedStartTime();
    device_->mixer().statistics().plays.fetch_add(1, std::memory_order_relaxed);
    send(command);
    // serial_ is now the one send() gave the Play command, from which playingNow() trusts the
    // mixer's status again.
    playStateSerial_ = serial_;
    device_->collectGarbage();
    return DS_OK;
}

// Unlike stopAt(), this clears the request and notes the serial, so the buffer reports stopped at
// once, before the mixer has acted.
HRESULT SoundBuffer::Stop() {
    if (!device_->outputAvailable()) {
        return DSERR_BUFFERLOST;
    }
    requestedPlaying_ = false;
    requestedLooping_ = false;
    if (isPrimary()) {
        return DS_OK;
    }
    MixerCommand command;
    command.kind = MixerCommand::Kind::Stop;
    send(command);
    playStateSerial_ = serial_;
    return DS_OK;
}

HRESULT SoundBuffer::stopAt(std::int64_t stopTime) {
    if (!device_->outputAvailable()) {
        return DSERR_BUFFERLOST;
    }
    // There is no voice to stop at a given time, so the request is cleared right away.
    if (isPrimary()) {
        return Stop();
    }
    // What the buffer reports follows the mixer's status, which says playing until the stop:
    // the requested state stays as it was, so the voice is not taken for idle meanwhile.
    MixerCommand command;
    command.kind = MixerCommand::Kind::Stop;
    command.startTime = stopTime;
    send(command);
    return DS_OK;
}

HRESULT SoundBuffer::SetCurrentPosition(DWORD newPosition) {
    if (isPrimary()) {
        return DSERR_INVALIDCALL;
    }
    if (newPosition >= bytes_->size()) {
        return DSERR_INVALIDPARAM;
    }
    if (!device_->outputAvailable()) {
        return DSERR_BUFFERLOST;
    }
    // Rounds down to a whole frame: byte 10 of a buffer with 4-byte frames becomes frame 2, which
    // is reported back as byte 8.
    const auto frame = static_cast<std::uint32_t>(
        newPosition / static_cast<DWORD>(bytes_->format().bytesPerFrame()));
    MixerCommand command;
    command.kind = MixerCommand::Kind::SetPosition;
    command.value = voice_->mapping().mixerPositionOf(frame);
    send(command);
    // Held for positionNow() to return until the mixer has taken the new position.
    requestedFrame_ = frame;
    positionSerial_ = serial_;
    return DS_OK;
}

HRESULT SoundBuffer::SetFrequency(DWORD frequency) {
    if (isPrimary() || (flags_ & DSBCAPS_CTRLFREQUENCY) == 0) {
        return DSERR_CONTROLUNAVAIL;
    }
    // The special value lies outside the permitted range, so it is let through separately.
    if (frequency != DSBFREQUENCY_ORIGINAL &&
        (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX)) {
        return DSERR_INVALIDPARAM;
    }
    if (!device_->outputAvailable()) {
        return DSERR_BUFFERLOST;
    }
    frequency_ = frequency;
    const auto rate = static_cast<DWORD>(bytes_->format().rate);
    // The step is relative to the buffer's rate: 33075 on a 22050 buffer gives 1.5 * 2^32.
    MixerCommand command;
    command.kind = MixerCommand::Kind::SetStep;
    // The buffer's own rate is the converted-at-load path; any other plays interpolated.
    command.value = frequency == DSBFREQUENCY_ORIGINAL || frequency == rate
                        ? kUnitStep
                        : (std::uint64_t{frequency} << 32) / rate;
    send(command);
    return DS_OK;
}

// The mixer takes one finished gain per side, so a change of either volume or pan means computing
// and sending both again.
void SoundBuffer::sendGains() {
    const StereoGains gains = stereoGains(volume_, pan_);
    MixerCommand command;
    command.kind = MixerCommand::Kind::SetGains;
    command.gainLeft = gains.left;
    command.gainRight = gains.right;
    send(command);
}

HRESULT SoundBuffer::SetPan(LONG pan) {
    if (isPrimary() || (flags_ & DSBCAPS_CTRLPAN) == 0) {
        return DSERR_CONTROLUNAVAIL;
    }
    if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) {
        return DSERR_INVALIDPARAM;
    }
    if (!device_->outputAvailable()) {
        return DSERR_BUFFERLOST;
    }
    // Stored only after every check has passed, so a refused call leaves the old pan for GetPan
    // and for later gains.
    pan_ = pan;
    sendGains();
    return DS_OK;
}

HRESULT SoundBuffer::SetVolume(LONG volume) {
    if (isPrimary() || (flags_ & DSBCAPS_CTRLVOLUME) == 0) {
        return DSERR_CONTROLUNAVAIL;
    }
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) {
        return DSERR_INVALIDPARAM;
    }
    if (!device_->outputAvailable()) {
        return DSERR_BUFFERLOST;
    }
    volume_ = volume;
    sendGains();
    return DS_OK;
}

// Reopening is tried only when no output is available; if it fails the buffer stays lost and the
// call can be repeated.
HRESULT SoundBuffer::Restore() {
    // The samples never left this process, so a buffer is whole again as soon as an output
    // plays; a program that writes its bytes again after restoring does no harm.
    if (device_->outputAvailable() || device_->reopenOutput()) {
        return DS_OK;
    }
    return DSERR_BUFFERLOST;
}

} // namespace soundmixer
