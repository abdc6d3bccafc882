// Layers: stacks of MultiLayer layers that share one plane group and one
// in-plane cell, each layer holding the atoms its column of @LayerType asks
// for, on two sheets DeltaZ above and below its mid-plane. The symmetric
// generator (struct2dsym) and the one without symmetry (struct2drand), with the
// group draw, cell, occupation, orbit, distance and centred-to-primitive steps
// they are made of. All symmetry comes from the plane-group engine
// (layer/planegroup.h).
//
// The layer cell has its vectors as rows: a = (a_x, 0, 0), b = (b_x, b_y, 0),
// c = (0, 0, c_z) with c_z = (MultiLayer - 1) LayerGap + VacuumGap; layer l
// (0-based) is centred at 0.5 VacuumGap + l LayerGap. Species, layers and
// Wyckoff entries are 0-based; plane groups are 1..17. Distances are in-plane
// and an atom's own in-plane images count.
//
// Module state: dspglist (the groups allowed for the last layer given to
// lm_spglist) and lm_ocp, the occupation preferences of the run.
#pragma once
#include <array>
#include <vector>

#include "base/array.h"
#include "base/geometry.h"
#include "layer/planegroup.h"

namespace layermodule {

using planegroup::Orbit;
using planegroup::PlacedPoint;
using planegroup::Vec2;

// Attempts of struct2dsym (a new group and cell each) and layer tries per attempt.
inline constexpr int kSymAttempts = 21;
inline constexpr int kLayerTries = 11;
// Occupation passes of one species in lm_ocmat.
inline constexpr int kOcmatPasses = 11;
// struct2drand: rejections of one atom, and of one structure, before it gives up.
inline constexpr int kAtomRejections = 100;
inline constexpr int kStructRejections = 1000;

// Entry g - 1: -1 when plane group g suits the counts last given, 0 when not.
extern std::array<int, 17> dspglist;
// Occupation preference of Wyckoff entry k of plane group g: [g - 1][k], at
// start the table's ocp. lm_ocmat lowers and resets it, and the changes last
// for the rest of the run, so that successive layers get varied occupations;
// it lives here, not in the shared plane-group table, which every other reader
// takes as fixed.
extern std::array<std::array<double, lspgdatainfo::kMaxPlaneWyckoff>, 17> lm_ocp;

// A random plane group, 1 + nint(16 u).
int lm_genspgnum();
// A cell of group spg's lattice class with in-plane area `area` and height
// (nlayers - 1) layer_gap + vacuum_gap. False, with lat all zero, for a group
// outside 1..17, an area that is not positive, or a cell draw that ran out.
bool lm_gen2dlat(int spg, double area, int nlayers, double layer_gap, double vacuum_gap, base::Mat3& lat);
// Fills dspglist for one layer's counts (n species): a group is allowed when
// every count times its lattice points reaches, and every count is a multiple
// of, its smallest multiplicity.
void lm_spglist(int n, const int* counts);

// Occupation of one layer: omat(k, s) = orbits of entry k for species s (omat
// is resized to 9 x nsp). Reads and changes lm_ocp of the group. False when some
// species cannot be split within kOcmatPasses passes.
bool lm_ocmat(int spg, int nsp, const int* counts, base::Array2<int>& omat);

// A random orbit of entry k of spg: n distinct points.
void lm_getcoords(int spg, int k, int& n, Orbit& pts);
// Distinct points of pts_in[0..n_in) (coincidence modulo lattice translations).
void lm_reduce_pos(const Orbit& pts_in, int n_in, int& n_out, Orbit& pts_out);
// True when no point of a is closer than d_min to a point of b or its in-plane
// images; when a and b are the same list a point's own images count too.
bool lm_distcoords(const base::Mat3& lat, const Vec2* a, int count_a, const Vec2* b, int count_b, double d_min);
// True when no new point of species s is closer than dist(t, s) to a placed
// atom of species t (in-plane images included).
bool lm_distcheck(const base::Array2<double>& dist, const base::Mat3& lat, int nplaced, const PlacedPoint* placed,
                  int s, const Vec2* pts, int n);
// The same for one point.
bool lm_distcheck_atom(const base::Array2<double>& dist, const base::Mat3& lat, int nplaced,
                       const PlacedPoint* placed, int s, const Vec2& p);
// Places one layer: ltau[s] receives species s's points in placement order.
bool lm_set2dwyckoff(int spg, int nsp, const base::Array2<double>& dist, const base::Array2<int>& omat,
                     const base::Mat3& lat, std::vector<std::vector<Vec2>>& ltau);

// Conventional-to-primitive conversion ('M': a' = (a - b)/2, b' = (a + b)/2,
// coordinates (x - y, x + y, z); 'P': identity), wrapping into [0, 1) and
// dropping atoms that coincide with an earlier one; tau keeps the kept atoms
// first, nkept of them.
void lm_u2p(char centring, base::Mat3& lat, std::vector<base::Vec3>& tau, int& nkept);
// Rows of the new cell: row i of plat = sum_j L[i][j] row j of lat.
void lm_u2p_lat(const base::Mat3& L, const base::Mat3& lat, base::Mat3& plat);
// Coordinates times T (row vector times matrix), wrapped, coinciding atoms dropped.
void lm_u2p_tau(const base::Mat3& T, const std::vector<base::Vec3>& tau, std::vector<base::Vec3>& ptau);
// Two-dimensional row vector times matrix.
Vec2 lm_mulvm(const Vec2& v, const std::array<Vec2, 2>& m);

// Fractional heights of the two sheets of layer l.
void sheet_heights(int l, int nlayers, double layer_gap, double vacuum_gap, double delta_z, double& z_up,
                   double& z_down);

// One symmetric layer stack. layer_counts(s, l): atoms of species s in layer l
// per primitive cell; natom their sum. On success: spg the plane group, lat the
// primitive cell, pos natom fractional positions (by species, then layer, then
// placement), species_counts the conventional count of each species, and work
// one uniform number per element (the starting swarm velocity). False after
// kSymAttempts attempts (pos and species_counts untouched).
bool struct2dsym(int nsp, int natom, int nlayers, const base::Array2<int>& layer_counts, double layer_gap,
                 double vacuum_gap, double delta_z, double area, const base::Array2<double>& dist,
                 std::vector<int>& species_counts, int& spg, base::Mat3& lat, std::vector<base::Vec3>& pos,
                 std::vector<base::Vec3>& work);
// One layer stack without symmetry in an oblique cell (group 1).
bool struct2drand(int nsp, int natom, int nlayers, const base::Array2<int>& layer_counts, double layer_gap,
                  double vacuum_gap, double delta_z, double area, const base::Array2<double>& dist,
                  std::vector<int>& species_counts, base::Mat3& lat, std::vector<base::Vec3>& pos,
                  std::vector<base::Vec3>& work);

}  // namespace layermodule
