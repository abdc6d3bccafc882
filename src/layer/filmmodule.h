// Films: slabs of a given thickness with space-group symmetry, cut from a
// crystal whose third vector is the thickness and then opened (third vector
// 10 x thickness below 3 angstrom, 6 x from 3 on, heights pressed towards the
// middle by the same factor). The symmetric generator (structfilmsym), the one
// without symmetry (structfilmrand), the group list, lattice, occupation and
// orbit steps they are made of, and the in-plane push-apart of the film swarm
// move (adjustatomfilm).
//
// Groups come from the crystal table (spgdatainfo::spacdata); only those whose
// operations are isometries of a film cell are offered: 1-142 and the
// hexagonal-axis trigonal and hexagonal groups, not the cubic ones nor the
// rhombohedral ones (held on rhombohedral axes); 1-15 get a right in-plane
// angle. The per-position selection probabilities of the film occupation
// belong to this module (fm_oc_probability), not to the table.
//
// Module state: fm_spglist and fm_oc_probability, refilled by fm_spg_set_list.
// Species and Wyckoff entries are 0-based; groups 1..230.
#pragma once
#include <array>
#include <vector>

#include "base/array.h"
#include "base/geometry.h"
#include "spacegroup/spgdatainfo.h"
#include "spacegroup/wyckoff.h"

namespace filmmodule {

// Attempts of the generators, occupation matrices per attempt, orbit draws,
// random draws per atom, and pushes of one atom in adjustatomfilm.
inline constexpr int kFilmAttempts = 1001;
inline constexpr int kOccupationTries = 500;
inline constexpr int kOrbitDraws = 2001;
inline constexpr int kOccupationCount = 1000;
inline constexpr int kRandomDraws = 10001;
inline constexpr int kPushesPerAtom = 2000;

// Entry g - 1: -1 when group g is allowed for the last composition, else 0.
extern std::array<int, 230> fm_spglist;
// Selection probability of Wyckoff entry k of group g: [g - 1][k].
extern std::array<std::array<double, spgdatainfo::kMaxWyckoff>, 230> fm_oc_probability;

// True when group g can be offered to films at all.
bool film_group(int g);
// Fills fm_spglist for the counts (a group is allowed when it suits films and
// every count is a positive multiple of its smallest multiplicity) and resets
// every selection probability to 1.
void fm_spg_set_list(int nsp, const int* counts);
// True when fm_spglist allows some group.
bool fm_any_allowed();
// A random allowed group; 0 when the list allows none.
int fm_gen_sg_num();
// Film lattice of group sg: rows (a, 0, 0), (b cos g, b sin g, 0), (0, 0,
// thickness) with a b sin g = area; 1-15: length ratio in (0.1, 10) and a right
// angle; 16-74 the same ratio, right angle; 75-142 a = b, right angle; 143-194
// a = b at 120 degrees. False (lat zero) for a group that is not a film group,
// an area or thickness that is not positive, or draws that ran out.
bool fm_spggenlat(int sg, double area, double thickness, base::Mat3& lat);
// Rescales the cell (a, b, gamma) to the area: m rows (a s, 0), (b s cos g, b s sin g).
void fm_latconvert(const base::Vec3& par, double area, std::array<std::array<double, 2>, 2>& m);

// Occupation matrix omat(k, j) (27 x nsp) for group sg from the module's
// selection probabilities, which decay by 0.85 for every take. False after
// kOccupationCount counted tries for one species.
bool fm_genocmatrix(int sg, int nsp, const int* counts, base::Array2<int>& omat);
// A random orbit of entry k of group sg (n distinct points).
void fm_getcoords(int sg, int k, int& n, OrbitBuffer& pts);
void fm_reduce_symmetry_pos(const OrbitBuffer& p, int m, int& n, OrbitBuffer& pts);
// True when no two points of an orbit are closer than dmin: images along all
// three vectors for distinct points, a point's own images along the plane.
bool fm_dist_check_cry(const base::Mat3& lat, const base::Vec3* pts, int n, double dmin);
// True when no orbit point is closer than dist(t, j) to a placed atom of species t.
bool fm_dist_check_tau(const base::Array2<double>& dist, const base::Mat3& lat, int nplaced, const PlacedAtom* placed,
                       int j, const base::Vec3* orbit, int n);
// Places the composition on group sg in lat (thickness-high cell): pos gets natom atoms by species.
bool fm_setwyckoff(int sg, int nsp, const int* counts, int natom, const base::Mat3& lat,
                   const base::Array2<double>& dist, base::Array2<int>& omat, std::vector<base::Vec3>& pos);

// Opens a thickness-high cell into the film slab (in place).
void open_slab(double thickness, base::Mat3& lat, std::vector<base::Vec3>& pos);
// Factor of the opened third vector: 10 below 3 angstrom, 6 from 3 on.
double slab_factor(double thickness);

bool structfilmsym(int nsp, const int* counts, int natom, double area, double thickness,
                   const base::Array2<double>& dist, int& sg, base::Array2<int>& omat, base::Mat3& lat,
                   std::vector<base::Vec3>& pos, std::vector<base::Vec3>& v);
bool fm_randomcoordinates(int nsp, const int* counts, int natom, const base::Mat3& lat,
                          const base::Array2<double>& dist, std::vector<base::Vec3>& pos);
bool structfilmrand(int nsp, const int* counts, int natom, double area, double thickness,
                    const base::Array2<double>& dist, base::Mat3& lat, std::vector<base::Vec3>& pos,
                    std::vector<base::Vec3>& v);

// Pushes atoms closer than dmin to an earlier (settled) atom or its in-plane
// images apart within the plane; heights never change. False when one atom
// needed more than kPushesPerAtom pushes, or when a lattice translation in the
// plane is shorter than dmin (every atom would sit too close to its own images).
bool adjustatomfilm(int natom, double dmin, const base::Mat3& lat, std::vector<base::Vec3>& pos);

}  // namespace filmmodule
