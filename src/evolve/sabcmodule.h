// Structure generators of the artificial-bee-colony search and the random
// lattice mutation.
//
// The three roles share one argument list: nsp species with counts[s] atoms
// each (natom in all) in the primitive cell, the target volume, the (nsp, nsp)
// minimum distances, the space group sgid, the Wyckoff occupation wyc
// (kMaxWyckoff rows, one column per species: wyc(k, s) orbits of position k for
// species s), and the outputs lattice (rows), positions (natom, fractional,
// species in order), velocities (zero) and gen_flag. On failure positions and
// velocities are left alone.
#pragma once
#include <vector>

#include "base/array.h"
#include "base/geometry.h"

namespace sabcmodule {

// Attempts of one role call before it gives up.
inline constexpr int kAbcAttempts = 1001;

// Scout: a new group, lattice and Wyckoff arrangement (as the symmetric generator).
void struct3dsymabcsco(int nsp, const int* counts, int natom, double volume, const base::Array2<double>& dist,
                       int& sgid, base::Array2<int>& wyc, base::Mat3& lattice, std::vector<base::Vec3>& positions,
                       std::vector<base::Vec3>& velocities, bool& gen_flag);
// Employed bee: keeps sgid, draws a new lattice and a new Wyckoff arrangement (returned in wyc).
void struct3dsymabcemp(int nsp, const int* counts, int natom, double volume, const base::Array2<double>& dist,
                       int& sgid, base::Array2<int>& wyc, base::Mat3& lattice, std::vector<base::Vec3>& positions,
                       std::vector<base::Vec3>& velocities, bool& gen_flag);
// Onlooker: keeps sgid and the occupation wyc, draws a new lattice and new free
// coordinates for the same Wyckoff positions.
void struct3dsymabconl(int nsp, const int* counts, int natom, double volume, const base::Array2<double>& dist,
                       int& sgid, base::Array2<int>& wyc, base::Mat3& lattice, std::vector<base::Vec3>& positions,
                       std::vector<base::Vec3>& velocities, bool& gen_flag);

// Places the orbits that wyc names on the current group (spgmodule::spgdata) in
// lattice: conventional positions (resized to at least 4 natom), nconv =
// nlattice_points * natom, ok true when exactly nconv atoms were placed with
// every minimum distance kept.
void abcsetwyckoff(int nsp, const int* counts, int natom, const base::Mat3& lattice,
                   const base::Array2<double>& dist, const base::Array2<int>& wyc, std::vector<base::Vec3>& conventional,
                   int& nconv, bool& ok);

// Strains the lattice (rows) by I + E with a random matrix E: diagonal entries
// in (1/e, 1], off-diagonal ones of magnitude in (0.5/e, 0.5].
void lat_mutation(base::Mat3& lattice);

}  // namespace sabcmodule
