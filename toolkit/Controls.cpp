// Fonts, the control base with its window procedure, containers and the label.
#include "toolkit/Controls.h"

#include "toolkit/Forms.h"
#include "toolkit/sdl/TextEngine.h"

#include <algorithm>

namespace tk {

// The top byte alone decides: 0xFF marks a system colour whose index is in the low byte.
// clBtnFace, 0xFF00000F, has index 15 and gives 0xF0F0F0; an index without a case gives 0xC0C0C0.
// Any other top byte is dropped.
TColor ColorToRGB(TColor Color) {
    if ((static_cast<std::uint32_t>(Color) & 0xFF000000u) != 0xFF000000u)
        return Color & 0x00FFFFFF;
    // The system colours by index, in a plain light scheme.
    switch (Color & 0xFF) {
    case 5: // window background
        return clWhite;
    case 8:  // window text
    case 18: // button text
        return clBlack;
    case 15: // button face
        return 0xF0F0F0;
    case 16: // button shadow
        return 0xA0A0A0;
    case 20: // button highlight
        return clWhite;
    default:
        return 0xC0C0C0;
    }
}

// ---------------------------------------------------------------------------------------------
// TFont

TFont::TFont() = default;

void TFont::Assign(const TPersistent* Source) {
    if (auto* font = dynamic_cast<const TFont*>(Source)) {
        // The fields are set directly, not through the setters, so OnChange fires once for the
        // whole copy, even when nothing differs. OnChange itself is not copied.
        FCharset = font->FCharset;
        FColor = font->FColor;
        FHeight = font->FHeight;
        FName = font->FName;
        FStyle = font->FStyle;
        Changed();
        return;
    }
    TPersistent::Assign(Source);
}

void TFont::PublishProperties(TPropertyList& List) {
    TPersistent::PublishProperties(List);
    List.Integer<TFont>("Charset", &TFont::Charset, &TFont::SetCharset);
    List.Integer<TFont>("Color", &TFont::Color, &TFont::SetColor);
    List.Integer<TFont>("Height", &TFont::Height, &TFont::SetHeight);
    List.String<TFont>("Name", &TFont::Name, &TFont::SetName);
    List.Set<TFont>("Style", {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"}, &TFont::Style,
                    &TFont::SetStyle);
}

void TFont::SetCharset(std::uint8_t Value) {
    if (Value != FCharset) {
        FCharset = Value;
        Changed();
    }
}

void TFont::SetColor(TColor Value) {
    if (Value != FColor) {
        FColor = Value;
        Changed();
    }
}

void TFont::SetHeight(std::int32_t Value) {
    if (Value != FHeight) {
        FHeight = Value;
        Changed();
    }
}

void TFont::SetName(const std::string& Value) {
    if (Value != FName) {
        FName = Value;
        Changed();
    }
}

void TFont::SetStyle(TFontStyles Value) {
    if (Value != FStyle) {
        FStyle = Value;
        Changed();
    }
}

void TFont::Changed() {
    if (OnChange)
        OnChange(this);
}

// ---------------------------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
    // WndProc is virtual and looked up at each call, so an override in a derived class is reached
    // although this is set in the base constructor.
    WindowProc = [this](TMessage& Message) { WndProc(Message); };
    // Controls owned by a container are shown on it.
    if (auto* container = dynamic_cast<TWinControl*>(AOwner))
        SetParent(container);
}

TControl::~TControl() {
    // Takes the control off its parent's list, which would otherwise keep a pointer to a destroyed
    // control. Virtual calls in a destructor stop at this class, so overrides of SetParent do not
    // run.
    SetParent(nullptr);
}

void TControl::PublishProperties(TPropertyList& List) {
    TComponent::PublishProperties(List);
    List.Integer<TControl>("Left", &TControl::Left, &TControl::SetLeft);
    List.Integer<TControl>("Top", &TControl::Top, &TControl::SetTop);
    List.Integer<TControl>("Width", &TControl::Width, &TControl::SetWidth);
    List.Integer<TControl>("Height", &TControl::Height, &TControl::SetHeight);
}

std::intptr_t TControl::Perform(UINT Msg, std::uintptr_t WParam, std::intptr_t LParam) {
    TMessage message;
    message.Msg = Msg;
    message.WParam = WParam;
    message.LParam = LParam;
    // Goes through WindowProc, not WndProc, so that procedures chained in front see the message;
    // Result stays 0 unless one of them sets it.
    WindowProc(message);
    return message.Result;
}

void TControl::SetParent(TWinControl* Value) {
    if (Value == FParent)
        return;
    if (FParent) {
        // FParent is still the old parent here, so the request reaches the window the control is
        // leaving.
        Invalidate();
        auto& siblings = FParent->FControls;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    FParent = Value;
    if (FParent) {
        FParent->FControls.push_back(this);
        // During the TControl constructor this reaches only the empty base version, which is why
        // TLabel's constructor calls it again.
        ParentFontChanged();
        Invalidate();
    }
}

void TControl::SetLeft(std::int32_t Value) {
    SetBounds(Value, FTop, FWidth, FHeight);
}
void TControl::SetTop(std::int32_t Value) {
    SetBounds(FLeft, Value, FWidth, FHeight);
}
void TControl::SetWidth(std::int32_t Value) {
    SetBounds(FLeft, FTop, Value, FHeight);
}
void TControl::SetHeight(std::int32_t Value) {
    SetBounds(FLeft, FTop, FWidth, Value);
}

// SetLeft, SetTop, SetWidth and SetHeight pass through here, so BoundsChanged runs once per real
// change, with the new values already in place. Nothing here calls SetWidth or SetHeight, so
// overrides of those do not see a change made by SetBounds.
void TControl::SetBounds(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth,
                         std::int32_t AHeight) {
    if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight)
        return;
    Invalidate();
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    BoundsChanged();
    Invalidate();
}

void TControl::SetVisible(bool Value) {
    if (Value == FVisible)
        return;
    FVisible = Value;
    if (FParent)
        FParent->Invalidate();
    else
        Invalidate();
}

void TControl::Invalidate() {
    RequestPaint();
}

void TControl::RequestPaint() {
    // Climbs parent by parent until a class overrides it; in this base version a control with no
    // parent ends the chain and the request is dropped.
    if (FParent)
        FParent->RequestPaint();
}

void TControl::WndProc(TMessage&) {}

void TControl::Paint(TCanvas&) {}

// ---------------------------------------------------------------------------------------------
// TWinControl

TWinControl::~TWinControl() {
    // The children outlive their container's list: the owner destroys them later.
    for (TControl* control : FControls)
        control->FParent = nullptr;
    // This runs before the TComponent destructor deletes the owned children, whose own
    // SetParent(nullptr) then finds no parent and does not touch the destroyed list.
    FControls.clear();
}

void TWinControl::NotifyFontChanged() {
    // Walks a copy, because a child's handler may change its parent and so alter FControls.
    for (TControl* control : std::vector<TControl*>(FControls))
        control->ParentFontChanged();
}

// ---------------------------------------------------------------------------------------------
// TLabel

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner), FFont(std::make_unique<TFont>()) {
    FWidth = 65;
    FHeight = 17;
    FFont->OnChange = TNotifyEvent([this](TObject*) { FontChanged(); });
    ParentFontChanged();
}

void TLabel::PublishProperties(TPropertyList& List) {
    TControl::PublishProperties(List);
    List.String<TLabel>("Caption", &TLabel::Caption, &TLabel::SetCaption);
    List.Object<TLabel>("Font", &TLabel::Font);
    List.Boolean<TLabel>("ParentFont", &TLabel::ParentFont, &TLabel::SetParentFont);
    List.Boolean<TLabel>("AutoSize", &TLabel::AutoSize, &TLabel::SetAutoSize);
    List.Boolean<TLabel>("Transparent", &TLabel::Transparent, &TLabel::SetTransparent);
    List.Integer<TLabel>("Color", &TLabel::Color, &TLabel::SetColor);
}

void TLabel::SetCaption(const std::string& Value) {
    if (Value == FCaption)
        return;
    FCaption = Value;
    AdjustBounds();
    // SetBounds asks for a redraw only when the size changes, so a new text of the same size needs
    // this call.
    Invalidate();
}

void TLabel::SetAutoSize(bool Value) {
    if (Value == FAutoSize)
        return;
    FAutoSize = Value;
    AdjustBounds();
}

void TLabel::SetParentFont(bool Value) {
    if (Value == FParentFont)
        return;
    FParentFont = Value;
    // Turning it off keeps the font copied last; turning it on overwrites the label's own font
    // settings with those of the parent, if it offers a font.
    if (FParentFont)
        ParentFontChanged();
}

void TLabel::SetColor(TColor Value) {
    if (Value == FColor)
        return;
    FColor = Value;
    Invalidate();
}

void TLabel::SetTransparent(bool Value) {
    if (Value == FTransparent)
        return;
    FTransparent = Value;
    Invalidate();
}

void TLabel::Loaded() {
    TControl::Loaded();
    // Measuring is held back by csReading, not csLoading, so SetReading(false) must come before
    // this call for the size to be taken.
    AdjustBounds();
}

std::vector<std::string> TLabel::Lines() const {
    // Starts with one empty line, so an empty caption still counts as a line. "a\r\nb" gives two
    // lines, "a\n\nb" three with an empty one between, and "a\n" two, the last one empty.
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < FCaption.size(); ++i) {
        const char c = FCaption[i];
        if (c == '\r' || c == '\n') {
            // A carriage return and line feed together end one line.
            if (c == '\r' && i + 1 < FCaption.size() && FCaption[i + 1] == '\n')
                ++i;
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

void TLabel::Paint(TCanvas& Canvas) {
    if (!FTransparent)
        Canvas.FillRect(0, 0, FWidth, FHeight, FColor);
    int y = 0;
    for (const std::string& line : Lines()) {
        int w = 0, h = 0;
        Canvas.TextExtent(line, *FFont, w, h);
        Canvas.TextOut(0, y, line, *FFont);
        y += h;
    }
}

void TLabel::ParentFontChanged() {
    if (!FParentFont || !FParent)
        return;
    const TFont* source = FParent->ParentFontSource();
    if (!source)
        return;
    // Taking the parent's font is not a font change of the label's own.
    FCopyingParentFont = true;
    FFont->Assign(source);
    FCopyingParentFont = false;
    AdjustBounds();
    Invalidate();
}

// Called through the font's OnChange. A change made through Font() is the label's own and stops it
// following the parent; the flag tells apart the copy made by ParentFontChanged.
void TLabel::FontChanged() {
    if (!FCopyingParentFont)
        FParentFont = false;
    AdjustBounds();
    Invalidate();
}

void TLabel::AdjustBounds() {
    // While its stored properties are read the label keeps the stored size; Loaded measures.
    if (!FAutoSize || ComponentState().Contains(TComponentStateFlag::csReading) || !Application)
        return;
    // The widest line gives the width and the heights add up: lines of 40 by 13 and 55 by 13 make
    // 55 by 26.
    int width = 0, height = 0;
    for (const std::string& line : Lines()) {
        int w = 0, h = 0;
        Application->TextEngine().LineExtent(*FFont, line, w, h);
        width = std::max(width, w);
        height += h;
    }
    SetBounds(FLeft, FTop, width, height);
}

} // namespace tk
