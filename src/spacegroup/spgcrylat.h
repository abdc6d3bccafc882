// Lattices by crystal system: conventional cells of a space group (spgcrylat)
// and primitive cells of its Bravais lattice (gensymlat / latconver), for a
// target volume. Lattice matrices hold the cell vectors as rows.
#pragma once
#include <array>

#include "base/geometry.h"

namespace spgcrylat {

// Most lattice draws of one spggenlat call before it reports failure.
inline constexpr int kMaxLatticeDraws = 20000;

// An accepted conventional cell of group n with volume nlattice_points(n) * volume.
// False when no draw passes within kMaxLatticeDraws (lat then holds the last draw).
bool spggenlat(double volume, int n, base::Mat3& lat);
// One conventional cell of group n scaled to volume; no test. Zero matrix for n outside 1..230.
void gensymlat(int n, double volume, base::Mat3& lat);
// lat from the parameters p with the three lengths scaled to the volume.
void latconver(const std::array<double, 6>& p, base::Mat3& lat, double volume);
// The acceptance test of the crystal side (the same as check_lat).
bool cl_checklattice(const base::Mat3& lat);

// Six uniform numbers, redrawn while a ratio of the first three leaves (0.1, 10).
std::array<double, 6> draw_six();

}  // namespace spgcrylat

// One primitive cell of the Bravais lattice of group n with the given volume; no
// test. Zero matrix for n outside 1..230.
void gensymlat(int n, double volume, base::Mat3& lat);
void latconver(const std::array<double, 6>& p, base::Mat3& lat, double volume);
