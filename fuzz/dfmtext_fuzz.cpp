// Fuzz target: arbitrary bytes through the definition walker behind kerolin_dfmdump. It must
// never throw, and whatever it is given its text must stay clean: valid UTF-8, no control
// characters but line ends, a problem line exactly when a problem is reported, and a size in
// proportion to the input.
#include "tools/dfmdump/DefinitionText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Require(bool Condition, const char* What) {
    if (!Condition) {
        std::fprintf(stderr, "dfmtext_fuzz: %s\n", What);
        std::abort();
    }
}

// Checks UTF-8 well-formedness the strict way (no overlong forms, no surrogates, at most
// U+10FFFF) and that only the line end is a control character.
void CheckText(const std::string& Text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(Text[i]); };
    for (std::size_t i = 0; i < Text.size();) {
        const std::uint8_t lead = byte(i);
        if (lead < 0x80) {
            Require(lead >= 0x20 || lead == '\n', "a control character in the text");
            Require(lead != 0x7F, "DEL in the text");
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t lowest = 0, code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, lowest = 0x80, code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, lowest = 0x800, code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, lowest = 0x10000, code = lead & 0x07u;
        } else {
            Require(false, "a byte that begins no UTF-8 sequence");
        }
        Require(i + length <= Text.size(), "a UTF-8 sequence cut short");
        for (std::size_t k = 1; k < length; ++k) {
            Require((byte(i + k) & 0xC0) == 0x80, "a broken UTF-8 sequence");
            code = (code << 6) | (byte(i + k) & 0x3Fu);
        }
        Require(code >= lowest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF),
                "an invalid UTF-8 sequence");
        Require(code < 0x80 || code > 0x9F, "a C1 control character in the text");
        i += length;
    }
    Require(Text.empty() || Text.back() == '\n', "the text does not end with a line end");
}

bool HasProblemLine(const std::string& Text) {
    for (std::size_t start = 0; start < Text.size();) {
        const std::size_t end = Text.find('\n', start);
        const std::size_t first = Text.find_first_not_of(' ', start);
        if (first < end && Text.compare(first, 11, "!! at byte ") == 0)
            return true;
        start = end == std::string::npos ? Text.size() : end + 1;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const dfmtext::DefinitionText dump = dfmtext::DescribeDefinition({data, size});
    CheckText(dump.Text);
    Require(HasProblemLine(dump.Text) == !dump.Ok(), "problem lines and the error disagree");
    if (!dump.Ok()) {
        Require(dump.Error.starts_with("at byte "), "an error without its place");
        const std::size_t place = std::strtoull(dump.Error.c_str() + 8, nullptr, 10);
        Require(place <= size, "an error placed beyond the input");
    }
    Require(dump.Text.size() <= 1024 * (size + 4), "the text grows out of proportion");
    return 0;
}
