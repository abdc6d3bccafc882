// Parallel VASP runs (Parallel = T): the checks of their settings and one
// generation run through the helper script mpi.py in the job directories
// caldir1 ... caldir<NumberOfParallel>.
#pragma once
#include <string>

namespace inputmodule {
struct input_paras_type;
}

namespace relax {

// The file in which the program hands mpi.py what it decided for a
// generation (members, stages, MaxTime, Kgrid, Command, job directories), so
// that input.dat has one reading, the program's.
inline constexpr const char* kParallelSettings = "mpi_settings";

// Stops with a framed error, while input.dat is read, when a parallel run
// could not work: no job directory, or k-point spacings that make no KPOINTS.
void check_parallel_input(const inputmodule::input_paras_type& p);

// The text of the settings file for the run record `p`: one "<key> <value>"
// line each; the command last, as it stands after "command ".
std::string parallel_settings_text(const inputmodule::input_paras_type& p);

// Runs generation `step` through mpi.py: every stage template and a
// machinefile with a line for each job directory must be there before any job
// starts (a framed stop naming the file otherwise); then the settings file is
// written and mpi.py run. A failure of mpi.py itself stops the run framed; a
// member whose own run failed is named in a notice and fails alone.
void run_parallel_generation(int step);

}  // namespace relax
