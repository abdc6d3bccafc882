#include "evolve/psomove.h"

#include <cmath>

#include "base/basemath.h"
#include "base/random.h"
#include "evolve/adjustat.h"
#include "evolve/psomodule.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "spacegroup/spgcrylat.h"
#include "spacegroup/spgmodule.h"

using base::Vec3;

namespace {

constexpr double kSpeedLimit = 0.20000000298023224;  // single-precision 0.2, per axis and generation

// Scratch of the move, grown on demand and reused by every call.
struct MoveScratch {
  std::vector<Vec3> tau_old, tau_opt, tau_max, v_new, tau_tmp;
  std::vector<int> atomid;
};
MoveScratch move_scratch;

void copy_positions(const std::vector<Vec3>& from, int natom, std::vector<Vec3>& to) {
  to.resize(natom);
  for (int a = 0; a < natom; ++a) to[a] = from[a];
}

}  // namespace

void limit_speed(std::vector<Vec3>& v, int natom, int axis) {
  double m = 0.0;
  for (int a = 0; a < natom; ++a) m = std::max(m, std::fabs(v[a][axis]));
  if (!(m > kSpeedLimit)) return;
  const double f = kSpeedLimit / m;
  for (int a = 0; a < natom; ++a) v[a][axis] *= f;
}

void wrap_moved(const std::vector<Vec3>& old, const std::vector<Vec3>& v, int natom, std::vector<Vec3>& moved) {
  for (int a = 0; a < natom; ++a)
    for (int k = 0; k < 3; ++k) {
      const double x = old[a][k] + v[a][k];
      double f = x - std::floor(x);
      if (f >= 1.0) f = 0.0;
      moved[a][k] = f;
    }
}

double pm_weight(int step) {
  // MaxStep passes through single precision, as the stored runs were made.
  const double max_step = static_cast<double>(static_cast<float>(inputmodule::t_input_paras.max_step));
  return base::inertia_weight(static_cast<double>(step), max_step);
}

void struct3dpso(int step, int i, int natom, base::Mat3& lattice, double& volume,
                 std::vector<Vec3>& positions, std::vector<Vec3>& velocity, bool& gen_flag, int& sgid) {
  const auto& p = inputmodule::t_input_paras;
  const struct_type& trial = structmodule::t_gstruct[i];
  const struct_type& relaxed = structmodule::t_pstruct[i];
  gen_flag = false;
  const double w = pm_weight(step);

  velocity.resize(natom);
  for (int a = 0; a < natom; ++a) velocity[a] = a < static_cast<int>(trial.v.size()) ? trial.v[a] : Vec3{};

  // A member whose own calculation failed has no personal best to steer by.
  if (!(relaxed.fitness < failure_value)) return;
  if (static_cast<int>(trial.pos.size()) < natom || static_cast<int>(relaxed.pos.size()) < natom) return;

  const int group = p.vsc ? trial.formula_units - 1 : trial.formula_units - p.number_of_formula[0];
  if (group < 0) return;
  const std::vector<Vec3>* best = nullptr;
  if (p.vsc) {
    if (group >= static_cast<int>(structmodule::vsc_struct.size())) return;
    // The best of the member's composition leads once the store holds one;
    // an empty record has no positions, and the member's own structure leads.
    const struct_type& stored = structmodule::vsc_struct[group];
    best = stored.energy < failure_value && stored.natom == natom ? &stored.pos : &relaxed.pos;
  } else {
    if (group >= static_cast<int>(psomodule::pso_num.size())) return;
    int lbest = 0;
    if (trial.gen_code == gen_pso_local) getlpsoinfo(i, group, lbest);
    // Before a group keeps any structure its slots hold no structure to steer
    // to; the member's own relaxed structure leads instead.
    best = lbest < psomodule::pso_num[group] ? &psomodule::pso_struct(group, lbest).pos : &relaxed.pos;
  }
  if (static_cast<int>(best->size()) < natom) return;

  MoveScratch& s = move_scratch;
  copy_positions(*best, natom, s.tau_max);
  copy_positions(trial.pos, natom, s.tau_old);
  copy_positions(relaxed.pos, natom, s.tau_opt);
  s.v_new.resize(natom);
  s.tau_tmp.resize(natom);

  const int nsp = static_cast<int>(trial.type_num.size());
  s.atomid.resize(nsp + 1);
  s.atomid[0] = 0;
  for (int k = 0; k < nsp; ++k) s.atomid[k + 1] = s.atomid[k] + trial.type_num[k];
  if (s.atomid[nsp] != natom) return;
  spgmodule::spg_set_list(nsp, trial.type_num.data());

  for (int pass = 0; pass < kPsoPasses; ++pass) {
    volume = base::cal_volume(relaxed.lat_matrix);
    if (!(volume > 0.0) || !std::isfinite(volume)) return;

    bool ok = false;
    for (int draw = 0; draw < kPsoLatticeDraws && !ok; ++draw) {
      sgid = spgmodule::gen_sg_num();
      if (sgid == 0) return;
      gensymlat(sgid, volume, lattice);
      ok = base::check_lat(lattice);
    }
    if (!ok) return;

    const double r2 = 2.0 * base::random_uniform();
    for (int a = 0; a < natom; ++a)
      for (int k = 0; k < 3; ++k) {
        const double delta = s.tau_opt[a][k] - s.tau_old[a][k];
        const double delta_max = s.tau_max[a][k] - s.tau_old[a][k];
        const double v = (delta + delta_max) * r2 + velocity[a][k] * w;
        if (!std::isfinite(v)) return;
        s.v_new[a][k] = v;
      }
    // One fast atom slows every atom along its axis; the other axes keep their speed.
    for (int k = 0; k < 3; ++k) limit_speed(s.v_new, natom, k);
    wrap_moved(s.tau_old, s.v_new, natom, s.tau_tmp);

    bool lgc = false;
    adjustat::adjust_atoms(lattice, s.tau_tmp, s.atomid, p.distance_atoms, lgc);
    if (!lgc) continue;

    positions.resize(natom);
    for (int a = 0; a < natom; ++a) {
      positions[a] = s.tau_tmp[a];
      velocity[a] = s.v_new[a];
    }
    gen_flag = true;
    return;
  }
}
