// The program body: start the toolkit, name the application, create the main window from its
// stored definition and run the message loop until the window closes.
#include "app/MainForm.h"
#include "app/MainFormDefinition.h"

#include <exception>

int main() {
    tk::RegisterFormResource("TForm_Main", MainFormDefinition, MainFormDefinitionSize);
    int status = 0;
    try {
        tk::Application->Initialize();
        tk::Application->SetTitle("Kerolin");
        tk::Application->CreateForm(Form_Main);
        tk::Application->Run();
    } catch (const std::exception& e) {
        // An error while the main window is made (a back end that cannot be loaded, no display)
        // ends the program with the report every unhandled error gets.
        tk::Application->ShowException(e);
        status = 1;
    }
    tk::DoneApplication();
    return status;
}
