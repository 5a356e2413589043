// The library cache and the result recording of TDirectX.
#include "runtime/Library.h"

#include "runtime/DXConsts.h"

#include <algorithm>
#include <memory>

namespace {

struct LibraryCacheEntry {
    std::string Key; // the file name as asked for, lower-cased
    HMODULE Handle;
};

// The libraries loaded so far; absent until the first request. Its owner frees the libraries
// when it is destroyed. It must go after every static object that may still hold something
// made from a library (the application object owns the main window and its components), so it
// is constructed before all of them and therefore destroyed after all of them.
struct LibraryCacheOwner {
    ~LibraryCacheOwner() { FreeDXLibraries(); }
    std::unique_ptr<std::vector<LibraryCacheEntry>> Cache;
};

[[gnu::init_priority(101)]] LibraryCacheOwner LibraryCache;

[[noreturn]] void RaiseCannotLoad(const std::string& LibraryFileName) {
    throw tk::Exception(FormatDXMessage(SCannotLoad, LibraryFileName));
}

HMODULE FindOrLoadLibrary(const std::string& LibraryFileName) {
    if (!LibraryCache.Cache)
        LibraryCache.Cache = std::make_unique<std::vector<LibraryCacheEntry>>();
    auto& entries = *LibraryCache.Cache;

    std::string key = tk::AnsiLowerCase(LibraryFileName);
    const auto cached = std::ranges::find(entries, key, &LibraryCacheEntry::Key);
    if (cached != entries.end())
        return cached->Handle;

    HMODULE handle = LoadLibraryA(LibraryFileName.c_str());
    if (!handle)
        RaiseCannotLoad(LibraryFileName);
    entries.push_back({std::move(key), handle});
    return handle;
}

} // namespace

FARPROC LoadDXLibrary(const std::string& LibraryFileName, const std::string& EntryPoint) {
    HMODULE handle = FindOrLoadLibrary(LibraryFileName);
    FARPROC address = GetProcAddress(handle, EntryPoint.c_str());
    if (!address)
        RaiseCannotLoad(LibraryFileName);
    return address;
}

FARPROC FindDXEntryPoint(const std::string& LibraryFileName, const std::string& EntryPoint) {
    return GetProcAddress(FindOrLoadLibrary(LibraryFileName), EntryPoint.c_str());
}

void FreeDXLibraries() {
    if (!LibraryCache.Cache)
        return;
    // Taken out first so that the cache is gone even if a release misbehaves.
    const auto entries = std::move(LibraryCache.Cache);
    for (const LibraryCacheEntry& entry : *entries)
        FreeLibrary(entry.Handle);
}

std::vector<std::string> LoadedDXLibraries() {
    std::vector<std::string> keys;
    if (LibraryCache.Cache) {
        for (const LibraryCacheEntry& entry : *LibraryCache.Cache)
            keys.push_back(entry.Key);
    }
    return keys;
}

void TDirectX::SetLastResult(HRESULT Value) {
    FLastResult = Value;
    if (Value != 0)
        CheckResult();
}
