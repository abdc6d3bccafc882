// Monkhorst-Pack division counts from the spacings of Kgrid for every road
// that makes its k-points from them, the bound on them, and the single-axis
// stepping rule with its vector helpers.
#include <array>
#include <cmath>
#include <string>

#include "base/fatal.h"
#include "base/textio.h"

#include "input/inputmodule.h"
#include "relax/relax.h"

namespace {
// The stepping rule divides by pi rounded to single precision.
constexpr double kPiSingle = 3.1415927410125732;
constexpr double kTwoPi = 6.283185307179586;
}  // namespace

void dot(double x1, double y1, double z1, double x2, double y2, double z2, double& s) {
  s = x1 * x2 + y1 * y2 + z1 * z2;
}

void cross(double x1, double y1, double z1, double x2, double y2, double z2, double& cx,
           double& cy, double& cz) {
  cx = y1 * z2 - z1 * y2;
  cy = z1 * x2 - x1 * z2;
  cz = x1 * y2 - y1 * x2;
}

void kmfind(double spacing, double length, double& achieved, int& count) {
  // A spacing that is not positive (an absent Kgrid) or a length that is not
  // finite (a flat cell) has no meaningful count: one division.
  if (!(spacing > 0.0) || !std::isfinite(length) || length < 0.0) {
    count = 1;
    achieved = std::isfinite(length) ? length * 0.5 / kPiSingle : 0.0;
    return;
  }
  // Far past any grid that can run (the caller judges that), bounded so that
  // the steps below cannot overflow.
  const double q = length / spacing * 0.5 / kPiSingle;
  count = q >= 1e9 ? 1000000000 : static_cast<int>(q);
  if (count == 0) count = 1;
  achieved = length / count * 0.5 / kPiSingle;
  if (achieved >= spacing) {
    for (int i = 1; i <= 10; ++i) {
      count += i;
      achieved = length / count * 0.5 / kPiSingle;
      if (spacing >= achieved) break;
    }
  }
}

namespace relax {

std::array<int, 3> kgrid_divisions(const base::Mat3& lat, double spacing) {
  const auto& a1 = lat[0];
  const auto& a2 = lat[1];
  const auto& a3 = lat[2];
  double c23[3], c31[3], c12[3], v = 0.0;
  cross(a2[0], a2[1], a2[2], a3[0], a3[1], a3[2], c23[0], c23[1], c23[2]);
  cross(a3[0], a3[1], a3[2], a1[0], a1[1], a1[2], c31[0], c31[1], c31[2]);
  cross(a1[0], a1[1], a1[2], a2[0], a2[1], a2[2], c12[0], c12[1], c12[2]);
  dot(a1[0], a1[1], a1[2], c23[0], c23[1], c23[2], v);
  std::array<int, 3> k = {1, 1, 1};
  const double* b[3] = {c23, c31, c12};
  for (int i = 0; i < 3; ++i) {
    double g2 = 0.0;
    dot(b[i][0], b[i][1], b[i][2], b[i][0], b[i][1], b[i][2], g2);
    const double g = v != 0.0 ? kTwoPi * std::sqrt(g2) / std::fabs(v) : INFINITY;
    double achieved = 0.0;
    kmfind(spacing, g, achieved, k[i]);
  }
  return k;
}

void check_kgrid_divisions(const base::Mat3& lat, double spacing, int which, const std::string& whose) {
  if (!(spacing > 0.0)) return;  // no spacing: one division, said at start-up where it matters
  const auto k = kgrid_divisions(lat, spacing);
  for (int i = 0; i < 3; ++i) {
    if (k[i] <= kMostKgridDivisions) continue;
    const std::string count = k[i] >= 1000000000 ? "more than 10^9" : std::to_string(k[i]);
    base::fatal("ERROR: 'Kgrid' value " + std::to_string(which) + " = " + textio::shortest(spacing) + " gives " +
                count + " k-point divisions along reciprocal vector " + std::to_string(i + 1) + " of " + whose +
                "; no code can run more than " + std::to_string(kMostKgridDivisions) +
                ": 'Kgrid' is a spacing in 2pi/Angstrom, typically 0.02 to 0.1");
  }
}

}  // namespace relax

void getkpoints(const base::Mat3& lat, int& k1, int& k2, int& k3, int stage) {
  const auto& p = inputmodule::t_input_paras;
  const int which = stage == 1 ? 1 : 2;
  const double s = p.kgrid[which - 1];
  auto k = relax::kgrid_divisions(lat, s);
  if (p.fix_cell) {
    k[0] = k[1] = k[2] = 4;
  } else {
    relax::check_kgrid_divisions(lat, s, which, "the cell of stage " + std::to_string(stage));
    for (int& x : k)
      if (x > 10) x = 10;
  }
  if (p.debug) k[0] = k[1] = k[2] = 1;
  k1 = k[0];
  k2 = k[1];
  k3 = k[2];
}
