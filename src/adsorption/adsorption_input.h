// Services of the adsorption generator used while input.dat is read.
#pragma once
#include <string>

#include "input/adsor_info.h"

// Reads SUB.dat (and MOL_ad) and sets the substrate and adsorbate records.
// Substrate positions are brought into the cell along a and b; non-finite
// ones, supercells or adsorbate counts past the atom cap, and a RangeOfZAxis
// window that does not fit the slab's vacuum stop with a framed error.
void readcpos();
