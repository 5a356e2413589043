// Programs that tests start: a child process ended when its owner goes, and the environment to
// start one with.
#pragma once

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

// This process's environment ("NAME=value" entries) with some variables set, or, where the
// value is empty, removed.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& Changes);

// A program started for one test. One still running when its owner goes is ended and waited
// for (killed if the end signal has not ended it within five seconds), so no test leaves a
// process behind for the next.
class ChildProcess {
  public:
    struct Options {
        // Words after the program name.
        std::vector<std::string> Arguments;
        // The child's whole environment; without one, this process's own.
        std::optional<std::vector<std::string>> Environment;
        // A file that takes the child's standard error (created or emptied); without one, it
        // shares this process's.
        std::string ErrorFile;
        // The same for its standard output.
        std::string OutputFile;
        // What ends a child still running at the end: SIGKILL for the program under test, whose
        // own shutdown is no longer of interest then; SIGTERM for a helper such as xlogo.
        int EndSignal = SIGKILL;
    };

    // Program is a path, or a name looked up on PATH.
    explicit ChildProcess(const std::string& Program);
    ChildProcess(const std::string& Program, const Options& With);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The process id; -1 when it could not be started or has ended and been waited for.
    pid_t Pid() const { return FPid; }

    // Its exit status, or -1 when it does not end within Timeout or ends by a signal.
    int WaitForExit(std::chrono::milliseconds Timeout);

    // Sends SIGTERM and gives the exit status as WaitForExit does.
    int Terminate(std::chrono::milliseconds Timeout);

  private:
    pid_t FPid = -1;
    int FEndSignal = SIGKILL;
};

} // namespace test_support
