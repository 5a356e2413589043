// Shared helpers of the input tests.
#include "tests/input/InputTestSupport.h"

#include <algorithm>

namespace input_test {

// Runs the application's message loop for a limited time, and stores, reloads and searches form
// definitions held as bytes in memory.
bool LoopUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout) {
    const auto end = std::chrono::steady_clock::now() + Timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (Condition())
            return true;
        tk::Application->ProcessMessages();
        Sleep(2);
    }
    // One last look after the deadline catches a condition met during the final sleep, and gives a
    // zero timeout its single check.
    return Condition();
}

void LoopFor(std::chrono::milliseconds Duration) {
    LoopUntil([] { return false; }, Duration);
}

std::vector<std::uint8_t> StoreForm(tk::TComponent& Form) {
    tk::TMemoryStream stream;
    tk::WriteComponentStream(stream, &Form);
    return stream.Bytes();
}

void LoadForm(const std::vector<std::uint8_t>& Bytes, tk::TComponent& Form) {
    tk::TMemoryStream stream(Bytes);
    tk::ReadComponentStream(stream, &Form);
}

std::size_t FindName(const std::vector<std::uint8_t>& Bytes, const std::string& Name) {
    std::vector<std::uint8_t> pattern;
    // The length byte keeps the name from matching the tail of a longer one: "Form1" is searched
    // as 5 followed by its five characters.
    pattern.push_back(static_cast<std::uint8_t>(Name.size()));
    pattern.insert(pattern.end(), Name.begin(), Name.end());
    const auto found = std::search(Bytes.begin(), Bytes.end(), pattern.begin(), pattern.end());
    return found == Bytes.end() ? std::string::npos
                                : static_cast<std::size_t>(found - Bytes.begin());
}

} // namespace input_test
