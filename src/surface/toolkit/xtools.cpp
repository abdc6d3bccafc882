// Three small toolkit routines: the DFTB+ energy per atom (over the crystal
// side's DFTB+ reader), fixed-point number text and the cell matrix of six
// lattice parameters in the surface side's column convention.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/basemath.h"
#include "base/textio.h"
#include "relax/codes.h"
#include "surface/toolkit/xtools.h"

namespace xtools {

// A run without an energy, or whose geometry gives no atom count, is the failure
// value itself, never the failure value divided by the atom count.
double get_fitness_dftb(const std::string& name) {
  std::error_code ec;
  if (!std::filesystem::exists(textio::trim_right(name), ec)) {
    std::cout << "FILE:" << textio::trim(name) << " does not exist" << std::endl;
    return kFailure;
  }
  return relax::dftb_energy_per_atom(name);
}

std::string real2str(double x) {
  std::string t = textio::trim(textio::fmt_f(x, 32, 8));
  if (t.size() < 32) t.resize(32, ' ');  // a wider number is kept whole
  return t;
}

// Modes 1 and 2 are the crystal side's conversion seen with columns for rows.
void lat2mat(std::array<double, 6>& par, Mat3& mat, int mode) {
  if (mode == 1) {
    Mat3 rows{};
    base::lat2matrix(par, rows, 1);
    mat = base::transpose(rows);
  } else if (mode == 2) {
    Mat3 rows = base::transpose(mat);
    base::lat2matrix(par, rows, 2);
  } else if (mode == 3) {
    const double a = par[0], b = par[1], c = par[2];
    const double ca = std::cos(par[3]), cb = std::cos(par[4]), cg = std::cos(par[5]), sg = std::sin(par[5]);
    const double v = std::sqrt(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg);
    mat[0] = {1.0 / a, -cg / (a * sg), (ca * cg - cb) / (a * v * sg)};
    mat[1] = {0.0, 1.0 / (b * sg), (cb * cg - ca) / (b * v * sg)};
    mat[2] = {0.0, 0.0, sg / (c * v)};
  }
}

void lat2mat(const std::array<double, 6>& par, Mat3& mat, int mode) {
  if (mode != 1 && mode != 3) return;
  std::array<double, 6> p = par;
  lat2mat(p, mat, mode);
}

}  // namespace xtools
