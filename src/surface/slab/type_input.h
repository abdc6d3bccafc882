// The surface search's input record, as far as the slab operations read it.
// The surface input reader fills it; until then callers and tests set the
// fields directly. Boxes are 3 x 2: row x/y/z, column 0 lower, 1 upper bound,
// fractional coordinates of the substrate cell.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/textio.h"

namespace type_input {

// One line of the coordination-number block: neighbours of element
// neighbor_ele around a centre of element center_ele, counted in the window
// r_min < d < r_max (angstrom); sub_coor is the target, interf_coor the
// allowance above it; a partner closer than r_min is a clash.
struct coor_num {
  std::string center_ele;
  std::string neighbor_ele;
  int sub_coor = 0;
  int interf_coor = 0;
  double r_min = 0.0;
  double r_max = 0.0;
};

using Box = std::array<std::array<double, 2>, 3>;

struct input {
  std::string system_type = "SURFACE";  // SURFACE, INTERFACE, DEFECT (DEFECTS the same)
  int twin_surface = 0;
  int twin_interface = 0;
  Box sch_box_twn{};
  double pso_max_vel = 1.2;        // angstrom per move
  int max_iteration = 1;           // generations of the search
  double surface_thickness = 0.0;  // angstrom above the substrate top
  double forbi_thickness = 0.0;    // angstrom kept free just above the substrate top
  std::string relax_code = "VASP";        // RELAX_CODE: code of the first relaxation stage
  std::string relax_code2 = "NULL";       // ICODE2: "VASP" adds the VASP single-point stage
  std::string locopt_input_dir = "./";    // LOCOPT_INPUT_DIR: templates of the relax codes
  double kspacing = 0.5;                  // KSPACING: k-point spacing (a read value times 2 pi)
  bool gkpoints = false;                  // GKPOINTS: Gamma-centred meshes
  bool gen_kpoints = false;               // GEN_KPOINTS: KPOINTS-1/2 from the working directory
  bool pre_surf_relax = true;             // PRE_SURF_RELAX: fix the non-slab atoms in stage 1
  bool substrate_relax = true;            // SUBSTRATE_RELAX: false fixes them in both stages
  std::vector<double> chem_pot;           // chemical potential per slab species (0.0)
  std::vector<std::string> surf_ele;  // slab species in @SURFACE_ATOMS order
  std::vector<int> surf_cnt;          // atoms of each slab species
  std::vector<int> surf_schid;        // 0-based search region of every slab atom
  Box sch_box{};                      // slab search box (INTERFACE, DEFECTS)
  std::vector<Box> sch_limit_typ;     // one search box per region (@SEARCH_LIMIT); empty when absent
  bool interf_auto = false;           // INTERFACEAUTO: the substrate is a built interface
  bool vary_stoichiometry = false;    // VARY_STOICHIOMETRY: the deposition repair does nothing
  std::optional<std::vector<std::array<std::string, 2>>> allowedbond;  // @ALLOWED_BOND_TYPE pairs; absent: all
  std::array<bool, 17> allowed_spg{true, true, true, true, true, true, true, true, true,
                                   true, true, true, true, true, true, true, true};  // SPECIFY_GROUP_2D
  std::vector<coor_num> coor_input;  // coordination-number block (@COORDINATE_NUMBER), file order
  bool limit_growth = false;         // LIMIT_GROWTH: first grow on the substrate's surface atoms
};

// True when the two elements may bond: always without an @ALLOWED_BOND_TYPE
// block, else when a listed pair holds them in either order (blanks trimmed,
// case kept). A block without rows forbids every pair.
inline bool allowed_bond(const input& inp, const std::string& e1, const std::string& e2) {
  if (!inp.allowedbond) return true;
  const std::string a = textio::trim(e1), b = textio::trim(e2);
  for (const auto& pair : *inp.allowedbond) {
    const std::string p = textio::trim(pair[0]), q = textio::trim(pair[1]);
    if ((p == a && q == b) || (p == b && q == a)) return true;
  }
  return false;
}

}  // namespace type_input
