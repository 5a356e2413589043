// Rumbling pads over SDL's virtual joysticks.
#include "ForceFeedbackRumblePad.h"

#include <SDL.h>
#include <stdexcept>
#include <string>

namespace ff_test {

std::ostream& operator<<(std::ostream& out, const Rumble& r) {
    return out << "(" << r.Low << ", " << r.High << ")";
}

// Takes one count on SDL's joystick subsystem, which the destructor gives back, so several pads
// can exist side by side.
RumblePad::RumblePad(const char* Name, bool Rumbles) {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0)
        throw std::runtime_error(std::string("no joysticks: ") + SDL_GetError());
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 2;
    desc.nbuttons = 4;
    desc.name = Name;
    if (Rumbles) {
        // SDL takes a plain function pointer, so the callback captures nothing and finds the
        // record through userdata. The address holds because a pad cannot be copied.
        desc.userdata = &FRumbles;
        desc.Rumble = [](void* userdata, Uint16 low, Uint16 high) {
            static_cast<std::vector<Rumble>*>(userdata)->push_back({low, high});
            return 0;
        };
    }
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
        // A constructor that throws runs no destructor, so the count is given back here.
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        throw std::runtime_error(std::string("no virtual joystick: ") + SDL_GetError());
    }
    // Device indexes shift as joysticks come and go, while the instance ID stays with this pad.
    FInstanceId = SDL_JoystickGetDeviceInstanceID(index);
}

RumblePad::~RumblePad() {
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) == FInstanceId)
            SDL_JoystickDetachVirtual(index);
    }
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

int RumblePad::Count() {
    return SDL_WasInit(SDL_INIT_JOYSTICK) ? SDL_NumJoysticks() : 0;
}

} // namespace ff_test
