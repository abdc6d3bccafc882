// Input of a relaxation on a fitted GAP model: the structure and the optimiser
// settings read from `gulpinput` (lattice rows, one atom record per line up to
// the first record whose first item contains "space", then optional
// pressure / maxcycle / gtol / ftol records), and two further readers of the
// same record from POSCAR or the first structure of `config`.
//
// Owns `relax_input`: lattice rows as written, Cartesian positions as written,
// atomic numbers (1..107) and the target stress (p, p, p, 0, 0, 0).
// Containers are 0-based.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "base/geometry.h"

namespace mlp::ff {

struct relax_input {
  int na = 0;
  base::Mat3 lat{};                   // row n = lattice vector n
  std::vector<base::Vec3> pos;        // as written in the file
  std::vector<int> species;           // atomic number of each atom
  std::array<double, 6> stress{};     // target stress
  double pressure = 0.0;
  int maxcycle = 50;
  double gtol = 0.005;
  double ftol = 0.0005;
};

// Reads `path` (gulpinput). A missing file, a structure without a "space"
// record, an element symbol outside the table (exact case) or text where a
// number belongs stop the run with a framed error naming the file and the
// record or symbol.
void read_gulp(relax_input& in, const std::string& path = "gulpinput");
// Lattice and positions from POSCAR (scale factor read and not applied); the
// atom count already in `in` is kept and `species` is not touched.
void read_poscar(relax_input& in, const std::string& path = "POSCAR");
// First structure of a training set (`config`); stress (100, 100, 100, 0, 0, 0).
void read_gap(relax_input& in, const std::string& path = "config");

}  // namespace mlp::ff
