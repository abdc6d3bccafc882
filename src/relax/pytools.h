// The helper scripts (*.py) the program carries: embedded into the binary at
// build time from src/relax/scripts/ and written into the working directory at
// every start. Owns no data besides the embedded texts.
#pragma once

// Writes every helper script into the working directory, replacing existing
// ones, and makes every .py file there executable.
void writepytools();

// Stops the run with a framed error naming the interpreter of the helper
// scripts (base::python_interpreter) when it cannot import numpy, or does not
// end within `seconds`. writepytools checks first.
inline constexpr int kPythonCheckSeconds = 60;
void check_python(int seconds = kPythonCheckSeconds);
