// The particle-swarm moves of layer members (codes 41, 42) and film members
// (codes 51, 52). Both steer towards the member's own relaxed structure and
// the first kept structure of the single local-best list, in a new cell of the
// relaxed in-plane area: a plane-group cell with the stacking height for
// layers, a film-group cell of the run's thickness (opened into a slab) for films.
#pragma once
#include <vector>

#include "base/geometry.h"

// Passes of one layer or film move before it gives up.
inline constexpr int kLayerPsoPasses = 500;

// Arguments as struct3dpso: i is the 0-based slot; volume is left as it is;
// positions are written only on success; velocity is replaced by the member's
// stored velocity and, on success, by the new one (zero along the stacking
// axis); sgid the plane group of the new cell. gen_flag false when the passes
// run out, and at once for a member whose own calculation failed or whose
// relaxed cell has no positive area.
void structlayerpso(int step, int i, int natom, base::Mat3& lattice, double& volume, std::vector<base::Vec3>& positions,
                    std::vector<base::Vec3>& velocity, bool& gen_flag, int& sgid);
// The film move: sgid a film space group; the third-axis velocity is scaled by
// T M3 / c; atoms closer than the smallest minimum distance are pushed apart in
// the plane.
void structfilmpso(int step, int i, int natom, base::Mat3& lattice, double& volume, std::vector<base::Vec3>& positions,
                   std::vector<base::Vec3>& velocity, bool& gen_flag, int& sgid);
