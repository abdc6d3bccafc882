// Checks of the surface input that the reader leaves to its caller: settings
// that would make the search fail or loop later are refused right after the
// file is read (and, for the search box, once the substrate is known), each
// with a framed error naming the key or block; exit status 1.
#pragma once
#include <string>

#include "surface/slab/type_input.h"
#include "surface/substrate/type_subs.h"

namespace type_input {

// Stops the run with a framed error (message centred in the frame, then the
// plain explanation); exit status 1.
[[noreturn]] void input_error(const std::string& message, const std::string& plain);

// The slab composition (@SURFACE_ATOMS present, every type with atoms, every
// element known; elements of @BOND_ORDER, @ALLOWED_BOND_TYPE and
// @COORDINATE_NUMBER known too), MAX_BOND_RATIO and PSO_MAX_VEL finite and
// above 0, SPECIFY_GROUP_2D keeping at least one plane group, MAX_ITERATION >= 1,
// POP_SIZE >= 1, DFTPOPSIZE <= POP_SIZE, a known RELAX_CODE and ICODE2,
// FIT = T only with RELAX_CODE = LAMMPS unless DFTPOPSIZE = POP_SIZE,
// SYSTEM_TYPE one of SURFACE, INTERFACE, DEFECT(S).
void check_input(const input& inp);
// Once the substrate is known: a cell of at most inputmodule::kMaxAtomsPerCell
// atoms (slab, twin copies, substrate), the slab set-up check of the slab records
// (substrate atoms, search layer below the cell top, a box per surface type),
// then the @SEARCH_LIMIT boxes (and each surface type's) below the cell top.
void check_substrate(const input& inp, const type_subs::subs_type& sub);

}  // namespace type_input
