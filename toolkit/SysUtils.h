// The base exception classes of the toolkit and the one-argument message formatting that every
// error text of the program goes through.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tk {

// The platform's base exception: a message text and nothing more.
class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// Raised by TPersistent::Assign when neither side knows how to copy the other.
class EConvertError : public Exception {
    using Exception::Exception;
};
// Raised by a checked down-cast that fails.
class EInvalidCast : public Exception {
    using Exception::Exception;
};
// An index outside a list or collection.
class EListError : public Exception {
    using Exception::Exception;
};
class EComponentError : public Exception {
    using Exception::Exception;
};

// Replaces the first "%s" of a message pattern with the argument. Messages carry at most one
// text argument; a pattern without "%s" is returned unchanged.
std::string FormatMessage(std::string_view pattern, std::string_view argument);

// Locale-aware lower-casing of UTF-8 text: ASCII letters and the letters that have a simple
// one-to-one lower-case mapping are folded; every other byte is kept as it is.
std::string AnsiLowerCase(std::string_view text);

// Compares two names ignoring the case of ASCII letters (component, property and class names).
bool SameText(std::string_view a, std::string_view b);

} // namespace tk
