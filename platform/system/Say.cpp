// The "kerolin: " lines (Say.h).
#include "platform/system/Say.h"

#include <cstdio>

namespace systemsay {

std::string problemLine(std::string_view line) {
    std::string text = "kerolin: ";
    text += line;
    return text;
}

void sayProblem(std::string_view line) {
    // The line break is joined on first, so one fputs call carries the whole line; an embedded
    // null would end it early.
    const std::string text = problemLine(line) + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace systemsay
