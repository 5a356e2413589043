// TControlSubClass: a callback chained in front of a control's window procedure, through which
// a component sees (and may keep back) every message of its form.
#pragma once

#include "toolkit/Controls.h"

#include <functional>

// Receives every message of the control together with the procedure that was installed before
// it. Default processing happens only if the callback calls DefWindowProc; a callback that does
// not swallows the message.
using TSubClassCallback =
    std::function<void(tk::TMessage& Message, const tk::TWndMethod& DefWindowProc)>;

// Installs itself as Control's WindowProc on construction and puts back the procedure it found
// on destruction, without looking at what is installed by then. Several objects on one control
// must therefore go in the reverse order of their creation; the one created last sees each
// message first. The control must outlive the object.
class TControlSubClass : public tk::TObject {
  public:
    TControlSubClass(tk::TControl* Control, TSubClassCallback Callback);
    ~TControlSubClass() override;
    TControlSubClass(const TControlSubClass&) = delete;
    TControlSubClass& operator=(const TControlSubClass&) = delete;

    TK_CLASS_NAME("TControlSubClass")

    // The procedure installed on the control: hands Message to the callback.
    void SubClassWindowProc(tk::TMessage& Message);

    tk::TControl* Control() const { return FControl; }

  private:
    tk::TControl* FControl;
    tk::TWndMethod FSavedWindowProc;
    TSubClassCallback FCallback;
};
