// The main window as the program makes it from its embedded definition, for the tests that drive
// it in their own process: the definition registered under the program's title, and the window
// made and destroyed as start-up and the program's end make and destroy it.
#pragma once

#include "app/MainForm.h"
#include "app/MainFormDefinition.h"

#include <gtest/gtest.h>
#include <memory>

namespace app_test {

class MainWindowTest : public testing::Test {
  protected:
    // Error boxes stay closed: the tests read the errors, and no one is there to close a box.
    static void SetUpTestSuite() {
        tk::RegisterFormResource("TForm_Main", MainFormDefinition, MainFormDefinitionSize);
        tk::Application->SetTitle("Kerolin");
        tk::Application->ShowErrorBoxes = false;
    }

    // Makes the window; its components load the modules and open the output as at start-up.
    void MakeWindow() {
        tk::Application->CreateForm(Form_Main);
        Form.reset(Form_Main);
    }
    // Destroys the window and everything it owns.
    void DestroyWindow() {
        Form.reset();
        Form_Main = nullptr;
    }

    std::unique_ptr<TForm_Main> Form;
};

} // namespace app_test
