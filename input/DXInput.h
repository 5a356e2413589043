// The input unit as the rest of the program sees it: the hub (TDXInput) with its input states,
// its keyboard, joystick and mouse, and the force-feedback effect trees they own.
#pragma once

#include "input/CustomInput.h"
#include "input/DXInputHub.h"
#include "input/ForceFeedback.h"
#include "input/InputStates.h"
#include "input/Joystick.h"
#include "input/Keyboard.h"
#include "input/Mouse.h"
