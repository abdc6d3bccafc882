// The current space group, the list of groups allowed for a composition, and the
// input-time checks of the symmetric generators.
#pragma once
#include <array>
#include <vector>

#include "base/geometry.h"
#include "input/inputmodule.h"

namespace spgmodule {

// Working copy of one group (arrays sized for it; Wyckoff index 0 = general position).
struct spgdata_type {
  int nwyc = 0;
  int nlattice_points = 0;
  char centring = 'P';
  std::vector<int> multi;
  std::vector<int> ocflag;
  std::vector<double> oc_probability;
  std::vector<base::Mat3> pgop;  // rotations, stored transposed as in the table
  std::vector<base::Vec3> tgop;  // translations
  std::vector<base::Vec3> coor;  // coded first triples
};

extern spgdata_type spgdata;
// Entry n - 1 for group n: -1 allowed for the last composition given, 0 not.
extern std::array<int, 230> spglist;

// Fills spglist for nsp species with counts[j] atoms in the primitive cell,
// restricted to the SpeSpaceGroup range (lo, hi); (0, 0) means all groups.
void spg_set_list(int nsp, const int* counts, std::array<int, 2> spe_space_group);
// The same with SpeSpaceGroup of the run record.
void spg_set_list(int nsp, const int* counts);
// True when spglist allows at least one group.
bool any_group_allowed();
// A random allowed group number (1..230); 0 when the list allows none.
int gen_sg_num();
// Makes group n (1..230) current in spgdata.
void get_spg_info(int n);

// Input-time checks: SpeSpaceGroup must be 0 0 or a range lo <= hi inside
// 1..230, every species needs atoms, and (for runs whose first generation uses
// space groups) at least one formula-unit count of the NumberOfFormula range
// must leave some group allowed. Stops with a framed error naming the key otherwise.
void check_input(const inputmodule::input_paras_type& p);
// Whether nf formula units fit some allowed group; always true for runs whose
// first generation uses no space group.
bool formula_fits(const inputmodule::input_paras_type& p, int nf);

}  // namespace spgmodule
