// Putting a cluster into a periodic box for the periodic external codes: the
// box edges become the cluster's extents plus vacuum margins, and the cluster
// is centred in it. Owns no data; works on the caller's lattice and positions.
#pragma once
#include <vector>

#include "base/geometry.h"

// margins: vacuum added along x, y and z (angstrom; the Vacancy key).
// lattice: in, the current orthogonal box (only the diagonal is read); out, the
//          new diagonal. Off-diagonal elements are left as they are.
// tau:     fractional positions of the first natom atoms, in the old box on
//          entry and in the new box on return.
// The cluster's centre lands at 0.5 along each axis. Coordinates closer to 0
// than 0.01 (either side) become 0.01 and those above 0.99 become 0.99, so no
// atom sits on a face. Along an axis whose new edge is zero (no extent and no
// margin) the atoms are put at 0.5 instead of dividing by zero. natom <= 0
// leaves everything unchanged. No allocation.
void buildcluster(const base::Vec3& margins, int natom, base::Mat3& lattice, std::vector<base::Vec3>& tau);
