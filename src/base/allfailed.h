// The one stop of a run whose last generation (pass, step) had no member that
// relaxed: going on would only repeat the same failure in every later
// generation. Every mode fills in what its user needs to see; the message is
// framed, goes to standard output and the run log, and the exit status is 1.
#pragma once
#include <string>

namespace base {

struct AllFailed {
  std::string what;     // "generation 3", "pass 2", "step 4"
  std::string code;     // the external code, e.g. "ICode = 9 (LAMMPS)"
  std::string command;  // what ran each member (a command line in quotes, or a description)
  std::string look_at;  // a member directory or file to look at
  std::string missing;  // what the read-back needed and did not find (may be empty)
  std::string resume;   // how to go on once the cause is mended
};

// The lines that follow the frame (each but the first opens with a blank).
std::string all_failed_text(const AllFailed& f);

// Ends the run with that text and exit status 1.
[[noreturn]] void stop_all_failed(const AllFailed& f);

}  // namespace base
