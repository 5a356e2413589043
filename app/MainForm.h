// The main window, Form_Main: the instruction label and the components that make the drum kit,
// all created from its stored definition.
#pragma once

#include "runtime/DXClass.h"
#include "toolkit/Controls.h"

#include <string>

// The version and date the caption shows.
inline constexpr const char* KerolinVersion = "0.2";
inline constexpr const char* KerolinDate = "2000-12/22";

class TForm_Main : public TDXForm {
  public:
    explicit TForm_Main(tk::TComponent* AOwner);
    TK_CLASS_NAME("TForm_Main")

    // The stored definition's components, in the order the form declares them. The form owns
    // them; these only point at them. Each stays null until the definition (or the definition
    // generator) creates it, and becomes null again when it is destroyed.
    //   DXInput (TDXInput, the input hub) goes here, before DXSound.
    //   DXSound (TDXSound, the sound component) goes here, before DXTimer.
    TDXTimer* DXTimer = nullptr;
    //   DXWaveList (TDXWaveList, the twelve samples) goes here, after DXTimer.
    tk::TLabel* Label_Info = nullptr;

    // Bound to OnCreate: sets the caption and the instruction text.
    void FormCreate(tk::TObject* Sender);
    // Bound to DXTimer.OnTimer: the drum tick.
    void DXTimerTimer(tk::TObject* Sender, int LagCount);

    void Loaded() override;
    void Notification(tk::TComponent* AComponent, tk::TOperation Operation) override;

    // The instruction text: two sentences joined by one carriage return.
    static std::string InstructionText();
    // "「<title>」ver 0.2 (2000-12/22)".
    static std::string CaptionFor(const std::string& Title);
};

// The main window, set by the program body.
extern TForm_Main* Form_Main;

// Makes every class the main window's definition creates known to the component reader.
void RegisterMainFormClasses();
