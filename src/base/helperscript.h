// Running the program's own helper scripts (written into the working
// directory at start) so that a script that fails is reported as itself.
#pragma once
#include <string>

namespace base {

// Runs `command`, a command line that runs the helper script `script`, and
// passes its standard error on. A script that ends with a non-zero exit status
// (an interpreter without numpy, a file it could not write on a full disk)
// stops the run with a framed error naming the script, its exit status and
// the last line of its standard error, instead of leaving a later step to
// blame a file the script never wrote. `output`, when given, names the file
// the command sends the script's standard output to.
void run_helper_script(const std::string& script, const std::string& command, const std::string& output = {});

// As run_helper_script, with the script's standard output collected and
// returned (base::run_shell_capture) rather than sent to a file by the shell:
// the caller writes what it keeps through the checked writers.
std::string run_helper_script_capture(const std::string& script, const std::string& command);

}  // namespace base
