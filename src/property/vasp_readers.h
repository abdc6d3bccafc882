// Band gaps, band edges and optical absorption read from the output files that
// VASP leaves in the working directory (DOSCAR, EIGENVAL, IBZKPT, OUTCAR), for
// the transparent-conducting-oxide and band-edge workflows.
//
// The routines keep no state between calls except the two band-edge k-points of
// trans_kpoint (vasp_readers::kup / kdown), which a structure without its own
// BAND.DAT inherits from the last one that had it. They report failure only
// through fixed sentinel values; a file that ends early or holds a value that is
// not a number gives the routine's failure value, never a half-read result.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"

namespace vasp_readers {

// The Fermi energy was not read from DOSCAR (0.1234 in single precision).
inline constexpr double kFermiPlaceholder = static_cast<double>(0.1234f);
inline constexpr double kDosFailure = 611.0;
inline constexpr double kEigenFailure = 200.0;
inline constexpr double kBandFailure = 100.0;
inline constexpr double kAbsorptionFailure = 509619.5;

// The band-edge k-points kept from one trans_kpoint call to the next.
extern base::Vec3 kup;
extern base::Vec3 kdown;
// Back to (0,0,0) and (0.5,0.5,0.5), as at the start of a run.
void reset_kpoints();

// Lines of a file as `wc -l` counts them (line ends); nullopt when unreadable.
std::optional<int> count_lines(const std::string& path);
// The number after two words on the first line of `path` that holds `key`
// (e.g. "NELECT =  48.0000"), when it is a finite number.
std::optional<double> keyed_value(const std::string& path, const std::string& key);
// A fixed-width real that never prints asterisks: the field widens to fit.
std::string fit_f(double v, int w, int d);

// What a VASP output holds that its readers must not believe, judged against
// what the file itself declares, in the words of a NOTICE: the file, the line
// and why ("DOSCAR holds 142 of the 301 rows its line 6 declares (NEDOS): it
// ends after line 148"). nullopt when it reads whole. A missing file is the
// run's judge's to name, and gives nullopt here too.
// DOSCAR: line 6 (EMAX EMIN NEDOS EFERMI ...), then NEDOS rows of at least
// three finite numbers.
std::optional<std::string> doscar_fault(const std::string& path = "DOSCAR");
// EIGENVAL: line 6 (electrons, k-points, bands), then per k-point a blank
// line, its coordinates and weight, and one row per band (its number and
// finite energies).
std::optional<std::string> eigenval_fault(const std::string& path = "EIGENVAL");
// OUTCAR: the first line holding each of `keys` (NELECT, E-fermi) gives a
// finite number; with `tables`, the two dielectric tables the absorption is
// read from are there, whole (closed by a blank line, rows of finite numbers)
// and of one length.
std::optional<std::string> outcar_fault(const std::vector<std::string>& keys, bool tables,
                                        const std::string& path = "OUTCAR");
// These three name what stands at the name when it cannot be read as a file
// too ("cannot read BAND.DAT: Is a directory"), opening nothing that could
// hold the caller; a missing file gives nullopt, as above.
// BAND.DAT: the two rows eigen2 writes, the k-point of the valence-band
// maximum and that of the conduction-band minimum, three finite numbers each.
std::optional<std::string> band_dat_fault(const std::string& path = "BAND.DAT");
// IBZKPT: a comment, the k-point count (1 or more) on line 2, the coordinate
// mode on line 3 (reciprocal: the band edges are added in those units), then
// that many rows of three coordinates and a weight, finite.
std::optional<std::string> ibzkpt_fault(const std::string& path = "IBZKPT");
// SCF.trace (BoltzTraP): a header line, then rows of at least six numbers
// (Ef, T, N, DOS(Ef), S, sigma/tau), of which Ef, N and sigma/tau, the ones
// the mass is taken from, are finite; BoltzTraP may print NaN for the others
// where the carriers vanish.
std::optional<std::string> scf_trace_fault(const std::string& path = "SCF.trace");

}  // namespace vasp_readers

// Band gap from the total DOS (gap: 0 for a metal, 611 on failure, or left as
// the caller set it when no decision is reached) and the Fermi energy of DOSCAR.
void dos_gap(double& gap, double& e_fermi);
// Distance between the highest level at or below e_fermi and the lowest above
// it in EIGENVAL (200 when the file is short or unreadable); writes the two
// k-points to BAND.DAT.
void eigen2(double& gap, double e_fermi);
// By band counting with OUTCAR's NELECT: smallest direct gap, fundamental gap
// and valence-band maximum (all 100 on failure).
void cbvbm(double& gap_direct, double& gap_indirect, double& vbm);
// Highest level of the highest occupied band (-100 on failure).
void offset_eigen(double& unused1, double& unused2, double& vbm);
// KPOINTS of the hybrid-functional stage: the IBZKPT mesh plus the band edges.
void trans_kpoint();
// Absorption over 0..3.2 eV from OUTCAR's dielectric tables (509619.5 on failure).
void tcoxides(double& alpha, double gap);
// Electron effective mass from a BoltzTraP run (612 when none is obtained).
// False when the run left its trace as no result (missing, empty, no file,
// cut or holding other text than its rows): a NOTICE names the current member,
// the file and why, and the mass is 612.
bool boltz(double& eff_ele, double& gap2, double& gap_b);
