// Fixed cell and special atoms from cell.dat.
#pragma once
#include <vector>

#include "base/geometry.h"

namespace constrinfomodule {

extern base::Mat3 lat_matrix_fixed;   // rows = lattice vectors, in angstrom
extern std::vector<int> nspeatom;     // special atoms of each species
extern std::vector<base::Vec3> spepos;  // fractional positions of the special atoms, file order
extern std::vector<char> latom;       // marks of atoms placed from the special list
extern bool special_atoms_read;       // true once nspeatom/spepos exist

// Reads cell.dat as FixCell / FixAtom / Perovskite require and sets formula_choices.
void read_cell(int nsp);

}  // namespace constrinfomodule
