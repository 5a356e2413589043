// The multimedia joystick functions over SDL's joysticks.
#include "platform/system/MultimediaJoystick.h"

#include <SDL.h>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

// The slots and the SDL joysticks open in them (by instance id, -1 = empty). SDL's joystick
// subsystem runs from the first call until program end.
class JoystickSlots {
  public:
    JoystickSlots() { FSlots.fill(-1); }
    ~JoystickSlots() {
        // SDL may have been shut down before us; it has then closed everything itself.
        if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0)
            return;
        for (std::int32_t id : FSlots) {
            if (SDL_Joystick* joystick = id >= 0 ? SDL_JoystickFromInstanceID(id) : nullptr)
                SDL_JoystickClose(joystick);
        }
        if (FStarted)
            SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    JoystickSlots(const JoystickSlots&) = delete;
    JoystickSlots& operator=(const JoystickSlots&) = delete;

    // Brings states up to date, empties the slots of pulled-out joysticks and seats new ones.
    // False when SDL's joysticks cannot be had. The update also looks for new devices, even
    // with every slot empty: a pad plugged in is seen on the next read, whether or not the
    // caller fetches events.
    bool Refresh() {
        if (!Start())
            return false;
        SDL_JoystickUpdate();
        for (std::int32_t& id : FSlots) {
            if (id < 0)
                continue;
            SDL_Joystick* joystick = SDL_JoystickFromInstanceID(id);
            if (joystick && SDL_JoystickGetAttached(joystick))
                continue;
            if (joystick)
                SDL_JoystickClose(joystick);
            id = -1;
        }
        const int count = SDL_NumJoysticks();
        for (int index = 0; index < count; ++index) {
            const std::int32_t id = SDL_JoystickGetDeviceInstanceID(index);
            if (id < 0 || std::ranges::find(FSlots, id) != FSlots.end())
                continue;
            const auto freeSlot = std::ranges::find(FSlots, -1);
            if (freeSlot == FSlots.end())
                break;
            if (SDL_JoystickOpen(index))
                *freeSlot = id;
        }
        return true;
    }

    // The attached joystick in Slot, null when none.
    SDL_Joystick* At(UINT Slot) const {
        const std::int32_t id = FSlots[Slot];
        return id >= 0 ? SDL_JoystickFromInstanceID(id) : nullptr;
    }

  private:
    bool Start() {
        if (!FStarted) {
            // Without this SDL drops joystick changes while another program has the focus, so a
            // button released meanwhile would read as held when the focus comes back.
            SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
            FStarted = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
        }
        return FStarted && SDL_WasInit(SDL_INIT_JOYSTICK) != 0;
    }

    bool FStarted = false;
    std::array<std::int32_t, kJoystickSlots> FSlots{};
};

JoystickSlots& Slots() {
    static JoystickSlots slots;
    return slots;
}

constexpr UINT kAxisMax = 65535;
constexpr UINT kMaxButtons = 32;
constexpr UINT kMaxAxes = 6;

// SDL's -32768 .. 32767 as 0 .. 65535; an axis the pad lacks rests in the centre.
DWORD RawAxis(SDL_Joystick* joystick, int axis) {
    if (axis >= SDL_JoystickNumAxes(joystick))
        return 32768;
    return static_cast<DWORD>(SDL_JoystickGetAxis(joystick, axis) + 32768);
}

DWORD PointOfView(SDL_Joystick* joystick) {
    if (SDL_JoystickNumHats(joystick) < 1)
        return JOY_POVCENTERED;
    switch (SDL_JoystickGetHat(joystick, 0)) {
    case SDL_HAT_UP:
        return JOY_POVFORWARD;
    case SDL_HAT_RIGHTUP:
        return 4500;
    case SDL_HAT_RIGHT:
        return JOY_POVRIGHT;
    case SDL_HAT_RIGHTDOWN:
        return 13500;
    case SDL_HAT_DOWN:
        return JOY_POVBACKWARD;
    case SDL_HAT_LEFTDOWN:
        return 22500;
    case SDL_HAT_LEFT:
        return JOY_POVLEFT;
    case SDL_HAT_LEFTUP:
        return 31500;
    default:
        return JOY_POVCENTERED;
    }
}

} // namespace

UINT joyGetNumDevs() {
    return kJoystickSlots;
}

MMRESULT joyGetDevCapsA(std::uintptr_t JoyId, JOYCAPSA* Caps, UINT Size) {
    if (!Caps || Size < sizeof(JOYCAPSA))
        return MMSYSERR_INVALPARAM;
    if (JoyId >= kJoystickSlots)
        return JOYERR_PARMS;
    if (!Slots().Refresh())
        return MMSYSERR_NODRIVER;

    JOYCAPSA caps{};
    caps.wXmax = caps.wYmax = caps.wZmax = kAxisMax;
    caps.wRmax = caps.wUmax = caps.wVmax = kAxisMax;
    caps.wPeriodMin = 10;
    caps.wPeriodMax = 1000;
    caps.wMaxAxes = kMaxAxes;
    caps.wMaxButtons = kMaxButtons;
    if (SDL_Joystick* joystick = Slots().At(static_cast<UINT>(JoyId))) {
        caps.wMid = SDL_JoystickGetVendor(joystick);
        caps.wPid = SDL_JoystickGetProduct(joystick);
        if (const char* name = SDL_JoystickName(joystick))
            std::snprintf(caps.szPname, sizeof(caps.szPname), "%s", name);
        const int axes = std::max(0, SDL_JoystickNumAxes(joystick));
        caps.wNumAxes = std::min<UINT>(static_cast<UINT>(axes), kMaxAxes);
        caps.wNumButtons = std::min<UINT>(
            static_cast<UINT>(std::max(0, SDL_JoystickNumButtons(joystick))), kMaxButtons);
        constexpr UINT kAxisCaps[] = {JOYCAPS_HASZ, JOYCAPS_HASR, JOYCAPS_HASU, JOYCAPS_HASV};
        for (int axis = 2; axis < std::min(axes, 6); ++axis)
            caps.wCaps |= kAxisCaps[axis - 2];
        if (SDL_JoystickNumHats(joystick) > 0)
            caps.wCaps |= JOYCAPS_HASPOV | JOYCAPS_POVCTS;
    } else {
        caps.wNumAxes = 3;
        caps.wNumButtons = kMaxButtons;
        caps.wCaps = JOYCAPS_HASZ | JOYCAPS_HASPOV | JOYCAPS_POVCTS;
    }
    std::memcpy(Caps, &caps, sizeof(caps));
    return JOYERR_NOERROR;
}

MMRESULT joyGetPosEx(UINT JoyId, JOYINFOEX* Info) {
    if (!Info || Info->dwSize != sizeof(JOYINFOEX))
        return MMSYSERR_INVALPARAM;
    if (JoyId >= kJoystickSlots)
        return JOYERR_PARMS;
    if (!Slots().Refresh())
        return MMSYSERR_NODRIVER;
    SDL_Joystick* joystick = Slots().At(JoyId);
    if (!joystick)
        return JOYERR_UNPLUGGED;

    const DWORD flags = Info->dwFlags;
    const DWORD axisFlags[] = {JOY_RETURNX, JOY_RETURNY, JOY_RETURNZ,
                               JOY_RETURNR, JOY_RETURNU, JOY_RETURNV};
    DWORD* axisFields[] = {&Info->dwXpos, &Info->dwYpos, &Info->dwZpos,
                           &Info->dwRpos, &Info->dwUpos, &Info->dwVpos};
    for (int axis = 0; axis < 6; ++axis) {
        if (flags & axisFlags[axis])
            *axisFields[axis] = RawAxis(joystick, axis);
    }
    if (flags & JOY_RETURNBUTTONS) {
        Info->dwButtons = 0;
        Info->dwButtonNumber = 0;
        const int buttons =
            std::min(SDL_JoystickNumButtons(joystick), static_cast<int>(kMaxButtons));
        for (int button = 0; button < buttons; ++button) {
            if (SDL_JoystickGetButton(joystick, button)) {
                Info->dwButtons |= 1u << button;
                ++Info->dwButtonNumber;
            }
        }
    }
    if (flags & (JOY_RETURNPOV | JOY_RETURNPOVCTS))
        Info->dwPOV = PointOfView(joystick);
    return JOYERR_NOERROR;
}
