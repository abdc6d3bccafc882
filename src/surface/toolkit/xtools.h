// Small tools of the surface toolkit that the DFTB+ interface shares: the DFTB+
// energy reader, fixed-point number text and the cell matrix of six lattice
// parameters.
#pragma once
#include <array>
#include <string>

#include "base/geometry.h"

namespace xtools {
// Energy per atom of a DFTB+ run: the fifth field of the last line of `name`
// that starts (blanks aside) with "Total energy:", divided by the atom count
// on the first line of geom.out.gen. 610612509.0 when `name` is missing (with
// the message "FILE:<name> does not exist"), when it holds no such line, or
// when geom.out.gen gives no positive atom count.
double get_fitness_dftb(const std::string& name);
// x as a fixed-point field of 32 characters with 8 decimals, left-adjusted.
std::string real2str(double x);
// mode 1: the cell whose COLUMNS are the vectors (a along x, b in the xy
// plane) of par = (a, b, c, alpha, beta, gamma), angles in radians.
void lat2mat(const std::array<double, 6>& par, base::Mat3& mat, int mode);
}  // namespace xtools
