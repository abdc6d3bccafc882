// Crystals without imposed symmetry: the random generator (code 4, honouring
// FixCell and FixAtom of cell.dat), the sub-cell generator (code 3) and the grid
// generator (code 2). Positions are fractional, species by species; species
// and atoms are 0-based.
#pragma once
#include <array>
#include <vector>

#include "base/array.h"
#include "base/geometry.h"

// Lattice draws of one attempt, and attempts of struct3drandom before failure.
inline constexpr int kRandomLatticeDraws = 500;
inline constexpr int kRandomAttempts = 1000;

namespace randcoord {

struct atomic_coords {
  int typ;  // species (0-based)
  base::Vec3 pos;
};

// Random positions for lat; false when some atom found no place in 10001 draws.
bool randomcoordinates(int nsp, const int* counts, int natom, const base::Mat3& lat,
                       const base::Array2<double>& dist, std::vector<base::Vec3>& pos);
// False when p (species) is closer than the minimum to one of atoms[0..nplaced)
// over the 27 neighbouring cells.
bool dist_check_pos(const base::Array2<double>& dist, const base::Mat3& lat, int nplaced,
                    const atomic_coords* atoms, int species, const base::Vec3& p);

}  // namespace randcoord

// One triclinic lattice draw scaled to the volume (no test).
void randomlattice(double volume, base::Mat3& lat);
// Random crystal for the composition; the fixed cell with FixCell, the special
// atoms first with FixAtom. False after kRandomAttempts failed attempts. Stops
// the program (as the volume warning says) when 500 lattices are rejected.
bool struct3drandom(int nsp, const int* counts, int natom, double volume, const base::Array2<double>& dist,
                    base::Mat3& lat, std::vector<base::Vec3>& pos, std::vector<base::Vec3>& v);

// Random repetitions (n1, n2, n3) whose product divides every count.
std::array<int, 3> decomposecell(int nsp, const int* counts);
// Supercell of a random cell holding 1/g of the atoms. False when the small
// cell could not be made.
bool struct3dsub(int nsp, const int* counts, int natom, double volume, const base::Array2<double>& dist,
                 const std::array<int, 3>& ncell_request, base::Mat3& lat, std::vector<base::Vec3>& pos,
                 std::vector<base::Vec3>& v);

// The largest element of dist (0.0 when none is positive).
double maxdist_atom(const base::Array2<double>& dist);
// Atoms on the points of a grid in a random lattice, shaken. volume may grow
// (with the warning) when it is too small for the grid. False when dist has no
// positive element.
bool struct3dgrid(int nsp, const int* counts, int natom, double& volume, const base::Array2<double>& dist,
                  base::Mat3& lat, std::vector<base::Vec3>& pos, std::vector<base::Vec3>& v);
