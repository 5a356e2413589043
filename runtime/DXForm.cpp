// TDXForm's construction, destruction, window parameters and system commands.
#include "runtime/DXForm.h"

std::int32_t DXFormInstanceCount = 0;

namespace {

void ChangeApplicationExStyle(LONG Add, LONG Remove) {
    if (!tk::Application)
        return;
    const HWND window = tk::Application->Handle();
    const LONG style = GetWindowLongA(window, GWL_EXSTYLE);
    SetWindowLongA(window, GWL_EXSTYLE, (style | Add) & ~Remove);
}

} // namespace

TDXForm::TDXForm(tk::TComponent* AOwner) : tk::TForm(AOwner) {}

TDXForm::~TDXForm() {
    if (FCounted) {
        --DXFormInstanceCount;
        // The application window gets its taskbar button back only when the last form goes.
        if (DXFormInstanceCount == 0)
            ChangeApplicationExStyle(0, WS_EX_TOOLWINDOW);
    }
}

void TDXForm::ConstructForm() {
    tk::TForm::ConstructForm();
    ++DXFormInstanceCount;
    FCounted = true;
    ChangeApplicationExStyle(WS_EX_TOOLWINDOW, 0);
}

void TDXForm::CreateParams(tk::TCreateParams& Params) {
    tk::TForm::CreateParams(Params);
    Params.ExStyle |= WS_EX_APPWINDOW;
}

void TDXForm::WMSysCommand(tk::TMessage& Message) {
    // Only the plain minimise command, compared in full: the window itself is minimised, not
    // the whole application.
    if (Message.WParam == tk::SC_MINIMIZE) {
        DefaultHandler(Message);
        SetWindowState(tk::TWindowState::wsMinimized);
        return;
    }
    tk::TForm::WMSysCommand(Message);
}
