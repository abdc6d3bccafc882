// One candidate of the surface search: the searched (slab) atoms on a copy of
// the substrate in one periodic cell, with the operations on it that need no
// substrate reader: allocation and release, velocity draws, the twin copy, the
// bond graph and connectivity test, the plain random generator, the clash
// checks and the swarm move.
//
// Conventions: `lat_matrix` holds the cell vectors as COLUMNS (Cartesian =
// lat_matrix * fractional); positions are fractional, one Vec3 per atom; atom
// indices are 0-based; `sch_id` holds 0-based region indices into
// `sch_lim_typ`. Per-atom arrays over all atoms (`bond_num`, `relaxed`,
// `posindex`) list the slab atoms first, then the substrate atoms. Contacts:
// a clash is a distance strictly below 0.7 (r_i + r_j), a bond strictly below
// the bond factor times (r_i + r_j), images along a and b only (the in-plane
// kernel `xtools::in_plane_checker`).
#pragma once
#include <string>
#include <vector>

#include "base/geometry.h"
#include "surface/slab/type_input.h"

namespace type_surface {

using base::Mat3;
using base::Vec3;
using Box = type_input::Box;

struct surface {
  Mat3 lat_matrix{};
  std::vector<std::string> sub_ele;
  std::vector<Vec3> sub_pos;
  std::vector<std::string> ele;
  std::vector<Vec3> pos;
  int twin_surface = 0;
  std::vector<Vec3> pos_twn;
  std::vector<Vec3> pos_ini;
  Box sch_box{};
  Box sch_box_twn{};
  std::vector<Box> sch_lim_typ;  // one box per search region
  std::vector<int> sch_id;       // region index of each slab atom
  std::vector<Vec3> vel;
  std::vector<int> bond_num;
  std::vector<bool> relaxed;
  std::vector<int> posindex;
  double zero1 = 0.0, zero2 = 0.0, shift_x = 0.0, shift_y = 0.0;
};

// Bare allocation for a record read back from the population log: n slab and
// m substrate atoms (negative counts give 0); regions, cell, boxes and scalars
// keep their values.
void purealloc_surface(surface& s, int n, int m);
// Unscaled velocities, every component uniform in [0, 1).
void random_velo_surface(surface& s);
// Releases the per-atom arrays except pos_twn, sch_id and sch_lim_typ.
void dealloc_surface(surface& s);
// Velocities of a new candidate: component k uniform in [-max_vel/l_k, max_vel/l_k).
void random_vel_surface(surface& s, double max_vel);

// System type with the blanks trimmed and "DEFECTS" read as "DEFECT".
std::string system_kind(const std::string& system_type);
// Stops with a framed error naming SYSTEM_TYPE unless it is one of SURFACE,
// INTERFACE, DEFECT or DEFECTS.
void check_system_type(const std::string& system_type);

// Twin copy of the slab in pos_twn (inversion through (1/2, 1/2, c) then the
// in-plane shift, or the mirror in z at height c), wrapped into [0, 1).
void build_twin_surf(surface& s, const type_input::input& inp);

// Bond graph of slab + substrate atoms as a Laplacian (D - A), bonds strictly
// shorter than max_bond_ratio (r_i + r_j).
void cal_lapmat(const surface& s, std::vector<std::vector<double>>& lap_matrix, double max_bond_ratio);
// Connected when the second smallest Laplacian eigenvalue is 0.001 or more in
// magnitude; a graph of fewer than two atoms is connected. lap_matrix is
// overwritten with its diagonalised form.
void cal_connectivity(std::vector<std::vector<double>>& lap_matrix, bool& connected);
// Keeps the slab atoms whose flag is set (in order) with their relax flags;
// substrate atoms always stay; other arrays keep their old lengths.
void eliminate_discon_units(surface& s, const std::vector<bool>& visited);

// Bound on the draws for one atom of the random generator before it reports
// failure; the caller's own retry bound then applies.
inline constexpr int kDrawsPerAtom = 20000;
// Places every slab atom at random in its region, each clear of the earlier
// slab atoms and the substrate (the first atom is taken at once). False when
// an atom found no place within kDrawsPerAtom draws or a region is missing.
bool totalrandom_surface2(surface& s);
// Fills every slab atom from sch_box without any test.
void totalrandom_surface(surface& s);
// True when no two slab atoms (an atom and its own images included) and no
// slab and substrate atom are closer than threshold; false for an empty slab.
void discheck_surface(const surface& s, double threshold, bool& ok);
// True when slab atom idx clashes with no earlier slab atom and no substrate atom.
void discheck_surf(const surface& s, int idx, bool& ok);
// Clash test of the whole slab (an atom and its own images included) and of
// the slab against the substrate; false for an empty slab.
void discheck_surface_new(const surface& s, bool& ok);

// Tries of one swarm move before it reports failure.
inline constexpr long kPsoMoveTries = 2000000;
// Velocity update clamped per component to +-vmax.
double clamp_velocity(double v, double vmax);
// Keeps a coordinate inside [lo, hi]: one that leaves it is put back a tenth
// of vmax inside the crossed bound and its velocity is zeroed.
void reflect_in_box(double& q, double& v, double lo, double hi, double vmax);
// One swarm move of `current` towards pbest and gbest into `out` (which has
// the current's slab symbols); ok false when the tries ran out.
void pso_move(surface& out, const surface& current, const surface& pbest, const surface& gbest,
              const type_input::input& inp, int generation, bool& ok);

}  // namespace type_surface

namespace type_surface {

// Tries of the random point on a sphere before it gives up.
inline constexpr int kSphereTries = 1000;
// A random point at Cartesian distance r from the fractional centre c whose
// fractional position lies inside lim (rows x, y, z; column 0 lower, 1 upper)
// or inside one of its images shifted by -1, 0, +1 cells along x and y. The
// polar angle is drawn between the z limits, the azimuth over the allowed
// intervals weighted by length. result is written only when ok; the point is
// not wrapped into the cell. In a cell with off-diagonal elements the interval
// construction is only approximate, so every point is tested against the
// limits and a miss counts as a failed try.
void random_tar_pos(double r, const Vec3& c, Vec3& result, const surface& s, const Box& lim, bool& ok);

}  // namespace type_surface

namespace type_surface {

// Writes the candidate (slab, its twin copy when the record has one, then the
// substrate) as a P1 CIF titled "surface" (kSurfaceCifTitle): mode 2 with a
// "_selective" column of relax flags, any other mode plain P1 with the name's
// blanks trimmed.
inline constexpr const char* kSurfaceCifTitle = "surface";
void cif_surface(const surface& s, const std::string& file_name, int mode = 2);

}  // namespace type_surface
