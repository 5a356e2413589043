// A JACK server that a test starts and stops itself (the dummy back end), under a name of the
// test process's own, for tests of what happens when the server goes away and comes back: the
// shared server that scripts/test starts must never be stopped under the other tests.
#pragma once

#include "tests/support/ChildProcess.h"

#include <optional>
#include <string>

namespace test_midi {

class OwnJackServer {
  public:
    // Makes this server the default (JACK_DEFAULT_SERVER) for every JACK client this process
    // opens, and every program it starts, while this object lives; starts nothing yet.
    OwnJackServer();
    // Stops the server (the test's JACK clients must be closed by then) and gives back the
    // default that was there before.
    ~OwnJackServer();
    OwnJackServer(const OwnJackServer&) = delete;
    OwnJackServer& operator=(const OwnJackServer&) = delete;

    // Starts the server; true once it takes clients.
    bool Start();
    // Stops it and waits until it has ended.
    void Stop();
    // The server's process; -1 while it is not running.
    pid_t Pid() const { return process_ ? process_->Pid() : -1; }

  private:
    std::string name_;
    std::optional<std::string> before_;
    std::optional<test_support::ChildProcess> process_;
    bool stoppedByTheTest_ = false;
};

} // namespace test_midi
