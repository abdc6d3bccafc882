// Whether an energy that an external code reported can be a result at all, and
// the notice that names a member whose run reported one that cannot.
//
// A diverged or broken run can print numbers such as -1e300 or NaN; taken at
// face value they would rank best. Every reader of an external code's energy,
// on every side of the program, judges the energy per atom here, and such a run
// counts as failed (610612509), like a run that crashed. Owns no data.
#pragma once
#include <cmath>
#include <string>
#include <vector>

namespace base {

// No code reports an energy of this magnitude per atom (eV, or the code's own
// unit such as Ry or Hartree); a value at or beyond it is no result.
inline constexpr double kMaxEnergyPerAtom = 1.0e6;

// Finite and below kMaxEnergyPerAtom in magnitude.
inline bool physical_energy_per_atom(double e) { return std::isfinite(e) && std::fabs(e) < kMaxEnergyPerAtom; }

// A total energy of natom atoms judged per atom (natom < 1 counts as one atom).
inline bool physical_total_energy(double total, int natom) {
  return physical_energy_per_atom(total / static_cast<double>(natom > 1 ? natom : 1));
}

// Prints " NOTICE: <who>: <what> is not physical; it counts as a failed run
// (610612509)" on standard output and in the run log when that is open. `who`
// names the member (generation and member, or the candidate's directory).
void note_unphysical_energy(const std::string& who, const std::string& what);

// Prints " NOTICE: <who>: <why>; it counts as a failed run (610612509)" on
// standard output and in the run log when that is open: a run that left a
// result behind which is still no result (the code stopped on its own error).
void note_failed_run(const std::string& who, const std::string& why);

// Passes the standard-error lines of a helper script on to standard error. A
// script that refused an energy says "<script>: energy <value> per atom is not
// physical; ..."; each such line also gives the notice above for `who`. A
// script that failed the run for another reason says "<script>: <why>;
// printing 610612509", which gives the failed-run notice naming <why>.
void relay_script_errors(const std::vector<std::string>& lines, const std::string& who);

}  // namespace base
