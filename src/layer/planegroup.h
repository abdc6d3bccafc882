// The plane-group orbit engine: everything that builds two-dimensional
// symmetric patterns from the plane-group table (lspgdatainfo::dspacdata).
// Layers, adsorbate patterns and plane-group slabs call it; none keeps a copy.
//
// What it offers:
// - the representative point of a Wyckoff position from two uniform numbers,
//   its images under the group's operations, and coincidence removal modulo
//   lattice translations (fractional or Cartesian tolerance, the caller's);
// - the plane-lattice type of a cell (oblique, rectangular, square, hexagonal)
//   with the caller's tolerance, and the plane groups of each type;
// - a random cell of a group's lattice class for a given area, with the height
//   of the third vector as argument;
// - the in-plane minimum-image test (spgmodule::ImageChecker in its in-plane
//   mode, an atom's own in-plane images included);
// - orbit placement and the type-by-type occupation, with the random draws
//   (orbit counts, orbit parameters) as hooks the caller supplies.
//
// Conventions: plane groups are numbered 1..17; Wyckoff entries and types are
// 0-based. Points are fractional (x, y) of the group's conventional cell.
// Functions ending in _rows take lattice vectors as rows (crystal side), those
// ending in _cols as columns (surface toolkit); the others need no lattice.
#pragma once
#include <array>
#include <functional>
#include <vector>

#include "base/array.h"
#include "base/geometry.h"
#include "layer/lspgdatainfo.h"
#include "spacegroup/image_checker.h"

namespace planegroup {

using Vec2 = std::array<double, 2>;
using Orbit = std::array<Vec2, lspgdatainfo::kMaxPlaneOps>;

// Coincidence tolerance of the layer generators: sum of |dx| + |dy| of two
// fractional points, modulo lattice translations (single-precision 0.0005).
inline constexpr double kSameFraction = 0.0005000000237487257;

// Lattice types.
enum : int { kDegenerate = 0, kOblique = 1, kRectangular = 2, kSquare = 3, kHexagonal = 4 };

// Record of plane group g (1..17).
const lspgdatainfo::dspacdata_type& group(int g);
// Lattice type a group needs: 1..4 for g in 1..17, 0 otherwise.
int lattice_class(int g);
// The plane groups of a lattice type: lo..hi (1..2, 3..9, 10..12, 13..17);
// false for any other type.
bool groups_of_type(int type, int& lo, int& hi);

// Wraps v into [0, 1).
double wrap01(double v);

// Representative point of Wyckoff entry k (0-based) of group g for the free
// parameters x = u1, y = u2, both coordinates wrapped into [0, 1).
Vec2 wyckoff_point(int g, int k, double u1, double u2);
// Images of p under every stored operation of g, each wrapped into [0, 1);
// m = the number of operations (multi[0]).
void orbit_images(int g, const Vec2& p, int& m, Orbit& raw);
// True when a and b differ by a lattice translation within tol
// (|dx| + |dy| of the nearest-translation difference below tol).
bool same_fraction(const Vec2& a, const Vec2& b, double tol);
// Distinct points of raw[0..m) in input order (first occurrences kept, their
// own coordinates); n of them in out, the rest of out zero. Two points are one
// when same_fraction says so.
void reduce_points(const Orbit& raw, int m, double tol, int& n, Orbit& out);
// The same with a Cartesian tolerance: two points are one when some lattice
// translation brings them closer than tol angstrom in the plane of lat
// (vectors as rows, the first two in-plane).
// True when some lattice translation brings a and b closer than tol angstrom
// in the plane of lat (vectors as rows).
bool same_point_rows(const base::Mat3& lat, const Vec2& a, const Vec2& b, double tol);
void reduce_points_rows(const base::Mat3& lat, const Orbit& raw, int m, double tol, int& n, Orbit& out);
void reduce_points_cols(const base::Mat3& lat, const Orbit& raw, int m, double tol, int& n, Orbit& out);
// Orbit of entry k of g for parameters (u1, u2): images, then reduce_points
// with the fractional tolerance tol.
void orbit(int g, int k, double u1, double u2, int& n, Orbit& out, double tol = kSameFraction);

// Lattice type of the first two vectors: a = |v1|, b = |v2|, gamma their angle
// (radians). Square or rectangular when |gamma - pi/2| < tol (square when
// |a - b| < tol); hexagonal when |a - b| < tol and |gamma - 2pi/3| < tol (or
// |gamma - pi/3| < tol with accept_60); oblique otherwise. Degenerate (0)
// when a vector is shorter than tol or the angle is not a number.
int lattice_type_rows(const base::Mat3& lat, double tol, bool accept_60);
int lattice_type_cols(const base::Mat3& lat, double tol, bool accept_60);

// Draws a cell of group g's lattice class with in-plane area `area` (rows
// (a, 0, 0), (b cos t, b sin t, 0), (0, 0, height)): oblique 1-2 (angle in
// (0.52, 2.62) rad), rectangular 3-9, length ratio in [0.2, 5]; square 10-12;
// hexagonal 13-17 at 120 degrees. False (lat all zero) for g outside 1..17, an
// area that is not positive and finite, or when kCellDraws draws all failed.
inline constexpr int kCellDraws = 10000;
bool plane_cell(int g, double area, double height, base::Mat3& lat);

// In-plane minimum-image test: true when b, or any image of b along the first
// two vectors, is closer than dmin to a. With same_atom the pair is one atom
// and only its own images count.
bool too_close_in_plane(const spgmodule::ImageChecker& img, const Vec2& a, const Vec2& b, double dmin,
                        bool same_atom);

// One placed point of a pattern.
struct PlacedPoint {
  int type;
  Vec2 p;
};

// Draw hooks: the orbit parameters (u1, u2) of one try, and the orbit counts
// of one type (orbits[k] = orbits of entry k; false when no counts could be
// drawn). The default parameter draw is two uniform numbers.
using ParameterDraw = std::function<void(double& u1, double& u2)>;
using OccupationDraw = std::function<bool(int type, std::array<int, lspgdatainfo::kMaxPlaneWyckoff>& orbits)>;
void uniform_parameters(double& u1, double& u2);

// Places one orbit of entry k of group g for type t: up to `tries` draws; a
// draw is kept when it has exactly multi[k] distinct points, they keep
// dist(t, t) among themselves and from their own in-plane images, and
// dist(s, t) from every placed point of type s (when check_placed). The points
// are appended to placed. img must be in-plane.
bool place_orbit(int g, int k, int t, const spgmodule::ImageChecker& img, const base::Array2<double>& dist,
                 int tries, bool check_placed, const ParameterDraw& draw, std::vector<PlacedPoint>& placed);

// Type-by-type placement: for each type t in order, the occupation hook gives
// the orbit counts and every orbit is placed (entries in stored order) with
// place_orbit; a type that fails is drawn again (new counts), up to
// type_rounds draws per type. False when a type cannot be placed; placed then
// holds the types placed before it.
bool place_types(int g, int ntypes, const spgmodule::ImageChecker& img, const base::Array2<double>& dist,
                 int tries_per_orbit, int type_rounds, const OccupationDraw& occupation, const ParameterDraw& draw,
                 std::vector<PlacedPoint>& placed);

// Type-by-type occupation with closed fixed positions (adsorbate patterns,
// plane-group slabs). For each type t with counts[t] points, in order:
// orbit counts are drawn over the Wyckoff entries (general position first;
// an entry is skipped when its multiplicity exceeds what is left; a free entry
// asks count(most = left / multi, false), a fixed one count(1, true)) until
// they add up to counts[t] exactly, at most count_draws per call; the orbits
// are then placed from the last entry to the general one (place_orbit with
// tries_per_orbit draws each). A fixed entry that received an orbit is closed
// (-2 in wycn_old) for the later types. One budget of `calls` type attempts
// serves the whole pattern. wycn / wycn_old: the state of each entry (3 not
// yet seen, 0..2 free coordinates, negative closed), set to 3 on entry.
using CountDraw = std::function<int(int most, bool fixed)>;
struct OccupationBudget {
  int count_draws = 10000;  // per type attempt, times nlattice_points
  int tries_per_orbit = 101;
  int calls = 30;  // type attempts of the whole pattern, times nlattice_points
};
bool occupy_types(int g, const std::vector<int>& counts, const spgmodule::ImageChecker& img,
                  const base::Array2<double>& dist, const OccupationBudget& budget, const CountDraw& count,
                  const ParameterDraw& draw, std::array<int, 27>& wycn, std::array<int, 27>& wycn_old,
                  std::vector<PlacedPoint>& placed);
// One type attempt of occupy_types (type t against the points already placed).
bool occupy_type(int g, int t, int n, const spgmodule::ImageChecker& img, const base::Array2<double>& dist,
                 const OccupationBudget& budget, const CountDraw& count, const ParameterDraw& draw,
                 std::array<int, 27>& wycn, const std::array<int, 27>& wycn_old, std::vector<PlacedPoint>& placed);

}  // namespace planegroup
