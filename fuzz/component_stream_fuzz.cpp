// Fuzz target: arbitrary bytes as the stored definition of a form-like tree (fuzz/FuzzForm.h).
// Reading must end either in success or in one of the reader's own stream errors; any other
// exception, a sanitizer report, a hang or a huge allocation is a finding. Afterwards:
// - no component is left marked as loading or reading;
// - after a failure no component got Loaded, after a success every one got it exactly once,
//   while it was still marked as loading;
// - what was read writes out to a definition that reads back and writes out to the same bytes.
#include "FuzzForm.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace kerolin_fuzz;

void Require(bool Condition, const char* What) {
    if (!Condition) {
        std::fprintf(stderr, "component_stream_fuzz: %s\n", What);
        std::abort();
    }
}

bool Read(const std::uint8_t* Data, std::size_t Size, TFuzzForm& Form) {
    TReadOnlyMemoryStream stream(Data, static_cast<std::int64_t>(Size));
    try {
        ReadComponentStream(stream, &Form);
        return true;
    } catch (const EStreamError&) {
        return false;
    }
}

std::vector<std::uint8_t> Write(TFuzzForm& Form) {
    TMemoryStream stream;
    WriteComponentStream(stream, &Form);
    return stream.Bytes();
}

const LoadRecord* LoadsOf(TComponent* Component) {
    if (auto* widget = dynamic_cast<TFuzzWidget*>(Component))
        return &widget->Loads;
    if (auto* label = dynamic_cast<TFuzzLabel*>(Component))
        return &label->Loads;
    return nullptr;
}

void CheckAfterReading(TFuzzForm& Form, bool Succeeded) {
    const int expectedCalls = Succeeded ? 1 : 0;
    Require(Form.ComponentState().Bits == 0, "the root is left loading or reading");
    Require(Form.Loads.Calls == expectedCalls, "the root got Loaded the wrong number of times");
    Require(Form.Loads.LoadingEachTime, "the root got Loaded while not loading");
    for (int i = 0; i < Form.ComponentCount(); ++i) {
        TComponent* component = Form.Components(i);
        Require(component->Owner() == &Form, "a component read is not owned by the root");
        Require(component->ComponentState().Bits == 0, "a component is left loading or reading");
        const LoadRecord* loads = LoadsOf(component);
        Require(loads != nullptr, "the root owns a component of a class never registered");
        Require(loads->Calls == expectedCalls, "a component got Loaded the wrong number of times");
        Require(loads->LoadingEachTime, "a component got Loaded while not loading");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RegisterFuzzClasses();

    TFuzzForm form;
    const bool read = Read(data, size, form);
    CheckAfterReading(form, read);
    if (!read)
        return 0;

    const std::vector<std::uint8_t> written = Write(form);
    TFuzzForm again;
    const bool readAgain = Read(written.data(), written.size(), again);
    Require(readAgain, "a definition the writer made does not read back");
    CheckAfterReading(again, true);
    Require(Write(again) == written, "reading back and writing again changes the definition");
    return 0;
}
