// Independent oracle for distances in a periodic crystal: brute force over a
// box of images generous enough for any cell shape.
#pragma once
#include <algorithm>
#include <cmath>

#include "base/geometry.h"

namespace testing_support {

// Shortest distance between atoms a and b over every periodic image within
// `reach` (same: a and b are one atom, so its own images are meant).
inline double min_image_distance(const base::Mat3& lat, const base::Vec3& a, const base::Vec3& b, bool same,
                                 double reach = 6.0) {
  const double vol = std::fabs(base::dot(lat[0], base::cross(lat[1], lat[2])));
  int h[3];
  for (int k = 0; k < 3; ++k) {
    const double spacing = vol / base::length(base::cross(lat[(k + 1) % 3], lat[(k + 2) % 3]));
    h[k] = static_cast<int>(std::ceil(reach / spacing)) + 1;
  }
  double best = 1e300;
  for (int x = -h[0]; x <= h[0]; ++x)
    for (int y = -h[1]; y <= h[1]; ++y)
      for (int z = -h[2]; z <= h[2]; ++z) {
        if (same && x == 0 && y == 0 && z == 0) continue;
        const base::Vec3 f{a[0] - b[0] + x, a[1] - b[1] + y, a[2] - b[2] + z};
        best = std::min(best, base::length(base::frac_to_cart_rows(f, lat)));
      }
  return best;
}

}  // namespace testing_support
