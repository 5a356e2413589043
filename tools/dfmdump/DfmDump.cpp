// kerolin_dfmdump: prints a stored component definition as readable text, with no need for the
// component classes. See Usage() for how to get the program's own definition.
#include "tools/dfmdump/DefinitionText.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The text goes to stderr, so stdout carries nothing but definition text even when the call was
// wrong.
void Usage(const char* Program) {
    std::fprintf(stderr,
                 "usage: %s <file>\n"
                 "\n"
                 "Prints a stored component definition (a \"TPF0\" component stream, or one in a\n"
                 "resource frame) as text: components, their properties and values, collections\n"
                 "with their items. Byte blocks show as their size and first bytes; a RIFF WAVE\n"
                 "image shows its format and duration, and a component stream inside a block is\n"
                 "shown in place. With \"-\" as the file, the definition is read from standard\n"
                 "input.\n"
                 "\n"
                 "The build writes the program's main-window definition to\n"
                 "  <build dir>/app/Form_Main.tpf0\n"
                 "(made by kerolin_formgen; build it alone with\n"
                 "  cmake --build <build dir> --target kerolin_main_form_definition).\n"
                 "\n"
                 "Exit status: 0 when the whole definition was understood, 1 when it holds a\n"
                 "problem (the text shows what was decoded and the problem, marked \"!!\"),\n"
                 "2 when the file cannot be read.\n",
                 Program);
}

// Stream-buffer iterators take the bytes unformatted, so whitespace values inside the definition
// are not skipped. Success is judged by bad() alone, so an empty input counts as read and leaves
// Bytes empty.
bool ReadAll(std::istream& In, std::vector<std::uint8_t>& Bytes) {
    Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    return !In.bad();
}

} // namespace

int main(int argc, char** argv) {
    // The count is tested first because argv[1] is only usable once it is known to exist. Asking
    // for help also exits with 2.
    if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        Usage(argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    std::vector<std::uint8_t> bytes;
    bool read = false;
    if (path == "-") {
        read = ReadAll(std::cin, bytes);
    } else {
        std::ifstream file(path, std::ios::binary);
        // A file that fails to open short-circuits to false here and shares the "cannot read" path
        // below.
        read = file.is_open() && ReadAll(file, bytes);
    }
    if (!read) {
        std::fprintf(stderr, "kerolin_dfmdump: cannot read %s\n", path.c_str());
        return 2;
    }

    const dfmtext::DefinitionText text = dfmtext::DescribeDefinition(bytes);
    // Written before the result is checked, so a damaged definition still shows everything decoded
    // up to its problem.
    std::fwrite(text.Text.data(), 1, text.Text.size(), stdout);
    if (!text.Ok()) {
        // stdout may be buffered while stderr usually is not; flushing puts the text ahead of the
        // error when both reach the same terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "kerolin_dfmdump: %s: %s\n", path.c_str(), text.Error.c_str());
        return 1;
    }
    return 0;
}
