// The runtime support unit as the rest of the program sees it: the frame timer, named
// collection items, the library loader with TDirectX, the window-procedure hook and TDXForm.
#pragma once

#include "runtime/DXConsts.h"
#include "runtime/HashCollection.h"
#include "runtime/Library.h"
#include "runtime/SubClass.h"

// The frame timer and the form base arrive separately; until they exist this unit is the rest.
#if __has_include("runtime/Timer.h")
#include "runtime/Timer.h"
#endif
#if __has_include("runtime/DXForm.h")
#include "runtime/DXForm.h"
#endif
