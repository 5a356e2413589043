// The key codes of the system keyboard (DIK_...) for SDL's scancodes.
#pragma once

#include <SDL_scancode.h>
#include <cstdint>

namespace input_backend {

// The key code of the key at this position, 0 for keys that have none.
std::uint8_t scancodeToKeyCode(SDL_Scancode scancode);

} // namespace input_backend
