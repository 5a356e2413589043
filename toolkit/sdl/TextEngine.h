// Text for the toolkit's controls: fonts found through fontconfig (with substitution by language
// and by the characters to show), opened with SDL2_ttf, measured and rendered line by line.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>

struct SDL_Surface;
typedef struct _TTF_Font TTF_Font;

namespace tk {

class TFont;

// A font file chosen by fontconfig: path and face index within the file.
struct TFontFace {
    std::string File;
    int Index = 0;
    std::string Family; // the family fontconfig substituted
};

struct SurfaceDeleter {
    void operator()(SDL_Surface* surface) const;
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

class TTextEngine {
  public:
    TTextEngine();
    ~TTextEngine();
    TTextEngine(const TTextEngine&) = delete;
    TTextEngine& operator=(const TTextEngine&) = delete;

    // The face fontconfig picks for Font to show Text. The pattern asks for the font's family
    // and style, for the language of its character set (Japanese for Shift-JIS) and for every
    // character of Text, so a family that is not installed is replaced by one that has glyphs.
    TFontFace FindFace(const TFont& Font, const std::string& Text);

    // Width and height in pixels of one line of UTF-8 text; the height is the font's line height
    // also for empty text. Zero when no font can be opened.
    void LineExtent(const TFont& Font, const std::string& Line, int& Width, int& Height);
    // One line rendered with the font's colour on a transparent background; null for empty text
    // or when no font can be opened.
    SurfacePtr RenderLine(const TFont& Font, const std::string& Line);
    // Whether the face chosen for Font and Text has a glyph for every character of Text.
    bool CoversText(const TFont& Font, const std::string& Text);

  private:
    TTF_Font* OpenFont(const TFont& Font, const std::string& Text);

    struct FontCloser {
        void operator()(TTF_Font* font) const;
    };
    using FontPtr = std::unique_ptr<TTF_Font, FontCloser>;
    // (family, style, charset, text) -> face; (file, index, height, style) -> open font.
    std::map<std::tuple<std::string, int, int, std::string>, TFontFace> FFaces;
    std::map<std::tuple<std::string, int, int, int>, FontPtr> FFonts;
    bool FTtfStarted = false;
};

} // namespace tk
