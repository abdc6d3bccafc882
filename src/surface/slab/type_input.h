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
  std::string relax_code = "VASP";        // RELAX_CODE: code of the first relaxation stage
  std::string relax_code2 = "NULL";       // ICODE2: "VASP" adds the VASP single-point stage
  std::string locopt_input_dir = "./";    // LOCOPT_INPUT_DIR: templates of the relax codes
  double kspacing = 0.5;                  // KSPACING: k-point spacing (a read value times 2 pi)
  bool gkpoints = false;                  // GKPOINTS: Gamma-centred meshes
  bool gen_kpoints = false;               // GEN_KPOINTS: KPOINTS-1/2 from the working directory
  bool pre_surf_relax = true;             // PRE_SURF_RELAX: fix the non-slab atoms in stage 1
  bool substrate_relax = true;            // SUBSTRATE_RELAX: false fixes them in both stages
  std::vector<std::string> surf_ele;      // slab species, in the order of the composition
  std::vector<double> chem_pot;           // chemical potential per slab species (0.0)
};

}  // namespace type_input
