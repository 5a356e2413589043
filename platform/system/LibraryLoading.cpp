// LoadLibraryA, GetProcAddress and FreeLibrary over dlopen, looking for modules only where
// moduleSearchPath says.
#include "platform/system/ModuleSearchPath.h"
#include "platform/system/SystemApi.h"

#include <array>
#include <cctype>
#include <dlfcn.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// "DSound.dll" -> "libdsound.so"; nullopt for names that are empty or carry a path.
std::optional<std::string> moduleFileName(std::string_view libraryFileName) {
    if (libraryFileName.empty() || libraryFileName.find_first_of("/\\") != std::string_view::npos)
        return std::nullopt;
    std::string_view stem = libraryFileName;
    // Only the last extension is dropped: "a.b.dll" becomes "liba.b.so", and a name without a dot
    // is used whole.
    if (auto dot = stem.rfind('.'); dot != std::string_view::npos)
        stem = stem.substr(0, dot);
    // Names such as ".dll" leave an empty stem and are refused too.
    if (stem.empty() || stem == "." || stem == "..")
        return std::nullopt;
    std::string module = "lib";
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char c : stem)
        module += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    module += ".so";
    return module;
}

std::optional<std::filesystem::path> executableDirectory() {
    std::array<char, 4096> buffer{};
    // readlink writes no terminating zero, so the path is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0)
        return std::nullopt;
    return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)))
        .parent_path();
}

} // namespace

std::vector<std::filesystem::path> moduleSearchPath(std::string_view libraryFileName) {
    const auto module = moduleFileName(libraryFileName);
    const auto exeDir = executableDirectory();
    // With an empty list LoadLibraryA has nothing to try and returns null.
    if (!module || !exeDir)
        return {};
    return {*exeDir / *module, *exeDir / ".." / "lib" / "kerolin" / *module};
}

HMODULE LoadLibraryA(const char* fileName) {
    if (!fileName)
        return nullptr;
    for (const auto& candidate : moduleSearchPath(fileName)) {
        // The overload with an error code makes a missing file a plain false instead of an
        // exception.
        std::error_code error;
        if (!std::filesystem::is_regular_file(candidate, error))
            continue;
        // RTLD_NOW makes unresolved functions fail here, where the next candidate can still be
        // tried, instead of at their first call. RTLD_LOCAL keeps the module's symbols out of the
        // lookup for modules loaded later.
        if (void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))
            return static_cast<HMODULE>(handle);
    }
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    if (!module || !procName)
        return nullptr;
    void* address = dlsym(module, procName);
    // A data pointer from dlsym is a function address on every platform dlopen runs on.
    return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE module) {
    if (!module)
        return 0;
    // dlclose reports success as 0, the reverse of BOOL. It drops one reference, so a module
    // loaded twice needs two calls.
    return dlclose(module) == 0 ? 1 : 0;
}
