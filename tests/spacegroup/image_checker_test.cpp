// The nearest-image search of spgmodule::ImageChecker in cells whose planes
// stand so close along some axis that a box of translations would hold
// thousands of images: the reduced-basis search must find what brute force
// over that box finds, in skewed cells, in plane and in full, for an atom's
// own images and for pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "spacegroup/image_checker.h"
#include "support/periodic.h"

namespace {

// Shortest in-plane image of f (the third coordinate kept), by brute force.
double in_plane_brute_force(const base::Mat3& lat, const base::Vec3& f, bool same, double reach) {
  const double area = base::length(base::cross(lat[0], lat[1]));
  int h[2];
  for (int k = 0; k < 2; ++k) h[k] = static_cast<int>(std::ceil(reach / (area / base::length(lat[1 - k])))) + 3;
  double best = 1e300;
  for (int x = -h[0]; x <= h[0]; ++x)
    for (int y = -h[1]; y <= h[1]; ++y) {
      if (same && x == 0 && y == 0) continue;
      best = std::min(best, base::length(base::frac_to_cart_rows({f[0] + x, f[1] + y, f[2]}, lat)));
    }
  return best;
}

TEST(ImageChecker, NearestImageInCellsWithCloselyStackedPlanesAgreesWithBruteForce) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0), frac(-0.5, 0.5);
  const double reach = 2.0;
  int shorter = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const bool in_plane = trial % 2 == 1;
    // A skewed cell with one short, tilted vector (in plane: the second one):
    // more than 1000 of its planes within reach.
    const double shortlen = 0.001 + 0.001 * (trial % 7) / 7.0;
    base::Mat3 lat = {{{3.0 + u(rng), 0.4 * u(rng), 0.3 * u(rng)},
                       {1.5 * u(rng), 2.8 + u(rng), 0.5 * u(rng)},
                       {1.2 * u(rng), 0.8 * u(rng), 3.1 + u(rng)}}};
    const int k = in_plane ? 1 : 2;
    const base::Vec3 tilt{shortlen * u(rng), shortlen * u(rng), shortlen};
    const double m = std::round(2.0 * u(rng));
    // The oracle searches the same lattice in the basis where the short
    // vector is itself a basis vector (row k less m times row 0), so that
    // its box stays small along the other axes.
    base::Mat3 basis = lat;
    basis[k] = tilt;
    lat[k] = base::operator+(base::operator*(m, lat[0]), tilt);
    const spgmodule::ImageChecker img(lat, in_plane);
    ASSERT_TRUE(img.usable);
    for (const bool same : {true, false}) {
      const base::Vec3 f = same ? base::Vec3{0.0, 0.0, 0.0} : base::Vec3{frac(rng), frac(rng), 0.2 * u(rng)};
      base::Vec3 fb = f;  // f in the oracle's basis: the same Cartesian vector
      fb[0] += m * f[k];
      fb[0] -= std::round(fb[0]);  // a lattice translation: the same images
      const double want = in_plane ? in_plane_brute_force(basis, fb, same, reach)
                                   : testing_support::min_image_distance(basis, fb, {0.0, 0.0, 0.0}, same, reach);
      SCOPED_TRACE(::testing::Message() << "trial " << trial << (same ? ", own images" : ", pair"));
      // A pair is handed over a few cells away: the same images.
      const base::Vec3 g = same ? f : base::Vec3{f[0] + 2.0, f[1] - 1.0, f[2] + (in_plane ? 0.0 : 3.0)};
      const double got = img.shortest(g, reach, same);
      if (!(want < reach)) {
        EXPECT_EQ(got, reach);
        continue;
      }
      ++shorter;
      EXPECT_NEAR(got, want, 1e-12 * reach);
      EXPECT_TRUE(img.too_close(g, want * (1 + 1e-9), same));
      EXPECT_FALSE(img.too_close(g, want * (1 - 1e-9), same));
    }
  }
  EXPECT_GT(shorter, 100);
}

}  // namespace
