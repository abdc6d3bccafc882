// The surface search's input record (one instance per run) and the operations
// that read it from the surface keyword file, echo it, answer the allowed-bond
// query and release its lists.
//
// The record starts with the initial values below; `read_input` overwrites only
// what the file sets (key lines `KEY = value` and "@" blocks). Texts are kept
// trimmed. Boxes are 3 x 2: row x/y/z, column 0 lower, 1 upper bound, in
// fractional coordinates of the substrate cell. Lists filled by a block are
// empty until their block is read; `allowedbond` also remembers whether its
// block was there at all (no block: every pair may bond; an empty block: none).
// Surface types (one per @SURFACE_ATOMS line) and search regions are 0-based.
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

inline constexpr double kTwoPi = 6.283185307179586;

struct input {
  std::string system_name = "Surf-structure";
  bool pickup = false;
  std::string system_type = "SURFACE";  // SURFACE, INTERFACE, DEFECT (DEFECTS the same)
  bool split = false;
  int rand_scheme = 1;
  int update_scheme = 1;
  bool space_saving = true;
  std::string relax_code = "VASP";
  std::string locopt_input_dir = "./";
  int pop_size = 40;
  double parent_ratio = 0.5;
  double mutation_ratio = 0.01;
  double random_ratio = 0.4;
  int spare_int = 1;
  double pso_max_vel = 1.2;  // angstrom per move
  int max_iteration = 100;   // generations of the search
  int max_improve_iteration = 30;
  std::array<int, 3> mesh{4, 4, 4};
  std::string substrate = "SUBSTRATE.surf";
  bool cal_substrate = false;
  double bare_surface_energy = 0.0;
  double surface_thickness = 3.0;  // angstrom above the substrate top
  double forbi_thickness = 0.0;    // angstrom kept free just above the substrate top
  bool vary_stoichiometry = false;
  std::vector<std::string> surf_ele;  // species runs of @SURFACE_ATOMS
  std::vector<int> surf_schid;        // 0-based surface type (search region) of each slab atom
  std::vector<int> surf_cnt;          // atoms of each species run
  std::vector<double> chem_pot;       // one per @SURFACE_ATOMS line (surface type)
  double max_bond_ratio = 1.2;
  bool use_symmetry = true;
  std::array<bool, 17> used_2d_spg{true, true, true, true, true, true, true, true, true,
                                   true, true, true, true, true, true, true, true};
  bool connectivity = false;
  bool ecr = false;
  std::vector<std::string> boele;          // @BOND_ORDER elements
  std::vector<std::array<int, 2>> bomm;    // minimum, maximum bond count
  double kspacing = 0.5;                   // stored times 2 pi
  bool gkpoints = false;
  bool pre_surf_relax = true;
  bool substrate_relax = true;
  std::string bond_type = "COVALENT";
  int total_layers = 4;
  std::optional<std::vector<std::array<std::string, 2>>> allowedbond;  // absent: no block
  Box sch_box{};
  int twin_surface = 0;
  int twin_interface = 0;
  Box sch_box_twn{};
  std::vector<Box> sch_limit_typ;   // one search box per surface type
  std::vector<Box> sch_limit2_typ;  // one twin search box per surface type
  bool gen_substrate = false;
  bool gen_kpoints = false;
  bool fit = false;
  bool limit_2d = false;
  bool limit_growth = false;
  int dftpopsize = 0;
  std::string relax_code2 = "NULL";
  bool interf_auto = false;
  std::string interface_translation = "NULL";
  double translation_limit_a = 0.0;
  double translation_limit_b = 0.0;
  double translation_spe_a = 0.0;
  double translation_spe_b = 0.0;
  std::string substrate2 = "SUBSTRATE2.surf";
  double interface_thickness = 1.0;
  double internal_thickness = 0.0;
  std::vector<coor_num> coor_input;

  // Fields added by other parts of the surface mode go below, one comment each.
};

// Fills the record from the keyword file (absent file: "input file do not
// exist", record unchanged). Unreadable values keep the earlier value with the
// "Unrecognized ..." warning. Structural faults stop with a framed error naming
// the key or block: more than 17 SPECIFY_GROUP_2D numbers, a search-limit block
// before @SURFACE_ATOMS or with neither 3 nor 3 x (surface types) lines, a
// block without its end marker.
void read_input(input& inp, const std::string& file_name);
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
// Releases the species, chemical-potential, bond-order and allowed-bond lists.
void dealloc_input(input& inp);
// Writes the effective settings as a keyword file (the echo of a new run). A
// file that cannot be written is skipped: the search does not need it.
void write_input(const input& inp, const std::string& file_name);

}  // namespace type_input
