// Whether an energy that an external code reported can be a result at all, and
// the notice that names a member whose run reported one that cannot.
//
// A diverged or broken run can print numbers such as -1e300 or NaN; taken at
// face value they would rank best. Every reader of an external code's energy,
// on every side of the program, judges the energy per atom here, and such a run
// counts as failed (610612509), like a run that crashed. Owns no data.
#pragma once
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"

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

// A relaxed structure that no code can make: a broken run may print a cell
// component or a coordinate of -1e300 that still reads as a number. The bounds
// are far beyond every solid, film or layer with vacuum, molecular crystal and
// molecule or cluster in a box (lengths in angstrom, or the code's own unit
// such as LAMMPS's reduced units).
inline constexpr double kMaxCellLength = 1.0e5;       // of one lattice vector
inline constexpr double kMinVolumePerAtom = 1.0e-3;   // of the cell, per atom
inline constexpr double kMaxVolumePerAtom = 1.0e8;
inline constexpr double kMaxFractionalCoordinate = 1.0e3;  // cells from the origin

// What makes a structure (lattice rows, fractional positions of natom atoms)
// one that no code can make: `part` is "cell" or "position of atom <k>"
// (1-based), `detail` the value that is out of bounds.
struct StructureFault {
  std::string part, detail;
};
// nullopt when every lattice component and coordinate is finite, every
// lattice vector shorter than kMaxCellLength, the volume per atom between
// kMinVolumePerAtom and kMaxVolumePerAtom (not judged for natom < 1; the
// volume taken exactly where its terms cancel, base::cell_volume), and
// every fractional coordinate below kMaxFractionalCoordinate in magnitude.
std::optional<StructureFault> structure_fault(const Mat3& lat, const std::vector<Vec3>& pos, int natom);

// Prints " NOTICE: <who>: <what> is not physical; it counts as a failed run
// (610612509)" on standard output and in the run log when that is open. `who`
// names the member (generation and member, or the candidate's directory).
void note_unphysical_energy(const std::string& who, const std::string& what);

// What the notices here and below say a failed run leads to: "it counts as a
// failed run (610612509)", unless a workflow that deals with a failed run in
// its own way (it replaces the structure with a new one) says so instead, for
// as long as one of these lives.
// What those notices say a failed run leads to now.
const std::string& failed_run_outcome();
class FailedRunOutcome {
 public:
  explicit FailedRunOutcome(std::string said);
  ~FailedRunOutcome();
  FailedRunOutcome(const FailedRunOutcome&) = delete;
  FailedRunOutcome& operator=(const FailedRunOutcome&) = delete;

 private:
  std::string before_;
};

// Prints " NOTICE: <who>: <why>; it counts as a failed run (610612509)" on
// standard output and in the run log when that is open: a run that left a
// result behind which is still no result (the code stopped on its own error).
void note_failed_run(const std::string& who, const std::string& why);

// What the two notices above said since the last call, for the stop of a
// generation in which every run failed (their causes would otherwise stand
// only in the lines above the frame): empty when none was given; when every
// run named gave one cause, that cause; else the last run's, named. When
// `failed` (the runs that failed) is more than the runs named, it says how
// many failed without a notice. The runs said are forgotten.
std::string take_failed_runs_said(int failed = 0);
// Whether a notice of a failed run has named `who` since the last call of
// take_failed_runs_said.
bool failed_run_noted(const std::string& who);
// How many of the runs named since then failed for a cause that holds `text`.
int failed_runs_saying(const std::string& text);

// Passes the standard-error lines of a helper script on to standard error. A
// script that refused an energy says "<script>: energy <value> per atom is not
// physical; ..."; each such line gives the notice above for `who` in its
// place. A script that failed the run for another reason says "<script>:
// <why>; printing 610612509", which gives the failed-run notice naming <why>
// in its place.
void relay_script_errors(const std::vector<std::string>& lines, const std::string& who);

}  // namespace base
