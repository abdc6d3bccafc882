// Symmetric adsorbate patterns: the plane-lattice type of the substrate cell,
// the plane-group draw, the pattern cell, the Wyckoff occupation (all on the
// one plane-group engine, layer/planegroup.h) and the transfer of a pattern
// into the substrate cell.
#include <algorithm>
#include <cmath>

#include "adsorption/adsorption.h"
#include "base/basemath.h"
#include "base/random.h"
#include "input/adsor_info.h"
#include "layer/planegroup.h"

using base::Mat3;
using base::Vec3;

namespace adsorption {

namespace {

// Builds a symmetric in-plane pattern of adsorbate sites and returns its cell, plane group and
// fractional positions. gen_adatom_pos chooses a group and a cell, has gendpos fill them, then
// optionally rotates and shifts the result; trans_ad_pos re-expresses positions in another cell.
// Distances, Wyckoff tables and switches come from the shared adsor_info state, which must be
// filled first. Outside mode 2, face 1 stores the lattice type that later faces draw their groups
// from, so it has to run first.
constexpr double kTypeTol = 0.009999999776482582;  // single-precision 0.01
constexpr double kPatternHeight = 10.0;
constexpr double kSamePoint = 0.0010000000474974513;
// Plane groups tried in mode 1 for one face.
constexpr int kGroupDraws = 11;

int count_draw(int most, bool /*fixed*/) { return base::randomscale(0, most); }

// The sign of a.b separates the two hexagonal settings: unit vectors at 60 degrees give 0.5, at
// 120 degrees -0.5.
bool sixty_degrees(const Mat3& lat) {
  return base::dot(lat[0], lat[1]) > 0.0 && check_latticetype_ad(lat) == planegroup::kHexagonal;
}

}  // namespace

int check_latticetype_ad(const Mat3& lat) { return planegroup::lattice_type_rows(lat, kTypeTol, true); }

void select_lat_index(int type, int& plane_group) {
  int lo = 0, hi = 0;
  // A type without groups leaves plane_group untouched, so callers must still check its range.
  if (planegroup::groups_of_type(type, lo, hi)) plane_group = base::randomscale(lo, hi);
}

bool gen_2d_lattice(int g, double area, Mat3& lat) { return planegroup::plane_cell(g, area, kPatternHeight, lat); }

bool set_2dwyckoff(int g, int t, const std::vector<int>& typ, const Mat3& lat,
                   std::vector<planegroup::PlacedPoint>& placed) {
  const spgmodule::ImageChecker img(lat, true);
  return planegroup::occupy_type(g, t, typ[t], img, adsor_info::ad_lenth, planegroup::OccupationBudget{}, count_draw,
                                 planegroup::uniform_parameters, adsor_info::wycn, adsor_info::wycn_old, placed);
}

bool gendpos(int g, const std::vector<int>& typ, const Mat3& lat, std::vector<Vec3>& adpos) {
  static thread_local std::vector<planegroup::PlacedPoint> placed;
  placed.clear();
  const spgmodule::ImageChecker img(lat, true);
  if (!planegroup::occupy_types(g, typ, img, adsor_info::ad_lenth, planegroup::OccupationBudget{}, count_draw,
                                planegroup::uniform_parameters, adsor_info::wycn, adsor_info::wycn_old, placed))
    return false;
  // The caller's list is replaced only after every type has been placed; a failure leaves it as it
  // was.
  adpos.clear();
  // Regroups the points by ascending type: placed types 1, 0, 1 come out as 0, 1, 1.
  for (int t = 0; t < static_cast<int>(typ.size()); ++t)
    for (const auto& q : placed)
      if (q.type == t) adpos.push_back({q.p[0], q.p[1], 0.0});
  return true;
}

void posdeter2d(const Mat3& lat, const std::vector<Vec3>& pts, std::vector<Vec3>& out) {
  out.clear();
  for (const Vec3& p : pts) {
    bool seen = false;
    // Comparing with the kept points only means the first of several coinciding points survives.
    for (const Vec3& q : out) seen = seen || dis2d(lat, p, q);
    if (!seen) out.push_back({p[0], p[1], 0.0});
  }
}

// True when the two points coincide in the plane; heights are ignored.
bool dis2d(const Mat3& lat, const Vec3& a, const Vec3& b) {
  return planegroup::same_point_rows(lat, {a[0], a[1]}, {b[0], b[1]}, kSamePoint);
}

bool gen_adatom_pos(double slab_area, const std::vector<int>& typ, Mat3& latmatrix, std::vector<Vec3>& pos,
                    int& plane_group, int face) {
  using namespace adsor_info;
  std::vector<Vec3> adpos;
  Mat3 lat{};
  int g = plane_group;
  bool placed = false;
  if (ad_sym == 2) {
    // Later faces first try the group and cell passed in, and draw new ones only if that fails.
    if (face != 1) {
      lat = latmatrix;
      placed = g >= 1 && g <= 17 && gendpos(g, typ, lat, adpos);
    }
    for (int round = 0; round < kPatternRounds && !placed; ++round) {
      g = base::randomscale(1, 17);
      if (!gen_2d_lattice(g, slab_area, lat) || !base::check_lat(lat)) continue;
      placed = gendpos(g, typ, lat, adpos);
    }
  } else {
    // A hexagonal cell given at 60 degrees is used in its 120-degree setting
    // (b' = b - a), where the operations of the hexagonal groups hold.
    lat = slatmatrix;
    if (sixty_degrees(lat))
      for (int j = 0; j < 3; ++j) lat[1][j] = slatmatrix[1][j] - slatmatrix[0][j];
    if (face == 1) sub_lat_typ = check_latticetype_ad(slatmatrix);
    else placed = g >= 1 && g <= 17 && gendpos(g, typ, lat, adpos);
    for (int draw = 0; draw < kGroupDraws && !placed; ++draw) {
      select_lat_index(sub_lat_typ, g);
      // An out-of-range g here means the type offered no group, so further draws would not change
      // it.
      if (g < 1 || g > 17) break;
      placed = gendpos(g, typ, lat, adpos);
    }
  }
  if (!placed) return false;
  plane_group = g;
  if (rot_flag && !adpos.empty()) {
    std::vector<Vec3> car(adpos.size()), frac(adpos.size());
    for (size_t k = 0; k < adpos.size(); ++k)
      car[k] = {adpos[k][0] * lat[0][0] + adpos[k][1] * lat[1][0], adpos[k][0] * lat[0][1] + adpos[k][1] * lat[1][1],
                0.0};
    // Mode 2 turns the pattern by a random angle of up to 90 degrees and moves its first point to
    // the origin.
    ca2dr_ad({0.0, 0.0, 0.0}, car.data(), frac.data(), static_cast<int>(car.size()), lat, 2);
    for (size_t k = 0; k < adpos.size(); ++k) adpos[k] = {frac[k][0], frac[k][1], 0.0};
  }
  if (trans_flag)
    for (int j = 0; j < 2; ++j) {
      // One shift per axis is shared by all points, which keeps their relative positions.
      const double u = base::random_uniform();
      for (Vec3& q : adpos) q[j] = planegroup::wrap01(q[j] + u);
    }
  pos = adpos;
  latmatrix = lat;
  return true;
}

void trans_ad_pos(const Mat3& lat1, const std::vector<Vec3>& pos1, const Mat3& lat2, std::vector<Vec3>& pos2) {
  const Mat3 inv = base::lat_inv(lat2);
  pos2.resize(pos1.size());
  for (size_t j = 0; j < pos1.size(); ++j) {
    // Goes through Cartesian space: 0.5 along a 10-long axis is 5, which becomes 0.25 along a
    // parallel 20-long one.
    const Vec3 r = base::frac_to_cart_rows(pos1[j], lat1);
    for (int i = 0; i < 3; ++i)
      pos2[j][i] = planegroup::wrap01(r[0] * inv[0][i] + r[1] * inv[1][i] + r[2] * inv[2][i]);
  }
}

}  // namespace adsorption
