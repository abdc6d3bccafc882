// The three toolkit routines the crystal search calls too (the DFTB+ interface):
// the DFTB+ energy per atom, fixed-point number text and the cell matrix of six
// lattice parameters in the surface side's column convention.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/basemath.h"
#include "base/textio.h"
#include "surface/toolkit/xtools.h"

namespace xtools {

// A run without an energy, or whose geometry gives no atom count, is the failure
// value itself, never the failure value divided by the atom count.
double get_fitness_dftb(const std::string& name) {
  double e = kFailure;
  bool ok = false;
  read_energy_dftb(e, name, ok);  // reports a missing file
  std::error_code ec;
  if (!ok && !std::filesystem::exists(textio::trim_right(name), ec)) return kFailure;
  std::ifstream gen("geom.out.gen");
  std::string first, w;
  long long n = 0;
  if (!std::getline(gen, first) || !(std::istringstream(first) >> w) || !textio::parse_int(w, n) || n <= 0)
    return kFailure;
  if (!ok || e >= kFailure) return kFailure;
  return e / static_cast<double>(n);
}

std::string real2str(double x) {
  std::string t = textio::trim(textio::fmt_f(x, 32, 8));
  t.resize(32, ' ');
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
