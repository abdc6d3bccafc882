// Running shell command lines. User text that goes into a command line is quoted
// with shell_quote; the user's own Command is run as given.
#pragma once
#include <string>
#include <string_view>

namespace base {

// Runs a command line through /bin/sh and waits; returns its exit status (-1 when
// it could not be started). Callers that follow the system's convention ignore it.
int run_shell(const std::string& command);

// Runs an external code for a member (the user's Command, a submit.sh, a
// scoring tool) like run_shell but under the run bound that MaxTime sets
// (base/process.h); base::kCutStatus when it was ended there.
int run_external(const std::string& command);

// run_shell (run_external when `bounded`) with the command's standard output
// collected into `out` rather than redirected into a file by the shell: a
// caller that keeps what a script or a tool prints, or hands it to an
// external code, writes it through the checked writers (base/files.h), so a
// full disk or a file-size limit stops the run instead of leaving a cut file
// behind. With `err`, standard error is collected there too. The same exit
// status; at most base::kCaptureLimit bytes are kept, and a command that
// printed more gives base::kTooMuchOutput (base/process.h).
int run_shell_capture(const std::string& command, std::string& out, bool bounded = false,
                      std::string* err = nullptr);
// The same with either stream passed on when its pointer is null.
int run_shell_streams(const std::string& command, std::string* out, std::string* err, bool bounded = false);

// run_shell_capture for output that is only kept, not read: it goes straight
// into the whole file `path` as it comes (base::WholeFileWriter), whatever its
// size. The same exit status.
int run_shell_to_file(const std::string& command, const std::string& path, bool bounded = false);

// Single-quotes a text for the shell (embedded quotes escaped).
std::string shell_quote(std::string_view text);

// True when `name` is an executable regular file in a directory of PATH (an
// empty entry of PATH is the working directory).
bool on_path(const std::string& name);

// What a helper script imports: Python's standard library alone (every
// script but one), or modules installed beside it as well (v2lammps.py's
// numpy), which the interpreter finds through its site module.
enum class ScriptImports { standard_library, installed };

// The interpreter that runs the helper scripts, quoted for a command line:
// the environment variable VELTRIS_PYTHON when it is set and not empty,
// otherwise the Python 3 chosen when the program was built. Every command line
// that runs a helper script starts with it. It runs with -P (Python 3.11 or
// later), so that no folder where jobs write comes before the library on the
// module path; entries of the user's PYTHONPATH that name such a folder (an
// empty or relative entry, the working directory or a folder under it) are
// passed over. A script of the standard library alone runs with -S as well:
// the site module, which reads every .pth file of the installed packages at
// each start, is not imported. One that imports installed modules runs with
// the site module, without the user's site folder (-s) where it lies in the
// working directory. A variable changed so is handed on, as the user set it,
// in VELTRIS_USER_<name> for the jobs a script starts (userenviron in the
// scripts' shared parsing source).
std::string python_command(ScriptImports imports = ScriptImports::standard_library);

// The interpreter as it runs a script of the user's own (the surface search's
// fit.py and vasp.py): as `python3 <script>` runs it, without -P and with the
// environment the user gave the program, so that a module beside the script
// is found.
std::string user_script_command();

// The interpreter's path or name as python_command quotes it.
std::string python_interpreter();

// run_shell_capture with a time limit of its own (run_in_group_captured_within):
// for a tool that must not hold the run, bounded whether or not MaxTime is set.
int run_shell_capture_within(const std::string& command, std::string& out, int seconds);

// When set, every command line is echoed to standard output before it runs.
void set_shell_debug(bool on);

}  // namespace base
