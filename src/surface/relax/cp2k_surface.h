// CP2K for one surface candidate: the two stage inputs made from the user's
// templates, the coordinate file they include, and the read-back of the last
// frame of the position trajectory. Atoms stay in merged order throughout.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "surface/slab/type_input.h"
#include "surface/slab/type_surface.h"

namespace type_surface {

// Writes cp2k.inp-1 and cp2k.inp-2 from the templates cp2k.inp_1 and
// cp2k.inp_2 of the template directory (the lines "&CELL", "&COORD" and
// "&FIXED_ATOMS", blanks around them ignored, get the cell, the include of
// in.xyz and one LIST line per run of fixed atoms), writes in.xyz (Cartesian
// Angstrom) and copies submit.sh, surface_run.py, POTENTIAL and
// EMSL_BASIS_SETS. The candidate's earlier CP2K outputs are removed first. A
// missing template or a file that cannot be written stops the run with a
// framed error naming it.
void prepare_cp2k_surface(const surface& s, const type_input::input& inp, const std::string& dir);

// The maximal runs of atoms whose flag is false, 1-based (first, last).
std::vector<std::pair<int, int>> fixed_ranges(const std::vector<bool>& relaxed);

// Reads the last frame of cp2k-pos-1.xyz (N atoms in merged order, Cartesian
// Angstrom) back as fractional positions in the candidate's cell. ok false,
// record unchanged, when the file is missing (with the "FILE: ... does not
// exist." line), its line count is not a whole number of frames, or an atom
// line of the last frame cannot be read.
void readbk_cp2k(surface& s, const std::string& dir, bool& ok, int twin_surface);

}  // namespace type_surface
