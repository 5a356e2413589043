// The SDL side of a form: its window, a software renderer and the textures of the text lines it
// draws, plus the canvas controls paint on.
#pragma once

#include "toolkit/Forms.h"
#include "toolkit/sdl/TextEngine.h"

#include <map>
#include <memory>
#include <string>
#include <tuple>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace tk {

struct WindowDeleter {
    void operator()(SDL_Window* window) const;
};
struct RendererDeleter {
    void operator()(SDL_Renderer* renderer) const;
};
struct TextureDeleter {
    void operator()(SDL_Texture* texture) const;
};
using TexturePtr = std::unique_ptr<SDL_Texture, TextureDeleter>;

// Outer frame a border style adds around the client area, used to turn the outer size limits
// of TSizeConstraints into client limits (the window manager draws the real frame, if any).
void NominalFrameSize(TFormBorderStyle Style, int& Width, int& Height);

struct TCustomForm::Backend {
    // Creates the (hidden) window with the form's creation parameters and its software renderer.
    // Fails with EComponentError when SDL cannot make one.
    Backend(const TCreateParams& Params, TFormBorderStyle Border, int ClientWidth,
            int ClientHeight);

    HWND Handle() const;
    void ApplySizeLimits(const TSizeConstraints& Constraints, TFormBorderStyle Border,
                         int ClientWidth, int ClientHeight);

    // Draws the client area: the background, then every visible control through Paint.
    void Render(TColor Background, const std::vector<TControl*>& Controls, TTextEngine& Text);

    // A texture of one text line, made once per (text, font) and kept while the form lives.
    SDL_Texture* LineTexture(const std::string& Line, const TFont& Font, TTextEngine& Text,
                             int& Width, int& Height);

    std::unique_ptr<SDL_Window, WindowDeleter> Window;
    std::unique_ptr<SDL_Renderer, RendererDeleter> Renderer;

  private:
    class Canvas;
    struct CachedLine {
        TexturePtr Texture;
        int Width = 0;
        int Height = 0;
    };
    using LineKey = std::tuple<std::string, std::string, int, int, int, int>;
    std::map<LineKey, CachedLine> FLines;
};

} // namespace tk
