// The particle-swarm move of one cluster member (generation codes 31 and 32):
// the member's relaxed cluster is moved towards its own best copy and one
// cluster of the local-best list (or rebuilt from a mirrored half), close
// contacts are repaired and the result is put into a tight orthogonal box.
//
// Configurations are matched atom to atom by storage order (species by
// species) and each is centred on its own geometric centre. Velocities of
// cluster members are Cartesian, in angstrom per generation.
#pragma once
#include <vector>

#include "base/geometry.h"

namespace cluster {

// Makes a relaxed cluster whole again: along each axis, when the widest gap
// between neighbouring fractional coordinates lies inside the box rather than
// across its faces, the atoms beyond that gap are moved down by one box edge,
// so an atom that drifted across a face during the relaxation rejoins the rest.
// A cluster that sits whole in its box (the vacuum is its widest gap) is left
// as it is.
void unwrap_cluster(std::vector<base::Vec3>& frac, int natom);

}  // namespace cluster

// Swarm move of member i (0-based). On return, when ok is true: spg 0, lattice
// the tight box, pos the fractional positions in it and v the new velocities
// (also written into t_gstruct[i]). ok is false when the move cannot be made
// from what the member and the list hold (no usable relaxed cluster, no best
// copy, an empty local-best list) or when it would hand back close contacts or
// non-numbers; the caller then builds a random cluster instead. volume is
// not used.
void structclupso(int step, int i, int natom, int& spg, base::Mat3& lattice, double volume,
                  std::vector<base::Vec3>& pos, std::vector<base::Vec3>& v, bool& ok);

namespace cluster {

// One try of the evolution for a cluster member i (0-based) with generation
// code 30, 31 or 32: a random cluster, or the swarm move and then the vacuum
// box. A swarm move that cannot be made turns code into 30 for the next try.
// True when lattice, pos and v hold a new member.
bool evolve_cluster(int step, int i, int& code, int natom, int& sgid, base::Mat3& lattice,
                    std::vector<base::Vec3>& pos, std::vector<base::Vec3>& v);

}  // namespace cluster
