// Fontconfig lookup and SDL2_ttf rendering behind TTextEngine.
#include "toolkit/sdl/TextEngine.h"

#include "toolkit/Controls.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <algorithm>
#include <fontconfig/fontconfig.h>
#include <memory>
#include <optional>
#include <vector>

namespace tk {

namespace {

// Each style is a single bit, so styles combine by OR: bold italic is 1 | 2 = 3. FindFace tests
// the first two bits and OpenFont the last two.
constexpr TFontStyles fsBold = 1 << 0;
constexpr TFontStyles fsItalic = 1 << 1;
constexpr TFontStyles fsUnderline = 1 << 2;
constexpr TFontStyles fsStrikeOut = 1 << 3;

// The language a character set stands for, as fontconfig names it.
const char* LanguageOfCharset(std::uint8_t charset) {
    // A null result means the charset implies no language, and FindFace then leaves the language
    // out of its pattern.
    switch (charset) {
    case 128: // Shift-JIS
        return "ja";
    case 129: // Hangul
        return "ko";
    case 134: // GB2312
        return "zh-cn";
    case 136: // Big5
        return "zh-tw";
    default:
        return nullptr;
    }
}

// The length of the UTF-8 sequence `lead` opens; 0 when it opens none.
int SequenceLength(unsigned char lead) {
    // Each shift leaves just the marker bits of the lead byte: 0xE3 >> 4 is 0xE, so three bytes.
    // Continuation bytes (0x80 to 0xBF) match no case and give 0.
    return lead < 0x80           ? 1
           : (lead >> 5) == 0x6  ? 2
           : (lead >> 4) == 0xE  ? 3
           : (lead >> 3) == 0x1E ? 4
                                 : 0;
}

// The code point of the `length`-byte sequence at `at` in `text`, whose bytes are all there;
// none when one of its continuation bytes is not one.
std::optional<std::uint32_t> DecodeSequence(const std::string& text, std::size_t at, int length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The mask drops the length marker. For E3 81 82 it is 0x7F >> 3 = 0x0F, leaving 3; the loop
    // then adds six bits per byte, giving 0xC1 and finally 0x3042.
    std::uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(k)]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (next & 0x3F);
    }
    return cp;
}

// Decodes UTF-8; malformed bytes are skipped.
std::vector<std::uint32_t> CodePoints(const std::string& text) {
    std::vector<std::uint32_t> result;
    std::size_t i = 0;
    while (i < text.size()) {
        const int length = SequenceLength(static_cast<unsigned char>(text[i]));
        // The length check against the end of the text provides what DecodeSequence relies on: all
        // bytes of the sequence are there to read.
        if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
            ++i;
            continue;
        }
        const std::optional<std::uint32_t> cp = DecodeSequence(text, i, length);
        // After a failed decode only the lead byte is passed over, because the byte that broke the
        // sequence may open one itself: E3 41 42 loses E3 but keeps "A" and "B".
        i += cp ? static_cast<std::size_t>(length) : 1;
        if (cp)
            result.push_back(*cp);
    }
    return result;
}

// These deleters let unique_ptr free the fontconfig objects that FindFace creates.
struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct CharSetDeleter {
    void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};
struct LangSetDeleter {
    void operator()(FcLangSet* l) const { FcLangSetDestroy(l); }
};

// Pixel size of the em square for a font height: negative heights are character heights.
int EmPixels(std::int32_t height) {
    // Height -12 gives an em of 12 pixels. For a positive height the result is only a first try,
    // which OpenFont may shrink; 0 selects a default of 13.
    if (height < 0)
        return -height;
    return height == 0 ? 13 : height;
}

} // namespace

void SurfaceDeleter::operator()(SDL_Surface* surface) const {
    SDL_FreeSurface(surface);
}
void TTextEngine::FontCloser::operator()(TTF_Font* font) const {
    TTF_CloseFont(font);
}

TTextEngine::TTextEngine() {
    // When SDL_ttf does not start, OpenFont returns null for every request, and the destructor
    // must not call TTF_Quit.
    FTtfStarted = TTF_Init() == 0;
    FcInit();
}

TTextEngine::~TTextEngine() {
    // Fonts have to be closed while SDL_ttf is still running. Members are destroyed only after
    // this body, which would be after TTF_Quit, so the map is emptied by hand.
    FFonts.clear();
    if (FTtfStarted)
        TTF_Quit();
}

TFontFace TTextEngine::FindFace(const TFont& Font, const std::string& Text) {
    // The key holds everything the pattern below is built from. Height and colour do not influence
    // the choice of face, so fonts that differ only in those share an entry.
    const auto key = std::make_tuple(Font.Name(), static_cast<int>(Font.Style()),
                                     static_cast<int>(Font.Charset()), Text);
    if (auto found = FFaces.find(key); found != FFaces.end())
        return found->second;

    std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY,
                       reinterpret_cast<const FcChar8*>(Font.Name().c_str()));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT,
                        (Font.Style() & fsBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT,
                        (Font.Style() & fsItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // OpenFont asks for arbitrary pixel sizes, so bitmap faces with fixed sizes are not wanted.
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    if (const char* language = LanguageOfCharset(Font.Charset())) {
        std::unique_ptr<FcLangSet, LangSetDeleter> languages(FcLangSetCreate());
        FcLangSetAdd(languages.get(), reinterpret_cast<const FcChar8*>(language));
        // The pattern keeps its own copy of the language set, so the local one can be freed at the
        // end of this block.
        FcPatternAddLangSet(pattern.get(), FC_LANG, languages.get());
    }
    // Asking for the text's characters makes fontconfig prefer a face that has them all when
    // the named family is missing.
    bool hasWideCharacters = false;
    std::unique_ptr<FcCharSet, CharSetDeleter> characters(FcCharSetCreate());
    for (std::uint32_t cp : CodePoints(Text)) {
        // Control characters have no glyphs to ask for; CoversText leaves out the same range.
        if (cp >= 0x20) {
            FcCharSetAddChar(characters.get(), cp);
            hasWideCharacters = hasWideCharacters || cp >= 0x80;
        }
    }
    // Pure ASCII text adds no character set, so the match then rests on family, style and language
    // alone.
    if (hasWideCharacters)
        FcPatternAddCharSet(pattern.get(), FC_CHARSET, characters.get());

    // FcFontMatch expects a pattern that has been through both substitutions, first the
    // configuration's rules and then the defaults.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcPattern, PatternDeleter> match(FcFontMatch(nullptr, pattern.get(), &result));

    // Without a match File stays empty, which OpenFont takes as failure. That outcome is cached
    // like any other.
    TFontFace face;
    if (match) {
        FcChar8* file = nullptr;
        // The returned strings belong to the match pattern, so they are copied into the face
        // before the pattern is freed.
        if (FcPatternGetString(match.get(), FC_FILE, 0, &file) == FcResultMatch && file)
            face.File = reinterpret_cast<const char*>(file);
        int index = 0;
        if (FcPatternGetInteger(match.get(), FC_INDEX, 0, &index) == FcResultMatch)
            face.Index = index;
        FcChar8* family = nullptr;
        if (FcPatternGetString(match.get(), FC_FAMILY, 0, &family) == FcResultMatch && family)
            face.Family = reinterpret_cast<const char*>(family);
    }
    FFaces.emplace(key, face);
    return face;
}

// Returns a font that FFonts owns: callers must not close it, and it stays valid until the engine
// is destroyed.
TTF_Font* TTextEngine::OpenFont(const TFont& Font, const std::string& Text) {
    if (!FTtfStarted)
        return nullptr;
    const TFontFace face = FindFace(Font, Text);
    if (face.File.empty())
        return nullptr;
    // Keyed by the file rather than the family or text, so different lines that resolve to the
    // same face share one open font.
    const auto key = std::make_tuple(face.File, face.Index, static_cast<int>(Font.Height()),
                                     static_cast<int>(Font.Style()));
    if (auto found = FFonts.find(key); found != FFonts.end())
        return found->second.get();

    int size = EmPixels(Font.Height());
    FontPtr font(TTF_OpenFontIndex(face.File.c_str(), size, face.Index));
    // A positive height is the whole cell: shrink the em until the cell fits.
    if (font && Font.Height() > 0 && TTF_FontHeight(font.get()) > Font.Height()) {
        // One proportional step, rounded down: if height 16 gives a cell of 19 pixels, the em
        // becomes 16 * 16 / 19 = 13. The lower bound of 1 keeps tiny heights from reaching size 0.
        size = std::max(1, size * Font.Height() / TTF_FontHeight(font.get()));
        TTF_SetFontSize(font.get(), size);
    }
    if (font) {
        int style = TTF_STYLE_NORMAL;
        // Bold and italic come from the face fontconfig chose; the rest is drawn by SDL_ttf.
        if (Font.Style() & fsUnderline)
            style |= TTF_STYLE_UNDERLINE;
        if (Font.Style() & fsStrikeOut)
            style |= TTF_STYLE_STRIKETHROUGH;
        // The style stays set on the font object. This is why it is part of the cache key: a plain
        // and an underlined font need separate objects.
        TTF_SetFontStyle(font.get(), style);
    }
    // The pointer is taken before ownership moves into the map. A null font is stored too, so a
    // face that failed to open is not tried again.
    TTF_Font* raw = font.get();
    FFonts.emplace(key, std::move(font));
    return raw;
}

void TTextEngine::LineExtent(const TFont& Font, const std::string& Line, int& Width, int& Height) {
    Width = 0;
    Height = 0;
    TTF_Font* font = OpenFont(Font, Line);
    if (!font)
        return;
    // The height comes from the face chosen for this particular line, so two lines in the same
    // TFont can differ in height if their characters lead to different faces.
    Height = TTF_FontHeight(font);
    if (!Line.empty()) {
        int w = 0, h = 0;
        // The measured height is dropped in favour of the font's line height. If measuring fails,
        // the width stays 0.
        if (TTF_SizeUTF8(font, Line.c_str(), &w, &h) == 0)
            Width = w;
    }
}

SurfacePtr TTextEngine::RenderLine(const TFont& Font, const std::string& Line) {
    if (Line.empty())
        return nullptr;
    TTF_Font* font = OpenFont(Font, Line);
    if (!font)
        return nullptr;
    const auto rgb = static_cast<std::uint32_t>(ColorToRGB(Font.Color()));
    // Red is in the lowest byte of the colour value: 0x00FF8000 gives red 0, green 0x80 and blue
    // 0xFF.
    const SDL_Color color{static_cast<Uint8>(rgb & 0xFF), static_cast<Uint8>((rgb >> 8) & 0xFF),
                          static_cast<Uint8>((rgb >> 16) & 0xFF), 0xFF};
    return SurfacePtr(TTF_RenderUTF8_Blended(font, Line.c_str(), color));
}

bool TTextEngine::CoversText(const TFont& Font, const std::string& Text) {
    TTF_Font* font = OpenFont(Font, Text);
    if (!font)
        return false;
    for (std::uint32_t cp : CodePoints(Text)) {
        // Fontconfig returns its closest match even when no face has all the characters, so the
        // opened font has to be asked about each one.
        if (cp >= 0x20 && !TTF_GlyphIsProvided32(font, cp))
            return false;
    }
    return true;
}

} // namespace tk
