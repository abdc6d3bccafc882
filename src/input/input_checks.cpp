#include "input/input_checks.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/runlog.h"
#include "base/textio.h"

namespace inputmodule {

namespace {

// Bytes of physical memory, or a generous default when the system cannot say.
double physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page > 0) return static_cast<double>(pages) * static_cast<double>(page);
  return 64.0 * 1024 * 1024 * 1024;
}

}  // namespace

void check_run_sizes(const input_paras_type& p) {
  // Counted in floating point: the product of two large counts would overflow.
  double per_formula = 0.0;
  for (int n : p.number_elements) per_formula += static_cast<double>(n);
  const double atoms = per_formula * static_cast<double>(p.number_of_formula[1]);
  if (atoms > static_cast<double>(kMaxAtomsPerCell))
    base::fatal("ERROR: 'NumberOfAtoms' x 'NumberOfFormula' gives " + std::to_string(static_cast<long long>(atoms)) +
                " atoms per cell; a run holds at most " + std::to_string(kMaxAtomsPerCell));
  // One population record: positions, velocities, species of each atom and the
  // per-species fingerprints; the run keeps three populations and the
  // local-best lists of every member.
  const double nsp = static_cast<double>(p.number_elements.size());
  const double record = atoms * (2 * 3 * 8 + 4) + nsp * nsp * 8 * (1 + kRecordFingerprintDegrees) +
                        nsp * (nsp + 1) / 2 * 400 * 8 + nsp * 4 * (kRecordWyckoffSlots + 2) + 512;
  const double members = static_cast<double>(p.pop_size) * (4.0 + std::max(p.number_of_lbest, 0));
  if (!fits_in_memory(record * members))
    base::fatal("ERROR: 'PopSize' " + std::to_string(p.pop_size) +
                " with these 'NumberOfAtoms' needs more memory than this machine has");
}

bool fits_in_memory(double bytes) { return bytes <= 0.5 * physical_memory(); }

void check_distances(const input_paras_type& p) {
  // A distance of 0 would let the generators put two atoms on one spot.
  for (double d : p.distance_atoms.data)
    if (!std::isfinite(d) || d <= 0.0)
      base::fatal("ERROR: every distance of '@DistanceOfIon' must be a number above 0 (in Angstrom)");
}

void check_volume_holds_atoms(const input_paras_type& p) {
  // Atoms of one species alone are equal spheres of diameter d(s, s); no packing
  // of equal spheres fills more than pi / sqrt(18) of space.
  // Only a three-dimensional crystal search takes Volume as the volume of one
  // formula unit of its cells.
  if (!p.crystal || p.two_d || p.lfilm || p.vsc || p.mol || p.cluster || p.adsorption) return;
  const double densest = M_PI / std::sqrt(18.0);
  const int nsp = static_cast<int>(p.number_elements.size());
  for (int s = 0; s < nsp && s < p.distance_atoms.n1 && s < p.distance_atoms.n2; ++s) {
    const double d = p.distance_atoms(s, s);
    const double spheres = p.number_elements[s] * M_PI / 6.0 * d * d * d;
    if (spheres > densest * p.volume * (1.0 + 1e-9))
      base::fatal("ERROR: 'Volume' is too small for the distances of '@DistanceOfIon'");
  }
}

void check_distances_fit_cell(const input_paras_type& p) {
  if (!p.crystal || p.two_d || p.lfilm || p.mol || p.cluster || p.adsorption) return;
  const int nsp = std::min({static_cast<int>(p.number_elements.size()), p.distance_atoms.n1, p.distance_atoms.n2});
  if (nsp < 2 || !(p.volume > 0.0)) return;
  // Species present in every cell of the run, and the largest cell volume:
  // a crystal search makes up to the largest NumberOfFormula formula units; a
  // variable-composition cell holds fewer than MaxNumAtom atoms at Volume per
  // atom, within 1.3 times that once moved.
  std::vector<int> present;
  double cell = 0.0;
  if (p.vsc) {
    for (int s = 0; s < nsp && s < static_cast<int>(p.ctrlrange.size()); ++s)
      if (p.ctrlrange[s][0] >= 1) present.push_back(s);
    cell = 1.3 * static_cast<double>(p.max_num_atom) * p.volume;
  } else {
    for (int s = 0; s < nsp; ++s)
      if (p.number_elements[s] >= 1) present.push_back(s);
    cell = static_cast<double>(p.number_of_formula[1]) * p.volume;
  }
  // Every lattice vector of the cell is at least m long, m the largest own
  // distance of a species present. By Minkowski's second theorem the three
  // successive minima then satisfy l3 <= 6 V / (pi m^2), and no point of space
  // lies farther than (sqrt 3 / 2) l3 from the nearest image of an atom. An
  // atom of s can be d(s, t) from every image of t only when d(s, t) is below that.
  double m = 0.0;
  for (int s : present) m = std::max(m, p.distance_atoms(s, s));
  if (!(m > 0.0)) return;
  const double reach = std::sqrt(3.0) / 2.0 * 6.0 * cell / (M_PI * m * m);
  for (int s : present)
    for (int t : present) {
      if (s == t || !(p.distance_atoms(s, t) > reach)) continue;
      const auto name = [&](int k) {
        return k < static_cast<int>(p.element_name.size()) ? textio::trim(p.element_name[k]) : std::to_string(k + 1);
      };
      char text[256];
      std::snprintf(text, sizeof text,
                    "ERROR: the distance %.6g of '@DistanceOfIon' between %s and %s cannot fit a cell of 'Volume': "
                    "no point of such a cell lies more than %.6g from every image of an atom",
                    p.distance_atoms(s, t), name(s).c_str(), name(t).c_str(), reach);
      base::fatal(text);
    }
}

void check_molecule_distance(const input_paras_type& p) {
  if (!p.mol) return;
  if (!(p.dist_of_mol >= 0.0))
    base::fatal("ERROR: 'DistOfMol' must be a distance of 0 or more (in Angstrom)");
  if (!(p.dist_of_mol > 0.0) || !(p.volume > 0.0)) return;
  double molecules = 0.0;
  for (int n : p.ntypmol) molecules += std::max(n, 0);
  if (!(molecules > 0.0)) return;
  const double largest = kMolLargestCellFactor * std::max(p.number_of_formula[1], 1) * p.volume;
  const double d = p.dist_of_mol;
  const double spheres = molecules * M_PI / 6.0 * d * d * d;
  if (spheres <= M_PI / std::sqrt(18.0) * largest * (1.0 + 1e-9)) return;
  // The largest distance that such a cell can hold, for the message.
  const double most = std::cbrt(std::sqrt(2.0) * largest / molecules);
  char text[256];
  std::snprintf(text, sizeof text,
                "ERROR: 'DistOfMol' %.6g cannot be held by %g molecules in a cell of 'Volume': "
                "at most %.4g fits",
                d, molecules, most);
  base::fatal(text);
}

void check_bee_colony_mode(const input_paras_type& p) {
  if (p.ialgo != 3) return;
  // The bee colony renews crystals only: in the other searches every member
  // would be drawn afresh each generation, a plain random search.
  const char* mode = p.adsorption ? "Adsorption"
                     : p.cluster  ? "Cluster"
                     : p.lfilm    ? "LFilm"
                     : p.two_d    ? "2D"
                     : p.mol      ? "Mol"
                                  : nullptr;
  if (mode)
    base::fatal(std::string("ERROR: 'Ialgo' 3 (the bee colony) renews crystals only; with '") + mode +
                " = T' give 'Ialgo' 1 or 2");
}

void check_prototype_directory(const input_paras_type& p) {
  const std::string d = textio::trim(p.dbp);
  std::error_code ec;
  const bool is_dir = !d.empty() && std::filesystem::is_directory(d, ec);
  if (p.gen_type == 5 && p.crystal) {
    if (d.empty()) base::fatal("ERROR: 'GenType' 5 needs the prototype directory 'DBP'");
    if (!is_dir) base::fatal("ERROR: 'DBP' names no directory: '" + d + "'");
    return;
  }
  // Only prototype generation reads the directory; elsewhere a wrong name is harmless.
  if (!d.empty() && !is_dir)
    runlog::note(" NOTE: 'DBP' names no directory ('" + d + "'); it is used only with GenType 5\n");
}

void require_finite(double v, std::string_view key) {
  if (!std::isfinite(v)) base::fatal("ERROR: '" + std::string(key) + "' must be a finite number");
}

}  // namespace inputmodule
