// The force-feedback motors of SDL joysticks: SDL's haptic effects where the joystick is a haptic
// device that plays constant forces, sines or springs, and SDL's rumble on pads that only rumble.
#pragma once

#include "platform/input/Effects.h"

#include <cstdint>
#include <memory>

namespace input_backend {

// The motor of the attached SDL joystick with this instance id; null when it has no force
// feedback (or is not attached). The motor keeps its own reference to the joystick.
std::shared_ptr<ForceFeedbackMotor> openSdlForceFeedback(std::int32_t instanceId);

} // namespace input_backend
