// What the devices read without the input module: the multimedia joystick functions (slots that
// pads take as they arrive, raw 0 .. 65535 axes) and the system key-state table, whose codes must
// agree with what the keyboard makes of the module's key codes.
#include "input/Keyboard.h"
#include "platform/input/sdl/ScancodeToKeyCode.h"
#include "platform/system/KeyState.h"
#include "platform/system/MultimediaJoystick.h"
#include "tests/platform/input/VirtualPad.h"

#include <SDL.h>
#include <array>
#include <gtest/gtest.h>
#include <memory>

using test_support::VirtualPad;

namespace {

// A failed call is recorded without ending the test, and the zeroed record comes back, so a caller
// then sees 0 buttons, not leftover values. The slot number in the message tells which pass of a
// loop failed.
JOYCAPSA capsOf(UINT number) {
    JOYCAPSA caps{};
    EXPECT_EQ(joyGetDevCapsA(number, &caps, sizeof(caps)), JOYERR_NOERROR) << number;
    return caps;
}

MMRESULT positionOf(UINT number, JOYINFOEX& info) {
    // The record is cleared on each call, so a value from an earlier read can't satisfy a later
    // check. The size has to be set again afterwards, since joyGetPosEx refuses a record whose
    // size is wrong.
    info = JOYINFOEX{};
    info.dwSize = sizeof(info);
    info.dwFlags = 0x4C7;
    return joyGetPosEx(number, &info);
}

// The slot a pad took: the one whose name and buttons are the pad's.
int slotWithButtons(UINT buttons) {
    for (UINT number = 0; number < kJoystickSlots; ++number) {
        JOYINFOEX info;
        // The position is asked first because an empty slot still answers capsOf, with 32 buttons;
        // without that check a search for 32 could stop at an empty slot. The button count alone
        // picks the pad, so pads plugged in together need different counts.
        if (positionOf(number, info) == JOYERR_NOERROR && capsOf(number).wNumButtons == buttons)
            return static_cast<int>(number);
    }
    return -1;
}

TEST(MultimediaJoysticks, EverySlotAnswersAndOnlySlotsDo) {
    // No pad is created here: capabilities must be answered for every slot, plugged in or not,
    // while joyGetPosEx is what tells the two apart.
    for (UINT number = 0; number < kJoystickSlots; ++number) {
        const JOYCAPSA caps = capsOf(number);
        EXPECT_EQ(caps.wXmin, 0u);
        EXPECT_EQ(caps.wXmax, 65535u);
        EXPECT_EQ(caps.wYmax, 65535u);
        EXPECT_EQ(caps.wZmax, 65535u);
        EXPECT_GT(caps.wNumButtons, 0u) << "a slot must say how many buttons it reads";
        // The pressed buttons come back as bits of one 32-bit dwButtons, so a larger count could
        // not be read.
        EXPECT_LE(caps.wNumButtons, 32u);
    }
    JOYCAPSA caps{};
    // Slots run from 0 to kJoystickSlots - 1, which makes this the first number out of range.
    EXPECT_EQ(joyGetDevCapsA(kJoystickSlots, &caps, sizeof(caps)), JOYERR_PARMS);
    EXPECT_EQ(joyGetDevCapsA(255, &caps, sizeof(caps)), JOYERR_PARMS);
    EXPECT_EQ(joyGetDevCapsA(0, nullptr, sizeof(caps)), MMSYSERR_INVALPARAM);
    // 52 bytes are too few for a JOYCAPSA, as the 40 below are for a JOYINFOEX; both are refused
    // as bad parameters even though slot 0 exists.
    EXPECT_EQ(joyGetDevCapsA(0, &caps, 52), MMSYSERR_INVALPARAM);
    JOYINFOEX info{};
    info.dwSize = 40;
    EXPECT_EQ(joyGetPosEx(0, &info), MMSYSERR_INVALPARAM);
    EXPECT_EQ(joyGetPosEx(0, nullptr), MMSYSERR_INVALPARAM);
}

TEST(MultimediaJoysticks, AnEmptySlotIsUnpluggedAndReadsAsFullSizeSoALatePadIsReadInFull) {
    // The lowest unplugged slot has to be found before the pad exists, because the pad is then
    // expected to land in exactly that one.
    const int freeSlot = [] {
        for (UINT number = 0; number < kJoystickSlots; ++number) {
            JOYINFOEX info;
            if (positionOf(number, info) == JOYERR_UNPLUGGED)
                return static_cast<int>(number);
        }
        return -1;
    }();
    // Stops the test on -1, which the casts below would turn into a huge slot number.
    ASSERT_GE(freeSlot, 0);
    // A caller that asks for the count once, while the slot is empty, still goes on to read every
    // button of a pad that arrives later.
    EXPECT_EQ(capsOf(static_cast<UINT>(freeSlot)).wNumButtons, 32u);

    VirtualPad pad(2, 20, 1);
    JOYINFOEX info;
    ASSERT_EQ(positionOf(static_cast<UINT>(freeSlot), info), JOYERR_NOERROR)
        << "a pad plugged in takes the lowest free slot";
    EXPECT_EQ(capsOf(static_cast<UINT>(freeSlot)).wNumButtons, 20u);
}

TEST(MultimediaJoysticks, PositionsAreRawAndButtonsAreBits) {
    // The pad has 40 buttons but its slot reports the limit of 32, hence the search for 32 on the
    // next line.
    VirtualPad pad(3, 40, 1);
    const int slot = slotWithButtons(32);
    ASSERT_GE(slot, 0);
    const auto number = static_cast<UINT>(slot);

    JOYINFOEX info;
    ASSERT_EQ(positionOf(number, info), JOYERR_NOERROR);
    // SDL axes run from -32768 to 32767 and are reported shifted up by 32768, so a resting 0 reads
    // as 32768.
    EXPECT_EQ(info.dwXpos, 32768u) << "rest";
    EXPECT_EQ(info.dwPOV, JOY_POVCENTERED);
    EXPECT_EQ(info.dwButtons, 0u);

    pad.SetAxis(0, -32768);
    pad.SetAxis(1, 32767);
    pad.SetHat(0, test_support::HatRight);
    pad.SetButton(0, true);
    pad.SetButton(31, true);
    pad.SetButton(32, true); // beyond what the functions report
    ASSERT_EQ(positionOf(number, info), JOYERR_NOERROR);
    // With the shift, -32768 becomes 0 and 32767 becomes 65535; the third axis was not moved and
    // stays at 32768.
    EXPECT_EQ(info.dwXpos, 0u);
    EXPECT_EQ(info.dwYpos, 65535u);
    EXPECT_EQ(info.dwZpos, 32768u);
    EXPECT_EQ(info.dwPOV, JOY_POVRIGHT);
    // Button 0 is bit 0 and button 31 is bit 31, giving 0x00000001 | 0x80000000. Button 32 must
    // not wrap round onto bit 0 or appear anywhere else.
    EXPECT_EQ(info.dwButtons, 0x80000001u);
    // Counts the pressed buttons among the first 32, so the third one held is left out.
    EXPECT_EQ(info.dwButtonNumber, 2u);
}

TEST(MultimediaJoysticks, SlotsAreKeptWhileOtherPadsComeAndGo) {
    // Held by pointer so that it can be destroyed in the middle of the test, while the second pad
    // lives on.
    auto first = std::make_unique<VirtualPad>(2, 7, 0);
    VirtualPad second(2, 9, 0);
    const int firstSlot = slotWithButtons(7);
    const int secondSlot = slotWithButtons(9);
    ASSERT_GE(firstSlot, 0);
    // Slots are filled from the lowest free one, so the pad that arrived later sits higher.
    ASSERT_GT(secondSlot, firstSlot);

    second.SetButton(1, true);
    first->Detach(); // pulled out
    JOYINFOEX info;
    EXPECT_EQ(positionOf(static_cast<UINT>(firstSlot), info), JOYERR_UNPLUGGED);
    ASSERT_EQ(positionOf(static_cast<UINT>(secondSlot), info), JOYERR_NOERROR)
        << "the other pad keeps its slot";
    // Button 1 is bit 1, hence 0x2: the slot still reads the second pad's own state after its
    // neighbour has gone.
    EXPECT_EQ(info.dwButtons, 0x2u);
    first.reset();

    VirtualPad third(2, 11, 0);
    EXPECT_EQ(slotWithButtons(11), firstSlot) << "a new pad takes the freed slot";
}

TEST(MultimediaJoysticks, APadPulledOutWhileHeldReportsNothing) {
    VirtualPad pad(2, 5, 0);
    const int slot = slotWithButtons(5);
    ASSERT_GE(slot, 0);
    pad.SetButton(4, true);
    JOYINFOEX info;
    // Shows that the press was visible before the pad is pulled out (button 4 is 1 << 4 = 0x10);
    // otherwise the last check would say nothing about a held button.
    ASSERT_EQ(positionOf(static_cast<UINT>(slot), info), JOYERR_NOERROR);
    ASSERT_EQ(info.dwButtons, 0x10u);
    pad.Detach();
    EXPECT_EQ(positionOf(static_cast<UINT>(slot), info), JOYERR_UNPLUGGED);
}

// ---------------------------------------------------------------------------------------------

TEST(KeyStateTable, NeedsATableAndIsEmptyWithoutWindows) {
    EXPECT_EQ(GetKeyboardState(nullptr), 0);
    std::array<BYTE, 256> keys;
    // Filled with a value other than the expected one, so the zeros below prove that all 256 bytes
    // were written.
    keys.fill(0xFF);
    EXPECT_EQ(GetKeyboardState(keys.data()), 1);
    for (BYTE key : keys)
        EXPECT_EQ(key, 0);
}

// Both snapshots carry the codes of the keyboard's conversion table: the table the system keeps
// (by scancode) and the keyboard's conversion of the module's key codes (by scancode, through
// the key code) agree on every key the conversion table lists, and every listed key can be hit.
TEST(KeyStateTable, AgreesWithTheKeyboardsConversionOfTheModulesKeyCodes) {
    // Indexed by key code: marks those that at least one scancode leads to and that the keyboard
    // converts.
    std::array<bool, 256> reachable{};
    for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode) {
        const std::uint8_t keyCode =
            input_backend::scancodeToKeyCode(static_cast<SDL_Scancode>(scancode));
        const BYTE converted = TKeyboard::DIKToVK(keyCode);
        // Zero means no mapping in either step, so such a scancode has nothing to compare.
        if (keyCode == 0 || converted == 0)
            continue;
        reachable[keyCode] = true;
        EXPECT_EQ(virtualKeyForScancode(scancode), converted)
            << SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
    }
    // The loop above only visits key codes that some scancode produces. This one goes the other
    // way and catches an entry of the conversion table that no key could ever trigger.
    for (int code = 0; code < 256; ++code) {
        if (TKeyboard::DIKToVK(code) != 0) {
            EXPECT_TRUE(reachable[static_cast<std::size_t>(code)]) << "key code " << code;
        }
    }
}

// The expected codes are written out here, so a mistake shared by both tables still shows. Some
// keys give the character itself, such as 0x3D for '=' and 0x2A for the keypad '*'. Codes need not
// be unique: both shifts give 0x10, and the apostrophe and the right arrow both give 0x27.
TEST(KeyStateTable, GivesTheCharacterCodesOfTheConversionTable) {
    const struct {
        SDL_Scancode key;
        BYTE code;
    } cases[] = {{SDL_SCANCODE_EQUALS, 0x3D},     {SDL_SCANCODE_LEFTBRACKET, 0x5B},
                 {SDL_SCANCODE_APOSTROPHE, 0x27}, {SDL_SCANCODE_KP_MULTIPLY, 0x2A},
                 {SDL_SCANCODE_LSHIFT, 0x10},     {SDL_SCANCODE_RSHIFT, 0x10},
                 {SDL_SCANCODE_KP_ENTER, 0x0D},   {SDL_SCANCODE_A, 0x41},
                 {SDL_SCANCODE_SPACE, 0x20},      {SDL_SCANCODE_KP_8, 0x68},
                 {SDL_SCANCODE_F2, 0x71},         {SDL_SCANCODE_RIGHT, 0x27}};
    for (const auto& c : cases)
        EXPECT_EQ(virtualKeyForScancode(c.key), c.code) << SDL_GetScancodeName(c.key);
}

} // namespace
