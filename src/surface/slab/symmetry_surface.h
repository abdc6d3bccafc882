// Plane-group symmetric slab candidates: the searched atoms get in-plane
// positions that carry a plane group's symmetry (each atom its own height in
// the search box). Both generators run on the one plane-group orbit engine
// (layer/planegroup.h) and its table (lspgdatainfo::dspacdata); they own no
// data beyond one call.
//
// - symmetry_surface2: the search's generator. The lattice type of the cell's
//   first two vectors (adsorption::check_latticetype_ad) decides the range of
//   groups; a group is drawn among those of the range that SPECIFY_GROUP_2D
//   allows; the atoms of each species are split over Wyckoff orbits (fixed
//   positions taken by one species are closed to the later ones) and each
//   orbit is kept only when it clears the atoms already placed.
// - symmetry_surface: the alternative generator by symmetry operations (not
//   used by the search): weighted group draw over the allowed groups of the
//   cell's Bravais class, orbits without distance tests, one random in-plane
//   shift of the whole pattern.
//
// A hexagonal cell given at 60 degrees is worked in its 120-degree setting
// (a, b - a), where the table's operations are symmetries, and the positions
// are converted back. Coincident images are compared modulo lattice
// translations. Every loop is bounded: the generators report failure.
// Conventions as in type_surface.h (cell as columns, atoms 0-based, species
// in the order of cntarr, slab atoms grouped by species).
#pragma once
#include <array>
#include <string>
#include <vector>

#include "layer/planegroup.h"
#include "surface/slab/type_surface.h"

namespace type_surface {

using planegroup::Vec2;

// Bounds of the Wyckoff-set generator: group attempts of one call, type
// attempts (calls of set_2dwyckoff_surf) of one group attempt per lattice
// point, orbit-count draws per call per lattice point, tries per orbit.
inline constexpr int kGroupAttempts = 5001;
inline constexpr planegroup::OccupationBudget kSlabBudget{10000, 101, 30};
// Bounds of the generator by symmetry operations: orbit-count draws per
// species and expansions per orbit before a new group is drawn.
inline constexpr int kCountDraws206 = 10001;
inline constexpr int kExpansions206 = 10001;

// Cell in which the plane-group operations act (vectors as rows): the
// candidate's cell, or for a hexagonal cell at 60 degrees the 120-degree
// setting (a, b - a) with sixty set.
base::Mat3 plane_cell_rows(const Mat3& lat_cols, bool& sixty);
// Fractional in-plane point of the 120-degree setting in the cell's own basis
// (x - y, y) when sixty, wrapped into [0, 1).
Vec2 from_plane_cell(const Vec2& p, bool sixty);

// A plane group of lattice type `type` allowed by `allowed` (SPECIFY_GROUP_2D):
// drawn like adsorption::select_lat_index (end numbers of the range half as
// likely) among the allowed ones. Stops with a framed error naming
// SPECIFY_GROUP_2D when the type's range holds no allowed group.
int draw_allowed_group(int type, const std::array<bool, 17>& allowed);

// Minimum in-plane distance of each species pair, 0.7 (r_s + r_k).
base::Array2<double> plane_distances(const std::vector<std::string>& elements);

// One species (index i) of group spg on the engine: orbit counts, then the
// orbits (wycn / wycn_old: Wyckoff state, see planegroup::occupy_types).
// placed holds the points of the earlier species (120-degree setting when the
// cell is at 60 degrees) and gets this species' points on success.
void set_2dwyckoff_surf(const surface& s, int spg, int i, const std::vector<int>& cntarr,
                        const std::vector<std::string>& elements, std::vector<planegroup::PlacedPoint>& placed,
                        bool& ok, std::array<int, 27>& wycn, std::array<int, 27>& wycn_old);
// One group attempt over every species; pos_sym[i] gets species i's points in
// the cell's own basis; fail when the attempt's budget ran out.
void gendpos_surf(const surface& s, int spg, const std::vector<int>& cntarr, const std::vector<std::string>& elements,
                  std::vector<std::vector<Vec2>>& pos_sym, bool& fail, std::array<int, 27>& wycn,
                  std::array<int, 27>& wycn_old);

// The search's plane-group generator. Heights are drawn first in the z range
// of sch_box; on success x, y of every atom and spg are written. False after
// kGroupAttempts failed group attempts (heights new, x and y unchanged) or
// when the counts do not add up to the slab atoms.
void symmetry_surface2(surface& s, const type_input::input& inp, const std::vector<std::string>& elements,
                       const std::vector<int>& cntarr, int& spg, bool& ok);

// Distinct points of the n first points of tmpb (first occurrences in order):
// two points are one when a lattice translation of the cell (columns) brings
// them within 0.001 angstrom in the plane.
void posdeter2d(const Mat3& cell, const std::vector<Vec2>& tmpb, int n, int& nout, std::vector<Vec2>& resf);
// True when ci and cm are one point in that sense.
void dis2d(const Mat3& cell, const Vec2& ci, const Vec2& cm, bool& same);

// Orbit of a point under every operation of group g, images wrapped into
// [0, 1) and reduced modulo lattice translations (|dx| + |dy| < 0.001).
void gen_2d_pos(const Vec2& point, int g, planegroup::Orbit& orbit, int& count);
// The generator by symmetry operations: writes pos and ele (species symbols)
// and spg; false after kGroupAttempts group draws without a placement. Stops
// with a framed error naming SPECIFY_GROUP_2D when the cell's class admits no
// allowed group.
bool symmetry_surface(surface& s, const type_input::input& inp, const std::vector<std::string>& spearr,
                      const std::vector<int>& cntarr, int& spg);

}  // namespace type_surface
