// Module state of the transition-state search, its sizing and the end states.

#include <cstdlib>
#include <filesystem>

#include "base/fatal.h"
#include "base/shell.h"
#include "input/inputmodule.h"
#include "input/tsinfomodule.h"
#include "transition/transtatemodule.h"
#include "base/files.h"

namespace fs = std::filesystem;

namespace transtatemodule {

int num_neb = 0;
base::Mat3 lat_matrix_trs{};
base::Mat3 lat_matrix_trs2{};
std::vector<double> ele_num_trs;
std::vector<base::Array3<double>> pos_m;
base::Array3<int> dist_atom;
base::Array2<int> distatom_s;
base::Array3<int> distatom_ss;
base::Array2<base::Vec3> distpos;
base::Array2<base::Vec3> tau_ts;
base::Array2<base::Vec3> force_scf2;
base::Array2<double> g_sep2;
std::vector<double> g_n;
std::vector<double> energy_c;
std::vector<double> energy_si;
double energy_min_save = 0.0;
double energy_ratio = 0.0;
int loc_min = 0;
bool flag_min = false;
double temperature = 0.0;

void allocatetranstate() {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = p.number_of_species;
  const int n = std::max(p.number_of_formula[1] * p.atoms_per_formula(), 0);
  const int slots = std::max(p.pop_size, 0);
  const int paths = p.number_of_images > 0 ? slots / p.number_of_images : 0;
  if (force_scf2.empty()) force_scf2.resize(slots, n);
  if (ele_num_trs.empty()) ele_num_trs.assign(static_cast<size_t>(std::max(nsp, 0)), 0.0);
  if (pos_m.empty()) pos_m.assign(2, base::Array3<double>(nsp, n, 3));
  if (dist_atom.empty()) dist_atom.resize(paths, nsp, n);
  if (distpos.empty()) distpos.resize(nsp, n);
  if (distatom_s.empty()) distatom_s.resize(nsp, n);
  if (tau_ts.empty()) tau_ts.resize(nsp, n);
  if (g_sep2.empty()) g_sep2.resize(slots, n);
  if (distatom_ss.empty()) distatom_ss.resize(paths, nsp, n);
  if (g_n.empty()) g_n.assign(static_cast<size_t>(slots), 0.0);
  if (energy_c.empty()) energy_c.assign(static_cast<size_t>(paths), 0.0);
  if (energy_si.empty()) energy_si.assign(static_cast<size_t>(paths), 0.0);
}

void readisfs() { tsinfomodule::read_end_states(lat_matrix_trs, lat_matrix_trs2, ele_num_trs, pos_m); }

void check_transition_files() {
  // Without the end states' outputs every path would be scored against nothing,
  // and without the job files every NEB run would fail: stop before the first one.
  for (const char* f : {"OUTCAR_m1", "OUTCAR_m2", "INCAR_1", "POTCAR", "submit.sh"})
    if (!base::input_exists(f)) base::fatal("ERROR: no input file: '" + std::string(f) + "'");
  if (!base::on_path("nebmake.pl")) base::fatal("ERROR: 'nebmake.pl' is not on PATH");
}

}  // namespace transtatemodule
