// The one way the program tells the user of a problem: a line "kerolin: <what>" on standard
// error, flushed at once. Every layer says its problems through it, so that all of them read
// alike and tests can compare them.
#pragma once

#include <string>
#include <string_view>

namespace systemsay {

// "kerolin: `line`", for callers that hand the line to a report function of their caller's
// instead of writing it.
std::string problemLine(std::string_view line);

// Writes problemLine(`line`) and a line break to standard error and flushes it.
void sayProblem(std::string_view line);

} // namespace systemsay
