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
  std::vector<std::string> surf_ele;  // slab species in @SURFACE_ATOMS order
  std::vector<int> surf_cnt;          // atoms of each slab species
  std::vector<int> surf_schid;        // 0-based search region of every slab atom
  Box sch_box{};                      // slab search box (INTERFACE, DEFECTS)
  std::vector<Box> sch_limit_typ;     // one search box per region (@SEARCH_LIMIT); empty when absent
  bool interf_auto = false;           // INTERFACEAUTO: the substrate is a built interface
  bool vary_stoichiometry = false;    // VARY_STOICHIOMETRY: the deposition repair does nothing
  std::optional<std::vector<std::array<std::string, 2>>> allowedbond;  // @ALLOWED_BOND_TYPE pairs; absent: all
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
