// A rumbling game pad that exists only inside the test process: an SDL virtual joystick whose
// rumble callback records every strength SDL hands it, or a pad without any motor. Header free
// of SDL so tests above the platform layer can use it.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace ff_test {

struct Rumble {
    std::uint16_t Low;
    std::uint16_t High;
    friend bool operator==(const Rumble&, const Rumble&) = default;
};
std::ostream& operator<<(std::ostream& out, const Rumble& r);

class RumblePad {
  public:
    // Attaches a pad with two axes and four buttons, listed after every joystick already
    // attached; with Rumbles false it has no motor. Fails with std::runtime_error when SDL has
    // no joysticks.
    RumblePad(const char* Name, bool Rumbles);
    // Pulls it out.
    ~RumblePad();
    RumblePad(const RumblePad&) = delete;
    RumblePad& operator=(const RumblePad&) = delete;

    // What SDL asked the pad's motors to do, oldest first.
    const std::vector<Rumble>& Rumbles() const { return FRumbles; }
    // How many joysticks are attached.
    static int Count();

  private:
    std::int32_t FInstanceId = -1;
    std::vector<Rumble> FRumbles;
};

} // namespace ff_test
