// The runtime support unit as the rest of the program sees it: the frame timer, named
// collection items, the library loader with TDirectX, the window-procedure hook and TDXForm.
#pragma once

#include "runtime/DXConsts.h"
#include "runtime/DXForm.h"
#include "runtime/HashCollection.h"
#include "runtime/Library.h"
#include "runtime/SubClass.h"
#include "runtime/Timer.h"
