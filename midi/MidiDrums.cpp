#include "midi/MidiDrums.h"

#include "sound/DXSound.h"
#include "sound/WaveList.h"

#include <algorithm>

namespace midi {

namespace {

constexpr const char* OpenHiHat = "Hi-Hat_Open";
constexpr std::int32_t QuietestVolume = -10000;

int IndexOfItem(const TCustomDXWaveList& Kit, const std::string& Name) {
    const TWaveCollection& items = *Kit.Items();
    for (int i = 0; i < items.Count(); ++i) {
        if (items.Items(i)->Name() == Name)
            return i;
    }
    return -1;
}

// Starts Voice for a hit of StampNs: on the hit's own frame where the module can place it; a
// timed start the module refuses gets a plain one, which reports its failure as Play does.
void StartVoice(TDirectSoundBuffer& Voice, std::int64_t StampNs, KerolinSoundPlayAtProc PlayAt) {
    if (PlayAt && Voice.HasBufferInterface() &&
        SUCCEEDED(PlayAt(Voice.BufferInterface(), 0, StampNs)))
        return;
    Voice.Play(false);
}

} // namespace

std::vector<std::string> KitItemNames(const TCustomDXWaveList& Kit) {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(Kit.Items()->Count()));
    for (int i = 0; i < Kit.Items()->Count(); ++i)
        names.push_back(Kit.Items()->Items(i)->Name());
    return names;
}

void ChokeOpenHiHat(TCustomDXWaveList& Kit, std::int64_t StampNs, KerolinSoundStopAtProc StopAt) {
    const int index = IndexOfItem(Kit, OpenHiHat);
    if (index < 0)
        return;
    TWaveCollectionItem& item = *Kit.Items()->Items(index);
    try {
        if (!StopAt) {
            item.Stop();
            return;
        }
        // A timed stop the module refuses gets a plain one, which reports its failure as Stop
        // does.
        for (int i = 0; i < item.VoiceCount(); ++i) {
            TDirectSoundBuffer& voice = *item.Voices(i);
            if (!voice.HasBufferInterface() || FAILED(StopAt(voice.BufferInterface(), StampNs)))
                voice.Stop();
        }
    } catch (const EDirectSoundError&) {
        // The lost voices are silent already.
        const TCustomDXSound* sound = Kit.DXSound();
        if (!sound || !sound->OutputLost())
            throw;
    }
}

void PlayDrum(TCustomDXWaveList& Kit, int Index, std::int32_t Level, std::int64_t StampNs,
              KerolinSoundPlayAtProc PlayAt) {
    TCustomDXSound* sound = Kit.DXSound();
    if (!sound || !sound->Initialized() || Index < 0 || Index >= Kit.Items()->Count())
        return;
    try {
        // While the output is gone every start first tries to bring it back.
        if (sound->OutputLost())
            sound->RestoreLostOutput();
        TWaveCollectionItem& item = *Kit.Items()->Items(Index);
        TDirectSoundBuffer* voice = item.PrepareVoice();
        if (!voice)
            return;
        voice->SetVolume(std::clamp(item.Volume() + Level, QuietestVolume, 0));
        StartVoice(*voice, StampNs, PlayAt);
    } catch (const EDirectSoundError&) {
        if (!sound->OutputLost())
            throw;
    }
}

MidiDrums::MidiDrums(TCustomDXWaveList& Kit, const DrumMap& Map,
                     std::unique_ptr<midiport::MidiInput> Input, KerolinSoundPlayAtProc PlayAt,
                     KerolinSoundStopAtProc StopAt, std::int64_t (*Now)())
    : kit_(Kit), input_(std::move(Input)), playAt_(PlayAt), stopAt_(StopAt), now_(Now) {
    for (int note = 0; note < DrumMap::NoteCount; ++note) {
        const std::string& name = Map.ItemFor(static_cast<std::uint8_t>(note));
        itemOfNote_[static_cast<std::size_t>(note)] = name.empty() ? -1 : IndexOfItem(Kit, name);
    }
}

void MidiDrums::PlayWaiting() {
    // Read once: a hit that comes while the queue is emptied only looks younger than it is.
    const std::int64_t now = now_();
    while (std::optional<midiport::TimedHit> hit = input_->Take()) {
        if (hit->control) {
            ChangeControl(*hit);
            continue;
        }
        const int index = itemOfNote_[hit->note & 0x7F];
        if (index < 0 && !noteOn_)
            continue;
        if (now - hit->stampNs > LateHitLimitNs) {
            ++leftOut_;
            continue;
        }
        if (IsHiHatChoke(hit->note))
            ChokeOpenHiHat(kit_, hit->stampNs, stopAt_);
        if (!PlayFromTable(*hit) && index >= 0)
            PlayDrum(kit_, index, VelocityLevel(hit->velocity), hit->stampNs, playAt_);
    }
}

IDirectSound* MidiDrums::Device() const {
    const TCustomDXSound* sound = kit_.DXSound();
    if (!sound || !sound->Initialized() || !sound->Device())
        return nullptr;
    return sound->Device()->SoundInterface();
}

bool MidiDrums::PlayFromTable(const midiport::TimedHit& Hit) {
    IDirectSound* device = noteOn_ ? Device() : nullptr;
    return device && noteOn_(device, Hit.note, Hit.velocity, Hit.stampNs) == DS_OK;
}

void MidiDrums::ChangeControl(const midiport::TimedHit& Change) {
    if (IDirectSound* device = controlChange_ ? Device() : nullptr)
        controlChange_(device, Change.note, Change.velocity, Change.stampNs);
}

} // namespace midi
