// Virtual pads over SDL's virtual joysticks.
#include "tests/platform/input/VirtualPad.h"

#include <SDL.h>
#include <stdexcept>
#include <string>

namespace test_support {

namespace {

SDL_Joystick* Handle(void* joystick) {
    return static_cast<SDL_Joystick*>(joystick);
}

// A device index shifts when other joysticks come or go, while the instance id stays with one
// attachment, so the index is looked up afresh each time. The result is -1 once the pad is gone.
int IndexOf(std::int32_t instanceId) {
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) == instanceId)
            return index;
    }
    return -1;
}

} // namespace

VirtualPad::VirtualPad(int Axes, int Buttons, int Hats) {
    // SDL drops joystick input while no window of the program has the focus, as in a test run
    // without a window, unless this hint is set.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0)
        throw std::runtime_error(std::string("no joysticks: ") + SDL_GetError());
    const int index =
        SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, Axes, Buttons, Hats);
    if (index < 0)
        throw std::runtime_error(std::string("no virtual joystick: ") + SDL_GetError());
    // The index is only good for now, so it is traded at once for the id that Attached() and
    // Detach() search by.
    FInstanceId = SDL_JoystickGetDeviceInstanceID(index);
    FJoystick = SDL_JoystickOpen(index);
    if (!FJoystick)
        throw std::runtime_error(std::string("cannot open the virtual joystick: ") +
                                 SDL_GetError());
    // Virtual axes start at 0 (the centre); make that explicit for the first update.
    for (int axis = 0; axis < Axes; ++axis)
        SDL_JoystickSetVirtualAxis(Handle(FJoystick), axis, 0);
}

VirtualPad::~VirtualPad() {
    // After an earlier Detach() the lookup finds nothing and this does nothing. The handle is
    // closed next, and the subsystem, which both steps need, is released last.
    Detach();
    if (FJoystick)
        SDL_JoystickClose(Handle(FJoystick));
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

bool VirtualPad::Attached() const {
    return IndexOf(FInstanceId) >= 0;
}

void VirtualPad::SetAxis(int Axis, std::int16_t Value) {
    SDL_JoystickSetVirtualAxis(Handle(FJoystick), Axis, Value);
}

void VirtualPad::SetButton(int Button, bool Down) {
    SDL_JoystickSetVirtualButton(Handle(FJoystick), Button, Down ? SDL_PRESSED : SDL_RELEASED);
}

void VirtualPad::SetHat(int Hat, std::uint8_t Position) {
    SDL_JoystickSetVirtualHat(Handle(FJoystick), Hat, Position);
}

void VirtualPad::Detach() {
    const int index = IndexOf(FInstanceId);
    if (index >= 0)
        SDL_JoystickDetachVirtual(index);
}

void VirtualPad::Update() {
    SDL_JoystickUpdate();
}

int VirtualPad::Count() {
    return SDL_NumJoysticks();
}

} // namespace test_support
