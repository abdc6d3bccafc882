// Monkhorst-Pack division counts from the spacings of Kgrid for every road
// that makes its k-points from them, the bound on them, and the single-axis
// stepping rule with its vector helpers.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/textio.h"

#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/memberfiles.h"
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

namespace {

// The count as the messages give it.
std::string division_text(int count) { return count >= 1000000000 ? "more than 10^9" : std::to_string(count); }

// The first reciprocal vector (0-based) along which `spacing` gives more
// divisions than any code can run, with that count.
std::optional<std::pair<int, int>> excess_divisions(const base::Mat3& lat, double spacing) {
  if (!(spacing > 0.0)) return std::nullopt;  // no spacing: one division, said at start-up where it matters
  const auto k = kgrid_divisions(lat, spacing);
  for (int i = 0; i < 3; ++i)
    if (k[i] > kMostKgridDivisions) return std::pair{i, k[i]};
  return std::nullopt;
}

// FixCell runs every stage on a fixed 4 x 4 x 4 grid: no spacing is used.
bool spacings_used() { return !inputmodule::t_input_paras.fix_cell; }

std::string stage_range(int from, int to) {
  return from == to ? "stage " + std::to_string(from)
                    : "stages " + std::to_string(from) + " to " + std::to_string(to);
}

}  // namespace

void check_kgrid_divisions(const base::Mat3& lat, double spacing, int which, const std::string& whose) {
  const auto e = excess_divisions(lat, spacing);
  if (!e) return;
  base::fatal("ERROR: 'Kgrid' value " + std::to_string(which) + " = " + textio::shortest(spacing) + " gives " +
              division_text(e->second) + " k-point divisions along reciprocal vector " + std::to_string(e->first + 1) +
              " of " + whose + "; no code can run more than " + std::to_string(kMostKgridDivisions) +
              ": 'Kgrid' is a spacing in 2pi/Angstrom, typically 0.02 to 0.1");
}

std::optional<std::string> printed_cell_kgrid_fault(const base::Mat3& lat, int which, const std::string& file,
                                                    int stage) {
  if (!spacings_used()) return std::nullopt;
  const double s = inputmodule::t_input_paras.kgrid[which - 1];
  const auto e = excess_divisions(lat, s);
  if (!e) return std::nullopt;
  return file + " after stage " + std::to_string(stage) + " holds a cell that gives " + division_text(e->second) +
         " k-point divisions along reciprocal vector " + std::to_string(e->first + 1) + " for 'Kgrid' value " +
         std::to_string(which) + " = " + textio::shortest(s) + "; no code can run more than " +
         std::to_string(kMostKgridDivisions);
}

void check_starting_kgrids(int step) {
  const auto& p = inputmodule::t_input_paras;
  if (!spacings_used() || p.parallel) return;  // the parallel road judges its own starting files
  // Split mode writes the first stage's input alone, and PWscf's without a grid of Kgrid.
  const MemberStages* declared = member_stages(p.icode);
  const int run = p.split      ? (p.icode == code_pwscf ? 0 : 1)
                  : declared ? stage_count(*declared, p.number_of_local_optim, p.debug)
                             : p.number_of_local_optim;
  // Which value of Kgrid the stages from `first` to `last` make their grids with.
  struct Use {
    int which, first, last;
  };
  std::vector<Use> uses;
  if (p.icode == code_pwscf && run >= 1) uses.push_back({2, 1, run});  // PWscf: the second value in every stage
  if (p.icode == code_dftbplus && run >= 1) {
    uses.push_back({1, 1, 1});
    if (run >= 2) uses.push_back({2, 2, run});
  }
  const auto& G = structmodule::t_gstruct;
  const int n = std::min<int>(p.pop_size, static_cast<int>(G.size()));
  for (int i = 0; i < n; ++i)
    for (const auto& u : uses)
      check_kgrid_divisions(G[i].lat_matrix, p.kgrid[u.which - 1], u.which,
                            "member " + std::to_string(i + 1) + "'s starting cell (generation " +
                                std::to_string(step) + ") for " + stage_range(u.first, u.last));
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
    // The runners judge every cell before its grid is made; this guards any other caller.
    relax::check_kgrid_divisions(lat, s, which, "the cell handed to the code");
    for (int& x : k)
      if (x > 10) x = 10;
  }
  if (p.debug) k[0] = k[1] = k[2] = 1;
  k1 = k[0];
  k2 = k[1];
  k3 = k[2];
}
