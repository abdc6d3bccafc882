// Writes the helper scripts embedded in the program into the working directory,
// replacing existing ones, and makes them executable.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "relax/pytools.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/process.h"
#include "base/shell.h"

namespace embedded {
const std::vector<std::pair<std::string_view, std::string_view>>& scripts();
}

// Every member's energy is read by a helper script, so an interpreter that does
// not start would fail every member: it is named at once. Only the conversion
// to LAMMPS's data file needs numpy, so only the runs that convert so ask for
// it: importing numpy takes several times as long as starting the interpreter.
// The check has a time limit and no input, so that a program that never ends
// (or waits to read) in its place cannot hold the start. The interpreter is
// named as the command lines hold it, quoted for the shell, so that a path
// with a quote in it reads as one word that can be pasted.
void check_python(PythonNeeds needs, int seconds) {
  const bool numpy = needs == PythonNeeds::numpy;
  const int status = base::run_in_group_within(
      base::python_command() + (numpy ? " -c 'import numpy'" : " -c pass") + " </dev/null >/dev/null 2>&1", seconds);
  if (status == 0) return;
  const char* chosen = std::getenv("VELTRIS_PYTHON");
  const std::string asked = numpy ? "when asked to import numpy" : "when started";
  const std::string what = status == base::kCutStatus
                               ? "did not end within " + std::to_string(seconds) + " seconds " + asked
                               : (numpy ? "does not start or cannot import numpy" : "does not start");
  base::fatal_framed(base::frame_centred("ERROR: the helper scripts' Python does not run"),
                     "The Python that runs the helper scripts, " + base::python_command() + " (" +
                         (chosen && *chosen ? "from VELTRIS_PYTHON" : "chosen when the program was built") + "), " +
                         what + ". Set VELTRIS_PYTHON to a python3 with numpy.");
}

void writepytools(PythonNeeds needs) {
  check_python(needs);
  namespace fs = std::filesystem;
  // The scripts are run as "./gulpt.py" too, so each one written is made
  // executable. Other .py files of the directory are the user's (a job script
  // of a checked-out example): their modes are left as they are.
  for (const auto& [name, text] : embedded::scripts()) {
    const std::string file(name);
    base::write_file_checked(file, text);
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  }
}
