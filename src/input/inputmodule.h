// The run record: every setting of input.dat for the main search and the values
// derived from them. One instance, inputmodule::t_input_paras, filled once at start-up.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/array.h"

namespace inputmodule {

// Indexing: per-species arrays are 0-based (species k of NameOfAtoms is entry k-1).
struct input_paras_type {
  std::string system_name;  // text(100), trimmed
  std::string command;      // first 100 characters of the Command value, trailing blanks trimmed
  bool remote = false;
  bool special_atom_flag = false;
  bool lmc = false;
  bool seed = false;
  bool pick_up = false;
  bool crystal = false;
  bool adsorption = false;
  bool mol = false;
  bool cluster = false;
  bool two_d = false;
  bool lfilm = false;
  bool vsc = false;
  bool hardness = false;
  bool tco = false;
  bool perovskite = false;
  bool fix_spg = false;
  bool parallel = false;
  bool fix_cell = false;
  bool fix_atom = false;
  bool remote_parallel = false;
  bool split = false;
  bool debug = false;
  bool lprotein = false;
  int number_of_species = 0;
  int number_of_lbest = 0;
  int max_step = 0;
  int icode = 0;
  int pop_size = 0;
  int number_of_local_optim = 0;
  bool number_of_local_optim_given = false;
  int pick_step = 0;
  int max_time = 0;
  bool max_time_given = false;  // MaxTime stands in input.dat: it then bounds every external run
  int kvasp = 0;
  int tco_type = 0;
  int sim_type = 0;
  int number_of_parallel = 0;
  int number_of_seeds = 0;
  std::array<double, 2> kgrid{};
  bool band_gap_design = false;
  double tar_band_gap = 0.0;
  bool half_metal = false;
  bool multiobjective = false;
  // stopenergy: none unless input.dat gives one; the search then never stops early.
  std::optional<double> stop_energy;
  bool adaptive = false;
  bool lxrd = false;
  bool ltranstate = false;
  int number_of_images = 0;
  int max_num_atom = 0;
  std::array<std::array<int, 2>, 10> ctrlrange{};  // pair k: min, max count of species k
  std::array<double, 8> vscenergy{};
  std::vector<int> element_index;          // atomic number of each species
  std::vector<std::string> element_name;   // symbol of each species (up to 2 characters)
  std::vector<int> number_elements;        // atoms of each species per formula unit
  base::Array2<double> distance_atoms;     // minimum distance species i - species j
  double volume = 0.0;                     // volume of one formula unit
  std::array<int, 2> number_of_formula{};
  int formula_choices = 0;
  std::array<int, 3> number_of_cell{};
  int gen_type = 0;
  std::array<int, 2> spe_space_group{};
  double temperature = 0.0;
  std::array<double, 3> vacancy{};
  std::string bias;         // text(20)
  double biascage = 0.0;
  double biasplane = 0.0;
  std::string point_group;  // text(4)
  int multi_layer = 0;
  double layer_gap = 0.0;
  double vacuum_gap = -1.0;
  double delta_z = 0.0;
  double area = 0.0;
  double thickness = 0.0;
  base::Array2<int> layertype;  // (species, layer)
  bool mol_sym = false;
  int number_of_type_molecule = 0;
  std::vector<int> ntypmol;
  double dist_of_mol = 0.0;
  int dft_pop_size = 0;
  int data_pop_size = 0;
  int data_max_natom = 0;
  double wave_length = 0.0;
  std::array<double, 2> range_of_2theta{};
  double step_of_2theta = 0.0;
  std::array<double, 2> standard_peak_position{};
  int ialgo = 0;
  int w_select = 0;
  int ufactor_period = 0;
  bool ufactor_global = false;
  bool pbest_lead = false;
  double pso_ratio = 0.0;
  double mutation_ratio = 0.0;
  double cross_ratio = 0.0;
  double permutation_ratio = 0.0;
  std::string dbp;  // text(200), trailing blanks trimmed
  int mlp_imode = 0;

  // Total atoms of one formula unit (sum of number_elements).
  int atoms_per_formula() const {
    int s = 0;
    for (int n : number_elements) s += n;
    return s;
  }
};

extern input_paras_type t_input_paras;

// Allocates the per-species arrays for n species (each only when not yet allocated).
void inputmodule_allocateinputparas(int n);

}  // namespace inputmodule
