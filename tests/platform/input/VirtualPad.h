// A game pad that exists only inside the test process: attached and pulled out at will, its
// axes, hats and buttons set by the test. Header free of SDL so tests above the platform layer
// can use it.
#pragma once

#include <cstdint>

namespace test_support {

// Hat positions (bits may be combined: Up | Right).
enum PadHat : std::uint8_t {
    HatCentred = 0,
    HatUp = 1,
    HatRight = 2,
    HatDown = 4,
    HatLeft = 8,
};

class VirtualPad {
  public:
    // Attaches a pad with these objects; it is listed after every joystick already attached.
    VirtualPad(int Axes, int Buttons, int Hats);
    // Pulls it out (if still attached).
    ~VirtualPad();
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    bool Attached() const;
    std::int32_t InstanceId() const { return FInstanceId; }

    // New values take effect at the next joystick update (a poll of any reader); a press and a
    // release between two updates are never seen.
    void SetAxis(int Axis, std::int16_t Value);
    void SetButton(int Button, bool Down);
    void SetHat(int Hat, std::uint8_t Position);

    // Pulls the pad out, whatever it holds at that moment.
    void Detach();

    // Applies the pending values now, as a poll would.
    static void Update();
    // How many joysticks are attached.
    static int Count();

  private:
    void* FJoystick = nullptr; // SDL's handle
    std::int32_t FInstanceId = -1;
};

} // namespace test_support
