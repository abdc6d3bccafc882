// The two end structures of a transition-state search, read from IF_struct.dat.
#pragma once
#include <vector>

#include "base/array.h"
#include "base/geometry.h"

namespace tsinfomodule {

extern base::Mat3 lat_matrix_trs;   // initial state, rows = lattice vectors
extern base::Mat3 lat_matrix_trs2;  // final state
extern std::vector<double> ele_num_trs;  // atoms of each species as read
// pos_m[state](species, atom within species, component), state 0 = initial, 1 = final
extern std::vector<base::Array3<double>> pos_m;

}  // namespace tsinfomodule

void readif();
