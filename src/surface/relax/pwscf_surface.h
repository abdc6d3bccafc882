// PWscf for one surface candidate: the structure card file, the two k-point
// cards and the composition summary written into the candidate directory, and
// the read-back of the relaxed cell and positions through the conversion
// script. Atoms stay in merged order throughout; posindex is not used.
#pragma once
#include <string>

#include "surface/slab/type_input.h"
#include "surface/slab/type_surface.h"

namespace type_surface {

// Angstrom per Bohr as the structure card file uses it (single-precision 0.529177).
inline constexpr double kSurfaceBohr = 0.5291770100593567;

// Writes AtomNumInfo.dat, pwscf (CELL_PARAMETERS in Bohr, ATOMIC_POSITIONS
// crystal; fixed atoms carry the flags 0 0 0), KPOINTS-1 and KPOINTS-2 into
// the candidate directory and copies pw_input_*, *.UPF, submit.sh and
// surface_run.py from the template directory. The candidate's earlier PWscf
// outputs are removed first.
void prepare_pwscf_surface(const surface& s, const type_input::input& inp, const std::string& dir);

// Runs the conversion script on the candidate's out.pw in its directory (with
// AtomNumInfo.dat as its composition) into <dir>/struct.dat and reads the cell
// (Angstrom) and the N positions back. ok false, record unchanged, when out.pw
// or struct.dat is missing or struct.dat does not hold a whole cell and N
// atom lines.
void readbk_pwscf(surface& s, const std::string& dir, bool& ok, int twin_surface);

}  // namespace type_surface
