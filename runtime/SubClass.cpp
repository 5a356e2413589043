// The window-procedure hook.
#include "runtime/SubClass.h"

#include <utility>

TControlSubClass::TControlSubClass(tk::TControl* Control, TSubClassCallback Callback)
    : FControl(Control), FSavedWindowProc(Control->WindowProc), FCallback(std::move(Callback)) {
    FControl->WindowProc = [this](tk::TMessage& Message) { SubClassWindowProc(Message); };
}

TControlSubClass::~TControlSubClass() {
    FControl->WindowProc = std::move(FSavedWindowProc);
}

void TControlSubClass::SubClassWindowProc(tk::TMessage& Message) {
    // Without a callback the hook stands aside rather than losing the control's messages.
    if (!FCallback) {
        FSavedWindowProc(Message);
        return;
    }
    FCallback(Message, FSavedWindowProc);
}
