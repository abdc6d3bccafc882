// Running commands as children in process groups of their own: the
// time-limited runner (SIGTERM, then SIGKILL, to that group only once the
// command has run past its limit, either a limit of the caller or the run
// bound that MaxTime sets) and the plain runner of every other command line.
// Both wait by sleeping between polls, and both end the running group and stop
// the program when SIGINT, SIGTERM or SIGHUP arrives (base/signals.h), so that
// no external code outlives the program to write into the directory. A command
// inherits only the standard streams: every other descriptor is closed before
// it starts.
// Owns the run bound and the count of commands cut short.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Runs `command` (surrounding white space removed) through /bin/sh -c in the
// working directory, with the program's environment and standard streams.
// Returns 1 when the command ran longer than `limit` seconds by the wall clock
// and its process group was killed, 0 otherwise (also when no child could be
// started: "error" is printed and nothing runs). Returns only once the shell
// has been reaped. With `status`, how the command ended goes there as
// run_in_group reports it (-1 when it could not be started).
int rvasp(const std::string& command, int limit, int* status = nullptr);

// The polite variant: past the limit it asks the running code to stop by
// writing STOPCAR ("LABORT=.TRUE. ", no line end) instead of killing it, and
// waits for the command to end by itself. Returns 1 when STOPCAR was written.
int rvasp2(const std::string& command, int limit);

// Runs a command line as given through /bin/sh -c, in a process group of its
// own, without a time limit; returns its exit status (128 + signal number when
// a signal ended it, -1 when it could not be started).
int run_in_group(const std::string& command);

// How a command ended, from the status run_in_group reports: "was ended by
// signal <n> (SIG<NAME>)" when a signal ended it (a status of 128 + n, as the
// shell also reports a child of its own that a signal ended), "ended with exit
// status <status>" otherwise.
std::string ending_text(int status);

// run_in_group with a time limit of its own (a check that must not hold the
// run): kCutStatus when the command ran past `seconds` and its group was ended.
int run_in_group_within(const std::string& command, int seconds);

// The exit status run_in_group_bounded reports for a command it ended at the bound.
inline constexpr int kCutStatus = 124;

// run_in_group under the run bound (none unless set_run_bound set one):
// kCutStatus when the command ran past it and its group was ended.
int run_in_group_bounded(const std::string& command);

// The most of a command's standard output (and of its standard error) that
// run_in_group_captured keeps: far more than any reader of printed output
// takes (an energy, a structure, a force block, a hull), and few enough bytes
// that a command printing without end cannot take the machine's memory.
inline constexpr size_t kCaptureLimit = size_t{64} << 20;

// Appends to `text` what of `piece` fits within `limit` bytes; false when
// some of it did not fit (and was dropped). The buffer grows as a string's
// would, by doubling, except that it never grows past `limit`: what a capture
// holds stays within its limit whatever the sizes of the reads that fill it.
bool append_within(std::string& text, std::string_view piece, size_t limit);

// The status run_in_group_captured reports for a command that printed more
// than kCaptureLimit bytes: its output is no result.
inline constexpr int kTooMuchOutput = -2;

// run_in_group (run_in_group_bounded when `bounded`) with the command's
// standard output collected into `*out` and its standard error into `*err`
// instead of passed on (a stream whose pointer is null is passed on), each
// read in large pieces as it comes. The same exit status; a command that
// printed more than kCaptureLimit bytes on standard output ran to its end
// (what it printed past the limit read and dropped) and gives kTooMuchOutput,
// with the first kCaptureLimit bytes in `*out` (standard error past the limit
// is dropped alike, with no other sign).
int run_in_group_captured(const std::string& command, std::string* out, bool bounded = false,
                          std::string* err = nullptr);

// run_in_group_captured with a time limit of its own, as run_in_group_within
// (a tool that must not hold the run): kCutStatus when the command ran past
// `seconds` and its group was ended.
int run_in_group_captured_within(const std::string& command, std::string* out, int seconds,
                                 std::string* err = nullptr);

// run_in_group (run_in_group_bounded when `bounded`) with the command's
// standard output written as the whole file `path` (base::WholeFileWriter:
// taken as it comes, whatever its size, and renamed into place when whole;
// a failed write stops the run with the framed error naming `path`). The
// same exit status.
int run_in_group_to_file(const std::string& command, const std::string& path, bool bounded = false);

// The bound, in seconds, on every run of an external code for a member
// (base::run_external); negative for none. Set once at start-up from MaxTime
// when the input gives it; without it only the callers of rvasp have a limit.
void set_run_bound(int seconds);
int run_bound();

// How many commands (of rvasp and of the bound) have been ended at their
// limit since the start: a caller that compares the count before and after
// its runs knows whether one of them was cut short.
long runs_cut();

}  // namespace base
