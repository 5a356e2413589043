// Held keys: SDL's keyboard state, and on X11 the keys held since the focus arrived.
#include "platform/system/HeldKeys.h"

#include <SDL_syswm.h>
#include <algorithm>
#include <cstring>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/XKBlib.h>
#endif

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)

// The X keyboard extension's names of the keys by their place on the keyboard, which do not
// change with the layout (AC01 is the key right of Caps Lock, whatever it types), and the SDL
// scancode of the key at that place.
struct KeyPlace {
    // One more than the four characters of the longest names, so that their literals fit with the
    // terminating NUL.
    char name[XkbKeyNameLength + 1];
    SDL_Scancode scancode;
};

// Two names may share a scancode, as COMP and MENU do. A key whose name is not listed is never
// reported as held since the focus arrived.
constexpr KeyPlace kKeyPlaces[] = {
    {"ESC", SDL_SCANCODE_ESCAPE},
    {"TLDE", SDL_SCANCODE_GRAVE},
    {"AE01", SDL_SCANCODE_1},
    {"AE02", SDL_SCANCODE_2},
    {"AE03", SDL_SCANCODE_3},
    {"AE04", SDL_SCANCODE_4},
    {"AE05", SDL_SCANCODE_5},
    {"AE06", SDL_SCANCODE_6},
    {"AE07", SDL_SCANCODE_7},
    {"AE08", SDL_SCANCODE_8},
    {"AE09", SDL_SCANCODE_9},
    {"AE10", SDL_SCANCODE_0},
    {"AE11", SDL_SCANCODE_MINUS},
    {"AE12", SDL_SCANCODE_EQUALS},
    {"BKSP", SDL_SCANCODE_BACKSPACE},
    {"TAB", SDL_SCANCODE_TAB},
    {"AD01", SDL_SCANCODE_Q},
    {"AD02", SDL_SCANCODE_W},
    {"AD03", SDL_SCANCODE_E},
    {"AD04", SDL_SCANCODE_R},
    {"AD05", SDL_SCANCODE_T},
    {"AD06", SDL_SCANCODE_Y},
    {"AD07", SDL_SCANCODE_U},
    {"AD08", SDL_SCANCODE_I},
    {"AD09", SDL_SCANCODE_O},
    {"AD10", SDL_SCANCODE_P},
    {"AD11", SDL_SCANCODE_LEFTBRACKET},
    {"AD12", SDL_SCANCODE_RIGHTBRACKET},
    {"BKSL", SDL_SCANCODE_BACKSLASH},
    {"CAPS", SDL_SCANCODE_CAPSLOCK},
    {"AC01", SDL_SCANCODE_A},
    {"AC02", SDL_SCANCODE_S},
    {"AC03", SDL_SCANCODE_D},
    {"AC04", SDL_SCANCODE_F},
    {"AC05", SDL_SCANCODE_G},
    {"AC06", SDL_SCANCODE_H},
    {"AC07", SDL_SCANCODE_J},
    {"AC08", SDL_SCANCODE_K},
    {"AC09", SDL_SCANCODE_L},
    {"AC10", SDL_SCANCODE_SEMICOLON},
    {"AC11", SDL_SCANCODE_APOSTROPHE},
    {"AC12", SDL_SCANCODE_NONUSHASH},
    {"RTRN", SDL_SCANCODE_RETURN},
    {"LFSH", SDL_SCANCODE_LSHIFT},
    {"LSGT", SDL_SCANCODE_NONUSBACKSLASH},
    {"AB01", SDL_SCANCODE_Z},
    {"AB02", SDL_SCANCODE_X},
    {"AB03", SDL_SCANCODE_C},
    {"AB04", SDL_SCANCODE_V},
    {"AB05", SDL_SCANCODE_B},
    {"AB06", SDL_SCANCODE_N},
    {"AB07", SDL_SCANCODE_M},
    {"AB08", SDL_SCANCODE_COMMA},
    {"AB09", SDL_SCANCODE_PERIOD},
    {"AB10", SDL_SCANCODE_SLASH},
    {"RTSH", SDL_SCANCODE_RSHIFT},
    {"LCTL", SDL_SCANCODE_LCTRL},
    {"LWIN", SDL_SCANCODE_LGUI},
    {"LALT", SDL_SCANCODE_LALT},
    {"SPCE", SDL_SCANCODE_SPACE},
    {"RALT", SDL_SCANCODE_RALT},
    {"RWIN", SDL_SCANCODE_RGUI},
    {"COMP", SDL_SCANCODE_APPLICATION},
    {"MENU", SDL_SCANCODE_APPLICATION},
    {"RCTL", SDL_SCANCODE_RCTRL},
    {"FK01", SDL_SCANCODE_F1},
    {"FK02", SDL_SCANCODE_F2},
    {"FK03", SDL_SCANCODE_F3},
    {"FK04", SDL_SCANCODE_F4},
    {"FK05", SDL_SCANCODE_F5},
    {"FK06", SDL_SCANCODE_F6},
    {"FK07", SDL_SCANCODE_F7},
    {"FK08", SDL_SCANCODE_F8},
    {"FK09", SDL_SCANCODE_F9},
    {"FK10", SDL_SCANCODE_F10},
    {"FK11", SDL_SCANCODE_F11},
    {"FK12", SDL_SCANCODE_F12},
    {"PRSC", SDL_SCANCODE_PRINTSCREEN},
    {"SCLK", SDL_SCANCODE_SCROLLLOCK},
    {"PAUS", SDL_SCANCODE_PAUSE},
    {"INS", SDL_SCANCODE_INSERT},
    {"HOME", SDL_SCANCODE_HOME},
    {"PGUP", SDL_SCANCODE_PAGEUP},
    {"DELE", SDL_SCANCODE_DELETE},
    {"END", SDL_SCANCODE_END},
    {"PGDN", SDL_SCANCODE_PAGEDOWN},
    {"UP", SDL_SCANCODE_UP},
    {"LEFT", SDL_SCANCODE_LEFT},
    {"DOWN", SDL_SCANCODE_DOWN},
    {"RGHT", SDL_SCANCODE_RIGHT},
    {"NMLK", SDL_SCANCODE_NUMLOCKCLEAR},
    {"KPDV", SDL_SCANCODE_KP_DIVIDE},
    {"KPMU", SDL_SCANCODE_KP_MULTIPLY},
    {"KPSU", SDL_SCANCODE_KP_MINUS},
    {"KPAD", SDL_SCANCODE_KP_PLUS},
    {"KPEN", SDL_SCANCODE_KP_ENTER},
    {"KPDL", SDL_SCANCODE_KP_PERIOD},
    {"KP0", SDL_SCANCODE_KP_0},
    {"KP1", SDL_SCANCODE_KP_1},
    {"KP2", SDL_SCANCODE_KP_2},
    {"KP3", SDL_SCANCODE_KP_3},
    {"KP4", SDL_SCANCODE_KP_4},
    {"KP5", SDL_SCANCODE_KP_5},
    {"KP6", SDL_SCANCODE_KP_6},
    {"KP7", SDL_SCANCODE_KP_7},
    {"KP8", SDL_SCANCODE_KP_8},
    {"KP9", SDL_SCANCODE_KP_9},
};

// The scancode of the key the server names `name` (not NUL-terminated when four characters
// long), SDL_SCANCODE_UNKNOWN for a key of no known place.
SDL_Scancode scancodeOfKeyName(const char* name) {
    for (const KeyPlace& place : kKeyPlaces) {
        // Four characters at most are compared, since a full-length server name has no NUL.
        // Shorter names still match whole: KP1 differs from KP10 at the fourth character, NUL
        // against 0.
        if (std::strncmp(place.name, name, XkbKeyNameLength) == 0)
            return place.scancode;
    }
    return SDL_SCANCODE_UNKNOWN;
}

// Null when the window runs on another video driver, which can happen even in a build with X11
// support. The connection is SDL's own, so callers must not close it.
Display* x11DisplayOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo checks this version to learn which layout of the struct the caller has,
    // and fails if it is not filled in.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    return info.info.x11.display;
}

// The keymap has one bit per keycode, lowest bit first: keycode 38 is bit 6 of byte 4. The bound
// keeps the index inside the 32 bytes.
bool keycodeDown(const std::array<char, 32>& keymap, unsigned keycode) {
    return keycode < 256 && (static_cast<unsigned char>(keymap[keycode / 8]) >> (keycode % 8)) & 1;
}

#endif

} // namespace

// SDL keeps this address until the destructor removes the watch, so the object must stay where it
// was built.
HeldKeys::HeldKeys() {
    SDL_AddEventWatch(&HeldKeys::watchEvent, this);
}

// Function and pointer must be the same pair as was added, or SDL keeps calling into a destroyed
// object.
HeldKeys::~HeldKeys() {
    SDL_DelEventWatch(&HeldKeys::watchEvent, this);
}

// SDL may run a watch on whichever thread adds the event, so this only raises an atomic flag; the
// X11 queries and the list of held keys are left to read().
int HeldKeys::watchEvent(void* self, SDL_Event* event) {
    if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
        static_cast<HeldKeys*>(self)->focusArrived_.store(true, std::memory_order_relaxed);
    return 1;
}

// The result is SDL's own state plus the keys in heldSinceFocus_, which the X server shows as down
// but SDL does not.
void HeldKeys::read(std::array<bool, SDL_NUM_SCANCODES>& pressed) {
    pressed.fill(false);
    int count = 0;
    const Uint8* sdlPressed = SDL_GetKeyboardState(&count);
    // Neither array is overrun if the sizes differ; scancodes past the shorter one stay false.
    count = std::min(count, static_cast<int>(pressed.size()));
    for (int scancode = 0; scancode < count; ++scancode)
        pressed[static_cast<std::size_t>(scancode)] = sdlPressed[scancode] != 0;

    SDL_Window* focused = SDL_GetKeyboardFocus();
    // Without the focus nothing is followed. The flag is not consumed here, so an arrival already
    // noted is handled by the next read that finds a focused window.
    if (!focused) {
        heldSinceFocus_.clear();
        return;
    }
    // Taking and clearing the flag in one step gives one search per arrival, or one for several
    // arrivals between two reads. Relaxed order is enough because the flag guards no other data.
    if (focusArrived_.exchange(false, std::memory_order_relaxed)) {
        heldSinceFocus_.clear();
        findHeldSinceFocus(focused, sdlPressed);
    } else if (!heldSinceFocus_.empty()) {
        // Each is followed until it is let go, or until SDL has seen it pressed (an auto-repeat)
        // and so follows it itself.
        std::array<char, 32> keymap{};
        // With no keymap to go by, all zeros make every followed key count as let go, so none
        // stays stuck down.
        if (!queryKeymap(focused, keymap))
            keymap.fill(0);
        std::erase_if(heldSinceFocus_, [&](const HeldSinceFocus& key) {
            return !keycodeDown(keymap, key.keycode) || sdlPressed[key.scancode];
        });
    }
    // Added last, over the false values copied from SDL's state above.
    for (const HeldSinceFocus& key : heldSinceFocus_)
        pressed[static_cast<std::size_t>(key.scancode)] = true;
}

// On failure the keymap is left as it was. Success costs a round trip to the X server, which
// read() avoids while it has no keys to follow.
bool HeldKeys::queryKeymap(SDL_Window* window, std::array<char, 32>& keymap) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = x11DisplayOf(window);
    if (!display)
        return false;
    XQueryKeymap(display, keymap.data());
    return true;
#else
    (void)window;
    (void)keymap;
    return false;
#endif
}

// Takes each key down in the server's keymap, finds its place by name and adds it if SDL does not
// show it pressed: a held key named AC01 becomes SDL_SCANCODE_A. It only appends, so the caller
// clears the list first.
void HeldKeys::findHeldSinceFocus(SDL_Window* window, const Uint8* sdlPressed) {
#if defined(SDL_VIDEO_DRIVER_X11)
    std::array<char, 32> keymap{};
    // With no key down there is nothing to find, and the requests for the keyboard's names are
    // spared.
    if (!queryKeymap(window, keymap) ||
        std::all_of(keymap.begin(), keymap.end(), [](char byte) { return byte == 0; }))
        return;
    Display* display = x11DisplayOf(window);
    // Asking for no map parts still yields a description with the keycode range, which XkbGetNames
    // then fills with names. From here on it must reach XkbFreeKeyboard, so no path below returns
    // early.
    XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!keyboard)
        return;
    if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names &&
        keyboard->names->keys) {
        // The counter is wider than the one-byte keycodes: with a maximum of 255, a one-byte
        // counter would wrap to 0 and never end the loop.
        for (unsigned keycode = keyboard->min_key_code; keycode <= keyboard->max_key_code;
             ++keycode) {
            if (!keycodeDown(keymap, keycode))
                continue;
            const SDL_Scancode scancode = scancodeOfKeyName(keyboard->names->keys[keycode].name);
            // The keycode is kept beside the scancode because later reads look for the release in
            // the server's keymap, which knows only keycodes.
            if (scancode != SDL_SCANCODE_UNKNOWN && !sdlPressed[scancode])
                heldSinceFocus_.push_back({keycode, scancode});
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
#else
    (void)window;
    (void)sdlPressed;
#endif
}
