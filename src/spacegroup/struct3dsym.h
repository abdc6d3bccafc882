// The symmetric random crystal generator (generation code 1).
#pragma once
#include <vector>

#include "base/array.h"
#include "base/geometry.h"

// Attempts of struct3dsym before it reports failure.
inline constexpr int kSymmetricAttempts = 1001;
// Attempts in a row without any lattice after which the volume is refused.
inline constexpr int kLatticeFailuresBeforeStop = 8;

// One random crystal with space-group symmetry for counts (atoms of each of the
// nsp species in the primitive cell, natom in total) and the primitive volume.
// On success: spg the group used, matrix the occupation matrix, lat the
// primitive lattice (rows), positions natom fractional positions grouped by
// species, velocities zero. False after kSymmetricAttempts failed attempts, or
// at once when no group is allowed for the composition. Stops the run with a
// framed error naming Volume when the first kLatticeFailuresBeforeStop groups
// drawn get no lattice at all.
bool struct3dsym(int nsp, const int* counts, int natom, double volume, const base::Array2<double>& dist,
                 int& spg, base::Array2<int>& matrix, base::Mat3& lat, std::vector<base::Vec3>& positions,
                 std::vector<base::Vec3>& velocities);
