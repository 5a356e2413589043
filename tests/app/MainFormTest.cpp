// The main window as the program makes it from its embedded definition: every setting of the
// window and its components, the order of creation, FormCreate's caption and instruction text,
// and the generator that writes the definition.
#include "app/MainForm.h"

#include "app/MainFormDefinition.h"
#include "toolkit/Streaming.h"
#include "tools/formgen/MainFormDesign.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// The text in Shift-JIS, the program's original code page.
std::string ToShiftJis(const std::string& Utf8) {
    iconv_t converter = iconv_open("SHIFT_JIS", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string input = Utf8;
    std::string output(Utf8.size() * 2 + 4, '\0');
    char* in = input.data();
    char* out = output.data();
    std::size_t inLeft = input.size(), outLeft = output.size();
    const std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1))
        return {};
    output.resize(output.size() - outLeft);
    return output;
}

class MainFormTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        tk::RegisterFormResource("TForm_Main", MainFormDefinition, MainFormDefinitionSize);
        tk::Application->SetTitle("Kerolin");
    }
    void SetUp() override {
        ASSERT_EQ(DXFormInstanceCount, 0);
        tk::Application->CreateForm(Form_Main);
        form.reset(Form_Main);
    }
    void TearDown() override {
        form.reset();
        Form_Main = nullptr;
        EXPECT_EQ(DXFormInstanceCount, 0);
    }
    std::unique_ptr<TForm_Main> form;
};

TEST_F(MainFormTest, TheWindowHasTheSettingsOfItsDefinition) {
    EXPECT_EQ(form->Name(), "Form_Main");
    EXPECT_EQ(form->Left(), 193);
    EXPECT_EQ(form->Top(), 127);
    EXPECT_EQ(form->ClientWidth(), 429);
    EXPECT_EQ(form->ClientHeight(), 69);
    EXPECT_EQ(form->Width(), 437);
    EXPECT_EQ(form->Height(), 100);
    EXPECT_EQ(form->Constraints()->MinWidth(), 437);
    EXPECT_EQ(form->Constraints()->MaxWidth(), 437);
    EXPECT_EQ(form->Constraints()->MinHeight(), 100);
    EXPECT_EQ(form->Constraints()->MaxHeight(), 100);
    EXPECT_EQ(form->BorderStyle(), tk::TFormBorderStyle::bsDialog);
    EXPECT_EQ(form->Color(), tk::clBlack);
    EXPECT_EQ(form->Font()->Charset(), 128);
    EXPECT_EQ(form->Font()->Color(), tk::clWhite);
    EXPECT_EQ(form->Font()->Height(), -16);
    EXPECT_EQ(form->Font()->Name(), "ＦＡ ぽぽる");
    EXPECT_EQ(form->Font()->Style(), 0);
    EXPECT_FALSE(form->OldCreateOrder());
    EXPECT_EQ(form->OnCreate.MethodName, "FormCreate");
}

TEST_F(MainFormTest, ItsComponentsComeInTheirOrderWithTheirSettings) {
    std::vector<std::string> names;
    for (int i = 0; i < form->ComponentCount(); ++i)
        names.push_back(form->Components(i)->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"Label_Info", "DXTimer"}));

    ASSERT_NE(form->Label_Info, nullptr);
    EXPECT_EQ(form->Label_Info->Parent(), form.get());
    EXPECT_EQ(form->Label_Info->Left(), 8);
    EXPECT_EQ(form->Label_Info->Top(), 16);
    EXPECT_FALSE(form->Label_Info->ParentFont());
    EXPECT_EQ(form->Label_Info->Font()->Charset(), 128);
    EXPECT_EQ(form->Label_Info->Font()->Color(), tk::clWhite);
    EXPECT_EQ(form->Label_Info->Font()->Height(), -16);
    EXPECT_EQ(form->Label_Info->Font()->Name(), "ＦＡ ぽぽる");

    ASSERT_NE(form->DXTimer, nullptr);
    EXPECT_TRUE(form->DXTimer->ActiveOnly());
    EXPECT_TRUE(form->DXTimer->Enabled());
    EXPECT_EQ(form->DXTimer->Interval(), 15u);
    EXPECT_EQ(form->DXTimer->OnTimer.MethodName, "DXTimerTimer");
    EXPECT_TRUE(form->DXTimer->Running()) << "started when the definition was loaded";
    EXPECT_TRUE(static_cast<bool>(tk::Application->OnIdle));
}

TEST_F(MainFormTest, FormCreateSetsTheCaptionAndTheTwoLineInstructions) {
    const std::string caption = "「Kerolin」ver 0.2 (2000-12/22)";
    EXPECT_EQ(form->Caption(), caption);
    const std::vector<std::string> lines = form->Label_Info->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Shift,A,Z,S,X,D,C,F,V,G,B,Space", 0), 0u);
    EXPECT_EQ(lines[1].substr(lines[1].size() - 4), "(^^)");
    const std::string text = form->Label_Info->Caption();
    EXPECT_EQ(text.find('\n'), std::string::npos) << "a carriage return alone joins the lines";
    EXPECT_EQ(ToShiftJis(text).size(), 103u) << "103 bytes in the original code page";
    EXPECT_GT(form->Label_Info->Height(), 16) << "the label sized itself to two lines";
}

TEST_F(MainFormTest, TheApplicationWindowLosesItsTaskbarButton) {
    EXPECT_EQ(DXFormInstanceCount, 1);
    EXPECT_NE(GetWindowLongA(tk::Application->Handle(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
}

TEST_F(MainFormTest, TheTimerDrivesTheTickHandlerOnceTheIntervalHasPassed) {
    int ticks = 0;
    DWORD now = 5000;
    form->DXTimer->Clock = [&] { return now; };
    // Restart with the test's clock, then watch the bound handler be called through OnTimer.
    form->DXTimer->SetEnabled(false);
    form->DXTimer->SetEnabled(true);
    const auto handler = form->DXTimer->OnTimer;
    form->DXTimer->OnTimer = TDXTimerEvent([&](tk::TObject* s, int lag) {
        ++ticks;
        handler(s, lag);
    });
    bool done = true;
    now += 15;
    tk::Application->OnIdle(tk::Application, done);
    EXPECT_EQ(ticks, 1);
}

TEST(MainFormDefinition, TheEmbeddedBytesAreWhatTheGeneratorWrites) {
    // The generator and the program are built from the same sources: designing the window
    // again gives the bytes the program carries, and they read back into the same settings.
    auto design = std::make_unique<TForm_Main>(nullptr);
    design->SetDesigning(true);
    BuildMainFormDefinition(*design);
    tk::TMemoryStream stream;
    tk::WriteComponentStream(stream, design.get());
    const std::vector<std::uint8_t> embedded(MainFormDefinition,
                                             MainFormDefinition + MainFormDefinitionSize);
    EXPECT_EQ(stream.Bytes(), embedded);
    EXPECT_EQ(std::string(embedded.begin(), embedded.begin() + 4), "TPF0");
}

} // namespace
