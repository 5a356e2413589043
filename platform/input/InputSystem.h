// The input object of the back end: lists the devices of an InputHost and makes them.
#pragma once

#include "platform/input/DInput.h"
#include "platform/input/InputHost.h"

#include <memory>

namespace input_backend {

// A new input object over `host`, with one reference for the caller.
LPDIRECTINPUTA createInputSystem(std::shared_ptr<InputHost> host);

} // namespace input_backend
