// Running commands as children in process groups of their own: the
// time-limited runner (SIGTERM, then SIGKILL, to that group only once the
// command has run past its limit) and the plain runner of every other command
// line. Both wait by sleeping between polls, and both end the running group
// and stop the program when SIGINT, SIGTERM or SIGHUP arrives (base/signals.h),
// so that no external code outlives the program to write into the directory.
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

// Runs a command line as given through /bin/sh -c, in a process group of its
// own, without a time limit; returns its exit status (128 + signal number when
// a signal ended it, -1 when it could not be started).
int run_in_group(const std::string& command);

}  // namespace base
