// Waiting for the display connection to have something for us, without asking SDL to fetch
// events: fetching costs several system calls, a wait on the connection one.
#pragma once

struct SDL_Window;

namespace tk {

// The file descriptor of the display connection Window lives on, or -1 when its video driver
// offers none to wait on.
int DisplayConnectionFd(SDL_Window* Window);

// The display connection itself (an Xlib Display), or null when the video driver offers none.
void* DisplayConnection(SDL_Window* Window);

// Whether events already read from Connection wait in the client library's own queue, where a
// wait on the descriptor does not see them: another caller's round trip on the connection (the
// query of the keys held when the focus arrives) reads whatever came in the meantime. No system
// call.
bool DisplayEventsQueued(void* Connection);

// Waits at most TimeoutMs for data on the display connection Fd or a count on the wake counter
// WakeFd (-1: none). True when either is there, or when a signal cut the wait short (all mean:
// fetch events now).
bool WaitForDisplay(int Fd, int WakeFd, int TimeoutMs);

} // namespace tk
