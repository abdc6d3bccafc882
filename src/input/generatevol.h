// The guessed volume of one formula unit when input.dat gives none.
#pragma once
#include <vector>

#include "base/array.h"

namespace inputmodule {

// Sum over species of n_i * 1.2 * (4/3) pi r_i^3. Mode 1 takes r_i from a
// built-in radius table by atomic number (element_index), mode 2 takes half the
// species' self-distance distance_atoms(i, i). Any other mode, or nsp < 1,
// gives 0. Species are 0-based.
void inputmodule_generatevol(int nsp, const std::vector<int>& element_index,
                             const std::vector<int>& number_elements,
                             const base::Array2<double>& distance_atoms, int mode, double& volume);

// The built-in radius of mode 1 (2.5 for atomic numbers it does not list,
// including every number outside 1..98).
double generatevol_radius(int atomic_number);

}  // namespace inputmodule
