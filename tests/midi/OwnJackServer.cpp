#include "tests/midi/OwnJackServer.h"

#include "tests/support/JackNoteSender.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <jack/jack.h>
#include <thread>
#include <unistd.h>

namespace test_midi {

using namespace std::chrono_literals;

OwnJackServer::OwnJackServer() : name_("kerolin-own-jack-" + std::to_string(getpid())) {
    if (const char* before = getenv("JACK_DEFAULT_SERVER"))
        before_ = before;
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    // The probes while the server starts would each say on standard error that it is not there
    // yet.
    jack_set_error_function([](const char*) {});
}

OwnJackServer::~OwnJackServer() {
    // JACK keeps its servers in a shared table of eight rows, and a server stopped while a
    // client is still on it may end without giving its row back; only a server of the same name
    // takes such a row again. Left behind, the rows of a few test runs would fill the table, and
    // no server could start on this machine any more. So a server the test stopped is started
    // once more here, when the test's clients are gone, and ends tidily.
    if (stoppedByTheTest_ && !process_)
        Start();
    Stop();
    if (before_)
        setenv("JACK_DEFAULT_SERVER", before_->c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
}

bool OwnJackServer::Start() {
    test_support::ChildProcess::Options options;
    options.Arguments = {"--no-realtime", "-S", "-t",    "5000", "-n", name_, "-d",
                         "dummy",         "-r", "48000", "-p",   "64"};
    options.ErrorFile = "/dev/null";
    options.OutputFile = "/dev/null";
    options.EndSignal = SIGTERM;
    process_.emplace("jackd", options);
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms)) {
        if (JackNoteSender("probe-" + std::to_string(getpid())).Ok())
            return true;
    }
    return false;
}

void OwnJackServer::Stop() {
    if (!process_)
        return;
    // A server that has only just started may let a SIGTERM pass (one of its threads takes it
    // and does nothing), so it is asked again until it has ended.
    for (auto end = std::chrono::steady_clock::now() + 20s;
         process_->Pid() > 0 && std::chrono::steady_clock::now() < end;)
        process_->Terminate(200ms);
    stoppedByTheTest_ = true;
    process_.reset();
}

} // namespace test_midi
