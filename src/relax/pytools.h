// The helper scripts (*.py) the program carries: embedded into the binary at
// build time from src/relax/scripts/ and written into the working directory at
// every start. Owns no data besides the embedded texts.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the helper scripts need of their interpreter: to start, and for the
// conversion to LAMMPS's data file (v2lammps.py), numpy as well.
enum class PythonNeeds { start, numpy };

// Writes every helper script into the working directory, replacing existing
// ones, and makes every .py file there executable. Checks the interpreter
// first (check_python).
void writepytools(PythonNeeds needs = PythonNeeds::start);

// The text of the helper script `name` as the program writes it (with the
// names of its code's files written in: relax::script_member_names); nullopt
// for a name that is none of its scripts.
std::optional<std::string> script_text(std::string_view name);
// The names of the helper scripts the program carries, as written into the
// working directory.
std::vector<std::string_view> script_names();
// Writes the program's script `name` at `path` (base::write_program_script:
// what stands there is replaced, a link too, never its target; the script is
// made executable, and from then on is the program's own at `path`): the one
// writer of a helper script.
void write_script(std::string_view name, const std::string& path);

// Stops the run with a framed error naming the interpreter of the helper
// scripts (base::python_interpreter) when it does not start (or, asked for
// numpy, cannot import it), or does not end within `seconds`; a Python older
// than 3.11, which has no option -P, is named with its version.
inline constexpr int kPythonCheckSeconds = 60;
void check_python(PythonNeeds needs = PythonNeeds::start, int seconds = kPythonCheckSeconds);
