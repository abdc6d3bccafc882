// Result files of a GAP relaxation in VASP layout: CONTCAR (cell, element
// blocks, fractional positions) and an OUTCAR holding the lines the program's
// VASP readers and helper scripts take (stress, pressure, forces, energy,
// enthalpy), rewritten after every cycle; placeholder files of the same
// layout; the optimiser's coordinate conversions and the force RMS.
// Lattice rows are the vectors (angstrom); stresses are GPa in the order
// xx, xy, xz, yy, yz, zz. 0-based. Stateless.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "base/geometry.h"

namespace mlp::ff {

// Runs of equal consecutive element codes: symbol (2 characters), code and
// length of each run, so the counts add up to the number of atoms.
struct element_blocks {
  std::vector<std::string> ele;
  std::vector<int> ele_number;
  std::vector<int> nele;
};
element_blocks make_blocks(const std::vector<int>& species);

// Adjugate over base::det.
base::Mat3 inv_33(const base::Mat3& lat);
// One shift into the cell: below 0 gets +1, then above 1 gets -1.
void wrap_once(base::Vec3& f);
// Fractional coordinates of pos (wrapped once).
void cart2frac(const base::Mat3& lat, const std::vector<base::Vec3>& pos, std::vector<base::Vec3>& pos_frac);
// Wraps pos_frac once in place, then Cartesian positions.
void frac2cart(const base::Mat3& lat, std::vector<base::Vec3>& pos_frac, std::vector<base::Vec3>& pos);

// CONTCAR then OUTCAR in the working directory (dir when given).
void write_vasp(const std::vector<int>& species, const base::Mat3& lat, const std::vector<base::Vec3>& pos,
                double energy, const std::vector<base::Vec3>& force, const std::array<double, 6>& stress,
                const std::array<double, 6>& target_stress, const std::string& dir = ".");
// Placeholder CONTCAR/OUTCAR (zero positions, unit lattice rows, forces 10,
// energy 9999) that the readers take as a failed relaxation.
void write_fake_vasp(const std::vector<int>& species, const std::string& dir = ".");
// Root mean square of the force components (0 for no atoms).
double rmse_force(const std::vector<base::Vec3>& force);

}  // namespace mlp::ff
