// The program under test started, recorded and ended.
#include "tests/app/RecordedProgram.h"

#include "tests/support/TestFiles.h"
#include "tests/support/XTool.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace drum_capture {

using namespace std::chrono_literals;

// The function-local static is rendered on the first call, and later calls hand out a reference to
// that same vector, so a test that never asks for the kit does not pay for it.
const std::vector<Stereo>& RecordedProgram::Kit() {
    static const std::vector<Stereo> kit = RenderKitAlone();
    return kit;
}

RecordedProgram::RecordedProgram(std::string Program)
    : RecordedProgram(std::move(Program), Options{}) {}

RecordedProgram::RecordedProgram(std::string Program, Options With)
    : FProgram(std::move(Program)), FOptions(std::move(With)),
      FRecording(test_support::ScratchName(FOptions.Stem + "-recording") + ".raw"),
      FErrors(test_support::ScratchName(FOptions.Stem + "-stderr") + ".txt") {}

// The process is ended before its two files are removed, so that it is no longer writing to them
// when their names go.
RecordedProgram::~RecordedProgram() {
    FKeys.reset();
    FProcess.reset();
    std::remove(FRecording.c_str());
    std::remove(FErrors.c_str());
}

void RecordedProgram::Launch() {
    // A second launch begins from nothing: key presser, process and window name of the earlier run
    // are all dropped, since each of them refers to the old process.
    FKeys.reset();
    FProcess.reset();
    FWindow.clear();
    std::map<std::string, std::string> environment = FOptions.Environment;
    // Set after the caller's map is copied in, so these two entries win over any of the same name
    // in Options.
    environment["SDL_AUDIODRIVER"] = "disk";
    environment["SDL_DISKAUDIOFILE"] = FRecording;
    test_support::ChildProcess::Options options;
    options.Arguments = FOptions.Arguments;
    options.Environment = test_support::EnvironmentWith(environment);
    options.ErrorFile = FErrors;
    options.EndSignal = FOptions.EndSignal;
    FProcess.emplace(FProgram, options);
}

void RecordedProgram::Start() {
    Launch();
    ASSERT_GT(FProcess->Pid(), 0) << FProgram << " did not start";
    FWindow = test_support::FindWindowOfPid(FProcess->Pid());
    ASSERT_FALSE(FWindow.empty()) << "the program showed no window: " << Errors();
    ASSERT_TRUE(test_support::FocusReaches(FWindow, 3s)) << "SDL gives its window the focus";
    FKeys.emplace(FProcess->Pid(), FErrors);
}

void RecordedProgram::Focus() {
    ASSERT_TRUE(test_support::FocusWindow(FWindow));
    ASSERT_TRUE(test_support::FocusReaches(FWindow, 2s));
}

std::string RecordedProgram::Errors() const {
    return test_support::ReadFile(FErrors);
}

Stereo RecordedProgram::End(std::chrono::milliseconds Tail) {
    WaitForMoreOutput(FRecording, Tail);
    // The size is taken before the program is told to end, so whatever it still writes while
    // shutting down lies beyond the part that is read back.
    const std::uintmax_t heard = RecordedBytes(FRecording);
    EXPECT_EQ(FProcess->Terminate(5s), 0) << "a clean end: " << Errors();
    EXPECT_EQ(Errors().find("Kerolin: "), std::string::npos)
        << "an error was reported: " << Errors();
    return ReadRawCapture(FRecording, heard);
}

Decomposition RecordedProgram::EndAndFindDrums(std::chrono::milliseconds Tail) {
    return FindDrumStarts(End(Tail), Kit());
}

} // namespace drum_capture
