// Services of the adsorption generator used while input.dat is read.
#pragma once
#include <string>

// Reads SUB.dat (and MOL_ad) and sets the substrate and adsorbate records.
void readcpos();
// Blanks every character that is not a letter, digit or '.', and counts the
// gaps between words (words - 1) in g.
void purify_char_ad(std::string& text, int& g, int length);
