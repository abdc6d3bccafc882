// PWscf for one surface candidate (writer and reader declared with the other
// codes in relax_surface.h). Atoms stay in merged order; posindex is not used.
// - prepare_pwscf_surface: AtomNumInfo.dat, pwscf (CELL_PARAMETERS in Bohr,
//   ATOMIC_POSITIONS crystal; fixed atoms carry the force factors 0 0 0),
//   KPOINTS-1 and KPOINTS-2 written straight into the candidate directory;
//   pw_input_*, *.UPF, submit.sh and surface_run.py copied from the templates.
// - readbk_pwscf: runs the conversion script on the candidate's out.pw inside
//   its directory (the atoms of its pwscf as the composition) into
//   <dir>/struct.dat and reads the cell (Angstrom) and the N positions back.
//   ok false, record unchanged, when out.pw or struct.dat is missing or
//   struct.dat does not hold a whole cell and N atom lines. A fixed-cell run
//   gets back the cell it started from.
#pragma once
#include "surface/relax/relax_surface.h"

namespace type_surface {

// Angstrom per Bohr as the structure card file uses it (single-precision 0.529177).
inline constexpr double kSurfaceBohr = 0.5291770100593567;

}  // namespace type_surface
