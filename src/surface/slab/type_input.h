// The surface search's input record, as far as the slab operations read it.
// The surface input reader fills it; until then callers and tests set the
// fields directly. Boxes are 3 x 2: row x/y/z, column 0 lower, 1 upper bound,
// fractional coordinates of the substrate cell.
#pragma once
#include <array>
#include <string>
#include <vector>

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
  std::vector<std::string> surf_ele;  // slab species in @SURFACE_ATOMS order
  std::vector<int> surf_cnt;          // atoms of each slab species
  std::array<bool, 17> allowed_spg{true, true, true, true, true, true, true, true, true,
                                   true, true, true, true, true, true, true, true};  // SPECIFY_GROUP_2D
  std::vector<coor_num> coor_input;  // coordination-number block (@COORDINATE_NUMBER), file order
  bool limit_growth = false;         // LIMIT_GROWTH: first grow on the substrate's surface atoms
};

}  // namespace type_input
