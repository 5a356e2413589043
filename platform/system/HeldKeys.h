// The keys held down now, by SDL scancode, including those already held when a window of the
// program got the keyboard focus.
//
// SDL's keyboard state learns of the keys held at that moment only for the modifiers (Shift, Ctrl,
// Alt, ...). Any other key stays up for SDL until its auto-repeat sends the window a press, which
// then reads as a new press: a drum key held while the focus went away and came back would sound
// a second time half a second after the return, and a key pressed in another window and held on
// the return would sound only then. So, when the focus arrives, the window system is asked which
// keys are down, and those SDL does not know of count as held until each is let go (one query a
// reading while any of them is held) or SDL reports it itself.
#pragma once

#include <SDL.h>
#include <array>
#include <atomic>
#include <vector>

class HeldKeys {
  public:
    HeldKeys();
    ~HeldKeys();
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;

    // Sets pressed[scancode] for every key held now (and clears the rest).
    void read(std::array<bool, SDL_NUM_SCANCODES>& pressed);

  private:
    // A key held since the focus arrived that SDL does not know of.
    struct HeldSinceFocus {
        unsigned keycode; // the window system's code
        SDL_Scancode scancode;
    };

    static int watchEvent(void* self, SDL_Event* event);
    // Asks the window system which keys are down now: 32 bytes by key code. False when the
    // focused window is not on a window system that can say.
    bool queryKeymap(SDL_Window* window, std::array<char, 32>& keymap);
    void findHeldSinceFocus(SDL_Window* window, const Uint8* sdlPressed);

    // Set when a window of the program gets the focus (SDL sends the event on the thread that
    // fetches events; Wake pushes its own from another thread, hence atomic).
    std::atomic<bool> focusArrived_{true};
    std::vector<HeldSinceFocus> heldSinceFocus_;
};
