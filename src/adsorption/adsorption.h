// Adsorption structure generation: adsorbates (single atoms or rigid
// molecules) placed on a fixed substrate slab.
//
// The data lives in adsor_info (input/adsor_info.h): readcpos fills the
// substrate supercell, the adsorption points and the merged atom list once at
// start-up; the routines here place adsorbate sites (fractional in the
// substrate supercell, one per adsorbate, in the order of adsor_info::ad_id),
// check their distances, expand them into atoms and store whole candidates in
// the population records.
//
// Indexing is 0-based throughout: adsorbate types, substrate species, points,
// adsorbates and members; messages print 1-based numbers.
#pragma once
#include <string>
#include <vector>

#include "base/geometry.h"
#include "layer/planegroup.h"

namespace adsorption {

// Most random site sets (or point choices) tried for one candidate before the
// generator gives up; a first generation that cannot be built stops with a
// framed error, a later member takes the dispatcher's failure path.
inline constexpr int kRandomTries = 200000;
// Most lattice draws and placement rounds of one pattern of mode 2.
inline constexpr int kPatternRounds = 200;

// ---- placement of point sets and expansion into atoms ----

// Places the n Cartesian points car[0..n) in cell `lat` (rows): optionally
// turned about z (mode 2: one uniform draw, angle in [0, pi/2), a proper
// rotation; mode 1: as given), converted to fractional coordinates, shifted so
// that point 0 lands on `position`, every coordinate wrapped into [0, 1).
void ca2dr_ad(const base::Vec3& position, const base::Vec3* car, base::Vec3* frac, int n, const base::Mat3& lat,
              int mode);
// Merged atom list of one structure from the adsorbate sites pos (one per
// adsorbate, adsor_info::ad_id order): substrate atoms and every adsorbate's
// atoms into their slots (sub_tauindex, ad_tauindex). pos_new must hold M atoms.
// Molecules are placed by ca2dr_ad in `mode` (1: template orientation).
void mol2atom_ad(const std::vector<base::Vec3>& pos, std::vector<base::Vec3>& pos_new, int mode = 1);

// ---- distances ----

// Shortest distance between fractional points p and q over in-plane images
// and the nearest image along c, using only the slab components of lat
// (a_x, a_y, b_x, b_y, c_z); at most 100.
double dire2lenth(const base::Mat3& lat, const base::Vec3& p, const base::Vec3& q);
// True when the adsorbate sites keep ad_lenth among themselves and sub_lenth
// from the substrate (minimum image in the plane and along c), and no two
// adsorbates share one of their bondtype nearest substrate atoms.
bool dist_adcheck(const base::Mat3& lat, const std::vector<base::Vec3>& sub_pos, const std::vector<base::Vec3>& sites);

// Marks adsorption point q taken in the occupancy o (one entry per point),
// and every point closer to it than the adsorbate distance of the two types.
void take_point(int q, std::vector<int>& o);

// ---- symmetric patterns ----

// Plane-lattice type (1 oblique, 2 rectangular, 3 square, 4 hexagonal) with
// the tolerance 0.01 (lengths and radians); 60 and 120 degrees both hexagonal.
int check_latticetype_ad(const base::Mat3& lat);
// A random plane group of lattice type `type`; plane_group unchanged for a
// type outside 1..4.
void select_lat_index(int type, int& plane_group);
// A random cell of group g with in-plane area `area` and c = (0, 0, 10);
// false when none could be drawn.
bool gen_2d_lattice(int g, double area, base::Mat3& lat);
// Pattern of one face: typ[t] points of each type on Wyckoff positions of
// group g in lat, keeping ad_lenth; adpos gets the points type by type.
// False when the occupation budget ran out.
bool gendpos(int g, const std::vector<int>& typ, const base::Mat3& lat, std::vector<base::Vec3>& adpos);
// One attempt at the points of type t on group g, tested against the points
// already in placed; the wycn state of adsor_info carries the closed fixed
// positions. False when this attempt failed (placed is then unchanged).
bool set_2dwyckoff(int g, int t, const std::vector<int>& typ, const base::Mat3& lat,
                   std::vector<planegroup::PlacedPoint>& placed);
// Distinct points of pts (first occurrences, in order): two points are one
// when a lattice translation brings them within 0.001 angstrom in the plane.
void posdeter2d(const base::Mat3& lat, const std::vector<base::Vec3>& pts, std::vector<base::Vec3>& out);
// True when the fractional points a and b coincide modulo the plane lattice.
bool dis2d(const base::Mat3& lat, const base::Vec3& a, const base::Vec3& b);
// Symmetric pattern of one slab face (modes 1 and 2 of AdsorptionSymmetry);
// face 1 starts a new pattern, face 2 keeps the group and lattice of the last
// one. pos receives (x, y, 0) fractional in latmatrix. False when no pattern
// could be made within the bounds.
bool gen_adatom_pos(double slab_area, const std::vector<int>& typ, base::Mat3& latmatrix, std::vector<base::Vec3>& pos,
                    int& plane_group, int face);
// Points fractional in lat1 re-expressed in lat2, wrapped into [0, 1).
void trans_ad_pos(const base::Mat3& lat1, const std::vector<base::Vec3>& pos1, const base::Mat3& lat2,
                  std::vector<base::Vec3>& pos2);

// ---- generators ----

// Member i (0-based) built on the adsorption points (style 2); false when no
// point choice was found within the bounds (the member is then unchanged).
bool init_adsorp2_struct(int i);
// Member i built on random sites or a symmetric pattern (style 1).
bool init_adsorp1_struct(int i);
// The first generation: every member by the generator of the run's style.
void adstructgenerator();
// A fresh structure for member i in a later generation (code 80): the
// generator of the run's style; false when it gave up.
bool adsorption_renew(int i);

// Draws the adsorbate count of every type (adsor_info::raatom; with BothSide
// and a range, the face split in sidatom), one uniform draw per type.
void draw_counts();

// Heights of the slab: lowest and highest substrate atom (fractional along c),
// taken across the largest vacuum gap so that a slab cut by the cell's z = 0
// plane is one piece; z_bot may be negative.
void slab_heights(const std::vector<base::Vec3>& sub_pos, double& z_bot, double& z_top);

}  // namespace adsorption
