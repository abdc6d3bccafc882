// Coordination-driven slab candidates: the searched atoms are added one by one
// on spheres around substrate surface atoms and earlier slab atoms that still
// lack neighbours, as the coordination-number block of the input asks
// (@COORDINATE_NUMBER, type_input::coor_num: centre element, neighbour element,
// target sub_coor, allowance interf_coor, window r_min < d < r_max).
//
// Working data of one generator call: the surface atoms (substrate atoms in a
// band of `margin` angstrom around the search regions), their neighbour counts
// per coordination line, the counts of the placed slab atoms and the line
// look-up of every element pair (coor_table). Count arrays have one row per
// atom and one column per coordination line: counts(atom, line).
//
// Every distance goes through the one in-plane kernel (xtools::in_plane_checker):
// images along a and b, none along c. Every loop is bounded; the generator
// reports failure through ok. An element pair that meets without a line in
// @COORDINATE_NUMBER is a framed error naming the pair.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "base/array.h"
#include "spacegroup/image_checker.h"
#include "surface/slab/type_surface.h"

namespace type_surface {

// Line look-up of every element pair that meets in the generator, built once
// per call from the input's lines and the elements of the surface atoms, the
// substrate and the slab.
struct coor_table {
  std::vector<std::string> names;  // element symbols (trimmed), id = index
  std::vector<int> center, neighbor;  // element id of each line's centre and neighbour
  std::vector<int> target;            // sub_coor of each line
  std::vector<int> limit;             // sub_coor + interf_coor of each line
  std::vector<int> add_species;       // first slab species of each line's neighbour, -1 none
  // Substrate counts (centre = surface atom, neighbour = substrate atom):
  // the first line of the pair in block order and its window.
  base::Array2<int> sub_line;
  // Checks of a trial atom T against a partner P: the last line P -> T
  // (partner's count), the last line T -> P (trial's count) and the window of
  // the last line matched for either, indexed (P, T).
  base::Array2<int> line_pt, line_tp;
  base::Array2<double> r_min, r_max;
  std::vector<int> surface_id, sub_id, slab_id, species_id;  // element id per atom / species
  spgmodule::ImageChecker img{base::Mat3{}};
};

// Builds the look-up; stops with a framed error naming the pair and
// @COORDINATE_NUMBER when a pair that meets has no line: (surface atom,
// substrate atom) for the substrate counts, (partner, slab atom) in both
// directions for the checks, partners being surface atoms and slab species.
coor_table make_coor_table(const surface& s, const type_input::input& inp, const std::vector<std::string>& surface_ele);

// Substrate atoms strictly inside the band from the lowest z of the search
// regions minus margin to the highest plus margin (margin in angstrom along
// the third vector), in substrate order. No regions: none.
void choose_surface_atom(const surface& s, double margin, std::vector<Vec3>& surface_pos,
                         std::vector<std::string>& surface_ele);

// Neighbours each surface atom already has in the substrate, per line, added
// to sub_coor_list (surface atoms x lines, zeroed by the caller). False at the
// first substrate partner closer than the line's r_min (beyond 0.001 angstrom)
// or a count above the line's sub_coor; the counts gathered so far stay.
void cal_sub_num(const surface& s, const type_input::input& inp, const coor_table& tbl,
                 base::Array2<int>& sub_coor_list, const std::vector<Vec3>& surface_pos, bool& ok);

// Acceptance test of slab atom idx at its trial position pos[idx] against the
// surface atoms and the placed slab atoms (the first count_i[s] of each
// species block): no partner closer than the pair's r_min, every partner in
// the window counted for both atoms, no count above its line's limit. Counts
// are raised in place (the caller passes trial copies).
void check_coor2(const surface& s, const type_input::input& inp, const coor_table& tbl, const std::vector<int>& count_i,
                 int idx, bool& ok, base::Array2<int>& sub_coor_list, base::Array2<int>& interf_coor_list,
                 const std::vector<Vec3>& surface_pos);
// The earlier form: limits are sub_coor alone, the slab partners are all atoms
// before idx; writes "OK1", "radius1 r_min r_max" per surface atom, "OK2" and,
// on a normal return, "OK3" to `out`.
void check_coor(const surface& s, const type_input::input& inp, const coor_table& tbl, int idx, bool& ok,
                base::Array2<int>& sub_coor_list, base::Array2<int>& interf_coor_list,
                const std::vector<Vec3>& surface_pos, std::ostream& out);

// Bounds of the placement loop: cycles per slab atom, attempts per chosen
// centre, centre draws per cycle.
inline constexpr int kCyclesPerAtom = 100;
inline constexpr int kPlacementAttempts = 500;
inline constexpr int kCentreDraws = 1000;
// Places every slab atom on a sphere (radius the middle of the line's window)
// around a surface atom or placed slab atom that still lacks neighbours.
// sub_coor_list is not changed. False when the cycles run out or no centre
// is left; positions placed so far stay.
void random_sphere_coor(surface& s, const type_input::input& inp, const std::vector<Vec3>& surface_pos,
                        const std::vector<std::string>& surface_ele, const base::Array2<int>& sub_coor_list, bool& ok);

// Placement calls of one generator call.
inline constexpr int kSphereCalls = 5;
// The coordination-driven generator: surface atoms (margin 3 angstrom),
// their substrate counts, then up to kSphereCalls placements.
void coordinate_interface(surface& s, const type_input::input& inp, bool& ok);

}  // namespace type_surface
