// LAMMPS for one surface candidate: its inputs in the candidate directory and
// the read-back of the relaxed structure from the dump LAMMPS leaves there.
#pragma once
#include <string>

#include "surface/slab/type_input.h"
#include "surface/slab/type_surface.h"

namespace type_surface {

// Name of the file, written beside data.lammps, that fixes the atoms whose
// relax flags are all false (LAMMPS never reads SD-1/SD-2): the user's
// in.lammps takes it in with "include fixed.lammps" before minimising.
inline constexpr const char* kLammpsFixedFile = "fixed.lammps";

// Writes POSCAR (species grouped, no "Selective dynamics" line; posindex set),
// SD-1, SD-2, the fixed-atom group file and data.lammps (converted from this
// POSCAR inside the candidate directory), and copies in.lammps, potential,
// surface_run.py, submit.sh and getes_lammps.py from the template directory.
// The candidate's earlier LAMMPS outputs are removed first.
void prepare_lammps_surface(surface& s, const type_input::input& inp, const std::string& dir);

// Converts the candidate's relax.lammpstrj (first frame) into its CONTCAR and
// reads the cell and the positions (through posindex) back into the record.
// ok false, positions unchanged, when the dump is missing or holds no whole
// frame of this candidate's atoms, or the converted file cannot be read.
void readbk_lammps(surface& s, const std::string& dir, bool& ok, int twin_surface);

}  // namespace type_surface
