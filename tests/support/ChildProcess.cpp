// Starting, waiting for and ending the programs tests run.
#include "tests/support/ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace test_support {

std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& Changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (!Changes.contains(text.substr(0, text.find('='))))
            result.push_back(text);
    }
    for (const auto& [name, value] : Changes) {
        if (!value.empty())
            result.push_back(name + "=" + value);
    }
    return result;
}

ChildProcess::ChildProcess(const std::string& Program) : ChildProcess(Program, Options{}) {}

ChildProcess::ChildProcess(const std::string& Program, const Options& With)
    : FEndSignal(With.EndSignal) {
    std::vector<std::string> environment;
    std::vector<char*> envp;
    if (With.Environment) {
        environment = *With.Environment;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
    std::vector<std::string> words{Program};
    words.insert(words.end(), With.Arguments.begin(), With.Arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!With.ErrorFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, With.ErrorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!With.OutputFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, With.OutputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child starts with the signals that end a program at their defaults, whatever this
    // process ignores (a run under nohup, or as a background job): the program under test
    // installs its own handlers only over the defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM})
        sigaddset(&ending, signal);
    posix_spawnattr_setsigdefault(&attributes, &ending);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawnp(&FPid, Program.c_str(), &actions, &attributes, argv.data(),
                     With.Environment ? envp.data() : environ) != 0)
        FPid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (FPid <= 0)
        return;
    kill(FPid, FEndSignal);
    // One that does not end on a gentler signal within a few seconds is killed, so that its
    // owner never waits on it for ever.
    if (FEndSignal != SIGKILL)
        WaitForExit(std::chrono::seconds(5));
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
}

int ChildProcess::WaitForExit(std::chrono::milliseconds Timeout) {
    const auto end = std::chrono::steady_clock::now() + Timeout;
    while (FPid > 0 && std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

int ChildProcess::Terminate(std::chrono::milliseconds Timeout) {
    if (FPid > 0)
        kill(FPid, SIGTERM);
    return WaitForExit(Timeout);
}

} // namespace test_support
