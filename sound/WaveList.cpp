// The wave list, its items and their voices.
#include "sound/WaveList.h"

#include "runtime/DXConsts.h"

#include <algorithm>
#include <utility>

// ---------------------------------------------------------------------------------------------
// TWaveCollectionItem

TWaveCollectionItem::TWaveCollectionItem(tk::TCollection* Collection)
    : THashCollectionItem(Collection), FWave(std::make_unique<TWave>()) {}

// An item that is not bound holds no buffers, so Finalize does nothing for it here.
TWaveCollectionItem::~TWaveCollectionItem() {
    Finalize();
}

// The defaults published below repeat the field initialisers (FLooped false, FMaxPlayingCount 0);
// a change to one needs the same change to the other.
void TWaveCollectionItem::PublishProperties(tk::TPropertyList& List) {
    THashCollectionItem::PublishProperties(List);
    tk::TPropInfo& looped = List.Boolean<TWaveCollectionItem>(
        "Looped", &TWaveCollectionItem::Looped, &TWaveCollectionItem::SetLooped);
    looped.HasDefault = true;
    looped.Default = 0;
    tk::TPropInfo& maxPlayingCount = List.Integer<TWaveCollectionItem, std::int32_t>(
        "MaxPlayingCount", &TWaveCollectionItem::MaxPlayingCount,
        &TWaveCollectionItem::SetMaxPlayingCount);
    maxPlayingCount.HasDefault = true;
    maxPlayingCount.Default = 0;
    // Published with a getter alone: the object handed out is the item's own TWave, which FWave
    // goes on owning.
    List.Object<TWaveCollectionItem, TWave>("Wave", &TWaveCollectionItem::Wave);
}

// The cast also gives null when the item has no collection at all, so that case throws too.
TWaveCollection* TWaveCollectionItem::WaveCollection() const {
    auto* collection = dynamic_cast<TWaveCollection*>(Collection());
    if (!collection)
        throw tk::EInvalidCast("Invalid class typecast");
    return collection;
}

// Throws instead of returning null, so callers hand the result straight to a new
// TDirectSoundBuffer.
TDirectSound* TWaveCollectionItem::SoundDevice() const {
    TCustomDXSound* sound = WaveCollection()->SoundComponent();
    if (!sound || !sound->Device())
        throw EDirectSoundError(FormatDXMessage(SNotCreated, "IDirectSound"));
    return sound->Device();
}

TDirectSoundBuffer& TWaveCollectionItem::MainBuffer() const {
    if (!FBuffer)
        throw EDirectSoundBufferError(FormatDXMessage(SNotCreated, "IDirectSoundBuffer"));
    return *FBuffer;
}

// Loading happens here at first use. With an empty wave Restore makes no buffer, so the result
// stays null and the next call tries again. A buffer that exists is returned as it is, even if the
// wave has changed since.
TDirectSoundBuffer* TWaveCollectionItem::Buffer() {
    if (FInitialized && !FBuffer)
        Restore();
    return FBuffer.get();
}

std::unique_ptr<TDirectSoundBuffer> TWaveCollectionItem::CreateVoice() {
    TDirectSoundBuffer* main = Buffer();
    if (!main)
        return nullptr;
    auto voice = std::make_unique<TDirectSoundBuffer>(SoundDevice());
    voice->Assign(main); // a duplicate: shares the main buffer's bytes, copies nothing
    return voice;
}

// Status is asked first and LastResult after it, so that the loss of a buffer is noticed either
// from the call's result or from the status flag.
bool TWaveCollectionItem::Idle(TDirectSoundBuffer& Voice) {
    if (!Voice.HasBufferInterface())
        return false;
    const DWORD status = Voice.Status();
    return Voice.LastResult() != DSERR_BUFFERLOST && (status & DSBSTATUS_BUFFERLOST) == 0 &&
           (status & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING)) == 0;
}

// Only the front is looked at, and the first voice that still has its buffer ends the loop,
// playing or not. From lost, lost, playing, lost the first two go; the last stays until it reaches
// the front.
void TWaveCollectionItem::DropDeadOldest() {
    while (!FVoices.empty()) {
        TDirectSoundBuffer& voice = *FVoices.front();
        if (voice.HasBufferInterface()) {
            const DWORD status = voice.Status();
            if (voice.LastResult() != DSERR_BUFFERLOST && (status & DSBSTATUS_BUFFERLOST) == 0)
                return;
        }
        FVoices.pop_front();
    }
}

// Ownership passes to the caller. PrepareVoice appends the voice again at the back, which is what
// keeps FVoices in the order of starts.
std::unique_ptr<TDirectSoundBuffer> TWaveCollectionItem::TakeVoice() {
    DropDeadOldest();
    const auto count = static_cast<std::int32_t>(FVoices.size());
    const auto takeAt = [this](std::size_t Index) {
        // The voice is moved out before its slot is erased; erasing first would destroy it.
        std::unique_ptr<TDirectSoundBuffer> voice = std::move(FVoices[Index]);
        FVoices.erase(FVoices.begin() + static_cast<std::ptrdiff_t>(Index));
        return voice;
    };
    // The oldest start is the one most likely to have finished.
    if (count > 0 && Idle(*FVoices.front()))
        return takeAt(0);
    // A cap of 4 allows 4 voices. Without a cap the limit is 2 * 32 = 64: the 32 newest, which may
    // sound, and up to 32 older ones that have been stopped.
    const std::int32_t most = FMaxPlayingCount > 0 ? FMaxPlayingCount : 2 * kMostVoicesSounding;
    if (count < most)
        return CreateVoice();
    // The scan begins at 1 because the front was found busy above. With a cap of 3 and voices
    // busy, idle, busy, the middle one is taken.
    if (FMaxPlayingCount > 0) {
        // Every voice the cap allows exists: one that has finished is used before one is cut.
        for (std::size_t i = 1; i < FVoices.size(); ++i) {
            if (Idle(*FVoices[i]))
                return takeAt(i);
        }
    }
    // The oldest start is cut off (without a cap it has been fading since it fell out of the
    // newest kMostVoicesSounding).
    return takeAt(0);
}

void TWaveCollectionItem::Play(bool Wait) {
    if (!FInitialized)
        return;

    // Wait plays no part for a looped item, since a loop has no end to wait for.
    if (FLooped) {
        // The main buffer itself loops; a second start restarts it.
        Buffer();
        // Buffer above loads the main buffer if it can; MainBuffer throws if there is still none.
        TDirectSoundBuffer& main = MainBuffer();
        main.Stop();
        main.SetPosition(0);
        main.Play(true);
        return;
    }

    TDirectSoundBuffer* voice = PrepareVoice();
    if (!voice)
        return;
    voice->Play(false);

    // Blocks the calling thread and looks every 10 ms. The list owns the voice, so the pointer
    // holds while nothing clears FVoices.
    if (Wait) {
        while (voice->Playing())
            Sleep(10);
    }
}

// The pointer returned is borrowed from FVoices; Finalize or a changed MaxPlayingCount destroys
// the voice behind it.
TDirectSoundBuffer* TWaveCollectionItem::PrepareVoice() {
    if (!FInitialized || FLooped)
        return nullptr;
    std::unique_ptr<TDirectSoundBuffer> taken = TakeVoice();
    if (!taken)
        return nullptr;
    TDirectSoundBuffer* voice = taken.get();
    FVoices.push_back(std::move(taken));
    // Without a cap, the start that now falls out of the newest kMostVoicesSounding fades out.
    if (FMaxPlayingCount == 0 && FVoices.size() > kMostVoicesSounding) {
        // The new start is already in the list, so 33 voices give index 0 and 40 give index 7.
        // Each start pushes one more voice out of the newest 32, so stopping one is enough.
        TDirectSoundBuffer& oldest = *FVoices[FVoices.size() - 1 - kMostVoicesSounding];
        if (oldest.HasBufferInterface())
            oldest.Stop();
    }

    // A reused voice may still be sounding, and may carry settings a caller changed for its
    // previous start; hence the stop, the rewind and all three settings each time.
    voice->Stop();
    voice->SetPosition(0);
    voice->SetFrequency(static_cast<DWORD>(FFrequency));
    voice->SetPan(FPan);
    voice->SetVolume(FVolume);
    return voice;
}

void TWaveCollectionItem::Stop() {
    if (!FInitialized)
        return;
    MainBuffer().Stop(); // the stored one: Stop never loads
    for (std::size_t i = 0; i < FVoices.size(); ++i)
        FVoices[i]->Stop();
}

// Binds if needed, then loads. An item added to an open collection is unbound until this runs;
// while the collection is closed it stays unbound and nothing loads.
void TWaveCollectionItem::Restore() {
    if (FWave->Size() == 0)
        return; // nothing to load: no buffer ever

    if (!FInitialized) {
        if (WaveCollection()->Initialized())
            Initialize();
        if (!FInitialized)
            return;
    }

    if (!FBuffer)
        FBuffer = std::make_unique<TDirectSoundBuffer>(SoundDevice());
    // Voices keep the platform buffers they were duplicated from.
    FBuffer->LoadFromWave(*FWave);
    // These reach the ear when a looped item plays the main buffer; one-shot starts get theirs in
    // PrepareVoice. A later SetVolume is therefore not heard in a loop until the next Restore.
    FBuffer->SetFrequency(static_cast<DWORD>(FFrequency));
    FBuffer->SetPan(FPan);
    FBuffer->SetVolume(FVolume);
}

// Only binds: old buffers go and the flag follows the collection. Loading waits for Restore or the
// first call of Buffer.
void TWaveCollectionItem::Initialize() {
    Finalize();
    FInitialized = WaveCollection()->Initialized();
}

// Voices go before the main buffer they were duplicated from. Settings and wave stay, so the item
// can be bound and loaded again.
void TWaveCollectionItem::Finalize() {
    if (!FInitialized)
        return;
    FInitialized = false;
    for (auto& voice : FVoices)
        voice.reset();
    FVoices.clear();
    FBuffer.reset();
}

void TWaveCollectionItem::SetLooped(bool Value) {
    if (Value == FLooped)
        return;
    // Ends the sound of the old mode. A loop runs in the main buffer, which one-shot starts never
    // stop, so it would otherwise play on.
    Stop();
    FLooped = Value;
}

void TWaveCollectionItem::SetMaxPlayingCount(std::int32_t Value) {
    Value = std::max<std::int32_t>(Value, 0);
    if (Value == FMaxPlayingCount)
        return;
    // The voices are dropped, even those sounding, because TakeVoice counts them against the new
    // limit: going from 8 to 2 would otherwise leave 8 in the list. The main buffer stays.
    FMaxPlayingCount = Value;
    if (FInitialized) {
        for (auto& voice : FVoices)
            voice.reset();
        FVoices.clear();
    }
}

void TWaveCollectionItem::SetWave(const TWave* Value) {
    FWave->Assign(Value);
}

void TWaveCollectionItem::Assign(const tk::TPersistent* Source) {
    const auto* source = dynamic_cast<const TWaveCollectionItem*>(Source);
    if (!source) {
        THashCollectionItem::Assign(Source);
        return;
    }
    // Noted before Finalize clears it. Restore then binds the item again through Initialize,
    // provided the collection is open.
    const bool wasInitialized = FInitialized;
    Finalize();
    FLooped = source->FLooped;
    FMaxPlayingCount = source->FMaxPlayingCount;
    SetName(source->Name());
    FFrequency = source->FFrequency;
    FPan = source->FPan;
    FVolume = source->FVolume;
    FWave->Assign(source->FWave.get());
    if (wasInitialized)
        Restore();
}

// ---------------------------------------------------------------------------------------------
// TWaveCollection

TWaveCollection::TWaveCollection(TCustomDXWaveList* OwnerList)
    : THashCollection("TWaveCollectionItem", tk::MakeItemFactory<TWaveCollectionItem>()),
      FOwnerList(OwnerList) {}

// The cast is unchecked; it relies on the factory given to the constructor making
// TWaveCollectionItem objects.
TWaveCollectionItem* TWaveCollection::Items(int Index) const {
    return static_cast<TWaveCollectionItem*>(THashCollection::Items(Index));
}

tk::TPersistent* TWaveCollection::GetOwner() const {
    return FOwnerList;
}

void TWaveCollection::Initialize(TCustomDXSound* Sound) {
    Finalize();
    // Set after Finalize, which clears it, and before the loop, where each item asks Initialized
    // and so needs it.
    FSoundComponent = Sound;
    for (int i = 0; i < Count(); ++i)
        Items(i)->Initialize();
}

void TWaveCollection::Finalize() {
    for (int i = 0; i < Count(); ++i)
        Items(i)->Finalize();
    FSoundComponent = nullptr;
}

void TWaveCollection::Restore() {
    for (int i = 0; i < Count(); ++i)
        Items(i)->Restore();
}

bool TWaveCollection::Initialized() const {
    return FSoundComponent && FSoundComponent->Initialized();
}

// ---------------------------------------------------------------------------------------------
// TCustomDXWaveList

TCustomDXWaveList::TCustomDXWaveList(tk::TComponent* AOwner)
    : tk::TComponent(AOwner), FItems(std::make_unique<TWaveCollection>(this)) {}

TCustomDXWaveList::~TCustomDXWaveList() {
    // Done while FItems still exists, because SoundNotify uses it for any notice that arrives on
    // leaving.
    SetDXSound(nullptr);
    FItems.reset();
}

void TCustomDXWaveList::SetDXSound(TCustomDXSound* Value) {
    // The same object and method make up the listener for both calls, so the one removed matches
    // the one added earlier.
    const TSoundListener listener(this, &TCustomDXWaveList::SoundNotify);
    if (FDXSound)
        FDXSound->RemoveListener(listener);
    FDXSound = Value;
    if (FDXSound)
        FDXSound->AddListener(listener);
}

void TCustomDXWaveList::SetItems(const TWaveCollection* Value) {
    FItems->Assign(Value);
}

void TCustomDXWaveList::Notification(tk::TComponent* AComponent, tk::TOperation Operation) {
    tk::TComponent::Notification(AComponent, Operation);
    // Clears the pointer when the sound component goes away; the removal of other components is
    // ignored.
    if (Operation == tk::TOperation::opRemove && FDXSound && AComponent == FDXSound)
        SetDXSound(nullptr);
}

void TCustomDXWaveList::SoundNotify(TCustomDXSound* Sender, TSoundNotice Notice) {
    switch (Notice) {
    case snDestroying:
        SetDXSound(nullptr);
        break;
    case snInitializing:
        break;
    case snInitialize:
        // Binds the items without loading them; snRestore does the loading.
        FItems->Initialize(Sender);
        break;
    case snFinalize:
        FItems->Finalize();
        break;
    case snRestore:
        FItems->Restore();
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// TDXWaveList

void TDXWaveList::PublishProperties(tk::TPropertyList& List) {
    TCustomDXWaveList::PublishProperties(List);
    List.Component<TCustomDXWaveList, TCustomDXSound>("DXSound", &TCustomDXWaveList::DXSound,
                                                      &TCustomDXWaveList::SetDXSound);
    tk::TPropInfo items;
    items.Name = "Items";
    items.Kind = tk::TPropKind::Collection;
    // The collection is handed out to be filled in place. The cast is unchecked, so this entry may
    // only be used on a wave list.
    items.GetObject = [](tk::TPersistent& List) -> tk::TPersistent* {
        return static_cast<TCustomDXWaveList&>(List).Items();
    };
    List.Add(std::move(items));
}

void RegisterDXWaveListClass() {
    tk::RegisterComponentClass<TDXWaveList>("TDXWaveList");
}
