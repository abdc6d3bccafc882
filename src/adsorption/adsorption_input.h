// Services of the adsorption generator used while input.dat is read.
#pragma once
#include <string>

// Reads SUB.dat (and MOL_ad) and sets the substrate and adsorbate records.
// Substrate positions are brought into the cell along a and b; non-finite
// ones, supercells or adsorbate counts past the atom cap, and a RangeOfZAxis
// window that does not fit the slab's vacuum stop with a framed error.
void readcpos();
// Blanks every character that is not a letter, digit or '.', and counts the
// gaps between words (words - 1) in g.
void purify_char_ad(std::string& text, int& g, int length);
