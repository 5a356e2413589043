// The program under test with its sound recorded: started with SDL's "disk" output writing into a
// scratch file and its standard error going into another, its window found and holding the focus
// SDL gives it, drum keys pressed until it has started their drums, and ended, with what its
// output played read back or taken apart into drum starts. Its files go when it does.
#pragma once

#include "tests/app/DrumCapture.h"
#include "tests/app/SeenPresses.h"
#include "tests/support/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace drum_capture {

class RecordedProgram {
  public:
    struct Options {
        // Words after the program name.
        std::vector<std::string> Arguments;
        // Changes to the environment beside the disk output's own two (an empty value removes
        // the variable), such as the sound server to reach.
        std::map<std::string, std::string> Environment;
        // Tells apart the files of two programs running in one test.
        std::string Stem = "program";
        // What ends a program still running when this goes: SIGKILL, or SIGTERM for a program
        // that must leave a server cleanly (a killed JACK client holds up the server's cycles).
        int EndSignal = SIGKILL;
    };

    // Program: the path of the program. Nothing is started yet.
    explicit RecordedProgram(std::string Program);
    RecordedProgram(std::string Program, Options With);
    // Ends a program still running (with Options::EndSignal) and removes its files.
    ~RecordedProgram();
    RecordedProgram(const RecordedProgram&) = delete;
    RecordedProgram& operator=(const RecordedProgram&) = delete;

    // Starts the program and waits until its window shows and has the focus; fails the running
    // test (fatally: wrap in ASSERT_NO_FATAL_FAILURE where more follows) when either does not
    // come. A program still running from an earlier start is ended first.
    void Start();
    // Starts the program and returns at once: for one that is to end by itself.
    void Launch();

    test_support::ChildProcess& Process() { return *FProcess; }
    pid_t Pid() const { return FProcess ? FProcess->Pid() : -1; }
    // The program's window, once Start has found it.
    const std::string& Window() const { return FWindow; }
    // Drum keys pressed until the program has started their drums (after Start).
    SeenPresses& Keys() { return *FKeys; }

    // Gives the program's window the focus back and waits until it has it.
    void Focus();

    const std::string& RecordingPath() const { return FRecording; }
    const std::string& ErrorPath() const { return FErrors; }
    // What the program has written on standard error so far.
    std::string Errors() const;

    // Lets the output write on for Tail (the drums played last are in the recording only once it
    // has grown past them), ends the program with SIGTERM and expects a clean end: status 0 and
    // no error reported. Gives what the output recorded before the end was asked for; drums still
    // sounding then are cut short after it.
    Stereo End(std::chrono::milliseconds Tail);
    // End(Tail), taken apart into drum starts of the kit.
    Decomposition EndAndFindDrums(std::chrono::milliseconds Tail);

    // The kit as the mixer plays each drum alone (RenderKitAlone), rendered once for all the
    // tests of a test program.
    static const std::vector<Stereo>& Kit();

  private:
    std::string FProgram;
    Options FOptions;
    std::string FRecording;
    std::string FErrors;
    std::optional<test_support::ChildProcess> FProcess;
    std::string FWindow;
    std::optional<SeenPresses> FKeys;
};

} // namespace drum_capture
