// The main window's design: position, size, colours, font, and its components' settings.
#include "tools/formgen/MainFormDesign.h"

#include "DrumSynth.h"

#include <stdexcept>
#include <string>

namespace {

// The font the window and its label use: Shift-JIS, white, 16 pixels, "ＦＡ ぽぽる".
void SetKerolinFont(tk::TFont& Font) {
    Font.SetCharset(static_cast<std::uint8_t>(tk::TFontCharset::SHIFTJIS_CHARSET));
    Font.SetColor(tk::clWhite);
    Font.SetHeight(-16);
    Font.SetName("ＦＡ ぽぽる");
    Font.SetStyle(0);
}

// Binds Event to the form's published method MethodName.
template <typename Event>
void BindEvent(Event& Target, const tk::TComponent& Form, const std::string& MethodName) {
    const std::any* code = Form.FindMethod(MethodName);
    const auto* function = code ? std::any_cast<typename Event::Function>(code) : nullptr;
    if (!function)
        throw std::runtime_error("The form publishes no method " + MethodName +
                                 " of the event's type");
    Target = Event(*function, MethodName);
}

// The drum kit's keyboard: the four direction rows as the keyboard's defaults, then one key per
// drum button (Shift, A, Z, S, X, D, C, F, V, G, B, Space for buttons 1 .. 12), nothing else.
TKeyAssignTable DrumKeyAssigns() {
    TKeyAssignTable table{};
    const TKeyAssignTable defaults = TKeyboard::DefaultKeyAssigns();
    for (const TInputState direction : {InputUp, InputDown, InputLeft, InputRight})
        table[direction] = defaults[direction];
    const std::int32_t drumKeys[] = {0x10, 'A', 'Z', 'S', 'X', 'D', 'C', 'F', 'V', 'G', 'B', 0x20};
    for (int button = 1; button <= 12; ++button)
        table[InputButton(button)] = {drumKeys[button - 1], 0, 0};
    return table;
}

} // namespace

void BuildMainFormDefinition(TForm_Main& Form) {
    Form.SetName("Form_Main");
    Form.SetLeft(193);
    Form.SetTop(127);
    Form.SetBorderStyle(tk::TFormBorderStyle::bsDialog);
    Form.SetCaption("Form_Main");
    Form.SetClientWidth(429);
    Form.SetClientHeight(69);
    Form.SetColor(tk::clBlack);
    Form.Constraints()->SetMinWidth(437);
    Form.Constraints()->SetMaxWidth(437);
    Form.Constraints()->SetMinHeight(100);
    Form.Constraints()->SetMaxHeight(100);
    SetKerolinFont(*Form.Font());
    Form.SetOldCreateOrder(false);
    Form.SetPixelsPerInch(96);
    Form.SetTextHeight(16);
    BindEvent(Form.OnCreate, Form, "FormCreate");

    // Label_Info: its own font, the same as the window's; the caption comes from FormCreate.
    auto* label = new tk::TLabel(&Form);
    label->SetName("Label_Info");
    Form.Label_Info = label;
    SetKerolinFont(*label->Font());
    label->SetParentFont(false);
    label->SetAutoSize(true);
    label->SetTransparent(true);
    label->SetColor(tk::clBlack);
    label->SetBounds(8, 16, 392, 16);

    // DXInput before DXSound: both hook the window procedure, and the later hook runs first, so
    // the sound component sees the window's messages before the hub.
    auto* input = new TDXInput(&Form);
    input->SetName("DXInput");
    Form.DXInput = input;
    input->SetActiveOnly(true);
    input->SetUseDirectInput(true);
    TKeyboard& keyboard = *input->Keyboard();
    keyboard.SetEnabled(true);
    keyboard.SetBindInputStates(true);
    keyboard.SetForceFeedback(false);
    keyboard.SetKeyAssigns(DrumKeyAssigns());
    TJoystick& joystick = *input->Joystick();
    joystick.SetEnabled(true);
    joystick.SetBindInputStates(true);
    joystick.SetForceFeedback(false);
    joystick.SetAutoCenter(true);
    joystick.SetID(0);
    joystick.SetDeadZoneX(50);
    joystick.SetDeadZoneY(50);
    joystick.SetDeadZoneZ(50);
    joystick.SetRangeX(1000);
    joystick.SetRangeY(1000);
    joystick.SetRangeZ(1000);
    TMouse& mouse = *input->Mouse();
    mouse.SetEnabled(false);
    mouse.SetBindInputStates(false);
    mouse.SetForceFeedback(false);
    // Each device keeps its effect tree as created (a root with default values, no effects).

    auto* sound = new TDXSound(&Form);
    sound->SetName("DXSound");
    Form.DXSound = sound;
    sound->SetAutoInitialize(true);
    sound->SetOptions({soGlobalFocus});

    auto* timer = new TDXTimer(&Form);
    timer->SetName("DXTimer");
    Form.DXTimer = timer;
    timer->SetActiveOnly(true);
    timer->SetEnabled(true);
    timer->SetInterval(15);
    BindEvent(timer->OnTimer, Form, "DXTimerTimer");

    // The twelve drums in the order the buttons play them, each stored as its RIFF WAVE image.
    auto* waveList = new TDXWaveList(&Form);
    waveList->SetName("DXWaveList");
    Form.DXWaveList = waveList;
    waveList->SetDXSound(sound);
    for (const DrumSample& drum : RenderDrumKit()) {
        TWaveCollectionItem* item = waveList->Items()->Add();
        item->SetName(drum.name);
        item->SetLooped(false);
        item->SetMaxPlayingCount(0);
        tk::TMemoryStream image(drum.image);
        item->Wave()->LoadFromStream(image);
    }
}
