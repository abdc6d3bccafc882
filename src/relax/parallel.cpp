#include "relax/parallel.h"

#include <cmath>

#include "base/basemath.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/helperscript.h"
#include "base/shell.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "relax/resultfiles.h"

namespace relax {

namespace {

std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Every job directory gets its equal share of machinefile's lines as its
// snodefile: with fewer lines than directories some would get none, and a
// job that reads its machines from it would start on no machine.
void check_machinefile(const inputmodule::input_paras_type& p) {
  const auto lines = base::read_input_lines("machinefile");
  const size_t need = static_cast<size_t>(p.number_of_parallel);
  if (lines.size() >= need) return;
  base::fatal_framed(base::frame_centred("ERROR: 'machinefile' is too short"),
                     "ERROR: 'machinefile' holds " + plural(lines.size(), "line", "lines") + ", but the " +
                         std::to_string(need) + " job directories of 'NumberOfParallel' = " + std::to_string(need) +
                         " need at least " + plural(need, "line", "lines") +
                         ": each gets an equal share of them as its machines (snodefile)");
}

}  // namespace

void check_parallel_input(const inputmodule::input_paras_type& p) {
  if (!p.parallel) return;
  if (p.number_of_parallel < 1)
    base::fatal("ERROR: 'NumberOfParallel' must be at least 1 with 'Parallel' = T");
  if (!(p.kgrid[0] > 0.0 && p.kgrid[1] > 0.0))
    base::fatal("ERROR: 'Kgrid' must hold two positive k-point spacings with 'Parallel' = T: every job's "
                "KPOINTS is made from them");
}

std::string parallel_settings_text(const inputmodule::input_paras_type& p) {
  return "members " + std::to_string(p.pop_size) + "\nstages " + std::to_string(p.number_of_local_optim) +
         "\nmaxtime " + std::to_string(p.max_time) + "\ndirectories " + std::to_string(p.number_of_parallel) +
         "\nkgrid " + textio::shortest(p.kgrid[0]) + " " + textio::shortest(p.kgrid[1]) + "\ncommand " + textio::trim(p.command) + "\n";
}

void run_parallel_generation(int step) {
  const auto& p = inputmodule::t_input_paras;
  // The stage templates by the one rule, before any job starts: mpi.py
  // hands each on as it stands.
  for (int k = 1; k <= p.number_of_local_optim; ++k) template_text("INCAR_" + std::to_string(k));
  check_machinefile(p);
  start_generation_files(step);
  base::write_file_checked(kParallelSettings, parallel_settings_text(p));
  // mpi.py runs the jobs of every member; what it says of one member names
  // that member, and a failure of its own stops the run.
  base::run_helper_script("mpi.py", base::python_command() + " mpi.py " + textio::trim(base::int_to_char(step)),
                          {.member_named = [step](int i) { return member_name(step, i); }});
  // mpi.py writes the blocks itself: the verdict on a relaxed structure
  // reaches them as it reaches a block on the serial road.
  judge_written_blocks(step, p.pop_size, "CONTCAR");
}

}  // namespace relax
