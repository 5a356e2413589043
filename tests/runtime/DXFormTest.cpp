// TDXForm: the instance count and the application window's tool-window style, the creation
// parameters of its own window, and the exact minimise rule.
#include "runtime/DXForm.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

LONG ApplicationExStyle() {
    return GetWindowLongA(tk::Application->Handle(), GWL_EXSTYLE);
}

std::unique_ptr<TDXForm> MakeDXForm() {
    auto form = std::make_unique<TDXForm>(nullptr);
    form->ConstructForm();
    return form;
}

class DXFormTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(DXFormInstanceCount, 0);
        // Some other bit of the style, which must survive every change.
        SetWindowLongA(tk::Application->Handle(), GWL_EXSTYLE, 0x100);
    }
    void TearDown() override { EXPECT_EQ(DXFormInstanceCount, 0); }
};

TEST_F(DXFormTest, TheLastFormToGoGivesTheApplicationWindowItsStyleBack) {
    auto first = MakeDXForm();
    EXPECT_EQ(DXFormInstanceCount, 1);
    EXPECT_EQ(ApplicationExStyle(), 0x100 | WS_EX_TOOLWINDOW);
    auto second = MakeDXForm();
    EXPECT_EQ(DXFormInstanceCount, 2);
    second.reset();
    EXPECT_EQ(DXFormInstanceCount, 1);
    EXPECT_EQ(ApplicationExStyle(), 0x100 | WS_EX_TOOLWINDOW) << "one form is still there";
    first.reset();
    EXPECT_EQ(ApplicationExStyle(), 0x100);
}

TEST_F(DXFormTest, EveryConstructionAddsTheToolWindowStyleAgain) {
    auto first = MakeDXForm();
    SetWindowLongA(tk::Application->Handle(), GWL_EXSTYLE, 0x100); // someone took it away
    auto second = MakeDXForm();
    EXPECT_EQ(ApplicationExStyle(), 0x100 | WS_EX_TOOLWINDOW);
}

TEST_F(DXFormTest, AFormWhoseConstructionNeverRanIsNotCounted) {
    { TDXForm unconstructed(nullptr); }
    EXPECT_EQ(DXFormInstanceCount, 0);
    EXPECT_EQ(ApplicationExStyle(), 0x100);
}

// Shows what TDXForm's creation parameters come to.
class TParamsForm : public TDXForm {
  public:
    using TDXForm::TDXForm;
    tk::TCreateParams Params() {
        tk::TCreateParams params;
        CreateParams(params);
        return params;
    }
};

TEST_F(DXFormTest, ItsOwnWindowIsAnAppWindow) {
    TParamsForm form(nullptr);
    form.SetCaption("Caption");
    const tk::TCreateParams params = form.Params();
    EXPECT_EQ(params.ExStyle & WS_EX_APPWINDOW, WS_EX_APPWINDOW);
    EXPECT_EQ(params.Caption, "Caption");
}

TEST_F(DXFormTest, OnlyTheExactMinimiseCommandMinimisesTheFormItself) {
    // As the application's main form, a plain form's minimise command minimises the shown
    // forms of the application (none here); TDXForm minimises itself, but only for exactly
    // SC_MINIMIZE.
    TDXForm* form = nullptr;
    ASSERT_EQ(tk::Application->MainForm(), nullptr);
    tk::Application->CreateForm(form);
    std::unique_ptr<TDXForm> owned(form);
    ASSERT_EQ(tk::Application->MainForm(), form);

    std::vector<std::uintptr_t> seen;
    const tk::TWndMethod original = form->WindowProc;
    form->WindowProc = [&](tk::TMessage& m) {
        if (m.Msg == tk::WM_SYSCOMMAND)
            seen.push_back(m.WParam);
        original(m);
    };

    form->Perform(tk::WM_SYSCOMMAND, tk::SC_MINIMIZE | 0x2);
    EXPECT_EQ(form->WindowState(), tk::TWindowState::wsNormal) << "low bits set: not exact";
    form->Perform(tk::WM_SYSCOMMAND, tk::SC_MINIMIZE);
    EXPECT_EQ(form->WindowState(), tk::TWindowState::wsMinimized);
    EXPECT_EQ(seen, (std::vector<std::uintptr_t>{tk::SC_MINIMIZE | 0x2, tk::SC_MINIMIZE}));
}

} // namespace
