// LAMMPS for one surface candidate (writer and reader declared with the other
// codes in relax_surface.h).
// - prepare_lammps_surface: POSCAR (species grouped, no "Selective dynamics"
//   line; posindex set), SD-1, SD-2, the fixed-atom group file and
//   data.lammps, converted from this POSCAR inside the candidate directory
//   (never copied from the templates); then in.lammps, potential,
//   surface_run.py, submit.sh and getes_lammps.py from the template directory.
//   False when the conversion (v2lammps.py) failed: the candidate cannot run.
// - readbk_lammps: converts the candidate's relax.lammpstrj (first frame) into
//   its own CONTCAR and reads the cell and positions (through posindex). ok
//   false, record unchanged, when the dump is missing or holds no whole frame
//   of this candidate's atoms, or its conversion cannot be read.
#pragma once
#include "surface/relax/relax_surface.h"

namespace type_surface {

// The file, written beside data.lammps, that holds the atoms whose relax flags
// are all false in place (LAMMPS never reads SD-1/SD-2): the user's in.lammps
// takes it in with "include fixed.lammps" before minimising. It carries the
// flags of the last stage (SD-2), as LAMMPS relaxes once.
inline constexpr const char* kLammpsFixedFile = "fixed.lammps";

}  // namespace type_surface
