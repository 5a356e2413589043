// Drum keys pressed so that the program is known to have seen them: a key is let go only once
// the program's own report (the sound module's count of Plays, which it prints on SIGUSR1) shows
// that its drum started. However slowly a loaded machine runs the program, no press is released
// before a tick has seen it, and a press the program really misses fails the test.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace drum_capture {

class SeenPresses {
  public:
    // Pid: the program; ErrorFile: where its standard error goes.
    SeenPresses(pid_t Pid, std::string ErrorFile);

    // The Plays the program has issued so far: asks for a report and waits for it.
    std::uint64_t Plays();
    // Waits until the program has issued at least Count Plays (fails the test after a minute).
    void WaitForPlays(std::uint64_t Count);

    // Holds Keys down together until their drums have started (one Play each), then lets go.
    void Press(const std::vector<std::string>& Keys);
    void Press(const std::string& Key) { Press(std::vector<std::string>{Key}); }
    // Puts Key down and waits until its drum has started; the key stays down.
    void HoldDown(const std::string& Key);

  private:
    pid_t FPid;
    std::string FErrorFile;
};

} // namespace drum_capture
