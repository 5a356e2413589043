// Forms, the label and the application object without a display: stored form definitions and
// the order of construction, the label's lines and size, Japanese font substitution, the
// application window's hooks and notifications, and error reporting.
#include "toolkit/Forms.h"

#include "toolkit/Streaming.h"
#include "toolkit/sdl/TextEngine.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tk;

// Serves both as a family name to look up and as sample text in the Fonts tests, so its own
// characters must be covered by the font found.
const std::string JapaneseFontName = "ＦＡ ぽぽる";
const std::string JapaneseText = "Spaceキーで音が鳴ります。メディアプレーヤー等で遊んでね(^^)";

// Gives a font the same four settings wherever the tests need it, so that the stored form, the
// label and the font lookups can be compared by value. The negative height asks for a 16-pixel
// font, which the label's size test relies on.
void SetJapaneseFont(TFont& Font) {
    Font.SetCharset(static_cast<std::uint8_t>(TFontCharset::SHIFTJIS_CHARSET));
    Font.SetColor(clWhite);
    Font.SetHeight(-16);
    Font.SetName(JapaneseFontName);
}

// ---------------------------------------------------------------------------------------------
// The label

TEST(Label, BreaksLinesAtCarriageReturnsAndLineFeeds) {
    struct Case {
        std::string caption;
        std::vector<std::string> lines;
    };
    // A carriage return directly followed by a line feed is one break, while two carriage returns
    // are two and leave an empty line between them. A break at the end opens one more empty line,
    // so the last caption gives four lines, and an empty caption still gives one.
    const std::vector<Case> cases = {
        {"", {""}},
        {"one", {"one"}},
        {"one\rtwo", {"one", "two"}},
        {"one\r\ntwo", {"one", "two"}},
        {"one\ntwo", {"one", "two"}},
        {"one\r\rtwo\r", {"one", "", "two", ""}},
    };
    // One label serves all the cases, so each caption must also replace the lines of the one
    // before it.
    TLabel label(nullptr);
    for (const Case& c : cases) {
        label.SetCaption(c.caption);
        EXPECT_EQ(label.Lines(), c.lines) << c.caption;
    }
}

TEST(Label, AutoSizeTakesTheSizeOfItsLines) {
    TLabel label(nullptr);
    SetJapaneseFont(*label.Font());
    label.SetCaption("Shift,A,Z");
    // The size of the single line is the yardstick for the two-line caption below. It is measured
    // rather than written as a number because it depends on the fonts installed.
    const int oneLineWidth = label.Width();
    const int lineHeight = label.Height();
    ASSERT_GT(oneLineWidth, 0);
    ASSERT_GE(lineHeight, 16) << "a 16-pixel font";

    label.SetCaption("Shift,A,Z\rShift,A,Z,S,X,D,C");
    EXPECT_EQ(label.Height(), 2 * lineHeight) << "the carriage return makes a second line";
    EXPECT_GT(label.Width(), oneLineWidth) << "as wide as the longer line";

    // AutoSize goes off before the bounds are set, so the short caption that follows has no effect
    // on them. With it still on, "x" would shrink the label to the size of one character.
    label.SetAutoSize(false);
    label.SetBounds(8, 16, 392, 16);
    label.SetCaption("x");
    EXPECT_EQ(label.Width(), 392) << "without AutoSize the bounds stay";
    EXPECT_EQ(label.Height(), 16);
}

TEST(Label, FollowsItsFormsFontUntilItGetsOneOfItsOwn) {
    TForm form(nullptr);
    // The form is passed as the owner, and the test neither sets a parent nor deletes the label.
    TLabel* label = new TLabel(&form);
    EXPECT_EQ(label->Parent(), &form) << "a control owned by a form is shown on it";
    form.Font()->SetName("Form Font");
    EXPECT_TRUE(label->ParentFont());
    EXPECT_EQ(label->Font()->Name(), "Form Font");

    // Changing any setting of the label's own font is enough to cut the tie to the form. The name
    // it had taken over stays, so the label keeps "Form Font" when the form moves on to another.
    label->Font()->SetHeight(-20);
    EXPECT_FALSE(label->ParentFont());
    form.Font()->SetName("Other Font");
    EXPECT_EQ(label->Font()->Name(), "Form Font");

    // Turning the tie back on takes the form's present font at once, without waiting for the
    // form's next change.
    label->SetParentFont(true);
    EXPECT_EQ(label->Font()->Name(), "Other Font");
}

// ---------------------------------------------------------------------------------------------
// Fonts

TEST(Fonts, AJapaneseFamilyThatIsNotInstalledIsReplacedByOneWithTheGlyphs) {
    TFont font;
    SetJapaneseFont(font);
    TTextEngine& text = Application->TextEngine();
    // The lookup gets the text as well as the font, so the choice can depend on the characters to
    // be drawn and not just on the family name.
    const TFontFace face = text.FindFace(font, JapaneseText);
    ASSERT_FALSE(face.File.empty()) << "fontconfig found no font at all";
    EXPECT_TRUE(text.CoversText(font, JapaneseText))
        << face.Family << " (" << face.File << ") lacks some of the characters";
    // Mixes full-width letters, kana, corner brackets and ASCII in one string, which a single
    // choice of font has to cover.
    EXPECT_TRUE(text.CoversText(font, JapaneseFontName + "「Kerolin」ver 0.2 (2000-12/22)"));
}

// Neither the charset nor the family name points to Japanese here, which leaves the characters of
// the text as the sole hint.
TEST(Fonts, TheTextsCharactersFindAFontEvenWithoutAJapaneseCharset) {
    TFont font;
    font.SetName("No Such Family At All");
    font.SetHeight(-13);
    EXPECT_TRUE(Application->TextEngine().CoversText(font, JapaneseText));
}

TEST(Fonts, LinesAreMeasuredInTheFontsPixelSize) {
    TFont small, large;
    small.SetHeight(-10);
    large.SetHeight(-30);
    int smallWidth = 0, smallHeight = 0, largeWidth = 0, largeHeight = 0;
    Application->TextEngine().LineExtent(small, "Kerolin", smallWidth, smallHeight);
    Application->TextEngine().LineExtent(large, "Kerolin", largeWidth, largeHeight);
    // The heights differ by a factor of three. Asking for more than twice the size leaves room for
    // rounding and hinting in the font.
    EXPECT_GT(largeWidth, 2 * smallWidth);
    EXPECT_GT(largeHeight, 2 * smallHeight);
    // The width starts at -1 so that the expected 0 must have been written by the call and cannot
    // be left over from the initial value.
    int emptyWidth = -1, emptyHeight = 0;
    Application->TextEngine().LineExtent(small, "", emptyWidth, emptyHeight);
    EXPECT_EQ(emptyWidth, 0);
    EXPECT_EQ(emptyHeight, smallHeight) << "an empty line is still one line high";
}

// ---------------------------------------------------------------------------------------------
// Stored definitions and construction

// A form whose construction steps and events are recorded.
class TTestForm : public TForm {
  public:
    // Publishing the handler under a name lets a stored form refer to it by that name and reach
    // the instance being loaded. The handler notes the label's caption as it runs, which shows
    // whether the label was already there when the event fired.
    explicit TTestForm(TComponent* AOwner) : TForm(AOwner) {
        PublishMethod<TNotifyEvent::Function>("FormCreate", [this](TObject*) {
            Events.push_back("FormCreate");
            LabelCaptionAtCreate = Label_Info ? Label_Info->Caption() : "(no label)";
        });
    }
    // This name has to match the one passed to RegisterFormResource, or the form would not find
    // its definition.
    TK_CLASS_NAME("TTestForm")
    void ConstructForm() override {
        // The inherited call comes first, so whatever it triggers, such as Loaded or an early
        // FormCreate, is recorded before "ConstructForm done".
        TForm::ConstructForm();
        Events.push_back("ConstructForm done");
    }
    void Loaded() override {
        // The label is looked up before the inherited Loaded runs, so a FormCreate fired from then
        // on finds the pointer set. It stays null when no definition was read.
        Label_Info = dynamic_cast<TLabel*>(FindComponent("Label_Info"));
        Events.push_back("form Loaded");
        TForm::Loaded();
    }
    TLabel* Label_Info = nullptr;
    std::vector<std::string> Events;
    std::string LabelCaptionAtCreate;
};

// Builds the form and its label in memory and returns them as stream bytes, so the tests need no
// stored file. OldCreateOrder is part of what gets stored and later decides when the form that
// reads it fires OnCreate.
std::vector<std::uint8_t> DesignTestForm(bool OldCreateOrder) {
    TTestForm design(nullptr);
    design.SetDesigning(true);
    design.SetName("TestForm");
    design.SetLeft(193);
    design.SetTop(127);
    design.SetBorderStyle(TFormBorderStyle::bsDialog);
    design.SetClientWidth(429);
    design.SetClientHeight(69);
    design.SetColor(clBlack);
    // The limits fit the outer size exactly: a client area of 429 by 69 plus the dialog frame, 8
    // wide and 31 high, makes 437 by 100.
    design.Constraints()->SetMinWidth(437);
    design.Constraints()->SetMaxWidth(437);
    design.Constraints()->SetMinHeight(100);
    design.Constraints()->SetMaxHeight(100);
    SetJapaneseFont(*design.Font());
    design.SetOldCreateOrder(OldCreateOrder);
    // The event gets the function together with its published name, as a function object itself
    // cannot be put in a stream. The type in the cast must be the one given to PublishMethod,
    // since any_cast yields null for any other and the result is dereferenced unchecked.
    design.OnCreate = TNotifyEvent(
        *std::any_cast<TNotifyEvent::Function>(design.FindMethod("FormCreate")), "FormCreate");
    auto* label = new TLabel(&design);
    label->SetName("Label_Info");
    SetJapaneseFont(*label->Font());
    // Must follow SetJapaneseFont, which sets white. The different colour lets a test tell the
    // label's stored font from the form's.
    label->Font()->SetColor(0x00FF00);
    label->SetCaption("stored\rcaption");
    label->SetTransparent(true);
    // The height of 16 is too small for the two-line caption on purpose: a loaded label that is
    // higher must have sized itself after reading.
    label->SetBounds(8, 16, 392, 16);
    TMemoryStream stream;
    WriteComponentStream(stream, &design);
    return stream.Bytes();
}

class StoredFormTest : public testing::Test {
  protected:
    void Register(bool OldCreateOrder) {
        // The bytes are kept in the fixture and not in a local, so the pointer passed to the
        // registration stays valid for the whole test body.
        bytes = DesignTestForm(OldCreateOrder);
        RegisterFormResource("TTestForm", bytes.data(), bytes.size());
    }
    // Runs before the fixture's bytes are destroyed and takes the definition away again. The test
    // of a form without a definition depends on this.
    void TearDown() override { RegisterFormResource("TTestForm", nullptr, 0); }
    std::vector<std::uint8_t> bytes;
};

TEST_F(StoredFormTest, ConstructionReadsTheRegisteredDefinition) {
    Register(false);
    TTestForm form(nullptr);
    // Called by hand on a form made directly; Application->CreateForm runs this step itself.
    form.ConstructForm();
    EXPECT_EQ(form.Name(), "TestForm");
    EXPECT_EQ(form.Left(), 193);
    EXPECT_EQ(form.Top(), 127);
    EXPECT_EQ(form.ClientWidth(), 429);
    EXPECT_EQ(form.ClientHeight(), 69);
    EXPECT_EQ(form.Width(), 437) << "a dialog frame around the client area";
    EXPECT_EQ(form.Height(), 100);
    EXPECT_EQ(form.BorderStyle(), TFormBorderStyle::bsDialog);
    EXPECT_EQ(form.Color(), clBlack);
    EXPECT_EQ(form.Constraints()->MinWidth(), 437);
    EXPECT_EQ(form.Constraints()->MaxHeight(), 100);
    EXPECT_EQ(form.Font()->Name(), JapaneseFontName);
    // 128 is the numeric value of SHIFTJIS_CHARSET.
    EXPECT_EQ(form.Font()->Charset(), 128);
    EXPECT_EQ(form.Font()->Height(), -16);
    EXPECT_EQ(form.Font()->Color(), clWhite);

    ASSERT_NE(form.Label_Info, nullptr);
    EXPECT_EQ(form.Label_Info->Parent(), &form);
    EXPECT_EQ(form.Label_Info->Caption(), "stored\rcaption");
    EXPECT_FALSE(form.Label_Info->ParentFont());
    EXPECT_EQ(form.Label_Info->Font()->Color(), 0x00FF00);
    EXPECT_EQ(form.Label_Info->Left(), 8);
    EXPECT_EQ(form.Label_Info->Top(), 16);
    // A separate label with the same font and one line of text supplies the line height, so the
    // expected size holds for whichever font was found.
    TLabel oneLine(nullptr);
    oneLine.Font()->Assign(form.Label_Info->Font());
    oneLine.SetCaption("stored");
    EXPECT_EQ(form.Label_Info->Height(), 2 * oneLine.Height())
        << "sized to its two lines once loaded, not the stored 16";
    EXPECT_TRUE(form.Label_Info->Transparent());
}

TEST_F(StoredFormTest, OnCreateFiresAfterTheWholeConstruction) {
    Register(false);
    TTestForm* form = nullptr;
    Application->CreateForm(form);
    // Takes over the form that CreateForm made, so it is deleted when the test ends, even after a
    // failed expectation.
    std::unique_ptr<TTestForm> owned(form);
    EXPECT_EQ(form->Events,
              (std::vector<std::string>{"form Loaded", "ConstructForm done", "FormCreate"}));
    EXPECT_EQ(form->LabelCaptionAtCreate, "stored\rcaption");
    // Application is shared by the tests in the process, so this also needs that no earlier test
    // has left a main form behind.
    EXPECT_EQ(Application->MainForm(), form) << "the first form is the main form";

    TForm* second = nullptr;
    Application->CreateForm(second);
    std::unique_ptr<TForm> ownedSecond(second);
    EXPECT_EQ(Application->MainForm(), form);
}

TEST_F(StoredFormTest, WithTheOldCreateOrderOnCreateFiresInsideTheConstruction) {
    Register(true);
    TTestForm form(nullptr);
    form.ConstructForm();
    // CreateForm is not used here, so the last step is made by hand. The exact list of events also
    // proves that this call does not fire OnCreate a second time.
    form.AfterConstruction();
    EXPECT_EQ(form.Events,
              (std::vector<std::string>{"form Loaded", "FormCreate", "ConstructForm done"}));
}

TEST_F(StoredFormTest, AFormWithoutADefinitionKeepsItsDefaults) {
    TTestForm form(nullptr);
    form.ConstructForm();
    EXPECT_EQ(form.Label_Info, nullptr);
    EXPECT_EQ(form.BorderStyle(), TFormBorderStyle::bsSizeable);
    // "form Loaded" is missing as well: with nothing read, Loaded is not called.
    EXPECT_EQ(form.Events, std::vector<std::string>{"ConstructForm done"});
}

TEST_F(StoredFormTest, ADefinitionForAnotherClassIsRefused) {
    Register(false);
    // The bytes name TTestForm as the class of their root, but are now registered for TForm too,
    // so a plain TForm finds them and has to reject them.
    RegisterFormResource("TForm", bytes.data(), bytes.size());
    TForm form(nullptr);
    EXPECT_THROW(form.ConstructForm(), EFilerError);
    // TearDown clears just the entry for TTestForm. Left in place, this one would make later plain
    // forms fail in ConstructForm.
    RegisterFormResource("TForm", nullptr, 0);
}

TEST(FormErrors, AnErrorInOnCreateIsReportedAndConstructionCompletes) {
    std::vector<std::string> reported;
    Application->OnException =
        TExceptionEvent([&](TObject*, const std::exception& e) { reported.push_back(e.what()); });
    TForm form(nullptr);
    form.OnCreate = TNotifyEvent([](TObject*) { throw std::runtime_error("create failed"); });
    // Neither call is guarded, so an error that escaped from the handler would fail the test here.
    form.ConstructForm();
    form.AfterConstruction();
    // The handler refers to the local list and must be gone before the list is.
    Application->OnException = TExceptionEvent();
    EXPECT_EQ(reported, std::vector<std::string>{"create failed"});
}

// ---------------------------------------------------------------------------------------------
// Window procedures and closing

TEST(WindowProc, EveryMessageOfTheFormPassesThroughTheReplaceableProcedure) {
    TForm form(nullptr);
    std::vector<UINT> seen;
    // The copy is taken before the replacement. Calling form.WindowProc from inside the new
    // procedure would call itself without end.
    const TWndMethod original = form.WindowProc;
    form.WindowProc = [&](TMessage& m) {
        seen.push_back(m.Msg);
        original(m);
    };
    form.Perform(WM_SYSCOMMAND, SC_CLOSE); // the close box: a system command, then WM_CLOSE
    EXPECT_EQ(seen, (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE}));

    // A procedure that does not pass a message on swallows it.
    form.WindowProc = [&](TMessage& m) { seen.push_back(m.Msg); };
    form.Perform(WM_SYSCOMMAND, SC_MINIMIZE);
    EXPECT_EQ(form.WindowState(), TWindowState::wsNormal);
}

TEST(WindowProc, ClosingTheMainFormTerminatesTheApplication) {
    // The statement runs in a child process, so the terminated state does not reach the other
    // tests. It exits with 0 if closing the second form left the application running and closing
    // the first, the main form, ended it.
    EXPECT_EXIT(
        {
            TForm* form = nullptr;
            Application->CreateForm(form);
            TForm* other = nullptr;
            Application->CreateForm(other);
            other->Close();
            const bool otherEnded = Application->Terminated();
            form->Close();
            std::exit(!otherEnded && Application->Terminated() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------------------------
// The application window

// Tells the application window what the system would on (de)activation.
void SystemActivation(bool Active) {
    // Posts the message and then empties the queue, so the flag has changed and the notification
    // posted in response has been delivered by the time this returns.
    Application->PostAppMessage(WM_ACTIVATEAPP, Active ? 1 : 0);
    Application->ProcessMessages();
}

class ApplicationWindowTest : public testing::Test {
  protected:
    // Puts the shared application back for the next test. The hooks go first, because one that
    // handles WM_ACTIVATEAPP would keep the final activation from taking effect.
    void TearDown() override {
        Application->UnhookMainWindow(&first);
        Application->UnhookMainWindow(&second);
        Application->OnException = TExceptionEvent();
        SystemActivation(true);
    }
    // Their addresses are the keys that hooks are registered and removed by; the values do not
    // matter.
    int first = 0, second = 0;
    std::vector<std::string> log;
};

TEST_F(ApplicationWindowTest, ActivationUpdatesTheFlagThenPostsTheNotification) {
    ASSERT_TRUE(Application->Active()) << "active from its creation";
    Application->HookMainWindow(
        [&](TMessage& m) {
            // Records the flag as it is at the moment the message arrives, which makes the order
            // of flag change and notification visible in the log.
            log.push_back(std::to_string(m.Msg) +
                          (Application->Active() ? " active" : " inactive"));
            return false;
        },
        &first);
    SystemActivation(false);
    SystemActivation(true);
    EXPECT_EQ(log, (std::vector<std::string>{"28 active", "45057 inactive", "28 inactive",
                                             "45056 active"}))
        << "WM_ACTIVATEAPP (28) is seen before the flag changes, 0xB001/0xB000 after";
}

TEST_F(ApplicationWindowTest, HooksSeeMessagesInOrderAndAHandledOneGoesNoFurther) {
    Application->HookMainWindow(
        [&](TMessage& m) {
            log.push_back("first " + std::to_string(m.Msg));
            // Returning true ends the handling of that message: the second hook does not see 28,
            // the flag stays as it was, and no 45057 follows. The posted 0x400 and 0x401, 1024 and
            // 1025 in the log, get false and reach both hooks.
            return m.Msg == WM_ACTIVATEAPP; // handled: the application never hears of it
        },
        &first);
    Application->HookMainWindow(
        [&](TMessage& m) {
            log.push_back("second " + std::to_string(m.Msg));
            return false;
        },
        &second);
    SystemActivation(false);
    EXPECT_TRUE(Application->Active());
    Application->PostAppMessage(0x400, 1);
    Application->PostAppMessage(0x401, 2);
    Application->ProcessMessages();
    EXPECT_EQ(log, (std::vector<std::string>{"first 28", "first 1024", "second 1024", "first 1025",
                                             "second 1025"}));
}

TEST_F(ApplicationWindowTest, AHookMayUnhookItselfWhileMessagesAreDispatched) {
    Application->HookMainWindow(
        [&](TMessage&) {
            log.push_back("first");
            // The list of hooks changes while a message is being passed along it. The second hook
            // must still get that same message, so the log reads first, second for the first
            // message and second for the next.
            Application->UnhookMainWindow(&first);
            return false;
        },
        &first);
    Application->HookMainWindow(
        [&](TMessage&) {
            log.push_back("second");
            return false;
        },
        &second);
    Application->PostAppMessage(0x400);
    Application->PostAppMessage(0x400);
    Application->ProcessMessages();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "second"}));
}

TEST_F(ApplicationWindowTest, AnErrorEscapingAMessageIsReportedAndTheLoopGoesOn) {
    Application->OnException =
        TExceptionEvent([&](TObject*, const std::exception& e) { log.push_back(e.what()); });
    Application->HookMainWindow(
        [&](TMessage& m) {
            // The throw leaves the hook in the middle of a dispatch. The error must go to
            // OnException, and 0x401, already waiting in the queue, must still arrive as 1025.
            if (m.Msg == 0x400)
                throw std::runtime_error("hook failed");
            log.push_back("handled " + std::to_string(m.Msg));
            return false;
        },
        &first);
    Application->PostAppMessage(0x400);
    Application->PostAppMessage(0x401);
    Application->ProcessMessages();
    EXPECT_EQ(log, (std::vector<std::string>{"hook failed", "handled 1025"}));
}

TEST_F(ApplicationWindowTest, ErrorsArePrintedWhenNoHandlerIsAssigned) {
    // Without a handler the error would otherwise go to a message box; switched off, it is written
    // to the error output, with the title in front.
    Application->ShowErrorBoxes = false;
    Application->SetTitle("Kerolin");
    testing::internal::CaptureStderr();
    Application->HandleException(std::runtime_error("something broke"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kerolin: something broke\n");
}

TEST_F(ApplicationWindowTest, TheApplicationWindowHasItsOwnExtendedStyle) {
    const HWND window = Application->Handle();
    ASSERT_NE(window, nullptr);
    // The style is read first and put back at the end, as the window is shared with the other
    // tests. The new bit is added to it, so the test holds whatever bits were set before.
    const LONG previous = GetWindowLongA(window, GWL_EXSTYLE);
    SetWindowLongA(window, GWL_EXSTYLE, previous | WS_EX_TOOLWINDOW);
    EXPECT_EQ(GetWindowLongA(window, GWL_EXSTYLE), previous | WS_EX_TOOLWINDOW);
    SetWindowLongA(window, GWL_EXSTYLE, previous);
}

TEST_F(ApplicationWindowTest, TheIdleHandlerStartsWithDoneSet) {
    std::vector<bool> presets;
    Application->OnIdle = TIdleEvent([&](TObject*, bool& Done) {
        presets.push_back(Done);
        // Each call leaves Done false. If that value were carried over, the second preset would be
        // false, so two true values show that it is set afresh for each call.
        Done = false;
    });
    Application->HandleMessage();
    Application->HandleMessage();
    Application->OnIdle = TIdleEvent();
    EXPECT_EQ(presets, (std::vector<bool>{true, true}));
}

} // namespace
