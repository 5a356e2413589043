// Message formatting and lower-casing of UTF-8 text.
#include "toolkit/SysUtils.h"

#include <cstdint>

namespace tk {

// Fills message patterns, lower-cases UTF-8 text and compares names. Lower-casing is a loop that
// decodes one sequence, maps its code point and encodes the result again; bytes that do not decode
// pass through one at a time, so malformed text is kept rather than rejected. Name comparison
// works on bytes and folds ASCII letters only. The functions share no state and can be called in
// any order.
std::string FormatMessage(std::string_view pattern, std::string_view argument) {
    const auto at = pattern.find("%s");
    if (at == std::string_view::npos)
        return std::string(pattern);
    std::string result;
    result.reserve(pattern.size() + argument.size());
    result.append(pattern.substr(0, at));
    result.append(argument);
    // The tail is copied as it stands and the argument is not searched, so "a %s b %s" with "x"
    // gives "a x b %s".
    result.append(pattern.substr(at + 2));
    return result;
}

namespace {

// The lower-case partner of an upper-case letter, or the code point itself.
char32_t LowerCodePoint(char32_t c) {
    if (c >= U'A' && c <= U'Z')
        return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) // Latin-1 letters; U+00D7 is the multiplication sign
        return c + 0x20;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) // Greek capitals; U+03A2 is unassigned
        return c + 0x20;
    // The distance is 0x50 here: U+0401 becomes U+0451, just past the 0x430 to 0x44F that the
    // basic capitals map to.
    if (c >= 0x400 && c <= 0x40F) // Cyrillic capitals with marks (Ё, Ђ, ...)
        return c + 0x50;
    if (c >= 0x410 && c <= 0x42F) // basic Cyrillic capitals
        return c + 0x20;
    if (c >= 0xFF21 && c <= 0xFF3A) // full-width Latin capitals
        return c + 0x20;
    return c;
}

// Decodes one well-formed UTF-8 sequence at text[i]; Length is 0 when the bytes there are not
// one (then the byte is copied as it is).
struct Decoded {
    char32_t CodePoint = 0;
    std::size_t Length = 0;
};

Decoded DecodeUtf8(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80)
        return {lead, 1};
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return {};
    }
    // This has to come before the loop below, which would otherwise read past the end of a
    // sequence cut off by the end of the text.
    if (i + length > text.size())
        return {};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return {};
        // Each continuation byte adds six bits: C3 89 starts with 3 from the lead byte and gives
        // (3 << 6) | 9 = 0xC9.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by sequence length. A value below its entry was written with more bytes than it
    // needs: C0 80 decodes to 0, under the 0x80 that two bytes require, and is refused.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {};
    return {cp, length};
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::string AnsiLowerCase(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Decoded d = DecodeUtf8(text, i);
        if (d.Length == 0) {
            result.push_back(text[i]);
            // Only one byte is skipped, so a valid sequence starting right after a bad byte is
            // still recognised.
            ++i;
            continue;
        }
        const char32_t lower = LowerCodePoint(d.CodePoint);
        if (lower == d.CodePoint)
            result.append(text.substr(i, d.Length));
        else
            AppendUtf8(result, lower);
        i += d.Length;
    }
    return result;
}

bool SameText(std::string_view a, std::string_view b) {
    // ASCII folding keeps the byte count, so texts of different sizes cannot match.
    if (a.size() != b.size())
        return false;
    const auto fold = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
    };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

} // namespace tk
