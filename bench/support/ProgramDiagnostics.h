// The program's own counters, as a benchmark reads them: on SIGUSR1 the program writes one
// "kerolin-diagnostics:" line to its standard error (late periods, drums started late, ...), which
// the benchmark sends into a scratch file (ScratchFile).
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench_support {

// The scratch file the program's standard error goes into: made empty when this is made (Path()
// is empty when it could not be), removed when this goes, on every way out of a benchmark.
class ScratchFile {
  public:
    explicit ScratchFile(const std::string& Stem) {
        std::string path = "/tmp/" + Stem + "-XXXXXX";
        const int descriptor = mkstemp(path.data());
        if (descriptor < 0)
            return;
        close(descriptor);
        FPath = path;
    }
    ~ScratchFile() {
        if (!FPath.empty())
            std::remove(FPath.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& Path() const { return FPath; }

  private:
    std::string FPath;
};

// The diagnostics lines the program has written into ErrorFile so far, oldest first.
inline std::vector<std::string> DiagnosticsLines(const std::string& ErrorFile) {
    std::vector<std::string> lines;
    std::ifstream in(ErrorFile);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("kerolin-diagnostics: peak_voices=", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

// The diagnostics line the program writes on SIGUSR1, once it is in ErrorFile; empty when none
// comes within a few seconds.
inline std::string Diagnostics(pid_t Pid, const std::string& ErrorFile) {
    const std::size_t before = DiagnosticsLines(ErrorFile).size();
    kill(Pid, SIGUSR1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::vector<std::string> lines = DiagnosticsLines(ErrorFile);
        if (lines.size() > before)
            return lines.back();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

// A figure "name=value" of the diagnostics line; -1 without it.
inline long DiagnosticsFigure(const std::string& Line, const std::string& Name) {
    const std::size_t at = Line.find(" " + Name + "=");
    return at == std::string::npos ? -1 : std::atol(Line.c_str() + at + Name.size() + 2);
}

// The starts the program has counted late so far (0 when it does not say).
inline long LateStartsSoFar(pid_t Pid, const std::string& ErrorFile) {
    return std::max(0L, DiagnosticsFigure(Diagnostics(Pid, ErrorFile), "late_starts"));
}

// Waits until the program's output has rendered Periods periods. A sound server may hold a new
// stream after its first period (a null sink here held it for about 1.9 s); a start stamped
// meanwhile sounds only once the output runs, far after its frame. False when the output does
// not run within about ten seconds.
inline bool WaitForOutput(pid_t Pid, const std::string& ErrorFile, long Periods = 100) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (DiagnosticsFigure(Diagnostics(Pid, ErrorFile), "periods") >= Periods)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace bench_support
