// The main window as the program makes it from its embedded definition: every setting of the
// window and its components, the order of creation, the twelve drum samples it carries,
// FormCreate's caption, instruction text and trigger latches, and the generator that writes the
// definition.
#include "app/MainForm.h"

#include "DrumSynth.h"
#include "app/MainFormDefinition.h"
#include "midi/DrumMap.h"
#include "midi/MidiDrums.h"
#include "tests/app/MainWindowTest.h"
#include "toolkit/Streaming.h"
#include "tools/dfmdump/DefinitionText.h"
#include "tools/formgen/MainFormDesign.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <iconv.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The text in Shift-JIS, the program's original code page.
std::string ToShiftJis(const std::string& Utf8) {
    // The target encoding comes first, the source second. Any failure in this function gives an
    // empty string, which the byte count expected by the caption test then rejects.
    iconv_t converter = iconv_open("SHIFT_JIS", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return {};
    // iconv takes a pointer to non-const characters, so it works on a copy.
    std::string input = Utf8;
    // A UTF-8 character takes at least one byte and a Shift-JIS one at most two, so twice the
    // input length is always room enough.
    std::string output(Utf8.size() * 2 + 4, '\0');
    char* in = input.data();
    char* out = output.data();
    std::size_t inLeft = input.size(), outLeft = output.size();
    // iconv moves both pointers and lowers both counts as it goes; outLeft ends as the unused part
    // of the buffer.
    const std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1))
        return {};
    // Cuts off the unused tail: for "A" the buffer has 6 bytes, 5 are left over, and 1 remains.
    output.resize(output.size() - outLeft);
    return output;
}

// Makes the window anew for each test and destroys it afterwards. The global instance count must
// be zero on both sides, so a window that outlives its test is noticed at once and cannot disturb
// the next one.
class MainFormTest : public app_test::MainWindowTest {
  protected:
    void SetUp() override {
        // A fatal failure here returns before the window is made, and GoogleTest then skips the
        // test body.
        ASSERT_EQ(DXFormInstanceCount, 0);
        MakeWindow();
    }
    void TearDown() override {
        DestroyWindow();
        EXPECT_EQ(DXFormInstanceCount, 0);
    }
};

TEST_F(MainFormTest, TheWindowHasTheSettingsOfItsDefinition) {
    EXPECT_EQ(Form->Name(), "Form_Main");
    EXPECT_EQ(Form->Left(), 193);
    EXPECT_EQ(Form->Top(), 127);
    EXPECT_EQ(Form->ClientWidth(), 429);
    EXPECT_EQ(Form->ClientHeight(), 69);
    // The outer size exceeds the client area by the window's frame and caption: 437 - 429 = 8
    // across and 100 - 69 = 31 down.
    EXPECT_EQ(Form->Width(), 437);
    EXPECT_EQ(Form->Height(), 100);
    // Minimum and maximum are both the outer size, which fixes the window at 437 by 100.
    EXPECT_EQ(Form->Constraints()->MinWidth(), 437);
    EXPECT_EQ(Form->Constraints()->MaxWidth(), 437);
    EXPECT_EQ(Form->Constraints()->MinHeight(), 100);
    EXPECT_EQ(Form->Constraints()->MaxHeight(), 100);
    EXPECT_EQ(Form->BorderStyle(), tk::TFormBorderStyle::bsDialog);
    EXPECT_EQ(Form->Color(), tk::clBlack);
    EXPECT_EQ(Form->Font()->Charset(), 128);
    EXPECT_EQ(Form->Font()->Color(), tk::clWhite);
    EXPECT_EQ(Form->Font()->Height(), -16);
    EXPECT_EQ(Form->Font()->Name(), "ＦＡ ぽぽる");
    EXPECT_EQ(Form->Font()->Style(), 0);
    EXPECT_FALSE(Form->OldCreateOrder());
    // Only the name the handler was stored under is compared here; the effects of FormCreate have
    // tests of their own below.
    EXPECT_EQ(Form->OnCreate.MethodName, "FormCreate");
}

TEST_F(MainFormTest, ItsComponentsComeInTheirOrderWithTheirSettings) {
    std::vector<std::string> names;
    for (int i = 0; i < Form->ComponentCount(); ++i)
        names.push_back(Form->Components(i)->Name());
    // The list is compared in order, so moving a component in the design fails here even when all
    // its settings stay the same.
    EXPECT_EQ(names, (std::vector<std::string>{"Label_Info", "DXInput", "DXSound", "DXTimer",
                                               "DXWaveList"}));
    // The form's own fields must point at the very objects found by name, not at separate or null
    // ones.
    EXPECT_EQ(Form->DXInput, Form->FindComponent("DXInput"));
    EXPECT_EQ(Form->DXSound, Form->FindComponent("DXSound"));
    EXPECT_EQ(Form->DXWaveList, Form->FindComponent("DXWaveList"));

    ASSERT_NE(Form->Label_Info, nullptr);
    EXPECT_EQ(Form->Label_Info->Parent(), Form.get());
    EXPECT_EQ(Form->Label_Info->Left(), 8);
    EXPECT_EQ(Form->Label_Info->Top(), 16);
    EXPECT_FALSE(Form->Label_Info->ParentFont());
    EXPECT_EQ(Form->Label_Info->Font()->Charset(), 128);
    EXPECT_EQ(Form->Label_Info->Font()->Color(), tk::clWhite);
    EXPECT_EQ(Form->Label_Info->Font()->Height(), -16);
    EXPECT_EQ(Form->Label_Info->Font()->Name(), "ＦＡ ぽぽる");

    ASSERT_NE(Form->DXTimer, nullptr);
    EXPECT_TRUE(Form->DXTimer->ActiveOnly());
    EXPECT_TRUE(Form->DXTimer->Enabled());
    EXPECT_EQ(Form->DXTimer->Interval(), 15u);
    EXPECT_EQ(Form->DXTimer->OnTimer.MethodName, "DXTimerTimer");
    EXPECT_TRUE(Form->DXTimer->Running()) << "started when the definition was loaded";
    // The running timer is driven from the application's idle handler, which the tick test below
    // calls directly.
    EXPECT_TRUE(static_cast<bool>(tk::Application->OnIdle));
}

TEST_F(MainFormTest, TheInputHubReadsTheDrumKeysAndTheFirstJoystick) {
    TDXInput* input = Form->DXInput;
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(input->ActiveOnly());
    EXPECT_TRUE(input->UseDirectInput());

    const TKeyboard& keyboard = *input->Keyboard();
    EXPECT_TRUE(keyboard.Enabled());
    EXPECT_TRUE(keyboard.BindInputStates());
    EXPECT_FALSE(keyboard.ForceFeedback());
    // The four direction rows keep the keyboard's own keys; buttons 1 .. 12 get one drum key
    // each; everything else is empty.
    TKeyAssignTable expected{};
    // Each row holds up to three key codes, with 0 for an unused place. The table starts out all
    // zero, so only the rows filled in here may be assigned.
    expected[InputUp] = {0x4B, 0x26, 0x68};
    expected[InputDown] = {0x4A, 0x28, 0x62};
    expected[InputLeft] = {0x48, 0x25, 0x64};
    expected[InputRight] = {0x4C, 0x27, 0x66};
    // Windows virtual-key codes in the order in which the window's instruction text names the
    // keys: Shift, A, Z, S, X, D, C, F, V, G, B, Space.
    const std::int32_t drumKeys[] = {0x10, 0x41, 0x5A, 0x53, 0x58, 0x44,
                                     0x43, 0x46, 0x56, 0x47, 0x42, 0x20};
    // Buttons count from 1 and the array from 0: button 3 takes drumKeys[2], 0x5A, the Z key.
    for (int button = 1; button <= 12; ++button)
        expected[InputButton(button)] = {drumKeys[button - 1], 0, 0};
    // Goes through all rows and not just the assigned ones, so a stray key on an unused button is
    // caught too.
    for (int row = 0; row < kInputStateCount; ++row)
        EXPECT_EQ(keyboard.KeyAssigns()[row], expected[row]) << "row " << row;

    const TJoystick& joystick = *input->Joystick();
    EXPECT_TRUE(joystick.Enabled());
    EXPECT_TRUE(joystick.BindInputStates());
    EXPECT_FALSE(joystick.ForceFeedback());
    EXPECT_TRUE(joystick.AutoCenter());
    EXPECT_EQ(joystick.ID(), 0);

    const TMouse& mouse = *input->Mouse();
    EXPECT_FALSE(mouse.Enabled());
    EXPECT_FALSE(mouse.BindInputStates());
    EXPECT_FALSE(mouse.ForceFeedback());

    // Every device carries an effect tree of one default root.
    for (TCustomInput* device : input->Devices()) {
        // A fresh stream for each device, so that the bytes compared are that device's alone.
        tk::TMemoryStream stored;
        device->Effects()->WriteEffects(stored);
        EXPECT_EQ(stored.Bytes(), TForceFeedbackEffects::DefaultStoredEffects());
        // The fixed size also catches a change to the default tree itself, which would alter both
        // sides of the comparison above alike.
        EXPECT_EQ(stored.Bytes().size(), 161u);
    }
}

TEST(MainFormDefinition, TheJoystickSettingsAreStoredAsDesigned) {
    // Read from the definition's text, so that no joystick opened meanwhile has a say.
    const dfmtext::DefinitionText text = dfmtext::DescribeDefinition(
        std::span<const std::uint8_t>(MainFormDefinition, MainFormDefinitionSize));
    ASSERT_TRUE(text.Ok()) << text.Error;
    // The newline at the end of a pattern pins the whole value: "RangeX = 1000" alone would also
    // match 10000. The key assignments have no newline because more text follows the byte count on
    // that line.
    for (const char* line :
         {"Joystick.DeadZoneX = 50\n", "Joystick.DeadZoneY = 50\n", "Joystick.DeadZoneZ = 50\n",
          "Joystick.RangeX = 1000\n", "Joystick.RangeY = 1000\n", "Joystick.RangeZ = 1000\n",
          "Joystick.ID = 0\n", "Joystick.AutoCenter = True\n", "Options = [soGlobalFocus]\n",
          "DXSound = DXSound\n", "Keyboard.Assigns = {432 bytes"})
        EXPECT_NE(text.Text.find(line), std::string::npos) << line;
}

// A map file's drums are checked against the default map's before the window is made (a bad
// file ends the program before any output opens): those are the stored kit's drums.
TEST_F(MainFormTest, TheDefaultMidiMapPlaysEveryDrumOfTheWaveList) {
    std::vector<std::string> kit = midi::KitItemNames(*Form->DXWaveList);
    // Only the wave list's names are sorted, so the map has to return its items in sorted order
    // already, each name just as often as the list has it.
    std::sort(kit.begin(), kit.end());
    EXPECT_EQ(midi::DrumMap::Default().Items(), kit);
}

TEST_F(MainFormTest, TheSoundComponentOpensOnItsOwnWithGlobalFocus) {
    ASSERT_NE(Form->DXSound, nullptr);
    EXPECT_TRUE(Form->DXSound->AutoInitialize());
    // The set is compared as a whole: an additional option fails as much as a missing one.
    EXPECT_EQ(Form->DXSound->Options(), (TDXSoundOptions{soGlobalFocus}));
    ASSERT_NE(Form->DXWaveList, nullptr);
    // The wave list has to refer to this form's sound component, which is what ties the samples to
    // the device it opens.
    EXPECT_EQ(Form->DXWaveList->DXSound(), Form->DXSound);
}

// One sample of the bank as the wave list must hold it.
struct BankEntry {
    const char* Name;
    WORD Channels;
    DWORD Rate;
    WORD Bits;
    // For PCM this is Channels * Bits / 8, and BytesPerSecond is Rate times that: Snare2 has 2 *
    // 16 / 8 = 4 and 22050 * 4 = 88200. Both are written out so that the stored fields are checked
    // against fixed numbers.
    WORD BlockAlign;
    DWORD BytesPerSecond;
    // The sample data alone, without the header of the WAVE image.
    std::int32_t DataBytes;
};

// The order matters: the tests below match an entry by its index with the wave list's items and
// with the synthesizer's samples.
constexpr BankEntry kBank[] = {
    {"Symbal3", 1, 44100, 16, 2, 88200, 83888},     {"Hi-Hat_Open", 2, 32000, 8, 2, 64000, 38332},
    {"Hi-Hat_Close", 2, 32000, 8, 2, 64000, 16292}, {"Snare2", 2, 22050, 16, 4, 88200, 39660},
    {"Snare", 2, 22050, 8, 2, 44100, 24160},        {"Bass2", 1, 22050, 16, 2, 44100, 19856},
    {"Bass", 2, 22050, 16, 4, 88200, 44064},        {"Snare3", 1, 22050, 16, 2, 44100, 21676},
    {"Highest_Tom", 2, 22050, 8, 2, 44100, 24406},  {"Middle_Tom", 2, 22050, 8, 2, 44100, 21918},
    {"Lower_Tom", 2, 22050, 8, 2, 44100, 22044},    {"Symbal2", 1, 22050, 8, 1, 22050, 52555},
};

TEST_F(MainFormTest, TheWaveListHoldsTheTwelveDrumsInBankOrder) {
    TWaveCollection* items = Form->DXWaveList->Items();
    // Fatal on purpose, since the loop uses the item index to read kBank, which has twelve
    // entries.
    ASSERT_EQ(items->Count(), 12);
    for (int i = 0; i < items->Count(); ++i) {
        const BankEntry& entry = kBank[i];
        TWaveCollectionItem* item = items->Items(i);
        SCOPED_TRACE(entry.Name);
        EXPECT_EQ(item->Name(), entry.Name);
        EXPECT_FALSE(item->Looped());
        EXPECT_EQ(item->MaxPlayingCount(), 0);
        const WAVEFORMATEX format = item->Wave()->FormatRecord();
        // The size of a PCM format record without the cbSize field that ends WAVEFORMATEX; the
        // whole structure would take 18 bytes.
        EXPECT_EQ(item->Wave()->FormatSize(), 16);
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(format.nChannels, entry.Channels);
        EXPECT_EQ(format.nSamplesPerSec, entry.Rate);
        EXPECT_EQ(format.wBitsPerSample, entry.Bits);
        EXPECT_EQ(format.nBlockAlign, entry.BlockAlign);
        EXPECT_EQ(format.nAvgBytesPerSec, entry.BytesPerSecond);
        EXPECT_EQ(item->Wave()->Size(), entry.DataBytes);
    }
}

TEST_F(MainFormTest, NamesThatShareABucketAreChainedLatestFirst) {
    const TWaveCollection& items = *Form->DXWaveList->Items();
    // Collects the names in one bucket from its head along the links, so the result shows the
    // order of the chain.
    auto chain = [&](int Bucket) {
        std::vector<std::string> names;
        for (const THashCollectionItem* item = items.Buckets(Bucket); item;
             item = item->NextInBucket())
            names.push_back(item->Name());
        return names;
    };
    // Symbal3 is the first item of the bank and Symbal2 the last, yet Symbal2 leads the chain: a
    // newly named item goes in at the head. Snare3 stands before Snare2 for the same reason.
    EXPECT_EQ(chain(79), (std::vector<std::string>{"Symbal2", "Symbal3"}));
    EXPECT_EQ(chain(56), (std::vector<std::string>{"Snare3", "Snare2"}));
    // An item sits in the bucket of the empty name until it gets its own, so naming it has to
    // unlink it there; otherwise it would still be found under bucket 0.
    EXPECT_TRUE(chain(0).empty()) << "every item left the bucket of the empty name";
    // Adding up all buckets shows that no item was lost from its chain or linked in twice when it
    // was renamed.
    int chained = 0;
    for (int bucket = 0; bucket < THashCollection::BucketCount; ++bucket)
        chained += static_cast<int>(chain(bucket).size());
    EXPECT_EQ(chained, 12);
}

TEST(MainFormDefinition, CarriesTheSynthesizedImagesByteForByte) {
    // The stored "WAVE" values, as the definition holds them: the images take 409,379 bytes.
    const dfmtext::DefinitionText text = dfmtext::DescribeDefinition(
        std::span<const std::uint8_t>(MainFormDefinition, MainFormDefinitionSize));
    ASSERT_TRUE(text.Ok()) << text.Error;
    std::istringstream lines(text.Text);
    std::vector<long> imageSizes;
    for (std::string line; std::getline(lines, line);) {
        // The text gives each binary value as its byte count after an opening brace. The number is
        // read from just behind the brace, and std::stol stops at the first character that is not
        // a digit.
        const std::size_t at = line.find("Wave.WAVE = {");
        if (at != std::string::npos)
            imageSizes.push_back(std::stol(line.substr(at + std::strlen("Wave.WAVE = {"))));
    }
    ASSERT_EQ(imageSizes.size(), 12u);
    long total = 0;
    for (long size : imageSizes)
        total += size;
    // The DataBytes of kBank add up to 408,851. The remaining 528 are 44 for each of the twelve
    // images, the size of a RIFF WAVE header with a 16-byte format record.
    EXPECT_EQ(total, 409379);

    // And they are the synthesizer's images exactly: nothing re-encoded on the way.
    const std::vector<DrumSample> kit = RenderDrumKit();
    // Together with the count of imageSizes above, this keeps the index valid for all three lists
    // in the loop.
    ASSERT_EQ(kit.size(), 12u);
    for (std::size_t i = 0; i < kit.size(); ++i) {
        EXPECT_EQ(kit[i].name, kBank[i].Name);
        EXPECT_EQ(static_cast<long>(kit[i].image.size()), imageSizes[i]) << kit[i].name;
        // Looks for the image as one unbroken run of bytes anywhere in the definition; std::search
        // returns the end when there is none.
        const auto found =
            std::search(MainFormDefinition, MainFormDefinition + MainFormDefinitionSize,
                        kit[i].image.begin(), kit[i].image.end());
        EXPECT_NE(found, MainFormDefinition + MainFormDefinitionSize) << kit[i].name;
    }
}

TEST_F(MainFormTest, FormCreateSetsTheCaptionAndTheTwoLineInstructions) {
    const std::string caption = "「Kerolin」ver 0.2 (2000-12/22)";
    EXPECT_EQ(Form->Caption(), caption);
    const std::vector<std::string> lines = Form->Label_Info->Lines();
    ASSERT_EQ(lines.size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(lines[0].rfind("Shift,A,Z,S,X,D,C,F,V,G,B,Space", 0), 0u);
    EXPECT_EQ(lines[1].substr(lines[1].size() - 4), "(^^)");
    // The caption is the raw text, with its line separator still in it, whereas Lines() above gave
    // it already split.
    const std::string text = Form->Label_Info->Caption();
    EXPECT_EQ(text.find('\n'), std::string::npos) << "a carriage return alone joins the lines";
    // Counted after conversion because the Japanese characters take three bytes in UTF-8 and at
    // most two in Shift-JIS. A failed conversion gives 0 and fails here as well.
    EXPECT_EQ(ToShiftJis(text).size(), 103u) << "103 bytes in the original code page";
    EXPECT_GT(Form->Label_Info->Height(), 16) << "the label sized itself to two lines";
}

TEST_F(MainFormTest, FormCreateGivesEverySampleAnOpenLatch) {
    // Checks length and contents together: one byte for each of the twelve samples, with 0 meaning
    // open.
    EXPECT_EQ(TriggerLatch, std::vector<std::uint8_t>(12, 0));
}

TEST_F(MainFormTest, TheApplicationWindowLosesItsTaskbarButton) {
    EXPECT_EQ(DXFormInstanceCount, 1);
    // Windows leaves a window with the tool-window style out of the taskbar, so it is enough to
    // look at this one bit.
    EXPECT_NE(GetWindowLongA(tk::Application->Handle(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
}

TEST_F(MainFormTest, TheTimerDrivesTheTickHandlerOnceTheIntervalHasPassed) {
    int ticks = 0;
    DWORD now = 5000;
    // The clock reads the local variable by reference, so raising now moves the timer's time and
    // the test need not sleep.
    Form->DXTimer->Clock = [&] { return now; };
    // Restart with the test's clock, then watch the bound handler be called through OnTimer.
    Form->DXTimer->SetEnabled(false);
    Form->DXTimer->SetEnabled(true);
    // The bound handler is copied before it is replaced. The replacement counts the call and
    // passes it on, so the form's real tick code still runs.
    const auto handler = Form->DXTimer->OnTimer;
    Form->DXTimer->OnTimer = TDXTimerEvent([&](tk::TObject* s, int lag) {
        ++ticks;
        handler(s, lag);
    });
    bool done = true;
    // Goes from 5000 to 5015, exactly the 15 ms interval: reaching the interval is enough for a
    // tick, it need not be exceeded.
    now += 15;
    // Stands in for the message loop becoming idle; one such call must give one tick.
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
    // The full streams are compared, so a change to the design, the samples or the stream writer
    // shows here unless the embedded bytes change with it.
    EXPECT_EQ(stream.Bytes(), embedded);
    // The signature that opens a binary Delphi component stream.
    EXPECT_EQ(std::string(embedded.begin(), embedded.begin() + 4), "TPF0");
}

} // namespace
