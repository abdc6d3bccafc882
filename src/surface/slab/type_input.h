// The surface search's input record, as far as the slab operations read it.
// The surface input reader fills it; until then callers and tests set the
// fields directly. Boxes are 3 x 2: row x/y/z, column 0 lower, 1 upper bound,
// fractional coordinates of the substrate cell.
#pragma once
#include <array>
#include <string>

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
};

}  // namespace type_input
