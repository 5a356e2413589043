// The input object of the back end: lists the devices of an InputHost and makes them.
#pragma once

#include "platform/input/DInput.h"
#include "platform/input/InputHost.h"

#include <memory>

namespace input_backend {

// A new input object over Host, with one reference for the caller.
LPDIRECTINPUTA CreateInputSystem(std::shared_ptr<InputHost> Host);

} // namespace input_backend
