// The display connection's descriptor through SDL's window-system information, and poll().
#include "toolkit/sdl/DisplayWait.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <cerrno>
#include <poll.h>

namespace tk {

int DisplayConnectionFd(SDL_Window* Window) {
    if (!Window)
        return -1;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(Window, &info))
        return -1;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11 && info.info.x11.display)
        return ConnectionNumber(info.info.x11.display);
#endif
    return -1;
}

void* DisplayConnection(SDL_Window* Window) {
    if (!Window)
        return nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(Window, &info))
        return nullptr;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11)
        return info.info.x11.display;
#endif
    return nullptr;
}

bool DisplayEventsQueued(void* Connection) {
#if defined(SDL_VIDEO_DRIVER_X11)
    // The length of Xlib's queue, read from the connection without a call into the library.
    return Connection && XQLength(static_cast<Display*>(Connection)) > 0;
#else
    (void)Connection;
    return false;
#endif
}

bool WaitForDisplay(int Fd, int WakeFd, int TimeoutMs) {
    pollfd watched[2] = {{Fd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
    const int ready = poll(watched, WakeFd >= 0 ? 2 : 1, TimeoutMs);
    return ready > 0 || (ready < 0 && errno == EINTR);
}

} // namespace tk
