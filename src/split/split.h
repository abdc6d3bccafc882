// Split mode: each generation's input sets are written for the user's own
// jobs (one set per member, the member number in the file names), the
// program stops, and the next start collects the jobs' outputs into the
// generation's result files through the codes' own appenders.
//
// Owns no state: what crosses a stop is the file `step` (the next generation
// number) and the per-member files. Member numbers are 1-based.
#pragma once
#include <optional>
#include <string>

namespace inputmodule {
struct input_paras_type;
}

// Writes member i's input set for ICode icode (split and parallel modes).
void writesplitfile(int icode, int i);
// Collects generation n from the per-member outputs of the user's jobs; the
// member files stay until split::remove_member_files. An empty output is
// named on standard output and in the run log (its member fails); a member
// file that is missing or cannot be read stops the start, naming it, before
// anything is collected.
void shscriptsplit(int n);

void writesplitposcar(int i);
void writesplitxyz(int i);
void writesplitpwscf(int i);
void writesplitsiesta(int i);
void writesplitgulp(int i);
void writesplitgaussian(int i);
void writesplitcp2k(int i);
void writesplitdftb(int i);
void writesplitcastep(int i);

namespace split {

// Framed errors at input for combinations that could give no result
// (Split with LAMMPS, Parallel with a code other than VASP).
void check_input(const inputmodule::input_paras_type& p);
// The generation number in `step`, when the file exists; a framed error when
// it holds none or one below 1.
std::optional<int> read_step_file();
// Before the run log is opened: a restart (step of 2 or more) needs the run
// log of the run it continues, and a code without collection cannot restart.
void check_restart(const inputmodule::input_paras_type& p);

// Before a start that collects generation n opens the run log: every
// member's input and output is there (a missing output may be a job still
// running) and reads through, a GULP job's input holds the structure the
// program wrote, and the records of how the members were made read where
// they are; otherwise the start stops framed, naming the file, with results/
// and every job's file as they were. shscriptsplit checks the same again.
void check_collect(int n);

// Removes the inputs and outputs of every member once their generation is
// collected and not every member failed (the files of a generation that
// failed whole stay for the user to look at and run again).
void remove_member_files();

}  // namespace split
