/*
 * Ties the drum buttons to notes and puts a sampled kit into the sound module's note table. One
 * table of keys and drums, looked up in the default drum map, yields the key list that both the
 * button notes and the kit listing build on. For playing, each decoded sample becomes a sound
 * buffer, the kit's regions are pointed at those buffers, and a single SetNotes call passes them
 * on. Listing a kit needs no sound device and answers 0, or 1 when nothing in it can be used.
 */
#include "app/SampledKit.h"

#include "kit/KitFolder.h"
#include "midi/DrumMap.h"
#include "platform/system/Say.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <utility>

namespace {

// The drum buttons' keys and drums, in the wave list's order.
constexpr std::pair<const char*, const char*> kKeyDrums[] = {
    {"Shift", "Symbal3"}, {"A", "Hi-Hat_Open"}, {"Z", "Hi-Hat_Close"}, {"S", "Snare2"},
    {"X", "Snare"},       {"D", "Bass2"},       {"C", "Bass"},         {"F", "Snare3"},
    {"V", "Highest_Tom"}, {"G", "Middle_Tom"},  {"B", "Lower_Tom"},    {"Space", "Symbal2"},
};

// Searches upwards, so a drum mapped to several notes gets the lowest. A drum the map lacks gives
// 0, which a caller cannot tell from note 0.
std::uint8_t NoteOf(const midi::DrumMap& Map, const std::string& Drum) {
    for (int note = 0; note < midi::DrumMap::NoteCount; ++note)
        if (Map.ItemFor(static_cast<std::uint8_t>(note)) == Drum)
            return static_cast<std::uint8_t>(note);
    return 0;
}

// --list-kit for a folder of WAVE files named after the drums: each key with its file.
int ListWaveFolder(const std::string& Path) {
    std::vector<std::string> names;
    for (const auto& [key, drum] : kKeyDrums)
        names.emplace_back(drum);
    const kit::KitChoice choice = kit::readKitFolder(Path, names);
    for (const std::string& line : choice.lines)
        std::fprintf(stderr, "%s\n", line.c_str());
    // Each replacement's item is an index into names, which follows kKeyDrums, so one index serves
    // all three. With a usable file for item 1, key A shows "Hi-Hat_Open.wav", otherwise "the
    // built-in Hi-Hat_Open".
    std::vector<bool> replaced(names.size(), false);
    for (const kit::KitChoice::Replacement& replacement : choice.replacements)
        replaced[static_cast<std::size_t>(replacement.item)] = true;
    std::printf("Folder of WAVE files (%s)\nkeys:\n", Path.c_str());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string key = kKeyDrums[i].first;
        std::printf("    %-6s%s\n", key.c_str(),
                    (replaced[i] ? names[i] + ".wav" : "the built-in " + names[i]).c_str());
    }
    return choice.replacements.empty() ? 1 : 0;
}

} // namespace

std::vector<kit::KeyNote> KitKeys() {
    const midi::DrumMap map = midi::DrumMap::Default();
    std::vector<kit::KeyNote> keys;
    for (const auto& [key, drum] : kKeyDrums)
        keys.push_back({key, drum, NoteOf(map, drum)});
    return keys;
}

// Entry i is the note of drum button i, as KitKeys keeps the table's order. The loop stops at the
// shorter of the two, and entries without a key stay 0.
std::array<std::uint8_t, 12> KitKeyNotes() {
    std::array<std::uint8_t, 12> notes{};
    const std::vector<kit::KeyNote> keys = KitKeys();
    for (std::size_t i = 0; i < notes.size() && i < keys.size(); ++i)
        notes[i] = keys[i].note;
    return notes;
}

int ListKit(const std::string& Path) {
    if (kit::kitKind(Path) == kit::KitKind::WaveFolder)
        return ListWaveFolder(Path);
    const kit::LoadedKit loaded = kit::loadSampledKit(Path, true);
    for (const std::string& line : loaded.kit.problems)
        std::fprintf(stderr, "%s\n", line.c_str());
    // Problems alone do not fail the listing: a kit with at least one region left is still printed
    // and gives 0.
    if (loaded.kit.regions.empty()) {
        systemsay::sayProblem(Path + ": nothing of the kit can be played");
        return 1;
    }
    std::fputs(kit::kitListing(loaded.kit, Path, KitKeys()).c_str(), stdout);
    return 0;
}

namespace {

// Released when it goes.
struct BufferRef {
    // Owns one reference. Copying is deleted because two owners would release it twice, and a move
    // leaves null behind for the same reason.
    IDirectSoundBuffer* buffer = nullptr;
    BufferRef() = default;
    BufferRef(const BufferRef&) = delete;
    BufferRef& operator=(const BufferRef&) = delete;
    BufferRef(BufferRef&& Other) noexcept : buffer(std::exchange(Other.buffer, nullptr)) {}
    ~BufferRef() {
        if (buffer)
            buffer->Release();
    }
};

// A buffer holding Sample's 16-bit frames, or null when the device refuses.
IDirectSoundBuffer* MakeBuffer(IDirectSound* Device, const kit::DecodedSample& Sample) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(Sample.channels);
    format.nSamplesPerSec = static_cast<DWORD>(Sample.rate);
    format.wBitsPerSample = 16;
    // Bytes per frame, needed before the byte rate below: stereo gives 2 * 2 = 4, and at 44100
    // frames a second 176400 bytes.
    format.nBlockAlign = static_cast<WORD>(2 * Sample.channels);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    DSBUFFERDESC description{};
    description.dwSize = kDsBufferDescSize;
    description.dwFlags = DSBCAPS_STATIC;
    description.dwBufferBytes = static_cast<DWORD>(Sample.samples.size() * sizeof(std::int16_t));
    description.lpwfxFormat = &format;
    IDirectSoundBuffer* buffer = nullptr;
    if (Device->CreateSoundBuffer(&description, &buffer, nullptr) != DS_OK || !buffer)
        return nullptr;
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    if (buffer->Lock(0, description.dwBufferBytes, &first, &firstBytes, &second, &secondBytes, 0) !=
        DS_OK) {
        buffer->Release();
        return nullptr;
    }
    // The lock may hand out the bytes in two regions.
    const auto* from = reinterpret_cast<const std::uint8_t*>(Sample.samples.data());
    const DWORD size = description.dwBufferBytes;
    // The second copy resumes where the first stopped. For 1000 bytes locked as 600 and 400, head
    // is 600 and the rest comes from offset 600; the min calls keep both copies inside Sample's
    // data.
    const DWORD head = std::min(firstBytes, size);
    std::memcpy(first, from, head);
    if (second)
        std::memcpy(second, from + head, std::min(secondBytes, size - head));
    buffer->Unlock(first, firstBytes, second, secondBytes);
    return buffer;
}

} // namespace

namespace {

// Needs a decoded entry for each of the kit's samples. When a buffer cannot be made, SetNotes is
// not called and the buffers made so far are released, but the samples already copied are gone
// from Loaded, so the same Loaded cannot be handed over again.
HRESULT HandOver(IDirectSound* Device, kit::LoadedKit& Loaded, KerolinSoundSetNotesProc SetNotes,
                 std::span<const KerolinSoundRegion> Besides) {
    std::vector<BufferRef> buffers(Loaded.kit.samples.size());
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        buffers[i].buffer = MakeBuffer(Device, Loaded.decoded[i]);
        if (!buffers[i].buffer)
            return DSERR_OUTOFMEMORY;
        // The buffer has its own copy, converted for the mixer in the background.
        Loaded.decoded[i] = {};
    }
    std::vector<KerolinSoundRegion> regions;
    regions.reserve(Loaded.kit.regions.size());
    for (const kit::KitRegion& region : Loaded.kit.regions) {
        KerolinSoundRegion sound = region.sound;
        // Regions that use the same sample share its one buffer.
        sound.buffer = buffers[region.sample].buffer;
        // Points into Loaded's own vector, so Loaded.kit must stay unchanged while the pointer is
        // in use.
        sound.velocityGains = region.velocityGains.empty() ? nullptr : region.velocityGains.data();
        regions.push_back(sound);
    }
    // Marks the notes the kit covers, so that it wins over Besides: a kit region from 36 to 38
    // drops a Besides region for 37 and lets one for 40 in. A Besides region spanning several keys
    // is left out. The marks are not updated while adding, so several Besides regions on one free
    // note all get in.
    std::array<bool, 128> kitPlays{};
    for (const KerolinSoundRegion& region : regions)
        for (int note = region.loKey; note <= region.hiKey; ++note)
            kitPlays[static_cast<std::size_t>(note)] = true;
    for (const KerolinSoundRegion& region : Besides)
        if (region.loKey == region.hiKey && !kitPlays[region.loKey])
            regions.push_back(region);
    return SetNotes(Device, regions.data(), static_cast<std::uint32_t>(regions.size()));
}

} // namespace

HRESULT SetKitNotes(IDirectSound* Device, kit::LoadedKit& Loaded, KerolinSoundSetNotesProc SetNotes,
                    std::span<const KerolinSoundRegion> Besides) {
    // HandOver is a function of its own so that its vectors and buffer references are gone before
    // the trim below, which also runs when it returns an error.
    const HRESULT result = HandOver(Device, Loaded, SetNotes, Besides);
    // The decoded samples and the buffers' bytes were freed in pieces that the allocator would
    // otherwise keep for the process; a kit is hundreds of MiB, so they go back to the system.
    malloc_trim(0);
    return result;
}
