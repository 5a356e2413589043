// The input back-end module's creation function: an input object over the SDL host.
#include "platform/input/DInput.h"
#include "platform/input/InputSystem.h"
#include "platform/input/sdl/SdlInputHost.h"

#include <memory>
#include <new>

// The oldest interface version whose records this back end still fills.
constexpr DWORD kOldestSupportedVersion = 0x0300;

extern "C" __attribute__((visibility("default"))) HRESULT
DirectInputCreateA(HINSTANCE, DWORD version, LPDIRECTINPUTA* out, void* outer) {
    if (!out)
        return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (outer)
        return DIERR_NOAGGREGATION;
    if (version < kOldestSupportedVersion)
        return DIERR_OLDDIRECTINPUTVERSION;
    if (version > DIRECTINPUT_VERSION)
        return DIERR_BETADIRECTINPUTVERSION;
    try {
        *out = input_backend::createInputSystem(std::make_shared<input_backend::SdlInputHost>());
    } catch (const std::bad_alloc&) {
        return DIERR_OUTOFMEMORY;
    }
    return DI_OK;
}
