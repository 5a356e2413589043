// The program's own counters, as a benchmark reads them: on SIGUSR1 the program writes one
// "kerolin-diagnostics:" line to its standard error (late periods, drums started late, ...), which
// the benchmark sends into a scratch file.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <thread>

namespace bench_support {

// The diagnostics line the program writes on SIGUSR1, once it is in ErrorFile; empty when none
// comes within a few seconds.
inline std::string Diagnostics(pid_t Pid, const std::string& ErrorFile) {
    kill(Pid, SIGUSR1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ifstream in(ErrorFile);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("kerolin-diagnostics: peak_voices=", 0) == 0)
                return line;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

// A figure "name=value" of the diagnostics line; -1 without it.
inline long DiagnosticsFigure(const std::string& Line, const std::string& Name) {
    const std::size_t at = Line.find(" " + Name + "=");
    return at == std::string::npos ? -1 : std::atol(Line.c_str() + at + Name.size() + 2);
}

} // namespace bench_support
