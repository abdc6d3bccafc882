// The two end structures of a transition-state search, read from IF_struct.dat.
// The input reader keeps its own copy here; the transition-state mode reads the
// same file again through the same parser into its own records.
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

// Reads IF_struct.dat into the given records (sized here when empty: two states
// of NumberOfSpecies x the atoms of one formula unit). Each state must hold the
// NumberOfAtoms counts, a scale of 1 and fractional ("Direct") coordinates,
// since the lattice rows are used unscaled and the coordinates as fractions;
// anything else is a framed error naming the file. A missing file stops the run
// with the "no input file: trs_pos" frame.
void read_end_states(base::Mat3& lat1, base::Mat3& lat2, std::vector<double>& ele_num,
                     std::vector<base::Array3<double>>& pos);

}  // namespace tsinfomodule

void readif();
