// The system key-state table: what the keyboard device reads when the input module cannot be
// had. 256 entries indexed by virtual-key code, bit 7 set while the key is held down.
#pragma once

#include "platform/system/SystemApi.h"

// Fills the 256 entries of `keyState` from the keys held down now: bit 7 for every key (and mouse
// button) held, bit 0 for Caps Lock, Num Lock and Scroll Lock while they are on. The keys carry
// the codes of the program's key-code table: letters and digits their characters, the
// punctuation keys the code of their character on the unshifted key ('=' 0x3D, '[' 0x5B,
// ']' 0x5D, ';' 0x3B, apostrophe 0x27, backslash 0x5C, ',' 0x2C, '.' 0x2E, '/' 0x2F, numeric-pad
// '*' 0x2A), both Enters 0x0D, Shift, Ctrl and Alt of either side 0x10, 0x11, 0x12 (and their
// sided codes 0xA0 .. 0xA5). Keys are seen only while a window of the program has the focus.
// FALSE when `keyState` is null.
BOOL GetKeyboardState(BYTE* keyState);

// The virtual-key code of the key at SDL scancode `scancode`, 0 for keys without one.
BYTE virtualKeyForScancode(int scancode);
