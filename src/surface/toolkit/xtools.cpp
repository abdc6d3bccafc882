#include "surface/toolkit/xtools.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/textio.h"
#include "population/structmodule.h"

namespace xtools {

double get_fitness_dftb(const std::string& name) {
  std::ifstream in(name);
  if (!in) {
    std::cout << "FILE:" << textio::trim(name) << " does not exist" << std::endl;
    return failure_value;
  }
  double e = failure_value;
  std::string line;
  while (std::getline(in, line)) {
    const std::string t = textio::trim_left(line);
    if (t.rfind("Total energy:", 0) != 0) continue;
    std::istringstream f(t);
    std::string w;
    for (int k = 0; k < 5 && (f >> w); ++k) {
    }
    double v = 0;
    e = (f && textio::parse_real(w, v) && std::isfinite(v)) ? v : failure_value;
  }
  std::ifstream gen("geom.out.gen");
  long long n = 0;
  std::string first, w;
  if (!std::getline(gen, first) || !(std::istringstream(first) >> w) || !textio::parse_int(w, n) || n <= 0)
    return failure_value;
  if (e >= failure_value) return failure_value;
  return e / static_cast<double>(n);
}

std::string real2str(double x) {
  std::string t = textio::trim(textio::fmt_f(x, 32, 8));
  t.resize(32, ' ');
  return t;
}

void lat2mat(const std::array<double, 6>& par, base::Mat3& mat, int mode) {
  if (mode != 1) return;
  const double a = par[0], b = par[1], c = par[2];
  const double ca = std::cos(par[3]), cb = std::cos(par[4]), cg = std::cos(par[5]), sg = std::sin(par[5]);
  const double v = std::sqrt(std::max(0.0, 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg));
  const base::Vec3 va{a, 0, 0}, vb{b * cg, b * sg, 0}, vc{c * cb, c * (ca - cb * cg) / sg, c * v / sg};
  for (int r = 0; r < 3; ++r) {
    mat[r][0] = va[r];
    mat[r][1] = vb[r];
    mat[r][2] = vc[r];
  }
}

}  // namespace xtools
