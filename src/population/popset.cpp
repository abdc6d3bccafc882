#include "input/inputmodule.h"
#include "population/ranking.h"
#include "population/structmodule.h"

using structmodule::t_gstruct;
using structmodule::t_pstruct;

namespace {

constexpr double kBand2 = 0.20000000298023224;  // single-precision 0.2
constexpr double kBand3 = 0.30000001192092896;  // single-precision 0.3

bool usable(const struct_type& m) { return m.fitness < failure_value; }

}  // namespace

void popset(const std::vector<int>& sortid) {
  const auto& p = inputmodule::t_input_paras;
  const int n = p.pop_size;
  const int s = static_cast<int>(p.pso_ratio * n);
  const int h = static_cast<int>(0.5 * n);
  const int a = static_cast<int>(kBand2 * n);
  const int b = static_cast<int>(kBand3 * n);
  auto ranked = [&](int r) -> struct_type& { return t_pstruct[sortid[r]]; };  // r 0-based
  auto set_all = [&](int code) {
    for (int i = 0; i < n; ++i) t_pstruct[i].gen_code = code;
  };
  auto swarm_best = [&](int code) {
    for (int r = 0; r < s && r < n; ++r)
      if (usable(ranked(r))) ranked(r).gen_code = code;
  };

  // Mode default (molecular runs keep their codes here).
  if (p.crystal) set_all(p.gen_type);
  else if (p.lfilm) set_all(gen_film_random);  // films set 2D too: LFilm decides first
  else if (p.two_d) set_all(gen_layer_random);
  else if (p.cluster) set_all(gen_cluster_random);
  // Adsorption members are renewed by the adsorption generator unless the
  // swarm moves them; the relaxed records (read back or picked up) carry no
  // code of their own to keep.
  else if (p.adsorption) set_all(gen_adsorption_random);

  if (p.ialgo == 1) {
    if (p.crystal) { set_all(p.gen_type); swarm_best(gen_pso_global); }
    else if (p.lfilm) { set_all(gen_film_random); swarm_best(gen_film_pso_global); }
    else if (p.two_d) { set_all(gen_layer_random); swarm_best(gen_layer_pso_global); }
    else if (p.cluster) { set_all(gen_cluster_random); swarm_best(gen_cluster_pso_global); }
    else if (p.mol) { set_all(gen_mol_random); swarm_best(gen_mol_pso_global); }
  } else if (p.ialgo == 2) {
    if (p.crystal) { set_all(p.gen_type); swarm_best(gen_pso_local); }
    else if (p.lfilm) set_all(gen_film_pso_local);
    else if (p.two_d) set_all(gen_layer_pso_local);
    else if (p.cluster) { set_all(gen_cluster_random); swarm_best(gen_cluster_pso_local); }
    else if (p.mol) { set_all(gen_mol_random); swarm_best(gen_mol_pso_local); }
    else if (p.adsorption) {
      // A failed member has no relaxed structure to steer by: it starts afresh.
      for (int i = 0; i < n; ++i)
        t_pstruct[i].gen_code = usable(t_pstruct[i]) ? gen_adsorption_pso : gen_adsorption_random;
    }
  } else if (p.ialgo == 3 && p.crystal) {
    set_all(gen_abc_scout);
    for (int r = 0; r < h && r < n; ++r) ranked(r).gen_code = gen_abc_employed;
    for (int r = h; r < h + a && r < n; ++r)
      if (usable(ranked(r))) ranked(r).gen_code = gen_abc_onlooker;
    // Ranks h+a .. h+a+b keep the scout code they already hold.
  }

  // Composition-move kind of a variable-composition run: the last band that
  // holds a usable member decides (bands of widths h, b, a in this order).
  if (p.vsc && p.crystal) {
    for (int r = 0; r < n; ++r) {
      if (r < h) structmodule::struc_type = 1;
      else if (r < h + b) { if (usable(ranked(r))) structmodule::struc_type = 2; }
      else if (r < h + b + a) { if (usable(ranked(r))) structmodule::struc_type = 3; }
    }
  }

  for (int i = 0; i < n; ++i) t_gstruct[i].gen_code = t_pstruct[i].gen_code;
}
