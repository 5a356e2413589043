// The read-only report for soak runs and benchmarks: on SIGUSR1 the program writes one line to
// standard error with what the sound module has counted since it was loaded.
#pragma once

// Blocks SIGUSR1 and starts the thread that waits for it. Call it first thing in main(), before
// any other thread exists, so that every thread started later blocks the signal too and only
// that thread takes it.
void StartDiagnostics();
