// Window messages, fonts and colours, and the control base with its replaceable window
// procedure; the label control.
#pragma once

#include "platform/system/SystemApi.h"
#include "toolkit/Classes.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tk {

// ---------------------------------------------------------------------------------------------
// Messages. Every message of a control passes through its WindowProc as a TMessage.

struct TMessage {
    UINT Msg = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
    std::intptr_t Result = 0;
};

// A window procedure: a method reference through which every message of a control passes.
using TWndMethod = std::function<void(TMessage&)>;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006; // WParam: WA_INACTIVE (0) or WA_ACTIVE (1)
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ACTIVATEAPP = 0x001C; // WParam: 1 activated, 0 deactivated
constexpr UINT WM_SYSCOMMAND = 0x0112;  // WParam: the command (SC_...)
constexpr UINT WA_INACTIVE = 0;
constexpr UINT WA_ACTIVE = 1;
constexpr std::uintptr_t SC_MINIMIZE = 0xF020;
constexpr std::uintptr_t SC_MAXIMIZE = 0xF030;
constexpr std::uintptr_t SC_CLOSE = 0xF060;
constexpr std::uintptr_t SC_RESTORE = 0xF120;
// Notifications the application window posts to itself after WM_ACTIVATEAPP.
constexpr UINT CM_ACTIVATE = 0xB000;
constexpr UINT CM_DEACTIVATE = 0xB001;

// ---------------------------------------------------------------------------------------------
// Colours and fonts.

using TColor = std::int32_t; // 0x00BBGGRR
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F); // the system's face colour

// The plain 0x00BBGGRR value of a colour; system colours (top byte 0xFF) become their value in
// the toolkit's fixed scheme.
TColor ColorToRGB(TColor Color);

enum class TFontCharset : std::uint8_t { DEFAULT_CHARSET = 1, SHIFTJIS_CHARSET = 128 };
using TFontStyles = std::uint8_t; // bits: fsBold, fsItalic, fsUnderline, fsStrikeOut

class TFont : public TPersistent {
  public:
    TFont();
    void Assign(const TPersistent* Source) override;
    void PublishProperties(TPropertyList& List) override;
    TK_CLASS_NAME("TFont")

    std::uint8_t Charset() const { return FCharset; }
    void SetCharset(std::uint8_t Value);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    // Negative: character height in pixels; positive: cell height.
    std::int32_t Height() const { return FHeight; }
    void SetHeight(std::int32_t Value);
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value);
    TFontStyles Style() const { return FStyle; }
    void SetStyle(TFontStyles Value);

    TNotifyEvent OnChange;

  private:
    void Changed();
    std::uint8_t FCharset = 1;
    TColor FColor = clBlack;
    std::int32_t FHeight = -11;
    std::string FName = "MS Sans Serif";
    TFontStyles FStyle = 0;
};

// ---------------------------------------------------------------------------------------------
// TControl: a component with a position, a size and a replaceable window procedure.

class TWinControl;

class TControl : public TComponent {
  public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;

    void PublishProperties(TPropertyList& List) override;

    // Replaceable: components chain themselves in front of it (see TControlSubClass).
    TWndMethod WindowProc;
    // Sends a message through WindowProc and returns its result.
    std::intptr_t Perform(UINT Msg, std::uintptr_t WParam = 0, std::intptr_t LParam = 0);

    TWinControl* Parent() const { return FParent; }
    virtual void SetParent(TWinControl* Value);

    std::int32_t Left() const { return FLeft; }
    void SetLeft(std::int32_t Value);
    std::int32_t Top() const { return FTop; }
    void SetTop(std::int32_t Value);
    std::int32_t Width() const { return FWidth; }
    virtual void SetWidth(std::int32_t Value);
    std::int32_t Height() const { return FHeight; }
    virtual void SetHeight(std::int32_t Value);
    void SetBounds(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth,
                   std::int32_t AHeight);
    bool Visible() const { return FVisible; }
    void SetVisible(bool Value);
    // Asks for the control to be drawn again when the message loop has nothing else to do.
    void Invalidate();
    // Draws the control on Canvas, whose origin is the control's top-left corner.
    void PaintTo(struct TCanvas& Canvas) { Paint(Canvas); }

  protected:
    // The control's own handling, the default WindowProc.
    virtual void WndProc(TMessage& Message);
    virtual void Paint(struct TCanvas& Canvas);
    // Left, top, width or height changed.
    virtual void BoundsChanged() {}
    // Passes the request up to the window that draws this control.
    virtual void RequestPaint();
    // The parent's font changed (controls that follow it copy it).
    virtual void ParentFontChanged() {}
    friend class TWinControl;

    TWinControl* FParent = nullptr;
    std::int32_t FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    bool FVisible = true;
};

// A control that holds other controls (the form).
class TWinControl : public TControl {
  public:
    using TControl::TControl;
    ~TWinControl() override;
    int ControlCount() const { return static_cast<int>(FControls.size()); }
    TControl* Controls(int Index) const { return FControls.at(Index); }
    // The font controls with ParentFont take; none for a plain container.
    virtual const TFont* ParentFontSource() const { return nullptr; }

  protected:
    friend class TControl;
    // Tells every child that ParentFontSource changed.
    void NotifyFontChanged();
    std::vector<TControl*> FControls; // not owned: the owner component owns them
};

// A drawing surface handed to Paint: filled by the form's back end.
struct TCanvas {
    virtual ~TCanvas() = default;
    virtual void FillRect(int x, int y, int w, int h, TColor color) = 0;
    // Draws UTF-8 text with the top-left corner at (x, y); returns its width and height.
    virtual void TextOut(int x, int y, const std::string& text, const TFont& font) = 0;
    virtual void TextExtent(const std::string& text, const TFont& font, int& w, int& h) = 0;
};

// ---------------------------------------------------------------------------------------------
// TLabel: static text. With AutoSize it takes the size of its text; a carriage return (0x0D)
// or a line feed starts a new line.

class TLabel : public TControl {
  public:
    explicit TLabel(TComponent* AOwner);
    TK_CLASS_NAME("TLabel")
    void PublishProperties(TPropertyList& List) override;

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& Value);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value);
    TFont* Font() const { return FFont.get(); }
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool Value);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool Value);

    // Lines of the caption as they are shown.
    std::vector<std::string> Lines() const;

    void Loaded() override;

  protected:
    void Paint(TCanvas& Canvas) override;
    void ParentFontChanged() override;
    // With AutoSize, takes the size of the caption's lines in the label's font.
    void AdjustBounds();

  private:
    void FontChanged();
    bool FCopyingParentFont = false;
    std::string FCaption;
    bool FAutoSize = true;
    bool FParentFont = true;
    bool FTransparent = false;
    TColor FColor = clBtnFace;
    std::unique_ptr<TFont> FFont;
};

} // namespace tk
