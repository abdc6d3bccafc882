// CP2K for one surface candidate (writer and reader declared with the other
// codes in relax_surface.h). Atoms stay in merged order throughout.
// - prepare_cp2k_surface: cp2k.inp-1 and cp2k.inp-2 from the templates
//   cp2k.inp_1 and cp2k.inp_2 (the lines "&CELL", "&COORD" and
//   "&FIXED_ATOMS", blanks around them ignored, get the cell, the include of
//   in.xyz and one LIST line per run of fixed atoms), in.xyz (Cartesian
//   Angstrom in the frame CP2K builds from the cell's lengths and angles: a
//   along x, b in the xy plane, whatever the substrate file's orientation),
//   and copies of submit.sh, surface_run.py, POTENTIAL and EMSL_BASIS_SETS.
//   A missing template or a file that cannot be written stops the run with a
//   framed error naming it.
// - readbk_cp2k: the last frame of cp2k-pos-1.xyz (in that same frame) as
//   fractional positions in the candidate's cell. ok false, record unchanged,
//   when the file is missing (with the "FILE: ... does not exist." line), its
//   line count is not a whole number of frames, or an atom line of the last
//   frame cannot be read.
#pragma once
#include <utility>
#include <vector>

#include "surface/relax/relax_surface.h"

namespace type_surface {

// The maximal runs of atoms whose flag is false, 1-based (first, last).
std::vector<std::pair<int, int>> fixed_ranges(const std::vector<bool>& relaxed);

}  // namespace type_surface
