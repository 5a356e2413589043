// TDXForm: the form base that gives each of its windows a taskbar button of its own, takes the
// button away from the application's hidden window, and minimises only itself.
#pragma once

#include "toolkit/Forms.h"

#include <cstdint>

// Number of TDXForm objects that exist (that have finished their construction).
extern std::int32_t DXFormInstanceCount;

class TDXForm : public tk::TForm {
  public:
    explicit TDXForm(tk::TComponent* AOwner);
    ~TDXForm() override;
    TK_CLASS_NAME("TDXForm")

    // After the inherited construction (which reads the stored definition): counts the form
    // and marks the application window as a tool window, on every construction.
    void ConstructForm() override;

  protected:
    void CreateParams(tk::TCreateParams& Params) override;
    void WMSysCommand(tk::TMessage& Message) override;

  private:
    bool FCounted = false; // ConstructForm got as far as counting this form
};
