// The definition walker. It follows the stored value types as the toolkit's component writer
// produces them and summarises the byte blocks a definition carries: RIFF WAVE images by their
// format, component streams (plain or resource-framed) by walking them in place, anything else
// by its size and first bytes. Every count read from the input is checked against the bytes that
// remain before it is used.
#include "tools/dfmdump/DefinitionText.h"

#include "toolkit/Streaming.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace dfmtext {

namespace {

using Bytes = std::span<const std::uint8_t>;
using tk::TValueType;

// Fills the digits from the right, so the result has exactly Digits characters: 10 with two digits
// is "0A". Higher digits that do not fit are dropped.
std::string Hex(std::uint64_t Value, int Digits) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text(static_cast<std::size_t>(Digits), '0');
    for (int i = Digits; i-- > 0; Value >>= 4)
        text[static_cast<std::size_t>(i)] = digits[Value & 0x0F];
    return text;
}

std::string ValueTypeText(std::uint8_t Type) {
    return "0x" + Hex(Type, 2);
}

// Reads Count bytes, at most 8, starting with the last and most significant one: 34 12 gives
// 0x1234. It does no bounds check, so callers must first make sure that the bytes exist.
std::uint64_t LittleEndian(Bytes Data, std::size_t At, int Count) {
    std::uint64_t value = 0;
    for (int i = Count; i-- > 0;)
        value = (value << 8) | Data[At + static_cast<std::size_t>(i)];
    return value;
}

// ---------------------------------------------------------------------------------------------
// Text as shown: valid UTF-8 stays as it is; control characters, the escape character itself,
// the quote of a quoted string and bytes that begin no valid UTF-8 sequence are escaped, so the
// output is always valid UTF-8 and one stored value never spans two lines.

// Decodes the UTF-8 sequence at Text[At]. Returns its length, or 0 when the byte there begins no
// valid sequence (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t DecodeUtf8(Bytes Text, std::size_t At, char32_t& CodePoint) {
    // At must lie inside Text. CodePoint is meaningful only when the result is not 0, since a
    // rejected sequence may leave a partial value in it.
    const std::uint8_t lead = Text[At];
    if (lead < 0x80) {
        CodePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    // The lowest code point that needs this many bytes. A smaller result is an overlong form: C0
    // 80 decodes to 0, below 0x80, and is rejected.
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        CodePoint = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        CodePoint = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        CodePoint = lead & 0x07;
        smallest = 0x10000;
    } else {
        return 0;
    }
    // Written as a subtraction, which cannot wrap because At is below the size.
    if (Text.size() - At < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = Text[At + i];
        if ((next & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        CodePoint = (CodePoint << 6) | (next & 0x3F);
    }
    if (CodePoint < smallest || CodePoint > 0x10FFFF ||
        (CodePoint >= 0xD800 && CodePoint <= 0xDFFF))
        return 0;
    return length;
}

// Does not check C: DecodeUtf8 and QuotedUtf16 keep surrogates and values above U+10FFFF from
// getting here, which is what keeps the output valid UTF-8.
void AppendUtf8(std::string& Out, char32_t C) {
    if (C < 0x80) {
        Out += static_cast<char>(C);
    } else if (C < 0x800) {
        Out += static_cast<char>(0xC0 | (C >> 6));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
        Out += static_cast<char>(0xE0 | (C >> 12));
        Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (C >> 18));
        Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    }
}

// Selects which separator AppendCodePoint must escape, so that the end of the shown text can be
// recognised.
enum class Shown {
    Quoted, // inside '...': the quote is escaped
    Name,   // a bare name: spaces are escaped so that a name is one word
};

void AppendCodePoint(std::string& Out, char32_t C, Shown How) {
    switch (C) {
    // The escape character is doubled, so a backslash stored in the input cannot be mistaken for
    // an escape written here.
    case '\\':
        Out += "\\\\";
        return;
    case '\n':
        Out += "\\n";
        return;
    case '\r':
        Out += "\\r";
        return;
    case '\t':
        Out += "\\t";
        return;
    case '\'':
        Out += How == Shown::Quoted ? "\\'" : "'";
        return;
    case ' ':
        Out += How == Shown::Name ? "\\x20" : " ";
        return;
    default:
        break;
    }
    if (C < 0x20 || C == 0x7F)
        Out += "\\x" + Hex(C, 2);
    else if (C >= 0x80 && C <= 0x9F) // C1 control characters
        Out += "\\u" + Hex(C, 4);
    else
        AppendUtf8(Out, C);
}

std::string ShowText(Bytes Text, Shown How) {
    std::string out;
    out.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size();) {
        char32_t c = 0;
        const std::size_t length = DecodeUtf8(Text, i, c);
        // Only one byte is escaped before decoding resumes, so a valid character right after a
        // broken sequence is still shown as itself.
        if (length == 0) {
            out += "\\x" + Hex(Text[i], 2);
            ++i;
        } else {
            AppendCodePoint(out, c, How);
            i += length;
        }
    }
    return out;
}

std::string Quoted(Bytes Text) {
    return "'" + ShowText(Text, Shown::Quoted) + "'";
}

// Class, component, property, identifier and set-member names.
std::string ShowName(Bytes Text) {
    // An empty name is shown as two quotes, so that it leaves a visible word in the line.
    return Text.empty() ? std::string("''") : ShowText(Text, Shown::Name);
}

// A string of 16-bit code units, little-endian, as UTF-16.
std::string QuotedUtf16(Bytes Units) {
    std::string out = "'";
    // Counts whole code units; Value passes twice the stored unit count, so no odd byte remains.
    const std::size_t count = Units.size() / 2;
    const auto unit = [&](std::size_t i) {
        return static_cast<char32_t>(LittleEndian(Units, 2 * i, 2));
    };
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t first = unit(i);
        // A high surrogate is joined only with a low one right after it. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600, and the extra increment skips the second unit.
        if (first >= 0xD800 && first <= 0xDBFF && i + 1 < count) {
            const char32_t second = unit(i + 1);
            if (second >= 0xDC00 && second <= 0xDFFF) {
                AppendCodePoint(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00),
                                Shown::Quoted);
                ++i;
                continue;
            }
        }
        // Reached by a low surrogate on its own and by a high one with no low one after it. In the
        // second case the next unit is handled separately in the next round.
        if (first >= 0xD800 && first <= 0xDFFF)
            out += "\\u" + Hex(first, 4); // a surrogate without its partner
        else
            AppendCodePoint(out, first, Shown::Quoted);
    }
    return out + "'";
}

// ---------------------------------------------------------------------------------------------
// Numbers.

template <typename Float> std::string FloatText(Float Value) {
    // Without a precision, to_chars writes the shortest text that reads back as the same value, so
    // a float 0.1 shows as 0.1 and not as its longer double expansion. That form fits easily in 64
    // characters.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, Value);
    return std::string(buffer, result.ptr);
}

// The 80-bit extended format: 64-bit significand with its integer bit, 15-bit exponent, sign.
std::string ExtendedText(Bytes Ten) {
    // Ten must hold all 10 bytes: the significand in the first 8, then sign and exponent in the
    // last 2.
    const std::uint64_t significand = LittleEndian(Ten, 0, 8);
    const auto signAndExponent = static_cast<std::uint16_t>(LittleEndian(Ten, 8, 2));
    const bool negative = (signAndExponent & 0x8000) != 0;
    const int exponent = signAndExponent & 0x7FFF;
    double value = 0;
    // The top exponent marks infinity or NaN. The shift discards the integer bit, so only the
    // fraction decides: zero means infinity.
    if (exponent == 0x7FFF)
        value = (significand << 1) == 0 ? HUGE_VAL : std::nan("");
    else
        value = std::ldexp(static_cast<double>(significand),
                           (exponent == 0 ? 1 : exponent) - 16383 - 63);
    return FloatText(negative ? -value : value);
}

// A fixed-point amount with four decimals, stored as a 64-bit integer ten thousand times larger.
std::string CurrencyText(std::int64_t Value) {
    const bool negative = Value < 0;
    // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose magnitude
    // does not fit in a signed integer.
    const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(Value)
                                             : static_cast<std::uint64_t>(Value);
    std::string fraction = std::to_string(magnitude % 10000);
    // Pads the fraction to four digits: 5 becomes 0.0005, and -12345 becomes -1.2345.
    fraction.insert(0, 4 - fraction.size(), '0');
    return (negative ? "-" : "") + std::to_string(magnitude / 10000) + "." + fraction;
}

// ---------------------------------------------------------------------------------------------
// RIFF WAVE images, walked the way the program's wave reader walks them: chunk after chunk with
// no pad bytes, until a header whose identifier is zero or the end; a later "fmt " or "data"
// chunk replaces an earlier one.

std::optional<std::string> WaveSummary(Bytes Image) {
    // Twelve bytes cover both signatures and the size field between them. That size is not looked
    // at; the walk relies on the real length of the block.
    if (Image.size() < 12 || std::memcmp(Image.data(), "RIFF", 4) != 0 ||
        std::memcmp(Image.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;

    std::optional<Bytes> format;
    bool formatCutShort = false;
    std::optional<std::uint64_t> dataClaimed;
    std::uint64_t dataPresent = 0;
    std::uint64_t at = 12;
    while (at < Image.size()) {
        // The header starts as zeros, so one cut off by the end of the image reads its missing
        // bytes as 0 and nothing is copied from beyond the end.
        std::uint8_t header[8] = {};
        const std::uint64_t got = std::min<std::uint64_t>(8, Image.size() - at);
        std::memcpy(header, Image.data() + at, got);
        at += got;
        if (LittleEndian(header, 0, 4) == 0)
            break;
        const std::uint64_t size = LittleEndian(header, 4, 4);
        // A chunk's claimed size may exceed what is there. Taking the smaller of the two keeps the
        // views below inside the image.
        const std::uint64_t left = Image.size() - std::min<std::uint64_t>(at, Image.size());
        if (std::memcmp(header, "fmt ", 4) == 0) {
            formatCutShort = size > left;
            format = Image.subspan(static_cast<std::size_t>(at),
                                   static_cast<std::size_t>(std::min(size, left)));
        } else if (std::memcmp(header, "data", 4) == 0) {
            dataClaimed = size;
            dataPresent = std::min(size, left);
        }
        // Both values are 64 bits wide and size is below 2^32, so the sum cannot wrap. A chunk
        // that claims too much moves past the end and ends the loop.
        at += size;
    }

    std::string text = "RIFF WAVE";
    if (!format)
        return text + " without a format chunk";
    if (formatCutShort)
        return text + " whose format chunk is cut short";
    // The fields read below end at offset 14 + 2 = 16, so a shorter record must not get past this
    // point.
    if (format->size() < 16)
        return text + " with a format record of only " + std::to_string(format->size()) + " bytes";
    const auto tag = LittleEndian(*format, 0, 2);
    const auto channels = LittleEndian(*format, 2, 2);
    const auto rate = LittleEndian(*format, 4, 4);
    const auto blockAlign = LittleEndian(*format, 12, 2);
    const auto bits = LittleEndian(*format, 14, 2);
    text += tag == 1 ? std::string(", PCM") : ", format tag " + std::to_string(tag);
    text += ", " + std::to_string(channels) + (channels == 1 ? " channel" : " channels");
    text += ", " + std::to_string(rate) + " Hz, " + std::to_string(bits) + " bits";
    if (!dataClaimed)
        return text + ", no data chunk";
    text += ", " + std::to_string(dataPresent) + " data bytes";
    if (dataPresent != *dataClaimed)
        text += " (the chunk claims " + std::to_string(*dataClaimed) + ")";
    // Both are divisors below, and either can be 0 in the input; the duration is then left out.
    if (blockAlign != 0 && rate != 0) {
        // A partial frame at the end is not counted. With 44100 data bytes, a block of 2 and a
        // rate of 22050 there are 22050 frames, shown as 1000.0 ms.
        const auto wholeFrames = dataPresent / blockAlign;
        const double milliseconds =
            static_cast<double>(wholeFrames) * 1000.0 / static_cast<double>(rate);
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, ", %.1f ms", milliseconds);
        text += buffer;
    }
    return text;
}

std::string HexPreview(Bytes Block) {
    std::string text;
    const std::size_t shown = std::min(Block.size(), BlockPreviewBytes);
    for (std::size_t i = 0; i < shown; ++i)
        text += (i == 0 ? "" : " ") + Hex(Block[i], 2);
    if (Block.size() > shown)
        text += " ...";
    return text;
}

// Matches the marker 0xFF and the 16-bit resource type 10, low byte first. A block with another
// resource type is shown as plain bytes, whereas Definition treats any input starting with 0xFF as
// framed and reports the type as an error.
bool LooksFramed(Bytes Block) {
    return Block.size() >= 3 && Block[0] == 0xFF && Block[1] == 10 && Block[2] == 0;
}

bool LooksLikeStream(Bytes Block) {
    return Block.size() >= 4 && std::memcmp(Block.data(), "TPF0", 4) == 0;
}

// Lets Collection tell an item's optional leading index from the list marker that opens the item.
bool IsIntegerType(std::uint8_t Type) {
    const auto type = static_cast<TValueType>(Type);
    return type == TValueType::vaInt8 || type == TValueType::vaInt16 ||
           type == TValueType::vaInt32 || type == TValueType::vaInt64;
}

// ---------------------------------------------------------------------------------------------
// Where a problem is: the names that lead to it. Kept short whatever the input, since a message
// may be repeated for every byte block of a definition.

constexpr std::size_t PathNameBytes = 48; // of each name
constexpr std::size_t PathHeadParts = 3;  // the first parts and the last ones are shown
constexpr std::size_t PathTailParts = 6;

std::string PathName(Bytes Name) {
    // The limit counts stored bytes, so escapes can make the shown name longer. A cut inside a
    // multi-byte character shows its remaining bytes as escapes.
    if (Name.size() <= PathNameBytes)
        return ShowName(Name);
    return ShowName(Name.first(PathNameBytes)) + "...";
}

std::string PathText(const std::vector<std::string>& Parts) {
    // With 12 parts, the first 3 and the last 6 are shown, with ".(3 more)" between them. Up to 9
    // parts are shown in full.
    const bool shorten = Parts.size() > PathHeadParts + PathTailParts;
    std::string path;
    for (std::size_t i = 0; i < Parts.size(); ++i) {
        if (shorten && i >= PathHeadParts && i < Parts.size() - PathTailParts) {
            if (i == PathHeadParts)
                path +=
                    ".(" + std::to_string(Parts.size() - PathHeadParts - PathTailParts) + " more)";
            continue;
        }
        // Index parts follow the list's name without a dot, as in Form.Columns[2].Width.
        path += (path.empty() || Parts[i].starts_with('[') ? "" : ".") + Parts[i];
    }
    return path;
}

// ---------------------------------------------------------------------------------------------
// The walker.

struct WalkError {
    std::string Message;
};

// Used by the outer walker and by every walker started for a frame body or byte block. They thus
// write to one text and extend one path, and the nesting limit covers all of them together.
struct SharedState {
    std::string Text;
    // The first problem met; later ones appear only in Text.
    std::string Error;
    std::vector<std::string> Path; // where the walk is, for messages; "[n]" parts attach
    int Indent = 0;
    int Depth = 0;
};

// Name is a view into the input, not a copy.
struct FrameHeader {
    Bytes Name;
    std::uint16_t Flags = 0;
    std::uint32_t Length = 0;
};

// A recursive descent over one stretch of input. Methods consume bytes by moving FPos forward and
// write their lines as they go, so everything before a problem is already in the text. A nested
// stream gets its own Walker over just its bytes, which keeps it from reading past its block;
// FBase keeps reported offsets relative to the whole input.
class Walker {
  public:
    // Data is the part of the input this walker reads; Base is its offset in the whole input.
    Walker(Bytes Data, std::size_t Base, SharedState& State)
        : FData(Data), FBase(Base), FState(State) {}

    // The whole input: a component stream, plain or in a resource frame. Problems are reported
    // in the text and end the walk.
    void Definition() {
        try {
            if (!FData.empty() && FData[0] == 0xFF)
                FramedStream();
            else
                ComponentStream();
        } catch (const WalkError& e) {
            Report(e);
        }
    }

  private:
    // One more level of indentation for its scope; a level that nests counts against
    // MaxNesting, and going deeper is an error.
    class Level {
      public:
        Level(Walker& W, bool Nests) : FState(W.FState), FNests(Nests) {
            // The check comes before any counter changes: if Fail throws here, the destructor does
            // not run, so nothing would be undone. Components, lists, collections and embedded
            // streams all pass through a nesting level, which also bounds the recursion of the
            // walker.
            if (FNests && FState.Depth >= MaxNesting)
                W.Fail(W.FPos, "nested more than " + std::to_string(MaxNesting) + " levels deep");
            FState.Depth += FNests ? 1 : 0;
            ++FState.Indent;
        }
        // Runs during unwinding too, so indentation and depth are right again when a handler
        // reports the error.
        ~Level() {
            FState.Depth -= FNests ? 1 : 0;
            --FState.Indent;
        }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

      private:
        SharedState& FState;
        bool FNests;
    };

    // Keeps one name on the shared path while its scope is being read, and removes it on normal
    // exit as well as on an exception.
    class PathPart {
      public:
        PathPart(SharedState& State, std::string Part) : FState(State) {
            FState.Path.push_back(std::move(Part));
        }
        ~PathPart() { FState.Path.pop_back(); }
        PathPart(const PathPart&) = delete;
        PathPart& operator=(const PathPart&) = delete;

      private:
        SharedState& FState;
    };

    // -- Output and errors --------------------------------------------------------------------

    void Line(const std::string& Text) {
        FState.Text.append(std::size_t{2} * static_cast<std::size_t>(FState.Indent), ' ');
        FState.Text += Text;
        FState.Text += '\n';
    }

    [[noreturn]] void Fail(std::size_t At, const std::string& What) const {
        // The path must be turned into text before the throw, because unwinding the PathPart
        // objects empties it.
        const std::string path = PathText(FState.Path);
        // At is relative to this walker's data; adding FBase gives the offset in the whole input,
        // even inside nested blocks.
        throw WalkError{"at byte " + std::to_string(FBase + At) +
                        (path.empty() ? "" : " in " + path) + ": " + What};
    }

    void Report(const WalkError& Error) {
        Line("!! " + Error.Message);
        // Only the first problem is kept for the caller, and it may come from an embedded stream
        // after which the walk went on.
        if (FState.Error.empty())
            FState.Error = Error.Message;
    }

    // -- Raw input ----------------------------------------------------------------------------

    std::size_t Remaining() const { return FData.size() - FPos; }

    // Count stays 64 bits wide until it has been compared, so a huge length cannot be cut down to
    // a small one by a cast. What names the item in the message.
    void Need(std::uint64_t Count, const std::string& What) const {
        if (Count > Remaining())
            Fail(FPos, "unexpected end of data: the " + What + " needs " + std::to_string(Count) +
                           (Count == 1 ? " byte, " : " bytes, ") + std::to_string(Remaining()) +
                           " left");
    }

    // Returns a view into the input and moves past it. On failure FPos does not move, so the
    // message gives the place where the bytes should have started.
    Bytes Take(std::uint64_t Count, const std::string& What) {
        Need(Count, What);
        const Bytes taken = FData.subspan(FPos, static_cast<std::size_t>(Count));
        FPos += static_cast<std::size_t>(Count);
        return taken;
    }

    std::uint64_t Number(int Count, const std::string& What) {
        Need(static_cast<std::uint64_t>(Count), What);
        const std::uint64_t value = LittleEndian(FData, FPos, Count);
        FPos += static_cast<std::size_t>(Count);
        return value;
    }

    // The next byte, not consumed; a list of properties, children, items or elements ends at 0.
    std::uint8_t Peek(const std::string& Expected) const {
        if (Remaining() == 0)
            Fail(FPos, "unexpected end of data: expected " + Expected);
        return FData[FPos];
    }

    Bytes ShortString(const std::string& What) {
        // The length is a single byte, so these strings hold at most 255 bytes; 0 gives an empty
        // one.
        const std::uint64_t length = Number(1, "length of the " + What);
        return Take(length, What);
    }

    // -- Component streams --------------------------------------------------------------------

    void ComponentStream() {
        if (Remaining() < 4 || std::memcmp(FData.data() + FPos, "TPF0", 4) != 0)
            Fail(FPos, "not a component stream: it does not begin with \"TPF0\"");
        FPos += 4;
        Component();
        // Leftover bytes are noted in the text but are not an error.
        if (Remaining() > 0)
            Line("(" + std::to_string(Remaining()) + " more bytes after the root component)");
    }

    FrameHeader ReadFrameHeader() {
        FrameHeader frame;
        if (Number(1, "resource marker") != 0xFF)
            Fail(0, "not a resource frame: it does not begin with 0xFF");
        // The positions passed to Fail below are fixed because the header is read at the start of
        // this walker's data: the marker at 0, the type at 1.
        const std::uint64_t type = Number(2, "resource type");
        if (type != 10)
            Fail(1, "resource type " + std::to_string(type) + " is not a component resource (10)");
        const auto nameEnd =
            std::find(FData.begin() + static_cast<std::ptrdiff_t>(FPos), FData.end(), 0);
        // The terminator is searched for before anything is taken, so the size of the name is
        // known to lie within the data.
        if (nameEnd == FData.end())
            Fail(FPos, "the resource name has no closing 0");
        frame.Name =
            Take(static_cast<std::size_t>(nameEnd - FData.begin()) - FPos, "resource name");
        // Steps over the closing 0, which Take left unread.
        ++FPos;
        frame.Flags = static_cast<std::uint16_t>(Number(2, "resource flags"));
        frame.Length = static_cast<std::uint32_t>(Number(4, "resource length"));
        return frame;
    }

    static std::string FrameText(const FrameHeader& Frame) {
        return "resource " + ShowName(Frame.Name) + ", flags 0x" + Hex(Frame.Flags, 4) +
               ", component stream of " + std::to_string(Frame.Length) + " bytes";
    }

    // The framed component stream after its header has been read.
    void FrameBody(const FrameHeader& Frame) {
        const std::size_t start = FPos;
        // A length larger than the remaining data fails here, before any of the component stream
        // is shown.
        const Bytes body = Take(Frame.Length, "component stream of the resource");
        // The inner walker sees only the framed bytes, so it notes leftovers within the frame,
        // while the check below notes those after it.
        Walker(body, FBase + start, FState).ComponentStream();
        if (Remaining() > 0)
            Line("(" + std::to_string(Remaining()) + " more bytes after the resource)");
    }

    void FramedStream() {
        const FrameHeader frame = ReadFrameHeader();
        Line(FrameText(frame));
        FrameBody(frame);
    }

    void Component() {
        const Bytes className = ShortString("class name");
        const Bytes name = ShortString("component name");
        // A component without a name appears in the path under its class name, so the path has no
        // gap.
        PathPart part(FState, PathName(name.empty() ? className : name));
        Line("object " +
             (name.empty() ? ShowName(className) : ShowName(name) + ": " + ShowName(className)));
        {
            Level level(*this, true);
            // Properties come first and children second, and each list has its own closing 0. Peek
            // leaves a nonzero byte unread because it is already the length byte of the next name.
            while (Peek("a property name or the end of the properties") != 0)
                Property();
            // Consumes the 0 that Peek saw; without this step the child loop would take it as its
            // own end.
            ++FPos;
            while (Peek("a child component or the end of the children") != 0)
                Component();
            ++FPos;
        }
        Line("end");
    }

    void Property() {
        const Bytes name = ShortString("property name");
        PathPart part(FState, PathName(name));
        // The name is passed on as a lead because the value decides how its first line goes on,
        // for example with an opening bracket.
        Value(ShowName(name) + " = ");
    }

    std::int64_t Integer(TValueType Type) {
        switch (Type) {
        case TValueType::vaInt8:
            // Casting to the signed type of the stored width extends the sign: the byte 0xFF
            // becomes -1, not 255.
            return static_cast<std::int8_t>(Number(1, "8-bit integer"));
        case TValueType::vaInt16:
            return static_cast<std::int16_t>(Number(2, "16-bit integer"));
        case TValueType::vaInt32:
            return static_cast<std::int32_t>(Number(4, "32-bit integer"));
        default:
            return static_cast<std::int64_t>(Number(8, "64-bit integer"));
        }
    }

    // One value: its type byte and what follows, shown after Lead ("Name = " or nothing).
    void Value(const std::string& Lead) {
        // Remembered so that an unknown type is reported at its own byte and not at the one after
        // it.
        const std::size_t at = FPos;
        const auto typeByte = static_cast<std::uint8_t>(Number(1, "value type"));
        const auto type = static_cast<TValueType>(typeByte);
        switch (type) {
        case TValueType::vaNull:
            Line(Lead + "Null");
            return;
        case TValueType::vaList:
            List(Lead);
            return;
        case TValueType::vaInt8:
        case TValueType::vaInt16:
        case TValueType::vaInt32:
        case TValueType::vaInt64:
            Line(Lead + std::to_string(Integer(type)));
            return;
        case TValueType::vaExtended:
            Line(Lead + ExtendedText(Take(10, "extended number")));
            return;
        case TValueType::vaString:
            Line(Lead + Quoted(ShortString("string")));
            return;
        case TValueType::vaLString:
        case TValueType::vaUTF8String:
            Line(Lead + Quoted(Take(Number(4, "string length"), "string")));
            return;
        case TValueType::vaWString:
            // The stored length counts 16-bit units, so it is doubled. The product is computed in
            // 64 bits and cannot wrap.
            Line(Lead + QuotedUtf16(Take(2 * Number(4, "string length"), "UTF-16 string")));
            return;
        case TValueType::vaIdent:
            Line(Lead + ShowName(ShortString("identifier")));
            return;
        case TValueType::vaFalse:
            Line(Lead + "False");
            return;
        case TValueType::vaTrue:
            Line(Lead + "True");
            return;
        case TValueType::vaNil:
            Line(Lead + "nil");
            return;
        case TValueType::vaBinary:
            Block(Lead);
            return;
        case TValueType::vaSet:
            Set(Lead);
            return;
        case TValueType::vaCollection:
            Collection(Lead);
            return;
        case TValueType::vaSingle:
            Line(Lead + FloatText(std::bit_cast<float>(
                            static_cast<std::uint32_t>(Number(4, "single-precision number")))));
            return;
        case TValueType::vaCurrency:
            Line(Lead + CurrencyText(static_cast<std::int64_t>(Number(8, "currency amount"))));
            return;
        case TValueType::vaDate:
            Line(Lead + FloatText(std::bit_cast<double>(Number(8, "date"))));
            return;
        }
        // Every known type has returned by now. The size of an unknown value cannot be told, so
        // the walk cannot skip it and has to stop.
        Fail(at, "unknown value type " + ValueTypeText(typeByte));
    }

    void Set(const std::string& Lead) {
        std::string members;
        // An empty string closes the set, so no count is stored. The line is written only once all
        // the members have been read.
        for (Bytes member = ShortString("set member"); !member.empty();
             member = ShortString("set member"))
            members += (members.empty() ? "" : ", ") + ShowName(member);
        Line(Lead + "[" + members + "]");
    }

    void List(const std::string& Lead) {
        const std::string expected = "a list element or the end of the list";
        // An empty list is shown on one line as (). Peek reports the end of the data, so the byte
        // consumed here exists.
        if (Peek(expected) == 0) {
            ++FPos;
            Line(Lead + "()");
            return;
        }
        Line(Lead + "(");
        {
            Level level(*this, true);
            // Elements have no names, so each adds its index to the path, counted from 0.
            for (int index = 0; Peek(expected) != 0; ++index) {
                PathPart part(FState, "[" + std::to_string(index) + "]");
                Value("");
            }
        }
        // The loop ended on a 0 that was only peeked at; it is consumed here.
        ++FPos;
        Line(")");
    }

    void Collection(const std::string& Lead) {
        const std::string expected = "a collection item or the end of the collection";
        if (Peek(expected) == 0) {
            ++FPos;
            Line(Lead + "<>");
            return;
        }
        Line(Lead + "<");
        {
            Level level(*this, true);
            for (int index = 0; Peek(expected) != 0; ++index) {
                PathPart part(FState, "[" + std::to_string(index) + "]");
                std::string head = "item";
                // An item may begin with an integer, shown as "item [5]". The loop's Peek has
                // already made sure that this byte exists.
                if (IsIntegerType(FData[FPos])) {
                    const auto type = static_cast<TValueType>(FData[FPos++]);
                    head += " [" + std::to_string(Integer(type)) + "]";
                }
                const std::size_t at = FPos;
                const auto marker = static_cast<std::uint8_t>(Number(1, "item marker"));
                // After the optional integer each item must open with the list marker. Anything
                // else means the position no longer fits the format, so the walk stops.
                if (marker != static_cast<std::uint8_t>(TValueType::vaList))
                    Fail(at, "a collection item begins with " + ValueTypeText(marker) +
                                 " instead of 0x01");
                Line(head);
                {
                    // Indents without counting as nesting, since the collection has already been
                    // counted once for its items.
                    Level itemLevel(*this, false);
                    while (Peek("a property name or the end of the item") != 0)
                        Property();
                }
                ++FPos;
                Line("end");
            }
        }
        ++FPos;
        Line(">");
    }

    // A byte block: a RIFF WAVE image, a component stream (framed or plain) shown in place, or
    // its size and first bytes.
    void Block(const std::string& Lead) {
        const std::uint64_t length = Number(4, "byte block length");
        const std::size_t start = FPos;
        // The whole block is taken before its content is looked at. Whatever goes wrong inside it,
        // FPos already stands behind it, so the outer walk can go on with the next value.
        const Bytes block = Take(length, "byte block");
        const std::string head = Lead + "{" + std::to_string(length) + " bytes";
        if (block.empty()) {
            Line(head + "}");
            return;
        }
        if (const auto wave = WaveSummary(block)) {
            Line(head + ": " + *wave + "}");
            return;
        }
        if (LooksFramed(block) || LooksLikeStream(block)) {
            // The base moves by the block's position, which keeps offsets in messages relative to
            // the whole input.
            Walker(block, FBase + start, FState).EmbeddedStream(head);
            return;
        }
        Line(head + ": " + HexPreview(block) + "}");
    }

    // This walker's data is a byte block that holds a component stream. A problem inside it is
    // reported in place and ends only this block's walk.
    void EmbeddedStream(const std::string& Head) {
        // Tells the handler whether the opening line was written, and so whether a closing brace
        // is due.
        bool opened = false;
        try {
            if (LooksFramed(FData)) {
                const FrameHeader frame = ReadFrameHeader();
                Line(Head + ": " + FrameText(frame));
                opened = true;
                // Counts one level for the block itself; the root component inside it counts
                // another.
                Level level(*this, true);
                FrameBody(frame);
            } else {
                Line(Head + ": component stream");
                opened = true;
                Level level(*this, true);
                ComponentStream();
            }
        } catch (const WalkError& e) {
            // Only reading the frame header can fail before the opening line. The block is then
            // shown like any other bytes, with the problem on the next line.
            if (!opened) {
                Line(Head + ": " + HexPreview(FData) + "}");
                Report(e);
                return;
            }
            // Unwinding has already undone the Level, so one step is added by hand to place the
            // message inside the braces.
            ++FState.Indent;
            Report(e);
            --FState.Indent;
        }
        Line("}");
    }

    Bytes FData;
    std::size_t FBase;
    SharedState& FState;
    // Next unread byte, relative to FData; it never goes beyond the end, because reads are checked
    // before it moves.
    std::size_t FPos = 0;
};

} // namespace

DefinitionText DescribeDefinition(std::span<const std::uint8_t> Bytes) {
    SharedState state;
    // Definition catches the walker's errors itself, so bad input comes back as text with a
    // message in Error and not as an exception. Error stays empty when the walk met no problem.
    Walker(Bytes, 0, state).Definition();
    return {std::move(state.Text), std::move(state.Error)};
}

} // namespace dfmtext
