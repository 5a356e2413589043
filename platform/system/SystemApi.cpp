// Window longs, the foreground window, the millisecond clock, Sleep and MulDiv over SDL.
#include "platform/system/SystemApi.h"

#include <SDL.h>
#include <cstdlib>
#include <map>
#include <utility>

namespace {

// The window longs of every handle that has any, by (handle, index). Only the controlling thread
// reads or writes them.
std::map<std::pair<HWND, int>, LONG>& windowLongs() {
    static std::map<std::pair<HWND, int>, LONG> table;
    return table;
}

} // namespace

LONG GetWindowLongA(HWND wnd, int index) {
    const auto& table = windowLongs();
    auto found = table.find({wnd, index});
    return found == table.end() ? 0 : found->second;
}

LONG SetWindowLongA(HWND wnd, int index, LONG value) {
    LONG& slot = windowLongs()[{wnd, index}];
    return std::exchange(slot, value);
}

void ForgetWindowLongs(HWND wnd) {
    auto& table = windowLongs();
    auto first = table.lower_bound({wnd, INT32_MIN});
    auto last = table.upper_bound({wnd, INT32_MAX});
    table.erase(first, last);
}

HWND GetForegroundWindow() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return nullptr;
    SDL_Window* focused = SDL_GetKeyboardFocus();
    if (!focused)
        return nullptr;
    return HandleFromWindowId(SDL_GetWindowID(focused));
}

DWORD timeGetTime() {
    // SDL's 64-bit tick count cut to 32 bits wraps exactly like the system clock it stands for.
    return static_cast<DWORD>(SDL_GetTicks64());
}

void Sleep(DWORD milliseconds) {
    SDL_Delay(milliseconds);
}

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0)
        return -1;
    const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
    // Round half away from zero: add half the divisor in the direction of the result's sign.
    const std::int64_t half = std::llabs(denominator) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const std::int64_t magnitude = (std::llabs(product) + half) / std::llabs(denominator);
    const std::int64_t result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX || result < INT32_MIN)
        return -1;
    return static_cast<int>(result);
}
