// Composition repair of a relaxed slab that lost atoms in the connectivity
// test: the record is laid out again for the full composition, the survivors
// keep their relaxed positions, and every missing atom is deposited at random
// in the layer above the substrate where it bonds to an atom already there,
// clashes with none, and forms no bond the input forbids. During the repair
// `bond_num` of a slab atom is its presence marker (0: missing). Owns no data.
#pragma once
#include <string>

#include "surface/slab/type_input.h"
#include "surface/slab/type_surface.h"
#include "surface/substrate/type_subs.h"

namespace type_surface {

// Bounds of the deposition: trial points per atom in one pass, passes in one
// attempt, attempts in one repair. A repair that exhausts them fails.
inline constexpr int kDepositDraws = 8000;
inline constexpr int kDepositPasses = 50;
inline constexpr int kDepositAttempts = 4;

// Test of a trial point p (fractional) for an atom of element spe: -1 when it
// clashes (closer than 0.7 (r + r_i)) with a present slab atom or a substrate
// atom, or lies within bond range (closer than 1.2 (r + r_i)) of one it may
// not bond to; otherwise the number of (atom, in-plane image) pairs in bond
// range.
int bond_state(const Vec3& p, const std::string& spe, const surface& s, const type_input::input& inp);

// One deposition attempt of every missing slab atom, in random order, within
// kDepositPasses passes; ok true when all were placed. A failed attempt
// prints " return" and leaves what its last pass placed present for the next.
void cvd_surface(surface& s, const type_input::input& inp, bool& ok);

// Refills the slab to the composition of @SURFACE_ATOMS on the substrate `sub`
// (relaxed substrate positions kept) and draws new unscaled velocities. True
// on success and when VARY_STOICHIOMETRY leaves the slab as it is; false when
// the deposition bounds ran out (or nothing can be deposited: no substrate
// atoms), and the caller then fails the member.
bool patch_surface(surface& s, const type_input::input& inp, const type_subs::subs_type& sub);

}  // namespace type_surface
