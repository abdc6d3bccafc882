// Running the program's own helper scripts (written into the working
// directory at start) so that a script that fails is reported as itself: the
// one way every helper script is run.
#pragma once
#include <functional>
#include <optional>
#include <string>

namespace base {

// How a script's failure counts, the one real difference between the places
// that run one.
struct ScriptRun {
  // The member whose run the script reads or converts ("generation 2, member
  // 3"); empty where no member is concerned (a step of the whole run).
  std::string member = {};
  // Run under the run bound that MaxTime sets, as an external code's run
  // (base::run_external): a run ended there is no failure of the script; it
  // gives false (nullopt) without a word, and the caller, which sees the
  // count of base::runs_cut go up, says what ran past MaxTime.
  bool bounded = false;
  // A script that runs the jobs of several members at once (mpi.py) starts
  // each line of standard error that concerns member <i> with "member <i>: ".
  // Given, this names member i, and such a line (without its tag) is passed
  // on as for a script run for that member alone, its notice naming the
  // member; the other lines pass as they stand.
  std::function<std::string(int)> member_named = {};
  // Given with member_named, sees each such line (member and text, without
  // its tag) before it is passed on.
  std::function<void(int, const std::string&)> member_line = {};
  // The script's standard error is no failure notice of its own (its reader
  // gives those later): it only words the notice of a script that failed.
  bool errors_only_for_failure = false;
};

// Runs `command`, a command line that runs the helper script `script`; true
// when it ended with exit status 0. Its standard error is collected and then
// passed on; where a member is concerned through base::relay_script_errors,
// so that an energy the script refused gives its notice naming the member.
// A script that fails (a non-zero exit status: an interpreter without numpy, a
// file it could not write on a full disk; or one that could not be started)
// is named with its exit status and the last line of its standard error,
// instead of leaving a later step to read a file the script never wrote:
// - where a member is concerned, the notice " NOTICE: <member>: the helper
//   script <script> failed with exit status <n>: <last line>; it counts as a
//   failed run (610612509)", and false: the caller fails that member;
// - where none is, a framed error that stops the run.
bool run_helper_script(const std::string& script, const std::string& command, const ScriptRun& how = {});

// As run_helper_script, with the script's standard output collected and
// returned (base::run_shell_capture) rather than sent to a file by the shell:
// the caller writes what it keeps through the checked writers. nullopt when
// the script failed where a member is concerned; a script that printed more
// than base::kCaptureLimit bytes has failed.
std::optional<std::string> run_helper_script_capture(const std::string& script, const std::string& command,
                                                     const ScriptRun& how = {});

}  // namespace base
