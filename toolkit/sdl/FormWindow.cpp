// SDL windows and software rendering for forms.
#include "toolkit/sdl/FormWindow.h"

#include <SDL.h>
#include <algorithm>

namespace tk {

// Creates the SDL window and software renderer behind a form, limits the window's size and paints
// the form's controls. The renderer is built on the window, so the window has to exist first. A
// paint pass clears the background, hands each visible control a canvas placed at its corner and
// clipped to its area, and presents the finished frame. Text drawn on a canvas comes from a cache
// of textures that is kept between passes and tied to that renderer.
void WindowDeleter::operator()(SDL_Window* window) const {
    SDL_DestroyWindow(window);
}
void RendererDeleter::operator()(SDL_Renderer* renderer) const {
    SDL_DestroyRenderer(renderer);
}
void TextureDeleter::operator()(SDL_Texture* texture) const {
    SDL_DestroyTexture(texture);
}

// Gives what the border adds to the client area in total, both sides together. ApplySizeLimits
// subtracts it to turn limits on the outer size into limits on the client size.
void NominalFrameSize(TFormBorderStyle Style, int& Width, int& Height) {
    switch (Style) {
    case TFormBorderStyle::bsNone:
        Width = 0;
        Height = 0;
        break;
    case TFormBorderStyle::bsToolWindow:
    case TFormBorderStyle::bsSizeToolWin:
        Width = 6;
        Height = 22;
        break;
    default: // a caption bar of 23 pixels over a frame of 4 on each side
        // 4 + 4 = 8 across, and 23 + 4 + 4 = 31 down.
        Width = 8;
        Height = 31;
        break;
    }
}

namespace {

bool Resizable(TFormBorderStyle Style) {
    return Style == TFormBorderStyle::bsSizeable || Style == TFormBorderStyle::bsSizeToolWin;
}

// Red sits in the lowest byte of the resolved colour: 0xFF8000 gives red 0x00, green 0x80 and blue
// 0xFF. The result is always opaque, and bits above the low 24 are ignored.
SDL_Color ToSdl(TColor color) {
    const auto rgb = static_cast<std::uint32_t>(ColorToRGB(color));
    return SDL_Color{static_cast<Uint8>(rgb & 0xFF), static_cast<Uint8>((rgb >> 8) & 0xFF),
                     static_cast<Uint8>((rgb >> 16) & 0xFF), 0xFF};
}

} // namespace

// Paints into the form's renderer with the origin at one control's top-left corner.
class TCustomForm::Backend::Canvas : public TCanvas {
  public:
    // Keeps references to the form's backend and the text engine, so it must not outlive them;
    // Render makes one for each control it paints.
    Canvas(TCustomForm::Backend& Form, TTextEngine& Text, int OriginX, int OriginY)
        : FForm(Form), FText(Text), FOriginX(OriginX), FOriginY(OriginY) {}

    void FillRect(int x, int y, int w, int h, TColor color) override {
        const SDL_Color c = ToSdl(color);
        SDL_SetRenderDrawColor(FForm.Renderer.get(), c.r, c.g, c.b, c.a);
        // Callers pass coordinates relative to the control. Nothing is cut to size here: the clip
        // rectangle that Render sets keeps the drawing inside the control.
        const SDL_Rect rect{FOriginX + x, FOriginY + y, w, h};
        SDL_RenderFillRect(FForm.Renderer.get(), &rect);
    }

    void TextOut(int x, int y, const std::string& text, const TFont& font) override {
        int w = 0, h = 0;
        // The texture stays owned by the line cache and must not be destroyed here. It is null
        // when the line could not be rendered, and then nothing is drawn.
        SDL_Texture* texture = FForm.LineTexture(text, font, FText, w, h);
        if (!texture)
            return;
        const SDL_Rect target{FOriginX + x, FOriginY + y, w, h};
        SDL_RenderCopy(FForm.Renderer.get(), texture, nullptr, &target);
    }

    void TextExtent(const std::string& text, const TFont& font, int& w, int& h) override {
        FText.LineExtent(font, text, w, h);
    }

  private:
    TCustomForm::Backend& FForm;
    TTextEngine& FText;
    int FOriginX;
    int FOriginY;
};

TCustomForm::Backend::Backend(const TCreateParams& Params, TFormBorderStyle Border, int ClientWidth,
                              int ClientHeight) {
    // Without this SDL's software path still loads the system's OpenGL: slower start, far more
    // memory, nothing gained for a window of text.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The window starts hidden and the constructor does not show it, so it can be set up before it
    // appears.
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (Resizable(Border))
        flags |= SDL_WINDOW_RESIZABLE;
    if (Border == TFormBorderStyle::bsNone)
        flags |= SDL_WINDOW_BORDERLESS;
    // A tool window without the app-window style stays out of the taskbar.
    if ((Params.ExStyle & WS_EX_TOOLWINDOW) != 0 && (Params.ExStyle & WS_EX_APPWINDOW) == 0)
        flags |= SDL_WINDOW_SKIP_TASKBAR;
    Window.reset(SDL_CreateWindow(Params.Caption.c_str(), Params.X, Params.Y,
                                  std::max(1, ClientWidth), std::max(1, ClientHeight), flags));
    if (!Window)
        throw EComponentError(std::string("Cannot create a window: ") + SDL_GetError());
    // If this fails and the constructor throws, the window made above is still released, because
    // its owning member is already complete.
    Renderer.reset(SDL_CreateRenderer(Window.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!Renderer)
        throw EComponentError(std::string("Cannot create a renderer: ") + SDL_GetError());
}

HWND TCustomForm::Backend::Handle() const {
    return HandleFromWindowId(SDL_GetWindowID(Window.get()));
}

void TCustomForm::Backend::ApplySizeLimits(const TSizeConstraints& Constraints,
                                           TFormBorderStyle Border, int ClientWidth,
                                           int ClientHeight) {
    int frameWidth = 0, frameHeight = 0;
    NominalFrameSize(Border, frameWidth, frameHeight);
    // Turns an outer limit into a client limit, with 0 kept as "no limit". With a frame of 8, an
    // outer 200 becomes 192, and an outer 5 becomes 1 rather than -3.
    auto clientLimit = [](std::int32_t outer, int frame) {
        return outer > 0 ? std::max(1, outer - frame) : 0;
    };
    int minW = clientLimit(Constraints.MinWidth(), frameWidth);
    int minH = clientLimit(Constraints.MinHeight(), frameHeight);
    int maxW = clientLimit(Constraints.MaxWidth(), frameWidth);
    int maxH = clientLimit(Constraints.MaxHeight(), frameHeight);
    // Replaces the limits worked out above, so the constraints have no effect on a form with a
    // fixed border.
    if (!Resizable(Border)) {
        // A fixed border allows exactly the client size it has.
        minW = maxW = std::max(1, ClientWidth);
        minH = maxH = std::max(1, ClientHeight);
    }
    SDL_SetWindowResizable(Window.get(), Resizable(Border) ? SDL_TRUE : SDL_FALSE);
    // SDL refuses a minimum of 0, so "no limit" is passed as 1.
    SDL_SetWindowMinimumSize(Window.get(), std::max(1, minW), std::max(1, minH));
    // SDL takes 0 as "no maximum" only through a very large value.
    SDL_SetWindowMaximumSize(Window.get(), maxW > 0 ? maxW : 16384, maxH > 0 ? maxH : 16384);
}

void TCustomForm::Backend::Render(TColor Background, const std::vector<TControl*>& Controls,
                                  TTextEngine& Text) {
    SDL_Renderer* renderer = Renderer.get();
    SDL_RenderSetClipRect(renderer, nullptr);
    const SDL_Color c = ToSdl(Background);
    SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, c.a);
    SDL_RenderClear(renderer);
    // Controls are painted in list order, so where two overlap the later one covers the earlier.
    for (TControl* control : Controls) {
        if (!control->Visible())
            continue;
        const SDL_Rect clip{control->Left(), control->Top(), control->Width(), control->Height()};
        if (clip.w <= 0 || clip.h <= 0)
            continue;
        // Set again for each control, in window coordinates, so that one control cannot paint over
        // its neighbours.
        SDL_RenderSetClipRect(renderer, &clip);
        Canvas canvas(*this, Text, control->Left(), control->Top());
        control->PaintTo(canvas);
    }
    // Removes the last control's clip so that it does not stay in force on the renderer after this
    // pass.
    SDL_RenderSetClipRect(renderer, nullptr);
    SDL_RenderPresent(renderer);
}

SDL_Texture* TCustomForm::Backend::LineTexture(const std::string& Line, const TFont& Font,
                                               TTextEngine& Text, int& Width, int& Height) {
    // The key holds the text and each font attribute read here. Colour is part of it because it is
    // baked into the texture: the same line in two colours takes two entries.
    const LineKey key{Line,
                      Font.Name(),
                      static_cast<int>(Font.Height()),
                      static_cast<int>(Font.Style()),
                      static_cast<int>(Font.Color()),
                      static_cast<int>(Font.Charset())};
    auto found = FLines.find(key);
    if (found == FLines.end()) {
        CachedLine line;
        // When no surface comes back, the entry is stored with a null texture all the same, so
        // later calls for this line find it and do not try to render it again.
        if (SurfacePtr surface = Text.RenderLine(Font, Line)) {
            line.Width = surface->w;
            line.Height = surface->h;
            line.Texture.reset(SDL_CreateTextureFromSurface(Renderer.get(), surface.get()));
        }
        found = FLines.emplace(key, std::move(line)).first;
    }
    Width = found->second.Width;
    Height = found->second.Height;
    // The pointer is borrowed from the cache entry, which goes on owning the texture.
    return found->second.Texture.get();
}

} // namespace tk
