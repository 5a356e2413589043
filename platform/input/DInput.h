// The input API the program reads keyboard, mouse and joysticks through: an input object that
// lists and makes devices, devices that describe themselves and fill state records, and the
// force-feedback effects of a device. Reference-counted abstract interfaces, implemented by the
// input back-end module (libdinput.so) and resolved through the loader ("DirectInputCreateA").
#pragma once

#include "platform/system/SystemApi.h"

#include <cstddef>
#include <cstdint>
#include <utility>

using ULONG = std::uint32_t;
using HINSTANCE = HMODULE;

// ---------------------------------------------------------------------------------------------
// Results. 0 is success; the two positive values are successes that changed nothing.

constexpr HRESULT DI_OK = S_OK;
constexpr HRESULT DI_NOEFFECT = 1;    // e.g. acquiring a device that is already acquired
constexpr HRESULT DI_NOTATTACHED = 1; // GetDeviceStatus: the device is not attached
constexpr HRESULT DIERR_GENERIC = E_FAIL;
constexpr HRESULT DIERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DIERR_NOINTERFACE = E_NOINTERFACE;
constexpr HRESULT DIERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DIERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT DIERR_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT DIERR_DEVICENOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT DIERR_OBJECTNOTFOUND = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT DIERR_OTHERAPPHASPRIO = static_cast<HRESULT>(0x80070005u);
// The device is not acquired: GetDeviceState and Poll need Acquire first.
constexpr HRESULT DIERR_NOTACQUIRED = static_cast<HRESULT>(0x8007000Cu);
constexpr HRESULT DIERR_NOTINITIALIZED = static_cast<HRESULT>(0x80070015u);
// The device was acquired and lost it: its window lost the focus (foreground level) or the
// joystick was pulled out. Acquire again; the state read meanwhile is not valid.
constexpr HRESULT DIERR_INPUTLOST = static_cast<HRESULT>(0x8007001Eu);
constexpr HRESULT DIERR_ACQUIRED = static_cast<HRESULT>(0x800700AAu);
constexpr HRESULT DIERR_OLDDIRECTINPUTVERSION = static_cast<HRESULT>(0x8007047Eu);
constexpr HRESULT DIERR_BETADIRECTINPUTVERSION = static_cast<HRESULT>(0x80070481u);

// The interface version the program asks for.
constexpr DWORD DIRECTINPUT_VERSION = 0x0700;

// ---------------------------------------------------------------------------------------------
// Identifiers. The values are this interface's own.

constexpr GUID MakeInputGuid(std::uint32_t number) {
    return GUID{number, 0x4B72, 0x6F6C, {0x69, 0x6E, 0x49, 0x6E, 0x70, 0x75, 0x74, 0x00}};
}

// Interfaces, for QueryInterface.
inline constexpr GUID IID_IDirectInputA = MakeInputGuid(0x0001);
inline constexpr GUID IID_IDirectInputDeviceA = MakeInputGuid(0x0002);
inline constexpr GUID IID_IDirectInputDevice2A = MakeInputGuid(0x0003);
inline constexpr GUID IID_IDirectInputEffect = MakeInputGuid(0x0004);

// Devices that always exist, for CreateDevice.
inline constexpr GUID GUID_SysKeyboard = MakeInputGuid(0x0100);
inline constexpr GUID GUID_SysMouse = MakeInputGuid(0x0101);
// "The joystick": the one most recently created by its instance GUID through the same input
// object while it is attached, otherwise the first attached one.
inline constexpr GUID GUID_Joystick = MakeInputGuid(0x0102);

// Object types (DIDEVICEOBJECTINSTANCEA::guidType, DIOBJECTDATAFORMAT::pguid).
inline constexpr GUID GUID_XAxis = MakeInputGuid(0x0200);
inline constexpr GUID GUID_YAxis = MakeInputGuid(0x0201);
inline constexpr GUID GUID_ZAxis = MakeInputGuid(0x0202);
inline constexpr GUID GUID_RxAxis = MakeInputGuid(0x0203);
inline constexpr GUID GUID_RyAxis = MakeInputGuid(0x0204);
inline constexpr GUID GUID_RzAxis = MakeInputGuid(0x0205);
inline constexpr GUID GUID_Slider = MakeInputGuid(0x0206);
inline constexpr GUID GUID_Button = MakeInputGuid(0x0207);
inline constexpr GUID GUID_Key = MakeInputGuid(0x0208);
inline constexpr GUID GUID_POV = MakeInputGuid(0x0209);
inline constexpr GUID GUID_Unknown = MakeInputGuid(0x020A);

// Effect types, for CreateEffect.
inline constexpr GUID GUID_ConstantForce = MakeInputGuid(0x0300);
inline constexpr GUID GUID_RampForce = MakeInputGuid(0x0301);
inline constexpr GUID GUID_Square = MakeInputGuid(0x0302);
inline constexpr GUID GUID_Sine = MakeInputGuid(0x0303);
inline constexpr GUID GUID_Triangle = MakeInputGuid(0x0304);
inline constexpr GUID GUID_SawtoothUp = MakeInputGuid(0x0305);
inline constexpr GUID GUID_SawtoothDown = MakeInputGuid(0x0306);
inline constexpr GUID GUID_Spring = MakeInputGuid(0x0307);
inline constexpr GUID GUID_Damper = MakeInputGuid(0x0308);
inline constexpr GUID GUID_Inertia = MakeInputGuid(0x0309);
inline constexpr GUID GUID_Friction = MakeInputGuid(0x030A);
inline constexpr GUID GUID_CustomForce = MakeInputGuid(0x030B);

// ---------------------------------------------------------------------------------------------
// Device lists.

// Device types (low byte of dwDevType); the next byte is the subtype.
constexpr DWORD DIDEVTYPE_DEVICE = 1;
constexpr DWORD DIDEVTYPE_MOUSE = 2;
constexpr DWORD DIDEVTYPE_KEYBOARD = 3;
constexpr DWORD DIDEVTYPE_JOYSTICK = 4;
constexpr DWORD DIDEVTYPEJOYSTICK_GAMEPAD = 4;
inline DWORD GET_DIDEVICE_TYPE(DWORD devType) {
    return devType & 0xFF;
}
inline DWORD GET_DIDEVICE_SUBTYPE(DWORD devType) {
    return (devType >> 8) & 0xFF;
}

// EnumDevices flags.
constexpr DWORD DIEDFL_ALLDEVICES = 0;
constexpr DWORD DIEDFL_ATTACHEDONLY = 1;
constexpr DWORD DIEDFL_FORCEFEEDBACK = 0x100;

// Callback answers: go on or stop.
constexpr BOOL DIENUM_STOP = 0;
constexpr BOOL DIENUM_CONTINUE = 1;

constexpr std::size_t kDIMaxPath = 260;

struct DIDEVICEINSTANCEA {
    DWORD dwSize;
    GUID guidInstance; // this device while it is attached; CreateDevice takes it
    GUID guidProduct;
    DWORD dwDevType;
    char tszInstanceName[kDIMaxPath];
    char tszProductName[kDIMaxPath];
    GUID guidFFDriver;
    WORD wUsagePage;
    WORD wUsage;
};
using LPCDIDEVICEINSTANCEA = const DIDEVICEINSTANCEA*;
using LPDIENUMDEVICESCALLBACKA = BOOL (*)(LPCDIDEVICEINSTANCEA instance, void* context);

// ---------------------------------------------------------------------------------------------
// Capabilities and objects.

// dwSize must be 44 (the record's size).
struct DIDEVCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwDevType;
    DWORD dwAxes;
    DWORD dwButtons;
    DWORD dwPOVs;
    DWORD dwFFSamplePeriod;
    DWORD dwFFMinTimeResolution;
    DWORD dwFirmwareRevision;
    DWORD dwHardwareRevision;
    DWORD dwFFDriverVersion;
};
static_assert(sizeof(DIDEVCAPS) == 44);
using LPDIDEVCAPS = DIDEVCAPS*;

constexpr DWORD DIDC_ATTACHED = 0x1;
constexpr DWORD DIDC_POLLEDDEVICE = 0x2;
constexpr DWORD DIDC_EMULATED = 0x4;
constexpr DWORD DIDC_POLLEDDATAFORMAT = 0x8;
constexpr DWORD DIDC_FORCEFEEDBACK = 0x100;

// Object types (dwType): the kind in the low byte, the instance number in bits 8..23.
constexpr DWORD DIDFT_ALL = 0x00000000;
constexpr DWORD DIDFT_RELAXIS = 0x00000001;
constexpr DWORD DIDFT_ABSAXIS = 0x00000002;
constexpr DWORD DIDFT_AXIS = 0x00000003;
constexpr DWORD DIDFT_PSHBUTTON = 0x00000004;
constexpr DWORD DIDFT_TGLBUTTON = 0x00000008;
constexpr DWORD DIDFT_BUTTON = 0x0000000C;
constexpr DWORD DIDFT_POV = 0x00000010;
constexpr DWORD DIDFT_ANYINSTANCE = 0x00FFFF00;
constexpr DWORD DIDFT_INSTANCEMASK = DIDFT_ANYINSTANCE;
constexpr DWORD DIDFT_FFACTUATOR = 0x01000000;
constexpr DWORD DIDFT_FFEFFECTTRIGGER = 0x02000000;
// A data-format entry that may match nothing on the device.
constexpr DWORD DIDFT_OPTIONAL = 0x80000000;
constexpr DWORD DIDFT_MAKEINSTANCE(DWORD instance) {
    return (instance & 0xFFFF) << 8;
}
constexpr DWORD DIDFT_GETINSTANCE(DWORD type) {
    return (type >> 8) & 0xFFFF;
}
constexpr DWORD kDIAnyInstanceNumber = 0xFFFF;

struct DIDEVICEOBJECTINSTANCEA {
    DWORD dwSize;
    GUID guidType;
    DWORD dwOfs; // offset in the device's own state layout (see the device kinds below)
    DWORD dwType;
    DWORD dwFlags;
    char tszName[kDIMaxPath];
};
using LPCDIDEVICEOBJECTINSTANCEA = const DIDEVICEOBJECTINSTANCEA*;
using LPDIENUMDEVICEOBJECTSCALLBACKA = BOOL (*)(LPCDIDEVICEOBJECTINSTANCEA object, void* context);

// ---------------------------------------------------------------------------------------------
// Data formats: where each object of the device goes in the record GetDeviceState fills.

struct DIOBJECTDATAFORMAT {
    const GUID* pguid; // null matches any object of the kind
    DWORD dwOfs;
    DWORD dwType; // kind and instance (DIDFT_ANYINSTANCE: the next unused one)
    DWORD dwFlags;
};
using LPDIOBJECTDATAFORMAT = DIOBJECTDATAFORMAT*;

// dwSize and dwObjSize carry the sizes the record was defined with, 24 and 16 (a 32-bit object
// pointer); the entries themselves are read as an array of DIOBJECTDATAFORMAT.
struct DIDATAFORMAT {
    DWORD dwSize;
    DWORD dwObjSize;
    DWORD dwFlags;
    DWORD dwDataSize;
    DWORD dwNumObjs;
    const DIOBJECTDATAFORMAT* rgodf;
};
using LPCDIDATAFORMAT = const DIDATAFORMAT*;
constexpr DWORD kDIDataFormatSize = 24;
constexpr DWORD kDIObjectDataFormatSize = 16;

constexpr DWORD DIDF_ABSAXIS = 1;
constexpr DWORD DIDF_RELAXIS = 2;

// ---------------------------------------------------------------------------------------------
// Properties.

struct DIPROPHEADER {
    DWORD dwSize;       // of the whole record
    DWORD dwHeaderSize; // 16
    DWORD dwObj;        // 0 for DIPH_DEVICE, the object's data offset for DIPH_BYOFFSET
    DWORD dwHow;
};
using LPDIPROPHEADER = DIPROPHEADER*;
using LPCDIPROPHEADER = const DIPROPHEADER*;

struct DIPROPDWORD {
    DIPROPHEADER diph;
    DWORD dwData;
};
static_assert(sizeof(DIPROPDWORD) == 20);

struct DIPROPRANGE {
    DIPROPHEADER diph;
    LONG lMin;
    LONG lMax;
};
static_assert(sizeof(DIPROPRANGE) == 24);

constexpr DWORD DIPH_DEVICE = 0;
constexpr DWORD DIPH_BYOFFSET = 1;
constexpr DWORD DIPH_BYID = 2;

// Property identifiers.
constexpr DWORD DIPROP_BUFFERSIZE = 1;
constexpr DWORD DIPROP_AXISMODE = 2;
constexpr DWORD DIPROP_GRANULARITY = 3;
// DIPROPRANGE: the values an absolute axis reports, lMin below lMax.
constexpr DWORD DIPROP_RANGE = 4;
// DIPROPDWORD, 0 .. 10000 (hundredths of a percent of the half range around the centre): an
// axis position inside it reports the centre; outside, the rest is stretched to the full range.
constexpr DWORD DIPROP_DEADZONE = 5;
constexpr DWORD DIPROP_SATURATION = 6;
constexpr DWORD DIPROP_FFGAIN = 7;
constexpr DWORD DIPROP_FFLOAD = 8;
// DIPROPDWORD, device-wide, 0 or 1: whether the stick springs back to its centre by itself.
constexpr DWORD DIPROP_AUTOCENTER = 9;
constexpr DWORD DIPROP_CALIBRATIONMODE = 10;

constexpr DWORD DIPROPAUTOCENTER_OFF = 0;
constexpr DWORD DIPROPAUTOCENTER_ON = 1;

// ---------------------------------------------------------------------------------------------
// Cooperative levels.

constexpr DWORD DISCL_EXCLUSIVE = 0x1;
constexpr DWORD DISCL_NONEXCLUSIVE = 0x2;
// Input only while the given window has the keyboard focus; the device is unacquired when the
// window loses it.
constexpr DWORD DISCL_FOREGROUND = 0x4;
constexpr DWORD DISCL_BACKGROUND = 0x8;

// ---------------------------------------------------------------------------------------------
// State records that GetDeviceState fills.

// The system mouse (16 bytes): movement since the previous read, then buttons (bit 7 = down):
// left, right, middle, fourth.
struct DIMOUSESTATE {
    LONG lX;
    LONG lY;
    LONG lZ;
    BYTE rgbButtons[4];
};
static_assert(sizeof(DIMOUSESTATE) == 16);

// A joystick in its own layout (272 bytes): the offsets EnumObjects reports are those of this
// record. Axes are scaled to their DIPROP_RANGE with the dead zone applied; a point of view is in
// hundredths of a degree clockwise from forward, 0xFFFFFFFF when centred; buttons have bit 7
// set while down.
struct DIJOYSTATE2 {
    LONG lX;
    LONG lY;
    LONG lZ;
    LONG lRx;
    LONG lRy;
    LONG lRz;
    LONG rglSlider[2];
    DWORD rgdwPOV[4];
    BYTE rgbButtons[128];
    LONG lVX, lVY, lVZ, lVRx, lVRy, lVRz;
    LONG rglVSlider[2];
    LONG lAX, lAY, lAZ, lARx, lARy, lARz;
    LONG rglASlider[2];
    LONG lFX, lFY, lFZ, lFRx, lFRy, lFRz;
    LONG rglFSlider[2];
};
static_assert(sizeof(DIJOYSTATE2) == 272);
static_assert(offsetof(DIJOYSTATE2, rgdwPOV) == 32);
static_assert(offsetof(DIJOYSTATE2, rgbButtons) == 48);

constexpr DWORD kDIPovCentered = 0xFFFFFFFF;

// The system keyboard fills 256 bytes, one per key code (the codes below), bit 7 = down.
constexpr DWORD kDIKeyboardStateSize = 256;

// Key codes of the system keyboard.
constexpr BYTE DIK_ESCAPE = 0x01;
constexpr BYTE DIK_1 = 0x02;
constexpr BYTE DIK_2 = 0x03;
constexpr BYTE DIK_3 = 0x04;
constexpr BYTE DIK_4 = 0x05;
constexpr BYTE DIK_5 = 0x06;
constexpr BYTE DIK_6 = 0x07;
constexpr BYTE DIK_7 = 0x08;
constexpr BYTE DIK_8 = 0x09;
constexpr BYTE DIK_9 = 0x0A;
constexpr BYTE DIK_0 = 0x0B;
constexpr BYTE DIK_MINUS = 0x0C;
constexpr BYTE DIK_EQUALS = 0x0D;
constexpr BYTE DIK_BACK = 0x0E;
constexpr BYTE DIK_TAB = 0x0F;
constexpr BYTE DIK_Q = 0x10;
constexpr BYTE DIK_W = 0x11;
constexpr BYTE DIK_E = 0x12;
constexpr BYTE DIK_R = 0x13;
constexpr BYTE DIK_T = 0x14;
constexpr BYTE DIK_Y = 0x15;
constexpr BYTE DIK_U = 0x16;
constexpr BYTE DIK_I = 0x17;
constexpr BYTE DIK_O = 0x18;
constexpr BYTE DIK_P = 0x19;
constexpr BYTE DIK_LBRACKET = 0x1A;
constexpr BYTE DIK_RBRACKET = 0x1B;
constexpr BYTE DIK_RETURN = 0x1C;
constexpr BYTE DIK_LCONTROL = 0x1D;
constexpr BYTE DIK_A = 0x1E;
constexpr BYTE DIK_S = 0x1F;
constexpr BYTE DIK_D = 0x20;
constexpr BYTE DIK_F = 0x21;
constexpr BYTE DIK_G = 0x22;
constexpr BYTE DIK_H = 0x23;
constexpr BYTE DIK_J = 0x24;
constexpr BYTE DIK_K = 0x25;
constexpr BYTE DIK_L = 0x26;
constexpr BYTE DIK_SEMICOLON = 0x27;
constexpr BYTE DIK_APOSTROPHE = 0x28;
constexpr BYTE DIK_GRAVE = 0x29;
constexpr BYTE DIK_LSHIFT = 0x2A;
constexpr BYTE DIK_BACKSLASH = 0x2B;
constexpr BYTE DIK_Z = 0x2C;
constexpr BYTE DIK_X = 0x2D;
constexpr BYTE DIK_C = 0x2E;
constexpr BYTE DIK_V = 0x2F;
constexpr BYTE DIK_B = 0x30;
constexpr BYTE DIK_N = 0x31;
constexpr BYTE DIK_M = 0x32;
constexpr BYTE DIK_COMMA = 0x33;
constexpr BYTE DIK_PERIOD = 0x34;
constexpr BYTE DIK_SLASH = 0x35;
constexpr BYTE DIK_RSHIFT = 0x36;
constexpr BYTE DIK_MULTIPLY = 0x37;
constexpr BYTE DIK_LMENU = 0x38;
constexpr BYTE DIK_SPACE = 0x39;
constexpr BYTE DIK_CAPITAL = 0x3A;
constexpr BYTE DIK_F1 = 0x3B;
constexpr BYTE DIK_F2 = 0x3C;
constexpr BYTE DIK_F3 = 0x3D;
constexpr BYTE DIK_F4 = 0x3E;
constexpr BYTE DIK_F5 = 0x3F;
constexpr BYTE DIK_F6 = 0x40;
constexpr BYTE DIK_F7 = 0x41;
constexpr BYTE DIK_F8 = 0x42;
constexpr BYTE DIK_F9 = 0x43;
constexpr BYTE DIK_F10 = 0x44;
constexpr BYTE DIK_NUMLOCK = 0x45;
constexpr BYTE DIK_SCROLL = 0x46;
constexpr BYTE DIK_NUMPAD7 = 0x47;
constexpr BYTE DIK_NUMPAD8 = 0x48;
constexpr BYTE DIK_NUMPAD9 = 0x49;
constexpr BYTE DIK_SUBTRACT = 0x4A;
constexpr BYTE DIK_NUMPAD4 = 0x4B;
constexpr BYTE DIK_NUMPAD5 = 0x4C;
constexpr BYTE DIK_NUMPAD6 = 0x4D;
constexpr BYTE DIK_ADD = 0x4E;
constexpr BYTE DIK_NUMPAD1 = 0x4F;
constexpr BYTE DIK_NUMPAD2 = 0x50;
constexpr BYTE DIK_NUMPAD3 = 0x51;
constexpr BYTE DIK_NUMPAD0 = 0x52;
constexpr BYTE DIK_DECIMAL = 0x53;
constexpr BYTE DIK_OEM_102 = 0x56;
constexpr BYTE DIK_F11 = 0x57;
constexpr BYTE DIK_F12 = 0x58;
constexpr BYTE DIK_F13 = 0x64;
constexpr BYTE DIK_F14 = 0x65;
constexpr BYTE DIK_F15 = 0x66;
constexpr BYTE DIK_NUMPADENTER = 0x9C;
constexpr BYTE DIK_RCONTROL = 0x9D;
constexpr BYTE DIK_DIVIDE = 0xB5;
constexpr BYTE DIK_SYSRQ = 0xB7;
constexpr BYTE DIK_RMENU = 0xB8;
constexpr BYTE DIK_PAUSE = 0xC5;
constexpr BYTE DIK_HOME = 0xC7;
constexpr BYTE DIK_UP = 0xC8;
constexpr BYTE DIK_PRIOR = 0xC9;
constexpr BYTE DIK_LEFT = 0xCB;
constexpr BYTE DIK_RIGHT = 0xCD;
constexpr BYTE DIK_END = 0xCF;
constexpr BYTE DIK_DOWN = 0xD0;
constexpr BYTE DIK_NEXT = 0xD1;
constexpr BYTE DIK_INSERT = 0xD2;
constexpr BYTE DIK_DELETE = 0xD3;
constexpr BYTE DIK_LWIN = 0xDB;
constexpr BYTE DIK_RWIN = 0xDC;
constexpr BYTE DIK_APPS = 0xDD;

// ---------------------------------------------------------------------------------------------
// Force-feedback effects.

constexpr DWORD DIEFT_ALL = 0x00;
constexpr DWORD DIEFT_CONSTANTFORCE = 0x01;
constexpr DWORD DIEFT_RAMPFORCE = 0x02;
constexpr DWORD DIEFT_PERIODIC = 0x03;
constexpr DWORD DIEFT_CONDITION = 0x04;
constexpr DWORD DIEFT_CUSTOMFORCE = 0x05;
inline DWORD DIEFT_GETTYPE(DWORD effectType) {
    return effectType & 0xFF;
}

constexpr DWORD DIEFF_OBJECTIDS = 0x01;
constexpr DWORD DIEFF_OBJECTOFFSETS = 0x02;
constexpr DWORD DIEFF_CARTESIAN = 0x10;
constexpr DWORD DIEFF_POLAR = 0x20;
constexpr DWORD DIEFF_SPHERICAL = 0x40;

// Which parts of DIEFFECT SetParameters takes.
constexpr DWORD DIEP_DURATION = 0x001;
constexpr DWORD DIEP_SAMPLEPERIOD = 0x002;
constexpr DWORD DIEP_GAIN = 0x004;
constexpr DWORD DIEP_TRIGGERBUTTON = 0x008;
constexpr DWORD DIEP_TRIGGERREPEATINTERVAL = 0x010;
constexpr DWORD DIEP_AXES = 0x020;
constexpr DWORD DIEP_DIRECTION = 0x040;
constexpr DWORD DIEP_ENVELOPE = 0x080;
constexpr DWORD DIEP_TYPESPECIFICPARAMS = 0x100;
constexpr DWORD DIEP_ALLPARAMS = 0x1FF;
constexpr DWORD DIEP_START = 0x20000000;
constexpr DWORD DIEP_NORESTART = 0x40000000;
constexpr DWORD DIEP_NODOWNLOAD = 0x80000000;

constexpr DWORD DIEB_NOTRIGGER = 0xFFFFFFFF;
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD DI_FFNOMINALMAX = 10000;
constexpr DWORD DI_SECONDS = 1000000;

// Start flags and effect status.
constexpr DWORD DIES_SOLO = 0x1;
constexpr DWORD DIES_NODOWNLOAD = 0x80000000;
constexpr DWORD DIEGES_PLAYING = 0x1;
constexpr DWORD DIEGES_EMULATED = 0x2;

// Results of the effect calls.
constexpr HRESULT DI_DOWNLOADSKIPPED = 3; // parameters kept; the device takes them on Start
constexpr HRESULT DI_TRUNCATED = 8;       // parameters out of range were brought into it
constexpr HRESULT DIERR_DEVICEFULL = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT DIERR_MOREDATA = static_cast<HRESULT>(0x80040202u);
constexpr HRESULT DIERR_INCOMPLETEEFFECT = static_cast<HRESULT>(0x80040206u);

// SendForceFeedbackCommand.
constexpr DWORD DISFFC_RESET = 0x01;
constexpr DWORD DISFFC_STOPALL = 0x02;

struct DIENVELOPE {
    DWORD dwSize; // 20
    DWORD dwAttackLevel;
    DWORD dwAttackTime; // microseconds
    DWORD dwFadeLevel;
    DWORD dwFadeTime; // microseconds
};
static_assert(sizeof(DIENVELOPE) == 20);

struct DICONSTANTFORCE {
    LONG lMagnitude;
};
struct DIRAMPFORCE {
    LONG lStart;
    LONG lEnd;
};
struct DIPERIODIC {
    DWORD dwMagnitude;
    LONG lOffset;
    DWORD dwPhase;
    DWORD dwPeriod; // microseconds
};
static_assert(sizeof(DIPERIODIC) == 16);
struct DICONDITION {
    LONG lOffset;
    LONG lPositiveCoefficient;
    LONG lNegativeCoefficient;
    DWORD dwPositiveSaturation;
    DWORD dwNegativeSaturation;
    LONG lDeadBand;
};
static_assert(sizeof(DICONDITION) == 24);

// dwSize carries the size the record was defined with, 56 (32-bit pointers).
struct DIEFFECT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwDuration; // microseconds, INFINITE for endless
    DWORD dwSamplePeriod;
    DWORD dwGain;
    DWORD dwTriggerButton;
    DWORD dwTriggerRepeatInterval;
    DWORD cAxes;
    DWORD* rgdwAxes;
    LONG* rglDirection;
    DIENVELOPE* lpEnvelope;
    DWORD cbTypeSpecificParams;
    void* lpvTypeSpecificParams;
    DWORD dwStartDelay;
};
using LPDIEFFECT = DIEFFECT*;
using LPCDIEFFECT = const DIEFFECT*;
constexpr DWORD kDIEffectSize = 56;

struct DIEFFECTINFOA {
    DWORD dwSize;
    GUID guid;
    DWORD dwEffType;
    DWORD dwStaticParams;
    DWORD dwDynamicParams;
    char tszName[kDIMaxPath];
};
using LPCDIEFFECTINFOA = const DIEFFECTINFOA*;
using LPDIEFFECTINFOA = DIEFFECTINFOA*;
using LPDIENUMEFFECTSCALLBACKA = BOOL (*)(LPCDIEFFECTINFOA info, void* context);

// One effect made on a force-feedback device.
class IDirectInputEffect {
  public:
    virtual HRESULT QueryInterface(REFGUID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    virtual HRESULT GetEffectGuid(GUID* guid) = 0;
    virtual HRESULT GetParameters(LPDIEFFECT parameters, DWORD flags) = 0;
    // Takes the parts of parameters named by flags (DIEP_...); DIEP_START also restarts it.
    virtual HRESULT SetParameters(LPCDIEFFECT parameters, DWORD flags) = 0;
    virtual HRESULT Start(DWORD iterations, DWORD flags) = 0;
    virtual HRESULT Stop() = 0;
    // DIEGES_PLAYING while it plays.
    virtual HRESULT GetEffectStatus(DWORD* flags) = 0;

  protected:
    ~IDirectInputEffect() = default;
};
using LPDIRECTINPUTEFFECT = IDirectInputEffect*;

// ---------------------------------------------------------------------------------------------
// Devices.
//
// Every device is created closed: SetDataFormat first, then Acquire (which a foreground level
// refuses with DIERR_OTHERAPPHASPRIO while its window does not have the focus), then
// GetDeviceState with the data format's size. The kinds:
// - system keyboard: a format of data size 256; fills one byte per key code (DIK_...).
// - system mouse: a format of data size 16; fills a DIMOUSESTATE.
// - joystick: a format whose entries name its objects (as EnumObjects reports them) and where
//   they go; fills axes, points of view and buttons there, everything else 0. Poll brings its
//   state up to date. A joystick pulled out reports DIERR_INPUTLOST; Acquire takes the joystick
//   attached at the same place in the list again when there is one.
class IDirectInputDeviceA {
  public:
    virtual HRESULT QueryInterface(REFGUID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    virtual HRESULT GetCapabilities(LPDIDEVCAPS caps) = 0;
    // Calls back once per object of the device whose type matches flags (DIDFT_ALL for all).
    virtual HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, void* context,
                                DWORD flags) = 0;
    virtual HRESULT GetProperty(DWORD property, LPDIPROPHEADER header) = 0;
    // DIPROP_RANGE and DIPROP_DEADZONE name an axis by its data offset (DIPH_BYOFFSET), so they
    // need the data format first; other offsets are DIERR_OBJECTNOTFOUND.
    virtual HRESULT SetProperty(DWORD property, LPCDIPROPHEADER header) = 0;
    virtual HRESULT Acquire() = 0;
    virtual HRESULT Unacquire() = 0;
    // Fills size bytes (the data format's data size) with the current state.
    virtual HRESULT GetDeviceState(DWORD size, void* data) = 0;
    virtual HRESULT SetDataFormat(LPCDIDATAFORMAT format) = 0;
    // One of DISCL_EXCLUSIVE and DISCL_NONEXCLUSIVE plus one of DISCL_FOREGROUND and
    // DISCL_BACKGROUND; a foreground level needs the window.
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    virtual HRESULT GetDeviceInfo(DIDEVICEINSTANCEA* instance) = 0;

  protected:
    ~IDirectInputDeviceA() = default;
};
using LPDIRECTINPUTDEVICEA = IDirectInputDeviceA*;

// The same device with polling and force feedback (QueryInterface with IID_IDirectInputDevice2A).
class IDirectInputDevice2A : public IDirectInputDeviceA {
  public:
    virtual HRESULT CreateEffect(REFGUID effect, LPCDIEFFECT parameters,
                                 LPDIRECTINPUTEFFECT* created, void* outer) = 0;
    // Calls back once per effect the device can play of the given type (DIEFT_...).
    virtual HRESULT EnumEffects(LPDIENUMEFFECTSCALLBACKA callback, void* context,
                                DWORD effectType) = 0;
    virtual HRESULT GetEffectInfo(LPDIEFFECTINFOA info, REFGUID effect) = 0;
    virtual HRESULT SendForceFeedbackCommand(DWORD command) = 0;
    virtual HRESULT Poll() = 0;

  protected:
    ~IDirectInputDevice2A() = default;
};
using LPDIRECTINPUTDEVICE2A = IDirectInputDevice2A*;

// ---------------------------------------------------------------------------------------------
// The input object.

class IDirectInputA {
  public:
    virtual HRESULT QueryInterface(REFGUID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    // GUID_SysKeyboard, GUID_SysMouse, GUID_Joystick or a joystick's instance GUID;
    // DIERR_DEVICENOTREG when there is no such device. outer must be null.
    virtual HRESULT CreateDevice(REFGUID device, LPDIRECTINPUTDEVICEA* created, void* outer) = 0;
    // Calls back for every device of the type (0 for all), joysticks in a stable order: the order
    // in which the system lists them at this moment.
    virtual HRESULT EnumDevices(DWORD devType, LPDIENUMDEVICESCALLBACKA callback, void* context,
                                DWORD flags) = 0;
    // DI_OK when the device is attached, DI_NOTATTACHED when not.
    virtual HRESULT GetDeviceStatus(REFGUID device) = 0;

  protected:
    ~IDirectInputA() = default;
};
using LPDIRECTINPUTA = IDirectInputA*;

// The module's creation function, looked up by name ("DirectInputCreateA"). version is
// DIRECTINPUT_VERSION; outer must be null. On failure *out is null.
using LPDIRECTINPUTCREATEA = HRESULT (*)(HINSTANCE instance, DWORD version, LPDIRECTINPUTA* out,
                                         void* outer);

extern "C" HRESULT DirectInputCreateA(HINSTANCE instance, DWORD version, LPDIRECTINPUTA* out,
                                      void* outer);

// ---------------------------------------------------------------------------------------------
// An owned reference to one of the interfaces above: releases it when dropped.

template <typename Interface> class InterfaceRef {
  public:
    InterfaceRef() = default;
    // Takes over a reference the caller already holds (as a creation call hands one out).
    explicit InterfaceRef(Interface* adopted) : FPointer(adopted) {}
    InterfaceRef(const InterfaceRef& other) : FPointer(other.FPointer) {
        if (FPointer)
            FPointer->AddRef();
    }
    InterfaceRef(InterfaceRef&& other) noexcept
        : FPointer(std::exchange(other.FPointer, nullptr)) {}
    InterfaceRef& operator=(InterfaceRef other) noexcept {
        std::swap(FPointer, other.FPointer);
        return *this;
    }
    ~InterfaceRef() { Reset(); }

    void Reset() {
        if (Interface* old = std::exchange(FPointer, nullptr))
            old->Release();
    }
    // Drops the current reference and hands out the place for a creation call to fill.
    Interface** Put() {
        Reset();
        return &FPointer;
    }
    Interface* Get() const { return FPointer; }
    Interface* operator->() const { return FPointer; }
    Interface& operator*() const { return *FPointer; }
    explicit operator bool() const { return FPointer != nullptr; }

  private:
    Interface* FPointer = nullptr;
};
