#include "cluster/buildcluster.h"

#include <algorithm>
#include <cmath>

namespace {
// The clamp limits are the single-precision values the box files have always
// been written with; keeping them keeps boxed clusters identical across runs.
constexpr double kLow = 0.009999999776482582;
constexpr double kHigh = 0.9900000095367432;
}  // namespace

void buildcluster(const base::Vec3& margins, int natom, base::Mat3& lattice, std::vector<base::Vec3>& tau) {
  const int n = std::min<int>(natom, static_cast<int>(tau.size()));
  if (n <= 0) return;
  base::Vec3 lo{}, hi{};
  const base::Vec3 edge{lattice[0][0], lattice[1][1], lattice[2][2]};
  for (int i = 0; i < 3; ++i) lo[i] = hi[i] = tau[0][i] * edge[i];
  for (int a = 1; a < n; ++a)
    for (int i = 0; i < 3; ++i) {
      const double x = tau[a][i] * edge[i];
      lo[i] = std::min(lo[i], x);
      hi[i] = std::max(hi[i], x);
    }
  for (int i = 0; i < 3; ++i) {
    const double len = hi[i] - lo[i] + margins[i];
    const double centre = 0.5 * (hi[i] + lo[i]);
    lattice[i][i] = len;
    for (int a = 0; a < n; ++a) {
      double t = len != 0.0 ? (tau[a][i] * edge[i] - centre) / len + 0.5 : 0.5;
      if (std::abs(t) < kLow) t = kLow;
      if (t > kHigh) t = kHigh;
      tau[a][i] = t;
    }
  }
}
