// Shared set-up of the transition-state tests: a run record of paths of L
// structures, fresh module tables and population records.
#pragma once
#include <string>
#include <vector>

#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "transition/transtatemodule.h"

namespace ts_test {

// counts: atoms of each species; L structures per path; P paths.
inline void set_run(const std::vector<int>& counts, int L, int P, double pso_ratio = 0.6) {
  auto& p = inputmodule::t_input_paras;
  p = inputmodule::input_paras_type{};
  p.ltranstate = true;
  p.number_of_species = static_cast<int>(counts.size());
  p.number_elements = counts;
  p.element_name.assign(counts.size(), "Al");
  p.element_index.assign(counts.size(), 13);
  p.number_of_formula = {1, 1};
  p.number_of_images = L;
  p.pop_size = L * P;
  p.pso_ratio = pso_ratio;
  p.max_step = 2;
  using namespace transtatemodule;
  num_neb = L;
  ele_num_trs.clear();
  pos_m.clear();
  dist_atom = {};
  distatom_s = {};
  distatom_ss = {};
  distpos = {};
  tau_ts = {};
  force_scf2 = {};
  g_sep2 = {};
  g_n.clear();
  energy_c.clear();
  energy_si.clear();
  energy_min_save = energy_ratio = 0.0;
  loc_min = 0;
  flag_min = false;
  energy_tolerance = 1.0e-4;
  path_no_rise.clear();
  allocatetranstate();
  int natom = 0;
  for (int c : counts) natom += c;
  structmodule::t_gstruct.assign(static_cast<size_t>(L * P), struct_type{});
  structmodule::t_pstruct.assign(static_cast<size_t>(L * P), struct_type{});
  for (size_t j = 0; j < structmodule::t_pstruct.size(); ++j) {
    create_struct(p.number_of_species, natom, 1, structmodule::t_gstruct[j]);
    create_struct(p.number_of_species, natom, 1, structmodule::t_pstruct[j]);
    structmodule::t_gstruct[j].type_num = counts;
    structmodule::t_pstruct[j].type_num = counts;
  }
}

}  // namespace ts_test
