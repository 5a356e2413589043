// The SDL input host.
#include "platform/input/sdl/SdlInputHost.h"

#include "platform/input/DInput.h"
#include "platform/input/sdl/ScancodeToKeyCode.h"

#include <SDL.h>
#include <algorithm>
#include <cstring>

namespace input_backend {

namespace {

bool VideoStarted() {
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}
bool JoysticksRunning() {
    return SDL_WasInit(SDL_INIT_JOYSTICK) != 0;
}

} // namespace

DWORD HatToPov(std::uint8_t Hat) {
    switch (Hat) {
    case SDL_HAT_UP:
        return 0;
    case SDL_HAT_RIGHTUP:
        return 4500;
    case SDL_HAT_RIGHT:
        return 9000;
    case SDL_HAT_RIGHTDOWN:
        return 13500;
    case SDL_HAT_DOWN:
        return 18000;
    case SDL_HAT_LEFTDOWN:
        return 22500;
    case SDL_HAT_LEFT:
        return 27000;
    case SDL_HAT_LEFTUP:
        return 31500;
    default:
        return kDIPovCentered;
    }
}

SdlInputHost::SdlInputHost() {
    // Without this SDL drops joystick changes while another program has the focus, so a button
    // released meanwhile would read as held when the focus comes back.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    FJoysticksStarted = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
}

SdlInputHost::~SdlInputHost() {
    // SDL may have been shut down before us (then it has closed everything itself).
    if (!JoysticksRunning())
        return;
    for (std::int32_t id : FOpened) {
        if (SDL_Joystick* joystick = SDL_JoystickFromInstanceID(id))
            SDL_JoystickClose(joystick);
    }
    if (FJoysticksStarted)
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

std::uint32_t SdlInputHost::FocusedWindowId() {
    if (!VideoStarted())
        return 0;
    SDL_Window* focused = SDL_GetKeyboardFocus();
    return focused ? SDL_GetWindowID(focused) : 0;
}

void SdlInputHost::ReadKeys(std::array<BYTE, 256>& Keys) {
    if (!VideoStarted())
        return;
    int count = 0;
    const Uint8* pressed = SDL_GetKeyboardState(&count);
    for (int scancode = 0; scancode < count; ++scancode) {
        if (!pressed[scancode])
            continue;
        if (const std::uint8_t code = ScancodeToKeyCode(static_cast<SDL_Scancode>(scancode)))
            Keys[code] = 0x80;
    }
}

MouseReading SdlInputHost::ReadMouse() {
    MouseReading reading;
    if (!VideoStarted())
        return reading;
    int dx = 0, dy = 0;
    SDL_GetRelativeMouseState(&dx, &dy);
    const Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    reading.DeltaX = dx;
    reading.DeltaY = dy;
    reading.Buttons[0] = (buttons & SDL_BUTTON_LMASK) != 0;
    reading.Buttons[1] = (buttons & SDL_BUTTON_RMASK) != 0;
    reading.Buttons[2] = (buttons & SDL_BUTTON_MMASK) != 0;
    reading.Buttons[3] = (buttons & SDL_BUTTON_X1MASK) != 0;
    return reading;
}

void SdlInputHost::UpdateJoysticks() {
    if (JoysticksRunning())
        SDL_JoystickUpdate();
}

std::vector<JoystickListing> SdlInputHost::ListJoysticks() {
    std::vector<JoystickListing> listings;
    if (!JoysticksRunning())
        return listings;
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        JoystickListing listing;
        listing.InstanceId = SDL_JoystickGetDeviceInstanceID(index);
        if (listing.InstanceId < 0)
            continue;
        if (const char* name = SDL_JoystickNameForIndex(index))
            listing.Name = name;
        const SDL_JoystickGUID product = SDL_JoystickGetDeviceGUID(index);
        std::memcpy(listing.ProductId.data(), product.data, listing.ProductId.size());
        listings.push_back(std::move(listing));
    }
    return listings;
}

std::int32_t SdlInputHost::JoystickAt(std::size_t Position) {
    if (!JoysticksRunning() || Position >= static_cast<std::size_t>(SDL_NumJoysticks()))
        return -1;
    return SDL_JoystickGetDeviceInstanceID(static_cast<int>(Position));
}

bool SdlInputHost::OpenJoystick(std::int32_t InstanceId, JoystickShape& Shape) {
    if (!JoysticksRunning())
        return false;
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) != InstanceId)
            continue;
        SDL_Joystick* joystick = SDL_JoystickOpen(index);
        if (!joystick)
            return false;
        Shape.Axes = std::max(0, SDL_JoystickNumAxes(joystick));
        Shape.Hats = std::max(0, SDL_JoystickNumHats(joystick));
        Shape.Buttons = std::max(0, SDL_JoystickNumButtons(joystick));
        FOpened.push_back(InstanceId);
        return true;
    }
    return false;
}

void SdlInputHost::CloseJoystick(std::int32_t InstanceId) {
    const auto found = std::ranges::find(FOpened, InstanceId);
    if (found == FOpened.end())
        return;
    FOpened.erase(found);
    if (!JoysticksRunning())
        return;
    if (SDL_Joystick* joystick = SDL_JoystickFromInstanceID(InstanceId))
        SDL_JoystickClose(joystick);
}

bool SdlInputHost::ReadJoystick(std::int32_t InstanceId, JoystickReading& Reading) {
    Reading = JoystickReading{};
    Reading.Povs.fill(kDIPovCentered);
    if (!JoysticksRunning())
        return false;
    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(InstanceId);
    if (!joystick || !SDL_JoystickGetAttached(joystick))
        return false;
    const int axes = std::min(SDL_JoystickNumAxes(joystick), kMaxJoystickAxes);
    for (int i = 0; i < axes; ++i)
        Reading.Axes[static_cast<std::size_t>(i)] = SDL_JoystickGetAxis(joystick, i);
    const int hats = std::min(SDL_JoystickNumHats(joystick), kMaxJoystickPovs);
    for (int i = 0; i < hats; ++i)
        Reading.Povs[static_cast<std::size_t>(i)] = HatToPov(SDL_JoystickGetHat(joystick, i));
    const int buttons = std::min(SDL_JoystickNumButtons(joystick), kMaxJoystickButtons);
    for (int i = 0; i < buttons; ++i)
        Reading.Buttons[static_cast<std::size_t>(i)] = SDL_JoystickGetButton(joystick, i) != 0;
    return true;
}

} // namespace input_backend
