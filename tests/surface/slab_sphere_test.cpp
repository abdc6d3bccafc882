// Random point on a sphere inside a search region: distance from the centre
// checked in Cartesian space by ASE, the point inside the limits (or their
// in-plane image), also in a hexagonal cell.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/random.h"
#include "support/tempdir.h"
#include "surface/slab/type_surface.h"
#include "xtools_support.h"

namespace {

using base::Vec3;
using type_surface::Box;

// Height must lie within the limits directly, while each in-plane coordinate may also match after
// a shift of the limits by one cell either way. With limits 0.0 to 0.3, a value of 1.05 passes at
// d = 1 (1.0 to 1.3) and 0.5 fails at all three shifts. The 1e-12 margin absorbs rounding at the
// edges.
bool inside(const Vec3& p, const Box& lim) {
  if (p[2] < lim[2][0] - 1e-12 || p[2] > lim[2][1] + 1e-12) return false;
  for (int k = 0; k < 2; ++k) {
    bool in = false;
    for (int d = -1; d <= 1; ++d)
      in = in || (p[static_cast<size_t>(k)] >= lim[k][0] + d - 1e-12 && p[static_cast<size_t>(k)] <= lim[k][1] + d + 1e-12);
    if (!in) return false;
  }
  return true;
}

TEST(SlabSphere, PointsLieOnTheSphereAndInsideTheRegion) {
  testing_support::TempDir tmp;
  base::seed_random(41);
  type_surface::surface ortho, hex;
  ortho.lat_matrix = surface_testing::cols({9, 0, 0}, {0, 8, 0}, {0, 0, 20});
  hex.lat_matrix = surface_testing::cols({8, 0, 0}, {-4, 6.92820323, 0}, {0, 0, 20});
  struct Case {
    const type_surface::surface* cell;
    Vec3 c;
    double r;
    Box lim;
  };
  // In fractions of the 20 angstrom height, the first sphere reaches 2.3 / 20 = 0.115 from its
  // centre, so it spans 0.385 to 0.615 and only the part from 0.5 up is allowed.
  const Case cases[] = {
      {&ortho, {0.5, 0.5, 0.5}, 2.3, Box{{{0.0, 1.0}, {0.0, 1.0}, {0.5, 0.7}}}},
      {&ortho, {0.05, 0.95, 0.4}, 2.0, Box{{{0.0, 0.3}, {0.6, 1.0}, {0.3, 0.6}}}},  // needs the shifted images
      {&ortho, {0.5, 0.5, 0.5}, 1.5, Box{{{0.0, 1.0}, {0.0, 1.0}, {0.0, 1.0}}}},   // sphere wholly inside in z
      {&hex, {0.3, 0.6, 0.5}, 2.2, Box{{{0.0, 1.0}, {0.0, 1.0}, {0.5, 0.65}}}},
      {&hex, {0.9, 0.1, 0.45}, 2.5, Box{{{0.1, 0.6}, {0.0, 0.5}, {0.4, 0.6}}}},
  };
  std::ostringstream out;
  out.precision(17);
  for (const Case& c : cases) {
    int found = 0;
    for (int draw = 0; draw < 40; ++draw) {
      Vec3 p{};
      bool ok = false;
      type_surface::random_tar_pos(c.r, c.c, p, *c.cell, c.lim, ok);
      // A single draw may fail; the count after the loop still demands more than 20 successes out
      // of 40, so the checks cannot pass on no points.
      if (!ok) continue;
      ++found;
      EXPECT_TRUE(inside(p, c.lim)) << p[0] << ' ' << p[1] << ' ' << p[2];
      const auto& L = c.cell->lat_matrix;
      for (int r = 0; r < 3; ++r) out << L[0][r] << ' ' << L[1][r] << ' ' << L[2][r] << ' ';
      out << c.c[0] << ' ' << c.c[1] << ' ' << c.c[2] << ' ' << p[0] << ' ' << p[1] << ' ' << p[2] << ' ' << c.r << '\n';
    }
    EXPECT_GT(found, 20);
  }
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream("points") << out.str();
  // With pbc=False the distance is the direct one, not the nearest image. The point must therefore
  // come back unwrapped beside its centre, which is why inside() has to accept neighbouring cells.
  const auto res = surface_testing::python(R"(
import numpy as np
from ase import Atoms
worst = 0.0
for line in open('points'):
    v = list(map(float, line.split()))
    cell = np.array(v[:9]).reshape(3, 3)
    at = Atoms('H2', cell=cell, scaled_positions=[v[9:12], v[12:15]], pbc=False)
    worst = max(worst, abs(at.get_distance(0, 1) - v[15]))
print('%.3e' % worst)
)");
  ASSERT_EQ(res.status, 0) << res.out;
  EXPECT_LT(std::stod(res.out), 1e-9) << res.out;
}

TEST(SlabSphere, RegionBeyondTheSphereFailsWithoutADraw) {
  type_surface::surface s;
  s.lat_matrix = surface_testing::cols({9, 0, 0}, {0, 8, 0}, {0, 0, 20});
  // The sphere of radius 2 spans only 0.4 to 0.6 in height (2 / 20 = 0.1 about 0.5), so both boxes
  // miss it entirely.
  const Box above{{{0.0, 1.0}, {0.0, 1.0}, {0.8, 0.9}}}, below{{{0.0, 1.0}, {0.0, 1.0}, {0.0, 0.1}}};
  for (const Box* b : {&above, &below}) {
    base::seed_random(3);
    // The 7s and the true flag are markers: the call must clear the flag and leave the point
    // alone.
    Vec3 p{7, 7, 7};
    bool ok = true;
    type_surface::random_tar_pos(2.0, {0.5, 0.5, 0.5}, p, s, *b, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(p, (Vec3{7, 7, 7}));
    const double next = base::random_uniform();
    base::seed_random(3);
    EXPECT_EQ(next, base::random_uniform());  // nothing was drawn
  }
}

}  // namespace
