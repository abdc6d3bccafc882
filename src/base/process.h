// The time-limited process runner: one shell command line as a child in a
// process group of its own, waited for by sleeping between polls, and ended
// (SIGTERM, then SIGKILL, to that group only) once it has run past its limit.
#pragma once
#include <string>

namespace base {

// Runs `command` (surrounding white space removed) through /bin/sh -c in the
// working directory, with the program's environment and standard streams.
// Returns 1 when the command ran longer than `limit` seconds by the wall clock
// and its process group was killed, 0 otherwise (also when no child could be
// started: "error" is printed and nothing runs). Returns only once the shell
// has been reaped.
int rvasp(const std::string& command, int limit);

// The polite variant: past the limit it asks the running code to stop by
// writing STOPCAR ("LABORT=.TRUE. ", no line end) instead of killing it, and
// waits for the command to end by itself. Returns 1 when STOPCAR was written.
int rvasp2(const std::string& command, int limit);

}  // namespace base
