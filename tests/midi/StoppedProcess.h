// A child process of the test stopped whole (SIGSTOP, every thread) until Resume: a program that
// must not look at a JACK server while the test changes it, or a JACK server that stops answering
// its clients, as a hung one does.
#pragma once

#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <utility>

namespace test_midi {

class StoppedProcess {
  public:
    // Returns once every thread of Pid has stopped.
    explicit StoppedProcess(pid_t Pid) : pid_(Pid) {
        int status = 0;
        stopped_ = Pid > 0 && kill(Pid, SIGSTOP) == 0 && waitpid(Pid, &status, WUNTRACED) == Pid &&
                   WIFSTOPPED(status);
    }
    ~StoppedProcess() { Resume(); }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

    bool Stopped() const { return stopped_; }
    void Resume() {
        if (std::exchange(stopped_, false))
            kill(pid_, SIGCONT);
    }

  private:
    pid_t pid_;
    bool stopped_ = false;
};

} // namespace test_midi
