// Debug writer of the crystal module: the structure in hand as ./POSCAR.
#pragma once
#include <span>

#include "base/geometry.h"

// Writes POSCAR (species line fixed to " Al O", as the debugging tools expect)
// and converts it with the LAMMPS data tool of the source tree.
void outputstruct(int nsp, std::span<const int> counts, int natom, const base::Mat3& lat,
                  std::span<const base::Vec3> pos);
