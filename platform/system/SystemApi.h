// Stand-ins for the handful of system calls and types the program uses (window handles,
// window longs, the millisecond clock, library loading). Implemented over SDL and dlopen.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using HRESULT = std::int32_t;

// A window handle. For windows backed by an SDL window its value is the SDL window id, so every
// module (including the dynamically loaded back ends) can compare it with the focused window
// without sharing a table. Windows without an SDL window (the application's hidden window) get
// ids from a range SDL never hands out.
struct HWND__;
using HWND = HWND__*;

inline HWND HandleFromWindowId(std::uint32_t id) {
    // The handle is never dereferenced, only compared and turned back into the id.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id));
}
inline std::uint32_t WindowIdFromHandle(HWND wnd) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(wnd));
}

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
    friend bool operator==(const GUID&, const GUID&) = default;
};
using REFGUID = const GUID&;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline bool SUCCEEDED(HRESULT r) {
    return r >= 0;
}
inline bool FAILED(HRESULT r) {
    return r < 0;
}

// Extended window styles and window-long indices.
constexpr LONG GWL_EXSTYLE = -20;
constexpr LONG GWL_STYLE = -16;
constexpr LONG WS_EX_TOOLWINDOW = 0x80;
constexpr LONG WS_EX_APPWINDOW = 0x40000;

// Window longs are kept per handle in a small table owned by the program (not the modules).
LONG GetWindowLongA(HWND wnd, int index);
LONG SetWindowLongA(HWND wnd, int index, LONG value);
// Forget every window long of a handle (called when its window is destroyed).
void ForgetWindowLongs(HWND wnd);

// The window that currently has keyboard focus, or null when no window of this process has it.
HWND GetForegroundWindow();

// Milliseconds since an arbitrary start, wrapping after about 49.7 days.
DWORD timeGetTime();

void Sleep(DWORD milliseconds);

// (number * numerator) / denominator with 64-bit intermediate, rounded half away from zero;
// -1 when denominator is 0.
int MulDiv(int number, int numerator, int denominator);

// Library loading: dlopen/dlsym behind the familiar names. LoadLibraryA maps a library file name
// such as "DSound.dll" to the project's module file "libdsound.so" and looks for it only beside
// the executable (and in ../lib/kerolin relative to it, where an installation puts modules).
struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using FARPROC = void (*)();
HMODULE LoadLibraryA(const char* fileName);
FARPROC GetProcAddress(HMODULE module, const char* procName);
BOOL FreeLibrary(HMODULE module);
