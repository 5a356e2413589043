// The multimedia joystick functions: what the joystick device reads when the input module cannot
// be had. Joystick numbers 0 .. 15 are slots; an attached joystick takes the lowest free slot
// when it arrives and keeps it until it is pulled out, so a pad plugged in while the program
// runs is read without reopening anything. Axes are raw, 0 .. 65535 with the centre at 32768.
#pragma once

#include "platform/system/SystemApi.h"

#include <cstddef>
#include <cstdint>

using MMRESULT = UINT;

constexpr MMRESULT JOYERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT JOYERR_PARMS = 165; // no such joystick number
constexpr MMRESULT JOYERR_NOCANDO = 166;
constexpr MMRESULT JOYERR_UNPLUGGED = 167; // nothing attached in that slot now

constexpr UINT kJoystickSlots = 16;

constexpr std::size_t MAXPNAMELEN = 32;
constexpr std::size_t MAX_JOYSTICKOEMVXDNAME = 260;

// Capabilities of one joystick number (404 bytes).
struct JOYCAPSA {
    WORD wMid;
    WORD wPid;
    char szPname[MAXPNAMELEN];
    UINT wXmin;
    UINT wXmax;
    UINT wYmin;
    UINT wYmax;
    UINT wZmin;
    UINT wZmax;
    UINT wNumButtons;
    UINT wPeriodMin;
    UINT wPeriodMax;
    UINT wRmin;
    UINT wRmax;
    UINT wUmin;
    UINT wUmax;
    UINT wVmin;
    UINT wVmax;
    UINT wCaps;
    UINT wMaxAxes;
    UINT wNumAxes;
    UINT wMaxButtons;
    char szRegKey[MAXPNAMELEN];
    char szOEMVxD[MAX_JOYSTICKOEMVXDNAME];
};
static_assert(sizeof(JOYCAPSA) == 404);

constexpr UINT JOYCAPS_HASZ = 0x01;
constexpr UINT JOYCAPS_HASR = 0x02;
constexpr UINT JOYCAPS_HASU = 0x04;
constexpr UINT JOYCAPS_HASV = 0x08;
constexpr UINT JOYCAPS_HASPOV = 0x10;
constexpr UINT JOYCAPS_POV4DIR = 0x20;
constexpr UINT JOYCAPS_POVCTS = 0x40;

// One position reading (52 bytes); dwSize must be 52 and dwFlags says what to fill.
struct JOYINFOEX {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwXpos;
    DWORD dwYpos;
    DWORD dwZpos;
    DWORD dwRpos;
    DWORD dwUpos;
    DWORD dwVpos;
    DWORD dwButtons;      // bit n set while button n + 1 is down (the first 32 buttons)
    DWORD dwButtonNumber; // how many are down
    DWORD dwPOV; // hundredths of a degree clockwise from forward, JOY_POVCENTERED when centred
    DWORD dwReserved1;
    DWORD dwReserved2;
};
static_assert(sizeof(JOYINFOEX) == 52);

constexpr DWORD JOY_RETURNX = 0x001;
constexpr DWORD JOY_RETURNY = 0x002;
constexpr DWORD JOY_RETURNZ = 0x004;
constexpr DWORD JOY_RETURNR = 0x008;
constexpr DWORD JOY_RETURNU = 0x010;
constexpr DWORD JOY_RETURNV = 0x020;
constexpr DWORD JOY_RETURNPOV = 0x040;
constexpr DWORD JOY_RETURNBUTTONS = 0x080;
constexpr DWORD JOY_RETURNRAWDATA = 0x100;
constexpr DWORD JOY_RETURNPOVCTS = 0x200;
constexpr DWORD JOY_RETURNCENTERED = 0x400;
constexpr DWORD JOY_RETURNALL = 0x0FF;

constexpr DWORD JOY_POVCENTERED = 0xFFFF;
constexpr DWORD JOY_POVFORWARD = 0;
constexpr DWORD JOY_POVRIGHT = 9000;
constexpr DWORD JOY_POVBACKWARD = 18000;
constexpr DWORD JOY_POVLEFT = 27000;

// The number of joystick numbers (slots).
UINT joyGetNumDevs();

// Every slot answers, attached or not: an empty slot describes what a slot delivers (three
// axes of 0 .. 65535, a point of view and 32 buttons), so that a pad plugged in later is read
// in full; an occupied one describes its pad (its name, axes and at most 32 buttons).
// JOYERR_PARMS for numbers 16 and up; MMSYSERR_INVALPARAM for a null record or a size below 404.
MMRESULT joyGetDevCapsA(std::uintptr_t JoyId, JOYCAPSA* Caps, UINT Size);

// The position of the joystick in slot JoyId: JOYERR_UNPLUGGED while the slot is empty.
MMRESULT joyGetPosEx(UINT JoyId, JOYINFOEX* Info);
