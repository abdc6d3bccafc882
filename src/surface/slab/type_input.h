// The surface search's input record, as far as the slab operations read it.
// The surface input reader fills it; until then callers and tests set the
// fields directly. Boxes are 3 x 2: row x/y/z, column 0 lower, 1 upper bound,
// fractional coordinates of the substrate cell.
#pragma once
#include <array>
#include <string>
#include <vector>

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
  std::string relax_code = "VASP";      // code that relaxes the candidates (RELAX_CODE)
  std::string relax_code2 = "NULL";     // "VASP" adds the single-point second stage (ICODE2)
  std::string locopt_input_dir = "./";  // template directory of the per-code writers
  bool pre_surf_relax = true;           // stage 1 fixes the atoms after the slab atoms
  bool substrate_relax = true;          // false fixes the atoms after the slab atoms in both stages
  double kspacing = 0.5;                // k-point spacing (a value read from the input is times 2 pi)
  std::vector<std::string> surf_ele;    // slab species, in the order of the composition
  std::vector<double> chem_pot;         // chemical potential per slab species (0.0)
};

}  // namespace type_input
