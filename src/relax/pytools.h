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

// Writes every helper script into the working directory, replacing the
// program's earlier copies, and makes each executable. Checks the names
// (check_script_names) and the interpreter (check_python) first.
void writepytools(PythonNeeds needs = PythonNeeds::start);

// The start of the last line of every helper script the program writes
// (script_text): what stands at a script's name is the program's, of this
// version or an earlier one, when it is a regular file whose last line starts
// so. Later versions keep it, so that they know the copies this one wrote.
inline constexpr std::string_view kScriptMark = "# Written by veltris.x";
inline constexpr std::string_view kScriptMarkLine =
    "# Written by veltris.x, anew at every start: an edit here is lost (README, Helper scripts)\n";
static_assert(kScriptMarkLine.starts_with(kScriptMark));

// What stands at `path`, a helper script's name, when the program did not
// write it: "a link to /x/pw.py (writing would go through it or replace it)",
// "a directory", "a file that does not end with the line ... of the program's
// scripts and is no script an earlier version wrote", ...; nullopt for
// nothing there and for a copy of one of the program's scripts: one that ends
// with its line (kScriptMark), of whatever text, or one that an earlier
// version wrote without that line (relax/earlierscripts.h), or this version's
// text but for that line. Opens nothing that could block; reads a file whole
// only when it has the size of such a copy, else only its tail.
std::optional<std::string> not_a_program_script(const std::string& path);

// Stops the start, framed (exit status 1), naming every helper script's name
// in the working directory that holds what the program did not write
// (not_a_program_script), before anything is written: the user's own
// poscar.py, a link at pwscf.py, a directory. Called before the run lock is
// taken, and again by writepytools.
void check_script_names();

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
