// Writes the seed corpus of component_stream_fuzz and dfmtext_fuzz into the directory given as
// the only argument: definitions of the fuzz form (fuzz/FuzzForm.h) written by the toolkit's own
// writer, and hand-made variants with one fault or one rarely written value type each.
#include "FuzzForm.h"
#include "SeedCorpus.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace kerolin_fuzz;
using Stored = std::vector<std::uint8_t>;
using Build = test_support::Bytes;

// The bytes are returned by value because the stream that holds them ends with the call. Names and
// links have to be set on Form beforehand, since this takes the tree as it stands.
Stored Written(TFuzzForm& Form) {
    TMemoryStream stream;
    WriteComponentStream(stream, &Form);
    return stream.Bytes();
}

// A small RIFF WAVE image (mono, 8 bits) for a byte block, as the wave list stores its samples.
Stored WaveImage(std::size_t Samples) {
    // The RIFF size counts what follows its own field: 4 bytes for WAVE, 24 for the fmt chunk and
    // 8 for the data header, hence 36 plus the samples. WaveImage(64) therefore stores 100 and is
    // 108 bytes long. With one channel of 8 bits a frame is one byte, so the byte rate equals the
    // sample rate.
    Build b;
    b.Raw("RIFF").LE(36 + Samples, 4).Raw("WAVE");
    b.Raw("fmt ").LE(16, 4).LE(1, 2).LE(1, 2).LE(22050, 4).LE(22050, 4).LE(1, 2).LE(8, 2);
    b.Raw("data").LE(Samples, 4);
    // A ramp that restarts every 16 samples, from the 8-bit midpoint 128 up to 188, so the cast to
    // a byte never wraps.
    for (std::size_t i = 0; i < Samples; ++i)
        b.U8(static_cast<std::uint8_t>(128 + (i % 16) * 4));
    return b.Data;
}

// The cast is unchecked: Effects must be a collection whose Add makes a TTestEffectItem. The item
// is already in the collection on return, and callers use the pointer only to fill it in.
TTestEffectItem* AddEffect(TCollection& Effects, const std::string& Name) {
    auto* effect = static_cast<TTestEffectItem*>(Effects.Add());
    effect->Name = Name;
    return effect;
}

// As with AddEffect, the item class is taken for granted, here TTestItem. Returning the item lets
// a call be chained into its Children.
TTestItem* AddItem(TCollection& Items, const std::string& Name) {
    auto* item = static_cast<TTestItem*>(Items.Add());
    item->Name = Name;
    return item;
}

// A form with every kind of property set, references forward and backward, nested items and
// byte blocks of each kind.
void FillForm(TFuzzForm& Form) {
    Form.SetName("Form_Main");
    Form.Title = "Main";
    Form.Caption = "「Kerolin」ver 0.2";
    Form.Left = 193;
    Form.Font.Name = "ＦＡ ぽぽる";
    Form.Font.Size = -16;
    Form.Font.Glyph = {0, 0x7F, 0x80, 0xFF};
    Form.Font.Outline.Width = 3;
    Form.OnCreate = TNotifyEvent([](TObject*) {}, "FormCreate");

    // All three components exist before any link is set, because first refers to second and to
    // label, which come later.
    auto* first = new TFuzzWidget(&Form);
    first->SetName("DXInput");
    auto* second = new TFuzzWidget(&Form);
    second->SetName("DXSound");
    auto* label = new TFuzzLabel(&Form);
    label->SetName("Label_Info");

    // 300 characters exceed the 255 that a one-byte length can hold, -70000 does not fit 16 bits,
    // and 2 to the power of 40 does not fit 32 bits, so these values need the wider stored forms.
    first->Caption = std::string(300, 'c');
    first->Count = -70000;
    first->Big = std::int64_t{1} << 40;
    first->Enabled = false;
    first->Shade = TShade::shDark;
    first->Flavours = 0b0000'1001;
    first->Font.Name = "Mono";
    first->Font.Outline.Width = 2;
    first->SetBuddy(second);
    first->OnClick = TNotifyEvent([](TObject*) {}, "WidgetClick");
    first->Notes = {"one", "ぽぽる"};
    first->Data = WaveImage(64);
    TTestItem* item = AddItem(first->Items, "First");
    item->Weight = 300;
    item->Target = label;
    TTestItem* nested = AddItem(AddItem(first->Items, "Second")->Children, "Nested");
    nested->Shade = TShade::shMedium;
    // This reference leads to the root itself, from an item two collections deep.
    nested->Target = &Form;
    TTestEffectItem* root = AddEffect(first->Effects, "Effects");
    TTestEffectItem* child = AddEffect(root->Effects, "");
    child->EffectType = TEffectKind::etConstantForce;
    child->Time = -1;

    // Closes a cycle: first and second are each other's buddy, so one of the two references must
    // name a component that is still to come.
    second->SetBuddy(first);
    for (std::uint8_t i = 0; i < 20; ++i)
        second->Data.push_back(i);
    AddEffect(second->Effects, "Effects");

    label->Caption = "Shift, A, Z, S, X";
    label->AutoSize = true;
    label->SetFocusControl(first);

    // The root's properties stand before its components in the stream, so this target is named
    // before it has been read.
    AddItem(Form.Items, "Top")->Target = second;
}

// Stops inside the root's property list: what is appended next is either a property or the zero
// byte that ends the list.
Build FormHeader() {
    Build b;
    b.Raw("TPF0").Short("TFuzzForm").Short("Form");
    return b;
}

// A form with one widget whose properties are Properties.
Stored OneWidget(const Stored& Properties) {
    // The first zero ends the form's empty property list. The three after Properties end the
    // widget's properties, the widget's children and the form's children, so Properties must come
    // without a terminator of its own.
    return FormHeader()
        .U8(0)
        .Short("TFuzzWidget")
        .Short("W")
        .Append(Properties)
        .U8(0)
        .U8(0)
        .U8(0)
        .Data;
}

// The resource header becomes part of the block, so a length written before it must be that of the
// returned bytes, not of Stream.
Stored Framed(const Stored& Stream) {
    return Build().ResourceFramed("QUIBRIXFORCEFEEDBACKEFFECT", Stream).Data;
}

} // namespace

int main(int argc, char** argv) {
    RegisterFuzzClasses();

    // Each name becomes a file name and WriteSeedCorpus truncates what it opens, so a repeated
    // name would silently replace the earlier seed.
    std::vector<Seed> seeds;
    {
        TFuzzForm form;
        seeds.emplace_back("empty-form", Written(form));
    }
    TFuzzForm full;
    FillForm(full);
    const Stored fullForm = Written(full);
    seeds.emplace_back("full-form", fullForm);
    // The first half of the bytes, rounded down, so the definition breaks off before its closing
    // zeros.
    seeds.emplace_back("full-form-cut",
                       Stored(fullForm.begin(), fullForm.begin() + fullForm.size() / 2));
    {
        Stored renamed = fullForm;
        // Overwriting one letter gives TXuzzLabel, which is as long as the original. The length
        // byte before the name stays right, and the class name is the only thing changed.
        const std::string cls = "TFuzzLabel";
        auto at = std::search(renamed.begin(), renamed.end(), cls.begin(), cls.end());
        if (at != renamed.end())
            at[1] = 'X';
        seeds.emplace_back("unknown-class", renamed);
    }

    // Every value type as the value of a property that is read past.
    Build legacy;
    legacy.Short("Legacy").U8(0x01);
    legacy.U8(0x00).U8(0x02).U8(7).U8(0x03).LE(1000, 2).U8(0x04).LE(100000, 4);
    legacy.U8(0x05).LE(0xA000000000000000, 8).LE(16384, 2);
    legacy.U8(0x06).Short("text").U8(0x07).Short("ident").U8(0x08).U8(0x09);
    legacy.U8(0x0A).LE(3, 4).U8(1).U8(2).U8(3);
    legacy.U8(0x0B).Short("a").Short("b").U8(0);
    legacy.U8(0x0C).LE(4, 4).Raw("long").U8(0x0D);
    legacy.U8(0x0E).U8(0x02).U8(5).U8(0x01).Short("Name").U8(0x06).Short("x").U8(0).U8(0);
    legacy.U8(0x0F).LE(0x3FC00000, 4).U8(0x10).LE(123456, 8).U8(0x11).LE(0x40E1D5D000000000, 8);
    legacy.U8(0x12).LE(2, 4).LE(0x41, 2).LE(0x3042, 2).U8(0x13).LE(std::uint64_t{1} << 40, 8);
    legacy.U8(0x14).LE(3, 4).Raw("\xE3\x81\xBD");
    legacy.U8(0x00);
    seeds.emplace_back("every-value-type", OneWidget(legacy.Data));

    // Count is an integer property, but the value is tagged as a string, 0x06, holding the digits
    // 12.
    seeds.emplace_back("wrong-value-type",
                       OneWidget(Build().Short("Count").U8(0x06).Short("12").Data));
    // Announces 2147483647 bytes of text, while only the three closing zeros of OneWidget follow.
    // A reader that allocates before comparing the length with what is left would ask for about 2
    // GiB.
    seeds.emplace_back("huge-string",
                       OneWidget(Build().Short("Caption").U8(0x0C).LE(0x7FFFFFFF, 4).Data));
    // 0xFFFFFFF0 is 4294967280 as an unsigned length and -16 as a signed one, so the seed tries
    // both a size check and a sign check. One byte of data follows.
    seeds.emplace_back("huge-block",
                       OneWidget(Build().Short("Data").U8(0x0A).LE(0xFFFFFFF0, 4).U8(1).Data));
    // The first item carries the order number 3 in front of its property list and the second
    // carries none. The second item's Target names W, the widget that holds the collection.
    seeds.emplace_back("item-orders", OneWidget(Build()
                                                    .Short("Items")
                                                    .U8(0x0E)
                                                    .U8(0x02)
                                                    .U8(3)
                                                    .U8(0x01)
                                                    .Short("Name")
                                                    .U8(0x06)
                                                    .Short("a")
                                                    .U8(0)
                                                    .U8(0x01)
                                                    .Short("Target")
                                                    .U8(0x07)
                                                    .Short("W")
                                                    .U8(0)
                                                    .U8(0)
                                                    .Data));
    // Buddy names the widget it belongs to, so the reference leads back to its own owner.
    seeds.emplace_back("references", OneWidget(Build()
                                                   .Short("Buddy")
                                                   .U8(0x07)
                                                   .Short("W")
                                                   .Short("OnClick")
                                                   .U8(0x07)
                                                   .Short("WrongShape")
                                                   .Data));
    {
        // A widget inside the effect tree of a widget: component streams within byte blocks.
        const Stored inner = Build()
                                 .Raw("TPF0")
                                 .Short("TForceFeedbackEffectComponent")
                                 .U8(0)
                                 .Short("Effects")
                                 .U8(0x0E)
                                 .U8(0)
                                 .U8(0)
                                 .Short("TFuzzWidget")
                                 .Short("Inner")
                                 .U8(0)
                                 .U8(0)
                                 .U8(0)
                                 .Data;
        // The zeros in inner end, in turn, the empty Effects collection, the root's properties,
        // the widget's properties, the widget's children and the root's children.
        const Stored framed = Framed(inner);
        seeds.emplace_back(
            "effects-holding-a-widget",
            OneWidget(Build().Short("Effects").U8(0x0A).LE(framed.size(), 4).Append(framed).Data));
    }
    {
        // Each round opens a collection and an item in it, then names that item's Children, whose
        // value is the next round. After 40 levels the bytes end where a value is due, with
        // nothing closed.
        Build deep = FormHeader().Short("Items");
        for (int i = 0; i < 40; ++i)
            deep.U8(0x0E).U8(0x01).Short("Children");
        seeds.emplace_back("deep-items", deep.Data);
    }

    // The command line is checked only here, after all seeds are built in memory, and the result
    // becomes the exit code.
    return WriteSeedCorpus(argc, argv, seeds);
}
