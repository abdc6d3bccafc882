// The helper scripts (*.py) the program carries: embedded into the binary at
// build time from src/relax/scripts/ and written into the working directory at
// every start. Owns no data besides the embedded texts.
#pragma once

// What the helper scripts need of their interpreter: to start, and for the
// conversion to LAMMPS's data file (v2lammps.py), numpy as well.
enum class PythonNeeds { start, numpy };

// Writes every helper script into the working directory, replacing existing
// ones, and makes every .py file there executable. Checks the interpreter
// first (check_python).
void writepytools(PythonNeeds needs = PythonNeeds::start);

// Stops the run with a framed error naming the interpreter of the helper
// scripts (base::python_interpreter) when it does not start (or, asked for
// numpy, cannot import it), or does not end within `seconds`.
inline constexpr int kPythonCheckSeconds = 60;
void check_python(PythonNeeds needs = PythonNeeds::start, int seconds = kPythonCheckSeconds);
