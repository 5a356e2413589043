// The SDL input host.
#include "platform/input/sdl/SdlInputHost.h"

#include "platform/input/DInput.h"
#include "platform/input/sdl/ScancodeToKeyCode.h"

#include <SDL.h>
#include <algorithm>
#include <cstring>

namespace input_backend {

namespace {

// Reads the focused window, keys, mouse and joysticks through SDL for the input devices. Window,
// key and mouse queries need SDL's video subsystem and joystick queries its joystick subsystem;
// while the one needed is down, they return empty or resting results. Joysticks are named by
// instance id and looked up again in each call, so no SDL pointer is kept between calls. The list
// of opened ids ties every successful open to one close, made either by closeJoystick or by the
// destructor.
bool videoStarted() {
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}
bool joysticksRunning() {
    return SDL_WasInit(SDL_INIT_JOYSTICK) != 0;
}

} // namespace

// Clockwise from up in steps of 4500, so right and down together give 13500. Centred and
// contradictory combinations, such as up with down, fall to the default.
DWORD hatToPov(std::uint8_t hat) {
    switch (hat) {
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
    // SDL counts subsystem starts; the result is kept so that the destructor gives back only a
    // start that succeeded.
    joysticksStarted_ = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
}

SdlInputHost::~SdlInputHost() {
    // SDL may have been shut down before us (then it has closed everything itself).
    if (!joysticksRunning())
        return;
    // The list holds one entry per open, so a joystick opened twice is closed twice, as SDL's own
    // count requires.
    for (std::int32_t id : opened_) {
        if (SDL_Joystick* joystick = SDL_JoystickFromInstanceID(id))
            SDL_JoystickClose(joystick);
    }
    if (joysticksStarted_)
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

std::uint32_t SdlInputHost::focusedWindowId() {
    if (!videoStarted())
        return 0;
    SDL_Window* focused = SDL_GetKeyboardFocus();
    return focused ? SDL_GetWindowID(focused) : 0;
}

// Only ever sets entries, so the caller must clear the array beforehand or released keys stay
// held.
void SdlInputHost::readKeys(std::array<BYTE, 256>& keys) {
    if (!videoStarted())
        return;
    std::array<bool, SDL_NUM_SCANCODES> pressed{};
    heldKeys_.read(pressed);
    for (std::size_t scancode = 0; scancode < pressed.size(); ++scancode) {
        if (!pressed[scancode])
            continue;
        // Code 0 means that the key has no key code; skipping it keeps entry 0 from being marked.
        if (const std::uint8_t code = scancodeToKeyCode(static_cast<SDL_Scancode>(scancode)))
            keys[code] = 0x80;
    }
}

MouseReading SdlInputHost::readMouse() {
    MouseReading reading;
    if (!videoStarted())
        return reading;
    int dx = 0, dy = 0;
    // SDL returns the movement since the last such call and starts again from zero. Two readers
    // would therefore split the movement: after 10 units, the first gets 10 and the second 0.
    SDL_GetRelativeMouseState(&dx, &dy);
    // Null pointers skip the position; only the button mask is wanted.
    const Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    reading.deltaX = dx;
    reading.deltaY = dy;
    reading.buttons[0] = (buttons & SDL_BUTTON_LMASK) != 0;
    reading.buttons[1] = (buttons & SDL_BUTTON_RMASK) != 0;
    reading.buttons[2] = (buttons & SDL_BUTTON_MMASK) != 0;
    reading.buttons[3] = (buttons & SDL_BUTTON_X1MASK) != 0;
    return reading;
}

void SdlInputHost::updateJoysticks() {
    if (joysticksRunning())
        SDL_JoystickUpdate();
}

std::vector<JoystickListing> SdlInputHost::listJoysticks() {
    std::vector<JoystickListing> listings;
    if (!joysticksRunning())
        return listings;
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        JoystickListing listing;
        listing.instanceId = SDL_JoystickGetDeviceInstanceID(index);
        // SDL gives a negative id when the index is no longer valid; such an entry could not be
        // opened later, so it is left out.
        if (listing.instanceId < 0)
            continue;
        if (const char* name = SDL_JoystickNameForIndex(index))
            listing.name = name;
        const SDL_JoystickGUID product = SDL_JoystickGetDeviceGUID(index);
        std::memcpy(listing.productId.data(), product.data, listing.productId.size());
        listings.push_back(std::move(listing));
    }
    return listings;
}

std::int32_t SdlInputHost::joystickAt(std::size_t position) {
    if (!joysticksRunning() || position >= static_cast<std::size_t>(SDL_NumJoysticks()))
        return -1;
    return SDL_JoystickGetDeviceInstanceID(static_cast<int>(position));
}

// Finds the joystick's present index from its instance id, since SDL opens by index. The id is
// recorded only after a successful open, and shape is left untouched on failure.
bool SdlInputHost::openJoystick(std::int32_t instanceId, JoystickShape& shape) {
    if (!joysticksRunning())
        return false;
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) != instanceId)
            continue;
        SDL_Joystick* joystick = SDL_JoystickOpen(index);
        if (!joystick)
            return false;
        // SDL reports a failed count as a negative number, which is taken here as having none.
        shape.axes = std::max(0, SDL_JoystickNumAxes(joystick));
        shape.hats = std::max(0, SDL_JoystickNumHats(joystick));
        shape.buttons = std::max(0, SDL_JoystickNumButtons(joystick));
        opened_.push_back(instanceId);
        return true;
    }
    return false;
}

void SdlInputHost::closeJoystick(std::int32_t instanceId) {
    const auto found = std::ranges::find(opened_, instanceId);
    if (found == opened_.end())
        return;
    // Removes a single entry, leaving other opens of the same joystick in place. It goes even when
    // SDL is down, so the destructor will not try to close it again. An id that was never opened
    // is ignored above.
    opened_.erase(found);
    if (!joysticksRunning())
        return;
    if (SDL_Joystick* joystick = SDL_JoystickFromInstanceID(instanceId))
        SDL_JoystickClose(joystick);
}

bool SdlInputHost::readJoystick(std::int32_t instanceId, JoystickReading& reading) {
    // Reset before anything can fail, so a detached joystick reads as at rest rather than keeping
    // its last state. The points of view need their own fill because 0 means forward, not centred.
    reading = JoystickReading{};
    reading.povs.fill(kDIPovCentered);
    if (!joysticksRunning())
        return false;
    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(instanceId);
    if (!joystick || !SDL_JoystickGetAttached(joystick))
        return false;
    // The smaller count keeps the index inside the fixed array: of 10 axes the first 8 are read. A
    // negative count, SDL's error, skips the loop.
    const int axes = std::min(SDL_JoystickNumAxes(joystick), kMaxJoystickAxes);
    for (int i = 0; i < axes; ++i)
        reading.axes[static_cast<std::size_t>(i)] = SDL_JoystickGetAxis(joystick, i);
    const int hats = std::min(SDL_JoystickNumHats(joystick), kMaxJoystickPovs);
    for (int i = 0; i < hats; ++i)
        reading.povs[static_cast<std::size_t>(i)] = hatToPov(SDL_JoystickGetHat(joystick, i));
    const int buttons = std::min(SDL_JoystickNumButtons(joystick), kMaxJoystickButtons);
    for (int i = 0; i < buttons; ++i)
        reading.buttons[static_cast<std::size_t>(i)] = SDL_JoystickGetButton(joystick, i) != 0;
    return true;
}

} // namespace input_backend
