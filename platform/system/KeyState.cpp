// The system key-state table over SDL's keyboard state.
#include "platform/system/KeyState.h"

#include "platform/system/HeldKeys.h"

#include <SDL.h>
#include <cstring>

// The contiguous SDL ranges are worked out by offset first and the switch takes the rest. The
// result 0 means the key has no code, and GetKeyboardState relies on that to skip it.
BYTE virtualKeyForScancode(int scancode) {
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
        return static_cast<BYTE>('A' + (scancode - SDL_SCANCODE_A));
    // SDL puts 0 after 9, whereas the character '0' comes before '1', so 0 cannot join this range
    // and has its own case below. Scancode SDL_SCANCODE_3 gives '1' + 2 = '3'.
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
        return static_cast<BYTE>('1' + (scancode - SDL_SCANCODE_1));
    // The function keys need two ranges because SDL numbers F13 to F24 apart from F1 to F12. The
    // codes still run on: F12 gives 0x70 + 11 = 0x7B and F13 gives 0x7C.
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12)
        return static_cast<BYTE>(0x70 + (scancode - SDL_SCANCODE_F1));
    if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24)
        return static_cast<BYTE>(0x7C + (scancode - SDL_SCANCODE_F13));
    // SDL orders the numeric pad 1 to 9 and then 0, so pad 5 gives 0x61 + 4 = 0x65, while pad 0
    // has its own case with 0x60.
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9)
        return static_cast<BYTE>(0x61 + (scancode - SDL_SCANCODE_KP_1));
    switch (scancode) {
    case SDL_SCANCODE_0:
        return '0';
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
        return 0x0D;
    case SDL_SCANCODE_ESCAPE:
        return 0x1B;
    case SDL_SCANCODE_BACKSPACE:
        return 0x08;
    case SDL_SCANCODE_TAB:
        return 0x09;
    case SDL_SCANCODE_SPACE:
        return 0x20;
    case SDL_SCANCODE_MINUS:
        return 0xBD;
    case SDL_SCANCODE_EQUALS:
        return 0x3D;
    case SDL_SCANCODE_LEFTBRACKET:
        return 0x5B;
    case SDL_SCANCODE_RIGHTBRACKET:
        return 0x5D;
    case SDL_SCANCODE_BACKSLASH:
    case SDL_SCANCODE_NONUSHASH:
        return 0x5C;
    case SDL_SCANCODE_SEMICOLON:
        return 0x3B;
    case SDL_SCANCODE_APOSTROPHE:
        return 0x27;
    case SDL_SCANCODE_GRAVE:
        return 0xC0;
    case SDL_SCANCODE_COMMA:
        return 0x2C;
    case SDL_SCANCODE_PERIOD:
        return 0x2E;
    case SDL_SCANCODE_SLASH:
        return 0x2F;
    case SDL_SCANCODE_CAPSLOCK:
        return 0x14;
    case SDL_SCANCODE_SCROLLLOCK:
        return 0x91;
    case SDL_SCANCODE_PAUSE:
        return 0x13;
    case SDL_SCANCODE_INSERT:
        return 0x2D;
    case SDL_SCANCODE_HOME:
        return 0x24;
    case SDL_SCANCODE_PAGEUP:
        return 0x21;
    case SDL_SCANCODE_DELETE:
        return 0x2E;
    case SDL_SCANCODE_END:
        return 0x23;
    case SDL_SCANCODE_PAGEDOWN:
        return 0x22;
    case SDL_SCANCODE_RIGHT:
        return 0x27;
    case SDL_SCANCODE_LEFT:
        return 0x25;
    case SDL_SCANCODE_DOWN:
        return 0x28;
    case SDL_SCANCODE_UP:
        return 0x26;
    case SDL_SCANCODE_NUMLOCKCLEAR:
        return 0x90;
    case SDL_SCANCODE_KP_DIVIDE:
        return 0x6F;
    case SDL_SCANCODE_KP_MULTIPLY:
        return 0x2A;
    case SDL_SCANCODE_KP_MINUS:
        return 0x6D;
    case SDL_SCANCODE_KP_PLUS:
        return 0x6B;
    case SDL_SCANCODE_KP_0:
        return 0x60;
    case SDL_SCANCODE_KP_PERIOD:
        return 0x6E;
    case SDL_SCANCODE_NONUSBACKSLASH:
        return 0xE2;
    case SDL_SCANCODE_APPLICATION:
        return 0x5D;
    // Both sides share one code here; sidedVirtualKey supplies the code that tells them apart.
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
        return 0x11;
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
        return 0x10;
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
        return 0x12;
    case SDL_SCANCODE_LGUI:
        return 0x5B;
    case SDL_SCANCODE_RGUI:
        return 0x5C;
    default:
        return 0;
    }
}

namespace {

// The sided codes of the modifier keys, which the table also carries.
BYTE sidedVirtualKey(int scancode) {
    // This comes on top of the common code from virtualKeyForScancode: a held right Shift marks
    // both 0x10 and 0xA1. Other keys give 0, which the caller skips.
    switch (scancode) {
    case SDL_SCANCODE_LSHIFT:
        return 0xA0;
    case SDL_SCANCODE_RSHIFT:
        return 0xA1;
    case SDL_SCANCODE_LCTRL:
        return 0xA2;
    case SDL_SCANCODE_RCTRL:
        return 0xA3;
    case SDL_SCANCODE_LALT:
        return 0xA4;
    case SDL_SCANCODE_RALT:
        return 0xA5;
    default:
        return 0;
    }
}

// Held and toggled are separate bits of one entry, so both can be set together: Caps Lock held
// down while it is on reads 0x81.
constexpr BYTE kDown = 0x80;
constexpr BYTE kToggledOn = 0x01;

} // namespace

BOOL GetKeyboardState(BYTE* keyState) {
    if (!keyState)
        return 0;
    // The caller's buffer must have room for 256 bytes. The code below only sets bits, so whatever
    // an earlier reading left has to be cleared first.
    std::memset(keyState, 0, 256);
    // Without SDL's video subsystem there is no keyboard to ask, so the reading succeeds with
    // every key up. Returning here also puts off building the static HeldKeys below until a call
    // finds video running.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return 1;

    // Like the system's table, it is the calling program's one view of the keyboard, and it
    // follows the keys held when the focus arrived from one reading to the next.
    static HeldKeys heldKeys;
    std::array<bool, SDL_NUM_SCANCODES> pressed{};
    heldKeys.read(pressed);
    // The walk goes by scancode, not by code, because several keys can feed one entry. With both
    // Enters held, 0x0D is set twice; with one let go, the other still sets it.
    for (int scancode = 0; scancode < static_cast<int>(pressed.size()); ++scancode) {
        if (!pressed[static_cast<std::size_t>(scancode)])
            continue;
        // Code 0 stands for no key, so entry 0 is never marked.
        if (const BYTE code = virtualKeyForScancode(scancode))
            keyState[code] |= kDown;
        if (const BYTE sided = sidedVirtualKey(scancode))
            keyState[sided] |= kDown;
    }

    // Only the button mask is wanted, hence the null pointers for the position. The buttons take
    // entries 1, 2, 4, 5 and 6; entry 3 stays clear.
    const Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    if (buttons & SDL_BUTTON_LMASK)
        keyState[0x01] |= kDown;
    if (buttons & SDL_BUTTON_RMASK)
        keyState[0x02] |= kDown;
    if (buttons & SDL_BUTTON_MMASK)
        keyState[0x04] |= kDown;
    if (buttons & SDL_BUTTON_X1MASK)
        keyState[0x05] |= kDown;
    if (buttons & SDL_BUTTON_X2MASK)
        keyState[0x06] |= kDown;

    // The lock states come from SDL's modifier state, not from the held keys, since a lock stays
    // on after its key is let go. They are OR-ed in so that a down bit set above survives.
    const SDL_Keymod modifiers = SDL_GetModState();
    if (modifiers & KMOD_CAPS)
        keyState[0x14] |= kToggledOn;
    if (modifiers & KMOD_NUM)
        keyState[0x90] |= kToggledOn;
    if (modifiers & KMOD_SCROLL)
        keyState[0x91] |= kToggledOn;
    return 1;
}
