// Push-apart of the atoms of a moved crystal: lengthens short cell vectors,
// keeps every atom clear of its own periodic images and pushes close pairs
// apart along the line joining them, enlarging the cell step by step when the
// sweeps do not converge.
#pragma once
#include <span>

#include "base/array.h"
#include "base/geometry.h"

namespace adjustat {

// Sweeps per volume level and the number of volume levels beyond the start
// (each adds 5 % of the starting volume).
inline constexpr int kSweepsPerLevel = 100;
inline constexpr int kVolumeLevels = 20;

// cellv: lattice vectors as rows (changed in place); atompos: fractional
// positions (changed in place, returned reduced into [0, 1)); atomid: nsp+1
// 0-based first-atom indices, atomid[nsp] = natom; atomdis: (nsp, nsp) minimum
// distances. lgc is true when the last sweep found every pair of distinct atoms,
// at every lattice translation, at least its minimum distance apart. A cell
// without a positive finite volume, or a non-finite position, gives lgc false
// with nothing changed.
void adjust_atoms(base::Mat3& cellv, std::span<base::Vec3> atompos, std::span<const int> atomid,
                  const base::Array2<double>& atomdis, bool& lgc);
// The layer variant: the same steps, except that a cell vector shorter than
// the largest minimum distance is lengthened without shortening another one.
void adjust_atoms_2d(base::Mat3& cellv, std::span<base::Vec3> atompos, std::span<const int> atomid,
                     const base::Array2<double>& atomdis, bool& lgc);

}  // namespace adjustat
