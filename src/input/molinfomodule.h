// The molecules of a molecular crystal, read from MOL in internal coordinates.
#pragma once
#include <vector>

#include "base/array.h"

namespace molinfomodule {

extern int nmol;                     // number of molecule types
extern std::vector<int> ntypmol;     // molecules of each type per formula unit
extern std::vector<int> natom_mol;   // atoms in one molecule of each type
extern base::Array3<int> zmat;       // (type, atom, 4): species, then reference atoms r1..r3 (1-based)
extern base::Array3<double> constraint;  // (type, atom, 3): bond length, angle, dihedral (radians)
extern base::Array3<int> optflag;    // (type, atom, 3)
// Per-molecule working copies, one Array3 (molecule, atom, k) per type.
extern std::vector<base::Array3<int>> zmats;
extern std::vector<base::Array3<double>> constraints;
extern std::vector<base::Array3<int>> optflags;
extern std::vector<base::Array3<double>> tau_car;
extern base::Array3<double> mol_tau;  // (3, type, atom)
extern base::Array3<int> mol_index;   // generator bookkeeping, sized with the population
extern double distofmol;

void create_molecule(int t, int m, int a);
void destroy_molecule();

}  // namespace molinfomodule

// Reads MOL into the molecule records.
void read_zmatrix();
