// Cell geometry of the GAP relaxation: the six cell parameters (a, b, c in
// angstrom, alpha, beta, gamma in degrees) of a lattice and back, and the
// chain rule that turns derivatives with respect to the six strain components
// (xx, yy, zz, yz, xz, xy) into derivatives with respect to the cell
// parameters. Stateless; 6x6 matrices are column-major, 0-based.
#pragma once
#include <array>

#include "base/geometry.h"

namespace mlp::ff {

using cell_params = std::array<double, 6>;

// Degrees per radian of the optimiser and its reciprocal (not pi/180).
inline constexpr double kDegPerRad = 57.29577951;
inline constexpr double kRadPerDeg = 0.017453292520882225;

// cderv[k + 6 p]: derivative of cell parameter p with respect to strain k at
// zero strain (cell: lattice vectors as columns; lengths and angles taken from
// par). lcos: angle columns hold cosine derivatives; otherwise angles in
// degrees. linvert: cderv is replaced by its inverse; returns false (after a
// one-line message) when the inversion fails. spare_flag is not read.
bool setcellderv3d(const base::Mat3& cell, const cell_params& par, double* cderv, bool spare_flag, bool lcos,
                   bool linvert);
// Derivatives with respect to a, b, c, alpha, beta, gamma (per angstrom, per
// degree) from the six strain derivatives. False when the strain matrix could
// not be inverted (the result is then not usable).
bool celldrv(const base::Mat3& cell, const cell_params& par, const std::array<double, 6>& strain_derv,
             std::array<double, 6>& cell_derv);

// flag 1: par -> m (vector 1 along x, vector 2 in the xy plane; the angles of
// par are left in radians); any other flag: m (rows = vectors) -> par.
void lat2matrix(cell_params& par, base::Mat3& m, int flag);

}  // namespace mlp::ff
