// The swarm move of the adsorbates: one reference point per adsorbate (its
// first atom) moves in the plane; the substrate and the heights stay.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "adsorption/adsorption.h"
#include "adsorption/search.h"
#include "base/random.h"
#include "base/textio.h"
#include "base/basemath.h"
#include "population/localbest.h"
#include "input/adsor_info.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"

using base::Vec3;

namespace adsorption {

namespace {

constexpr double kFirstStepLimit = 0.10000000149011612;  // single-precision 0.1

// The shortest in-plane pull between two fractional coordinates: a member
// relaxed across the cell edge (0.95 and 0.05) is pulled by +0.1, not -0.9.
double pull(double to, double from) {
  const double d = to - from;
  return d - std::ceil(d - 0.5);  // in (-0.5, 0.5]
}

double wrap(double x) {
  const double u = x - std::floor(x);
  return u >= 1.0 ? 0.0 : u;  // a tiny negative x must not give 1.0
}

// Snaps every adsorbate, in order, to the nearest adsorption point of its type
// (ties to the higher point); fails when that point is taken or blocked.
bool snap_to_points(std::vector<Vec3>& sites) {
  using namespace adsor_info;
  std::fill(pointstate.begin(), pointstate.end(), 0);
  for (size_t k = 0; k < sites.size(); ++k) {
    int best = -1;
    double dmin = std::numeric_limits<double>::infinity();
    for (size_t j = 0; j < adpointpos.size(); ++j) {
      if (point_id[j] != ad_id[k]) continue;
      const double d = dire2lenth(slatmatrix, sites[k], adpointpos[j]);
      if (d <= dmin) {
        dmin = d;
        best = static_cast<int>(j);
      }
    }
    if (best < 0 || pointstate[best] != 0) return false;
    take_point(best, pointstate);
    sites[k][0] = adpointpos[best][0];
    sites[k][1] = adpointpos[best][1];
    if (fix_site_c) sites[k][2] = adpointpos[best][2];
  }
  return true;
}

void print_vec(const Vec3& v, const char* tail = "") {
  std::cout << textio::free_real(v[0]) << textio::free_real(v[1]) << textio::free_real(v[2]) << tail << '\n';
}

}  // namespace

void lpso_adsor(int step, int i, int natom, base::Mat3& lat, std::vector<Vec3>& pos, std::vector<Vec3>& velocity,
                bool& ok) {
  using namespace adsor_info;
  const auto& p = inputmodule::t_input_paras;
  const struct_type& trial = structmodule::t_gstruct[i];
  const struct_type& relaxed = structmodule::t_pstruct[i];
  ok = false;
  const int nad = static_cast<int>(ad_id.size());
  // The pointstate table exists only while a style-2 move runs.
  struct PointTable {
    PointTable() {
      if (adsorption2) pointstate.assign(adpointpos.size(), 0);
    }
    ~PointTable() { std::vector<int>().swap(pointstate); }
  } table;

  std::cout << textio::free_int(trial.num_species) << " nele\n raatom=";
  for (int r : raatom) std::cout << textio::free_int(r);
  std::cout << "\n 11111\n 12234\n 222\n 3333\n 4444\n tttt\n";
  std::vector<Vec3> v(std::max(natom, 0), Vec3{});
  for (int a = 0; a < natom; ++a) {
    if (a < static_cast<int>(trial.v.size())) v[a] = trial.v[a];
    print_vec(v[a]);
  }
  if (natom > 0) print_vec(v[0], " v");
  std::cout << " tau_old=\n adpos_max\n";

  // A member without a usable relaxed structure, or records of another size,
  // cannot be moved; the dispatcher then builds a fresh structure.
  if (!(relaxed.fitness < failure_value) || static_cast<int>(trial.pos.size()) < natom ||
      static_cast<int>(relaxed.pos.size()) < natom || nad > natom)
    return;
  const double w = weight(step);
  const int group = trial.formula_units - p.number_of_formula[0];
  int lb = 0;
  const bool have_list = group >= 0 && group < static_cast<int>(psomodule::pso_num.size()) &&
                         psomodule::pso_num[group] > 0;
  if (have_list) getlpsoinfo(i, group, lb);
  // Without a kept structure the local best is the member's own.
  const std::vector<Vec3>& best = have_list ? psomodule::pso_struct(group, lb).pos : relaxed.pos;

  std::vector<Vec3> old_pts(nad), opt_pts(nad), max_pts(nad), new_pts(nad), v_new(nad);
  for (int k = 0; k < nad; ++k) {
    const int a = ad_tauindex(0, k);
    if (a < 0 || a >= natom || a >= static_cast<int>(best.size())) return;
    old_pts[k] = trial.pos[a];
    opt_pts[k] = relaxed.pos[a];
    max_pts[k] = best[a];
  }

  double limit = kFirstStepLimit;
  double s1 = 1.0, s2 = 1.0;
  bool passed = false;
  for (int attempt = 1; attempt <= kMoveAttempts && !passed; ++attempt) {
    const double c = 2.0 * base::random_uniform();
    double m1 = 0.0, m2 = 0.0;
    for (int k = 0; k < nad; ++k) {
      double delta[2], delta_max[2];
      for (int d = 0; d < 2; ++d) {
        delta[d] = pull(opt_pts[k][d], old_pts[k][d]);
        delta_max[d] = pull(max_pts[k][d], old_pts[k][d]);
      }
      std::cout << " ss\n";
      for (int d = 0; d < 2; ++d) v_new[k][d] = c * (delta[d] + delta_max[d]) + w * v[k][d];
      v_new[k][2] = 0.0;
      std::cout << " tt\n";
      m1 = std::max(m1, std::fabs(v_new[k][0]));
      m2 = std::max(m2, std::fabs(v_new[k][1]));
    }
    std::cout << " random_U=\n V_new\n";
    // One factor per axis keeps the ratios of the steps along that axis.
    s1 = m1 > limit ? limit / m1 : 1.0;
    s2 = m2 > limit ? limit / m2 : 1.0;
    for (int k = 0; k < nad; ++k)
      new_pts[k] = {wrap(old_pts[k][0] + s1 * v_new[k][0]), wrap(old_pts[k][1] + s2 * v_new[k][1]), old_pts[k][2]};
    passed = adsorption2 ? snap_to_points(new_pts) : dist_adcheck(slatmatrix, sub_pos, new_pts);
    if (!passed) limit -= limit / 10.0;
  }
  if (!passed) return;

  // Substrate from the input; molecules turned at random in style 1 and in
  // template orientation on the points of style 2.
  pos.assign(natom, Vec3{});
  mol2atom_ad(new_pts, pos, adsorption2 ? 1 : 2);
  lat = slatmatrix;
  // The step taken becomes the member's velocity, so inertia acts next time.
  velocity.assign(natom, Vec3{});
  for (int k = 0; k < nad && k < natom; ++k) velocity[k] = {s1 * v_new[k][0], s2 * v_new[k][1], 0.0};
  ok = true;
}

}  // namespace adsorption

double weight(int step) { return base::inertia_weight(static_cast<double>(step), 1000.0); }
