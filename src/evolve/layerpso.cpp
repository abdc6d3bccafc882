/*
 * Moves layer and film members by a swarm step on fractional coordinates, placing the result in a
 * freshly drawn cell. Both entry points first gather the start, relaxed and leading positions into
 * one shared scratch, then loop over passes that draw a group and cell, form velocities, wrap the
 * moved atoms and push close ones apart. A pass whose cell or spacing fails is dropped and
 * redrawn, while unusable input ends the move at once. Positions and new velocities reach the
 * caller only through the final accept step.
 */
#include "evolve/layerpso.h"

#include <algorithm>
#include <cmath>

#include "base/basemath.h"
#include "base/random.h"
#include "evolve/adjustat.h"
#include "evolve/psomodule.h"
#include "evolve/psomove.h"
#include "input/inputmodule.h"
#include "layer/filmmodule.h"
#include "layer/layermodule.h"
#include "population/structmodule.h"

using base::Vec3;

namespace {

// Reused by both moves, so each call overwrites the last one's contents and two calls must not
// overlap.
struct Scratch {
  std::vector<Vec3> tau_old, tau_opt, tau_max, v_new, tau_tmp;
  std::vector<int> atomid;
};
Scratch scratch;

// Common set-up: false when the member cannot be moved (its own calculation
// failed, or its records are shorter than natom).
bool set_up(int i, int natom, std::vector<Vec3>& velocity) {
  const struct_type& trial = structmodule::t_gstruct[i];
  const struct_type& relaxed = structmodule::t_pstruct[i];
  velocity.resize(natom);
  // Filled before any check can fail, so the caller gets the stored velocity even from a refused
  // move; atoms without a stored one start at rest.
  for (int a = 0; a < natom; ++a) velocity[a] = a < static_cast<int>(trial.v.size()) ? trial.v[a] : Vec3{};
  // The negated comparison also catches NaN; the second test adds minus infinity.
  if (!(relaxed.fitness < failure_value) || !std::isfinite(relaxed.fitness)) return false;
  if (static_cast<int>(trial.pos.size()) < natom || static_cast<int>(relaxed.pos.size()) < natom) return false;
  // Before the list keeps a structure the member's own relaxed one leads.
  const std::vector<Vec3>* best = &relaxed.pos;
  if (!psomodule::pso_num.empty() && psomodule::pso_num[0] > 0) best = &psomodule::pso_struct(0, 0).pos;
  if (static_cast<int>(best->size()) < natom) return false;
  Scratch& s = scratch;
  s.tau_max.assign(best->begin(), best->begin() + natom);
  s.tau_old.assign(trial.pos.begin(), trial.pos.begin() + natom);
  s.tau_opt.assign(relaxed.pos.begin(), relaxed.pos.begin() + natom);
  s.v_new.resize(natom);
  s.tau_tmp.resize(natom);
  for (const auto* set : {&s.tau_max, &s.tau_old, &s.tau_opt})
    for (const Vec3& p : *set)
      for (double x : p)
        if (!std::isfinite(x)) return false;
  return true;
}

// V_NEW = 2r (delta + delta_max) + w v; false when a value is not a number.
bool new_velocity(int natom, double w, const std::vector<Vec3>& velocity) {
  Scratch& s = scratch;
  // One draw serves all atoms and axes of a pass. With old 0.2, relaxed 0.3, leader 0.4, velocity
  // 0.1, w 0.5 and a draw of 0.5, the result is (0.1 + 0.2) * 1 + 0.05 = 0.35.
  const double r2 = 2.0 * base::random_uniform();
  for (int a = 0; a < natom; ++a)
    for (int k = 0; k < 3; ++k) {
      const double v = (s.tau_opt[a][k] - s.tau_old[a][k] + s.tau_max[a][k] - s.tau_old[a][k]) * r2 + velocity[a][k] * w;
      if (!std::isfinite(v)) return false;
      s.v_new[a][k] = v;
    }
  return true;
}

// Call only after the spacing check has passed; velocity must already hold natom entries, which
// set_up ensures. Until then it keeps the stored values, so every retry starts from the same
// velocity.
void accept(int natom, std::vector<Vec3>& positions, std::vector<Vec3>& velocity, bool& gen_flag) {
  positions.resize(natom);
  for (int a = 0; a < natom; ++a) {
    positions[a] = scratch.tau_tmp[a];
    velocity[a] = scratch.v_new[a];
  }
  gen_flag = true;
}

}  // namespace

// The lattice and sgid are overwritten pass by pass, so they may hold a rejected cell when
// gen_flag comes back false.
void structlayerpso(int step, int i, int natom, base::Mat3& lattice, double& /*volume*/,
                    std::vector<Vec3>& positions, std::vector<Vec3>& velocity, bool& gen_flag, int& sgid) {
  const auto& p = inputmodule::t_input_paras;
  gen_flag = false;
  const double w = pm_weight(step);
  if (!set_up(i, natom, velocity)) return;
  const struct_type& trial = structmodule::t_gstruct[i];
  const struct_type& relaxed = structmodule::t_pstruct[i];
  Scratch& s = scratch;
  const int nsp = static_cast<int>(trial.type_num.size());
  s.atomid.assign(nsp + 1, 0);
  // Running sums give each species' first atom: counts 2 and 3 become 0, 2, 5. The last must equal
  // natom, or the push-apart would pair atoms with the wrong minimum distances.
  for (int k = 0; k < nsp; ++k) s.atomid[k + 1] = s.atomid[k] + trial.type_num[k];
  if (s.atomid[nsp] != natom) return;
  for (int pass = 0; pass < kLayerPsoPasses; ++pass) {
    const double area = base::cal_area(relaxed.lat_matrix);
    if (!(area > 0.0) || !std::isfinite(area)) return;
    sgid = layermodule::lm_genspgnum();
    if (!layermodule::lm_gen2dlat(sgid, area, p.multi_layer, p.layer_gap, p.vacuum_gap, lattice)) continue;
    if (!new_velocity(natom, w, velocity)) return;
    limit_speed(s.v_new, natom, 0);
    limit_speed(s.v_new, natom, 1);
    // The third axis needs no speed limit because its velocity is cleared here, before wrapping.
    for (int a = 0; a < natom; ++a) s.v_new[a][2] = 0.0;
    wrap_moved(s.tau_old, s.v_new, natom, s.tau_tmp);
    bool lgc = false;
    adjustat::adjust_atoms_2d(lattice, s.tau_tmp, s.atomid, trial.dist_atom, lgc);
    if (!lgc) continue;
    accept(natom, positions, velocity, gen_flag);
    return;
  }
}

void structfilmpso(int step, int i, int natom, base::Mat3& lattice, double& /*volume*/,
                   std::vector<Vec3>& positions, std::vector<Vec3>& velocity, bool& gen_flag, int& sgid) {
  const auto& p = inputmodule::t_input_paras;
  gen_flag = false;
  const double w = pm_weight(step);
  if (!set_up(i, natom, velocity)) return;
  const struct_type& trial = structmodule::t_gstruct[i];
  const struct_type& relaxed = structmodule::t_pstruct[i];
  Scratch& s = scratch;
  const double thickness = p.thickness;
  if (!(thickness > 0.0)) return;
  // A resumed run reaches the move before any film was generated in this
  // process: the group list is filled for the member's composition first.
  filmmodule::fm_spg_set_list(static_cast<int>(trial.type_num.size()), trial.type_num.data());
  // Only the upper triangle is read, and the result never exceeds the starting 100.
  double dmin = 100.0;
  const int nsp = trial.dist_atom.n1;
  for (int a = 0; a < nsp; ++a)
    for (int b = a; b < nsp; ++b) dmin = std::min(dmin, trial.dist_atom(a, b));
  for (int pass = 0; pass < kLayerPsoPasses; ++pass) {
    const double area = base::cal_area(relaxed.lat_matrix);
    if (!(area > 0.0) || !std::isfinite(area)) return;
    sgid = filmmodule::fm_gen_sg_num();
    // Zero ends the move instead of costing a pass.
    if (sgid == 0) return;
    if (!filmmodule::fm_spggenlat(sgid, area, thickness, lattice)) continue;
    const double c = filmmodule::slab_factor(thickness) * thickness;
    lattice[2][2] = c;
    if (!new_velocity(natom, w, velocity)) return;
    limit_speed(s.v_new, natom, 0);
    limit_speed(s.v_new, natom, 1);
    // The peak is taken before scaling so that one factor serves all atoms. As c is the slab
    // factor times the thickness, a peak of 0.3 and a slab factor of 3 give f3 = 0.1.
    double m3 = 0.0;
    for (int a = 0; a < natom; ++a) m3 = std::max(m3, std::fabs(s.v_new[a][2]));
    const double f3 = thickness * m3 / c;
    for (int a = 0; a < natom; ++a) s.v_new[a][2] *= f3;
    wrap_moved(s.tau_old, s.v_new, natom, s.tau_tmp);
    if (!filmmodule::adjustatomfilm(natom, dmin, lattice, s.tau_tmp)) continue;
    accept(natom, positions, velocity, gen_flag);
    return;
  }
}
