// Renders a stored component definition (a "TPF0" component stream or its resource-framed
// variant) as readable text, without the component classes: a walker of the stored value types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace dfmtext {

// Components, lists, collections, items and component streams inside byte blocks nest at most
// this deep; anything deeper is reported as an error instead of being walked.
inline constexpr int MaxNesting = 64;

// A byte block shows at most this many of its first bytes in hex when nothing better is known.
inline constexpr std::size_t BlockPreviewBytes = 16;

struct DefinitionText {
    // One line per component, property, collection item and list element, indented by two
    // spaces per level. Holds everything decoded up to a problem; a problem is shown in place as
    // a line beginning with "!! ". The text is valid UTF-8 and holds no control characters other
    // than the line ends, whatever the input.
    std::string Text;
    // The first problem found, as "at byte <offset> in <path>: <what>"; empty when every byte
    // was understood. A problem inside a byte block ends only the walk of that block.
    std::string Error;

    bool Ok() const { return Error.empty(); }
};

// Walks Bytes as a stored definition. The bytes are untrusted: every length is checked against
// what remains before it is used, and no input makes this throw (other than running out of
// memory), loop without end or read outside Bytes.
DefinitionText DescribeDefinition(std::span<const std::uint8_t> Bytes);

} // namespace dfmtext
