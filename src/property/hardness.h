// Hardness as the search fitness: a bond-topology estimate of the hardness of a
// relaxed crystal, from the bonds it has at the smallest cut-off that makes its
// bond network connected, with no further external calculation.
//
// Owns no lasting data: every call works on copies of one population record and
// on the per-element constants in hardinfomodule (filled by the input reader).
#pragma once
#include <array>
#include <vector>

#include "base/geometry.h"
#include "population/structmodule.h"

namespace hardnessmodule {

// Number of connected components of the bond graph of a periodic cell (atoms
// joined when some image within one cell shift in each direction lies within
// cutoff), which is the number of zero eigenvalues of its Laplacian. 1 means
// one connected network.
int hlaplacianmatrix(const std::vector<base::Vec3>& pos, int natom, const base::Mat3& lat_matrix,
                     double cutoff);

// The per-species constants the model needs (species in the record's order):
// the start cut-off of the connectivity search, each species' radius and valence.
struct HardnessConstants {
  double rcut = 0.0;
  std::vector<double> radius;
  std::vector<int> valence;
};

// The constants of the running search (hardinfomodule).
HardnessConstants run_constants();

// Hardness H of one structure (atoms stored species after species, type_num
// atoms of each). 0.001 when the network never connects up to a cut-off of
// 10 angstrom, 1.0e-4 when some bonded atom has 3 bonds or fewer.
double hardness_of(const struct_type& s, const HardnessConstants& c);

}  // namespace hardnessmodule

// Scores relaxed member i (0-based) of the population by its hardness.
void hardness(int i);
