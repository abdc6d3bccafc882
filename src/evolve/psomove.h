// The particle-swarm move of a three-dimensional crystal member.
#pragma once
#include <vector>

#include "base/geometry.h"

// Passes of one move (a new cell and a new random factor each) and lattice
// draws of one pass before the move gives up.
inline constexpr int kPsoPasses = 500;
inline constexpr int kPsoLatticeDraws = 500;

// Inertia weight of generation step: 0.9 - 0.5 step / MaxStep (single-precision constants).
double pm_weight(int step);

// Speed limit of one axis: when the largest |v[a][axis]| over the natom atoms
// exceeds 0.2 (single precision), every atom's component along that axis is
// scaled down so that the largest becomes 0.2.
void limit_speed(std::vector<base::Vec3>& v, int natom, int axis);

// The moved positions of the natom atoms, old + v, each coordinate wrapped
// into [0, 1) (one that rounds up to 1 is 0), into `moved`, which holds
// natom entries already.
void wrap_moved(const std::vector<base::Vec3>& old, const std::vector<base::Vec3>& v, int natom,
                std::vector<base::Vec3>& moved);

// Moves member i (0-based slot) of the trial population towards its own
// relaxed structure and the kept structure of its formula group, puts the new
// positions into a random lattice of an allowed space group with the volume
// of the relaxed cell and pushes close atoms apart. velocity is replaced by the
// member's stored velocity and, on success, by the new one; positions (natom
// entries) are written only on success. volume receives the relaxed volume,
// lattice and sgid the new cell and its group. gen_flag is false when the
// attempts run out, and at once when the member itself failed, the relaxed cell
// has no positive finite volume, a kept structure of another size is chosen,
// or the move would produce a value that is not a number.
void struct3dpso(int step, int i, int natom, base::Mat3& lattice, double& volume,
                 std::vector<base::Vec3>& positions, std::vector<base::Vec3>& velocity, bool& gen_flag,
                 int& sgid);
