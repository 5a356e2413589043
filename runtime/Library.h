// The cached loader of the sound and input back-end modules, and TDirectX, the base of the
// wrappers that record the result of every platform call and hand failures to CheckResult.
#pragma once

#include "platform/system/SystemApi.h"
#include "toolkit/Classes.h"
#include "toolkit/SysUtils.h"

#include <string>
#include <vector>

// Returns the address of EntryPoint in the library LibraryFileName (for instance "DSound.dll").
// The first request for a library loads it; later requests, whatever the case of the name,
// reuse it. Fails with tk::Exception "<LibraryFileName> を読み込めません" when the library cannot
// be loaded (nothing is remembered, so a later request tries again) or when it lacks the entry
// point (the library stays loaded). Never returns nullptr.
FARPROC LoadDXLibrary(const std::string& LibraryFileName, const std::string& EntryPoint);

// The same for an entry point the library may lack (one a module of another build does not
// export): nullptr then, and the library stays loaded. Fails as LoadDXLibrary when the library
// cannot be loaded.
FARPROC FindDXEntryPoint(const std::string& LibraryFileName, const std::string& EntryPoint);

// Releases every library LoadDXLibrary loaded, in the order they were loaded, and forgets them.
// Runs by itself once at program end, after every other static object (the toolkit's
// application object and with it the main window and its components) has been destroyed, so
// nothing made from a library outlives it. Calling it earlier is allowed; later requests then
// load again.
void FreeDXLibraries();

// The keys of the loaded libraries (their lower-cased file names), in the order of loading.
std::vector<std::string> LoadedDXLibraries();

// Base of the wrappers' errors; never raised itself.
class EDirectXError : public tk::Exception {
  public:
    using tk::Exception::Exception;
};

class TDirectX : public tk::TPersistent {
  public:
    TK_CLASS_NAME("TDirectX")

    HRESULT LastResult() const { return FLastResult; }
    // Records Value; any value but 0 goes to CheckResult, once per call, even if it repeats.
    void SetLastResult(HRESULT Value);

    // Reacts to the failure just recorded in LastResult; nothing here.
    virtual void CheckResult() {}

  private:
    HRESULT FLastResult = 0;
};
