// The wave list: named samples that play on a sound component. Each item keeps a main buffer
// loaded from its wave and a list of voices duplicated from it, so one sample can sound several
// times at once; MaxPlayingCount caps the voices and rotates them when all are busy. Without a
// cap, kMostVoicesSounding of an item sound at once: a start beyond them fades the oldest out, so
// a flood of starts (a stuck sequencer) neither piles up voices nor makes each start dearer.
#pragma once

#include "runtime/HashCollection.h"
#include "sound/DXSound.h"
#include "sound/DirectSoundBuffer.h"
#include "wave/Wave.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class TWaveCollection;
class TCustomDXWaveList;

class TWaveCollectionItem : public THashCollectionItem {
  public:
    // Starts of one item that sound at once without MaxPlayingCount: more than a player's
    // fastest roll on a long cymbal. The oldest beyond them is stopped, which the mixer fades
    // over 2 ms as it does a choke; the item keeps at most twice as many voices.
    static constexpr int kMostVoicesSounding = 32;

    // A new item is unbound, whatever the state of its collection.
    explicit TWaveCollectionItem(tk::TCollection* Collection);
    ~TWaveCollectionItem() override;
    TK_CLASS_NAME("TWaveCollectionItem")

    // Name, Looped (default false), MaxPlayingCount (default 0), Wave.
    void PublishProperties(tk::TPropertyList& List) override;

    // From another item: its settings, name and wave, reloaded when this item was bound.
    void Assign(const tk::TPersistent* Source) override;

    // Starts the sample: a looped item restarts its main buffer; otherwise on the oldest voice
    // when it is idle, a new voice, an idle one (MaxPlayingCount reached) or the oldest voice
    // cut off. The voices stay in the order of their starts. With Wait the call returns once
    // that voice has finished. Nothing on an unbound item. The cost of a start does not grow
    // with the voices sounding, but for a scan of at most MaxPlayingCount once all are busy.
    void Play(bool Wait);
    // The voice the next start of a one-shot item uses (as Play picks it), stopped, rewound and
    // set to the item's rate, pan and volume but not started; null for a looped or unbound item
    // or when no voice can be made. Lets a caller change the voice's settings for this start
    // alone, or start it at an instant of its choosing.
    TDirectSoundBuffer* PrepareVoice();
    // Silences the main buffer and every voice, keeping them.
    void Stop();
    // Loads the main buffer from the wave, binding the item first when its collection is open.
    void Restore();
    void Initialize();
    // Drops every voice and the main buffer.
    void Finalize();

    // The main buffer, loaded first when the item is bound and has none; may be null.
    TDirectSoundBuffer* Buffer();
    // A new voice duplicated from the main buffer, or null without one.
    std::unique_ptr<TDirectSoundBuffer> CreateVoice();
    // The item's collection; tk::EInvalidCast when it is of another class.
    TWaveCollection* WaveCollection() const;

    bool Initialized() const { return FInitialized; }
    int VoiceCount() const { return static_cast<int>(FVoices.size()); }
    TDirectSoundBuffer* Voices(int Index) const {
        return FVoices.at(static_cast<std::size_t>(Index)).get();
    }

    bool Looped() const { return FLooped; }
    void SetLooped(bool Value);
    // Never negative (a negative value counts as 0); 0 means no limit.
    std::int32_t MaxPlayingCount() const { return FMaxPlayingCount; }
    void SetMaxPlayingCount(std::int32_t Value);
    TWave* Wave() const { return FWave.get(); }
    // Copies Value's samples; they are heard after the next Restore.
    void SetWave(const TWave* Value);

    // Rate (0 = the sample's own), pan and volume of the starts and restores that follow.
    std::int32_t Frequency() const { return FFrequency; }
    void SetFrequency(std::int32_t Value) { FFrequency = Value; }
    std::int32_t Pan() const { return FPan; }
    void SetPan(std::int32_t Value) { FPan = Value; }
    std::int32_t Volume() const { return FVolume; }
    void SetVolume(std::int32_t Value) { FVolume = Value; }

  private:
    // The stored main buffer; EDirectSoundBufferError "IDirectSoundBuffer は作成されていません"
    // when there is none.
    TDirectSoundBuffer& MainBuffer() const;
    // The device of the collection's sound component.
    TDirectSound* SoundDevice() const;
    // Whether a voice can start now: it has a buffer that was not lost, and sounds no more.
    static bool Idle(TDirectSoundBuffer& Voice);
    // Drops the oldest voices while they can never sound again (no buffer, or one lost with the
    // output device): reusing one would keep the item silent for good.
    void DropDeadOldest();
    // The voice for the next start, taken out of the list; null when none can be made.
    std::unique_ptr<TDirectSoundBuffer> TakeVoice();

    std::unique_ptr<TDirectSoundBuffer> FBuffer;
    std::deque<std::unique_ptr<TDirectSoundBuffer>> FVoices; // oldest start first
    std::int32_t FFrequency = 0;
    bool FInitialized = false;
    bool FLooped = false;
    std::int32_t FMaxPlayingCount = 0;
    std::int32_t FPan = 0;
    std::int32_t FVolume = 0;
    std::unique_ptr<TWave> FWave;
};

class TWaveCollection : public THashCollection {
  public:
    explicit TWaveCollection(TCustomDXWaveList* OwnerList);

    TWaveCollectionItem* Items(int Index) const;
    // A new unbound item at the end.
    TWaveCollectionItem* Add() { return static_cast<TWaveCollectionItem*>(THashCollection::Add()); }
    TPersistent* GetOwner() const override;

    // Unbinds every item, then binds them to Sound.
    void Initialize(TCustomDXSound* Sound);
    void Finalize();
    void Restore();
    // Bound to a sound component that is open.
    bool Initialized() const;

    TCustomDXSound* SoundComponent() const { return FSoundComponent; }
    TCustomDXWaveList* OwnerList() const { return FOwnerList; }

  private:
    TCustomDXSound* FSoundComponent = nullptr;
    TCustomDXWaveList* FOwnerList;
};

class TCustomDXWaveList : public tk::TComponent {
  public:
    explicit TCustomDXWaveList(tk::TComponent* AOwner);
    ~TCustomDXWaveList() override;
    TK_CLASS_NAME("TCustomDXWaveList")

    TCustomDXSound* DXSound() const { return FDXSound; }
    // Leaves the old sound component (its items unbind when it is open) and listens to the new
    // one (the items bind and load when it is open), also when it is the same one.
    void SetDXSound(TCustomDXSound* Value);

    TWaveCollection* Items() const { return FItems.get(); }
    // Replaces the items with unbound copies of Value's.
    void SetItems(const TWaveCollection* Value);

    void Notification(tk::TComponent* AComponent, tk::TOperation Operation) override;

  protected:
    // The listener registered with DXSound.
    void SoundNotify(TCustomDXSound* Sender, TSoundNotice Notice);

  private:
    TCustomDXSound* FDXSound = nullptr;
    std::unique_ptr<TWaveCollection> FItems;
};

// The wave list as stored in a window definition.
class TDXWaveList : public TCustomDXWaveList {
  public:
    using TCustomDXWaveList::TCustomDXWaveList;
    TK_CLASS_NAME("TDXWaveList")

    // DXSound, Items.
    void PublishProperties(tk::TPropertyList& List) override;
};

// Makes "TDXWaveList" known to the component reader; calling it again does no harm.
void RegisterDXWaveListClass();
