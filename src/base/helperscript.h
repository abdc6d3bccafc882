// Running the program's own helper scripts (written into the working
// directory at start) so that a script that fails is reported as itself: the
// one way every helper script is run.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
  // Where the script that `command` runs stands, as seen from the working
  // directory (a candidate directory's copy, "Generation_1/Indv_2/surface_run.py");
  // empty: `script` in the working directory.
  std::string at = {};
  // The script is the user's own (the surface search's fit.py and vasp.py),
  // not the program's: its failure names it so ("your script fit.py").
  bool users = false;
};

// The program's own helper scripts. Writes the script `name` with the text
// `text` at `path` through the checked writer (a file or a link there is
// replaced, never a link's target; anything else there stops the run, framed)
// and makes it executable; from then on what stands at `path` is the
// program's script: before every run of it (run_helper_script), and of the
// program's scripts beside it that it imports, what stands there is compared
// with `text`, byte for byte, without opening anything that could block.
void write_program_script(const std::string& path, std::string_view name, std::string_view text);

// What stands at `path` where the program wrote one of its scripts, when it
// is no longer that script ("it is empty", "it is cut short (120 of the
// program's 5230 bytes)", "it holds other text", "it is a link to
// /elsewhere/getes.py, not the program's script", "it is a directory", ...);
// nullopt when it is the program's script, when nothing stands there, and for
// a path where the program wrote none. Opens nothing that could block.
std::optional<std::string> program_script_changed(const std::string& path);

// The look run_helper_script takes before it runs the script at `at`, on its
// own: true when what stands there, and at the program's scripts it imports,
// is the program's script (or nothing, and the script is written again);
// otherwise the script is put back, the notice of `member` says what stood
// there (the framed error where `member` is empty) and false.
bool program_script_sound(const std::string& at, const std::string& member);

// What a member's NOTICE says of a helper script at `path` that is no longer
// the program's (`what`: program_script_changed's words; `text`: a regular
// file of other text, else something else stands there): "its run, or an
// edit by hand while it ran, changed the text of the helper script <path>
// (<what>); the program's own scripts must not be edited (README, Helper
// scripts, says how to change what one does); the program's script is put
// back" (or "left something else at the helper script <path>: <what>").
std::string script_changed_text(const std::string& path, const std::string& what, bool text);

// Runs `command`, a command line that runs the helper script `script`; true
// when it ended with exit status 0. Where the program wrote the script (at
// `how.at`, write_program_script), what stands there, and at the program's
// scripts it imports, is the program's own text or it is put back first, and
// the script does not run: where a member is concerned, the notice "<member>:
// <script_changed_text>" and false, the caller failing that member; where
// none is, a framed error naming the script. Nothing at the name is no fault:
// the script is written again and runs. Its standard error is collected and then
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
