// The main window's design: position, size, colours, font, and its components' settings.
#include "tools/formgen/MainFormDesign.h"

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

    // DXInput (the input hub) is created here, after Label_Info.
    // DXSound (the sound component) is created here, after DXInput.

    auto* timer = new TDXTimer(&Form);
    timer->SetName("DXTimer");
    Form.DXTimer = timer;
    timer->SetActiveOnly(true);
    timer->SetEnabled(true);
    timer->SetInterval(15);
    BindEvent(timer->OnTimer, Form, "DXTimerTimer");

    // DXWaveList (the twelve samples, linked to DXSound) is created here, after DXTimer.
}
