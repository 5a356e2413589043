// The main window's construction, its component fields and its creation handler.
#include "app/MainForm.h"

TForm_Main* Form_Main = nullptr;

void RegisterMainFormClasses() {
    // One line per component class the definition holds.
    RegisterTimerClasses();
}

namespace {

// Points Field at the component of Form named Name, when it is of Field's class.
template <typename T> void BindField(tk::TComponent& Form, T*& Field, const char* Name) {
    Field = dynamic_cast<T*>(Form.FindComponent(Name));
}

// Clears Field when it points at Component.
template <typename T> void ClearField(T*& Field, const tk::TComponent* Component) {
    if (Field && static_cast<const tk::TComponent*>(Field) == Component)
        Field = nullptr;
}

} // namespace

TForm_Main::TForm_Main(tk::TComponent* AOwner) : TDXForm(AOwner) {
    RegisterMainFormClasses();
    PublishMethod<tk::TNotifyEvent::Function>("FormCreate",
                                              [this](tk::TObject* Sender) { FormCreate(Sender); });
    PublishMethod<TDXTimerEvent::Function>(
        "DXTimerTimer",
        [this](tk::TObject* Sender, int LagCount) { DXTimerTimer(Sender, LagCount); });
}

void TForm_Main::Loaded() {
    // The fields take the components the definition created, before anything can use them.
    BindField(*this, DXTimer, "DXTimer");
    BindField(*this, Label_Info, "Label_Info");
    TDXForm::Loaded();
}

void TForm_Main::Notification(tk::TComponent* AComponent, tk::TOperation Operation) {
    TDXForm::Notification(AComponent, Operation);
    if (Operation == tk::TOperation::opRemove) {
        ClearField(DXTimer, AComponent);
        ClearField(Label_Info, AComponent);
    }
}

std::string TForm_Main::InstructionText() {
    return std::string("Shift,A,Z,S,X,D,C,F,V,G,B,Spaceキーで音が鳴ります。") + '\r' +
           "メディアプレーヤー等でBGMでもかけながら遊んでね(^^)";
}

std::string TForm_Main::CaptionFor(const std::string& Title) {
    return "「" + Title + "」ver " + KerolinVersion + " (" + KerolinDate + ")";
}

void TForm_Main::FormCreate(tk::TObject*) {
    SetCaption(CaptionFor(tk::Application ? tk::Application->Title() : std::string()));
    if (Label_Info)
        Label_Info->SetCaption(InstructionText());
}

void TForm_Main::DXTimerTimer(tk::TObject*, int) {}
