// The hub's mouse: through the input module only; the movement of each frame gives the four
// directions, the first three buttons InputButton1 .. InputButton3. Created disabled and unbound.
#pragma once

#include "input/CustomInput.h"

class TMouse : public TCustomInput {
  public:
    explicit TMouse(TCustomDXInput* Hub);
    ~TMouse() override;

    TK_CLASS_NAME("TMouse")

    void Finalize() override;
    // Fails with EDXInputError "マウスを使うには DirectInput が必要です" when enabled without the
    // hub's input object.
    void Initialize() override;
    void Update() override;

    const DIMOUSESTATE& MouseState() const { return FMouseState; }

  private:
    DIMOUSESTATE FMouseState{};
};
