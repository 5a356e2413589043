// The sound unit as the rest of the program sees it: the sound device and its buffers, the sound
// component TDXSound and the wave list TDXWaveList with its named, multi-voice samples.
#pragma once

#include "sound/DXSound.h"
#include "sound/DirectSound.h"
#include "sound/DirectSoundBuffer.h"
#include "sound/WaveList.h"

// Makes the sound unit's component classes ("TDXSound", "TDXWaveList") known to the component
// reader; calling it again does no harm.
inline void RegisterSoundClasses() {
    RegisterDXSoundClass();
    RegisterDXWaveListClass();
}
