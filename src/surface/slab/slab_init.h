// Bringing a slab candidate to life: the copy of the substrate into the record,
// the layout of the record for a list of slab symbols (per-atom arrays, relax
// flags, substrate bond counts, region ids and the search box of the system
// type), and the once-per-run test that the input and the substrate can hold a
// slab at all. Owns no data; the record (`type_surface::surface`) owns its
// arrays. Regions are 0-based, cells are columns.
#pragma once
#include <string>
#include <vector>

#include "surface/slab/type_input.h"
#include "surface/slab/type_surface.h"
#include "surface/substrate/type_subs.h"

namespace type_surface {

// Cell, substrate symbols and positions and the four trailing reals of `sub`
// into the record; slab fields are not touched.
void subs_surface(surface& s, const type_subs::subs_type& sub);

// Lays the record out for the slab symbols `list` (one per slab atom) on the
// substrate `sub`: positions, twin, pre-relaxation positions and velocities
// zero; bond counts 0 for the slab and the substrate's own bond counts for its
// atoms; slab atoms free, substrate flags copied; posindex zero (room for the
// twin when twin_surface is on); region ids from surf_schid; search box and
// regions by system type (SURFACE: the layer from forbi_thickness to
// surface_thickness above the highest substrate atom; INTERFACE and DEFECTS:
// the input's boxes; any other: the whole cell).
void init_surface(surface& s, const type_subs::subs_type& sub, const type_input::input& inp,
                  const std::vector<std::string>& list);

// Highest third fractional coordinate of the substrate atoms (0 without atoms).
double substrate_top(const std::vector<Vec3>& sub_pos);

// Stops with a framed error when no slab can be built from this input on this
// substrate: an unknown SYSTEM_TYPE, no slab atom in @SURFACE_ATOMS, an
// unknown element symbol (slab or substrate), a substrate (file `substrate`)
// without atoms, a SURFACE search layer (up to forbi_thickness +
// surface_thickness above the substrate, as far as the swarm move and the
// repair reach) that reaches the top of the cell, where positions wrap into the
// substrate, or a search region without a box.
// The surface driver calls it once, after the substrate is read.
void check_search_setup(const type_subs::subs_type& sub, const type_input::input& inp, const std::string& substrate);

}  // namespace type_surface
