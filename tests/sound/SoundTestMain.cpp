// Test program of the sound components. They bind to a form's window, which needs a window
// system but nothing visible: SDL's offscreen video driver serves unless another is asked for.
#include "sound/DXSounds.h"

#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    RegisterSoundClasses();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
