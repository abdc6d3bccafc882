// The population record and the population arrays of the crystal-side search.
//
// Indexing: every container is 0-based (slot i of the population is t_gstruct[i],
// species k is type_num[k]); numbers written to files and messages are 1-based.
// atomid holds nsp+1 0-based first-atom indices: atomid[0] = 0, atomid[nsp] = natom.
#pragma once
#include <vector>

#include "base/array.h"
#include "base/geometry.h"

// Energy and fitness of a structure whose calculation failed or was rejected.
// A member is usable only when its fitness is strictly below it.
inline constexpr double failure_value = 610612509.0;

// How a member is renewed in the next generation (the gen_code field).
enum generation_code : int {
  gen_symmetric = 1,
  gen_grid = 2,
  gen_subcell = 3,
  gen_random = 4,
  gen_prototype = 5,
  gen_lattice_mutation = 10,
  gen_pso_global = 11,
  gen_pso_local = 12,
  gen_abc_scout = 13,
  gen_abc_employed = 14,
  gen_abc_onlooker = 15,
  gen_cluster_random = 30,
  gen_cluster_pso_global = 31,
  gen_cluster_pso_local = 32,
  gen_layer_random = 40,
  gen_layer_pso_global = 41,
  gen_layer_pso_local = 42,
  gen_film_random = 50,
  gen_film_pso_global = 51,
  gen_film_pso_local = 52,
  gen_mol_random = 60,
  gen_mol_pso_global = 61,
  gen_mol_pso_local = 62,
  gen_adsorption_random = 80,
  gen_adsorption_pso = 82,
};

// One candidate structure. The record owns its arrays; copying a record copies
// them. Array sizes follow num_species and natom only through create_struct.
struct struct_type {
  int space_group = 0;
  int num_species = 0;
  int formula_units = 0;  // with VSC: the composition code
  int natom = 0;
  int gen_code = 0;
  double cell_volume = 0.0;
  double thickness = 0.0;
  double fitness = 0.0;         // ranking value, lower is better
  double energy = 0.0;          // per atom (readers divide totals); failure_value when failed
  double hardness_value = 0.0;  // minus the hardness
  double hull_diff = 0.0;       // with VSC: formation energy per atom above the lower hull
  std::vector<int> type_num;    // atoms of each species
  std::vector<int> atomid;      // nsp+1 first-atom indices
  std::vector<int> atomictype;  // atomic number of each atom, atoms ordered by species
  base::Array2<int> wyc_oc_list;   // (species, 27 Wyckoff positions)
  base::Array2<double> dist_atom;  // (species, species), angstrom
  base::Mat3 lat_matrix{};         // lattice vectors as rows, angstrom
  std::vector<base::Vec3> pos;     // fractional coordinates
  std::vector<base::Vec3> v;       // swarm velocity, fractional
  base::Array3<double> simf1;      // (11, nsp, nsp) bond characterisation matrix
  std::vector<double> cfr;         // nsp(nsp+1)/2 * 400 CFR values
  double xrd_diff = 0.0;
  double diff_gap = 0.0;
  double tco_alpha = 0.0;
  double tco_mass = 0.0;
  double tco_gap = 0.0;
  double abc_best = 0.0;
  int abc_trials = 0;
};

inline constexpr int kWyckoffPositions = 27;

// Sets num_species, natom and formula_units and gives the record fresh
// zero-filled arrays of the sizes they imply; other fields are untouched.
void create_struct(int num_species, int natom, int formula_units, struct_type& record);
// Releases the record's arrays; scalar fields keep their values.
void destroy_struct(struct_type& record);

// Start-up: sizes the population arrays from the run record and sets up every
// member (formula units drawn in the NumberOfFormula range). Stops the run for
// a cluster search whose NumberOfFormula is not 1 1.
void allocatestruct();
// Variable composition / formula-unit change of slot i (0-based): the slot's
// three records are set up again for the new size.
void reallocatestruct(int i);
// A random composition inside @CtrlRange with fewer than MaxNumAtom atoms
// (counting NumberOfFormula(1) times the counts); counts gets NumberOfSpecies entries.
void vscrandomatom(std::vector<int>& counts);
// Composition code of the atom counts: digits of base B + 1, B the largest entry
// of @CtrlRange, the first species most significant. Only mode 1 exists.
void vscntype2nfu(const std::vector<int>& counts, int& code, int mode);

namespace structmodule {

extern std::vector<struct_type> t_gstruct;  // trial population (PopSize)
extern std::vector<struct_type> t_pstruct;  // after local optimisation (PopSize)
extern std::vector<struct_type> t_sstruct;  // best copy per slot, cluster swarm (PopSize)
extern std::vector<struct_type> vsc_struct; // best per composition code (formula_choices)
extern int struc_type;                      // composition-move kind, 0 at start
extern double vscediff;                     // energy window of the composition store

}  // namespace structmodule
