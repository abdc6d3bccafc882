// Placing point sets, expanding adsorbates into atoms and the distance tests.
#include <gtest/gtest.h>

#include <cmath>

#include "adsorption/adsorption.h"
#include "ads_fixture.h"
#include "base/basemath.h"
#include "support/periodic.h"

using base::Mat3;
using base::Vec3;
using base::operator-;
namespace ai = adsor_info;

namespace {

// One adsorbate type and one substrate species with the given distances.
void set_tables(int nad, int nsub, double ad, double sub) {
  ai::natomtyp = 1;
  ai::sub_ele_size = 1;
  ai::ad_id.assign(nad, 0);
  ai::sub_id.assign(nsub, 0);
  ai::bondtype.assign(1, 1);
  ai::ad_lenth.resize(1, 1, ad);
  ai::sub_lenth.resize(1, 1, sub);
}

Vec3 cart(const Mat3& l, const Vec3& f) { return base::frac_to_cart_rows(f, l); }

}  // namespace

TEST(Dire2lenth, InPlaneAndAlongC) {
  const Mat3 lat{{{10, 0, 0}, {0, 10, 0}, {0, 0, 10}}};
  EXPECT_NEAR(adsorption::dire2lenth(lat, {0.05, 0.5, 0.5}, {0.95, 0.5, 0.5}), 1.0, 1e-12);
  // Along c the nearest image counts too.
  EXPECT_NEAR(adsorption::dire2lenth(lat, {0.5, 0.5, 0.05}, {0.5, 0.5, 0.95}), 1.0, 1e-12);
  const Mat3 tall{{{10, 0, 0}, {0, 10, 0}, {0, 0, 500}}};
  EXPECT_EQ(adsorption::dire2lenth(tall, {0.5, 0.5, 0.0}, {0.5, 0.5, 0.4}), 100.0);
  // Tilts out of the slab plane do not count.
  const Mat3 tilted{{{10, 0, 3}, {0, 10, 2}, {1, 1, 10}}};
  EXPECT_NEAR(adsorption::dire2lenth(tilted, {0.1, 0.2, 0.3}, {0.4, 0.9, 0.5}),
              adsorption::dire2lenth(lat, {0.1, 0.2, 0.3}, {0.4, 0.9, 0.5}), 1e-12);
}

// The edge cases of the check: images, equality, the shared nearest atom.
TEST(DistAdcheck, Cases) {
  const Mat3 lat{{{10, 0, 0}, {0, 10, 0}, {0, 0, 20}}};
  set_tables(2, 0, 2.0, 1.5);
  std::vector<Vec3> none;
  EXPECT_TRUE(adsorption::dist_adcheck(lat, none, {}));
  // 0.05 and 0.95: 1.0 apart through the image.
  EXPECT_FALSE(adsorption::dist_adcheck(lat, none, {{0.05, 0.5, 0.5}, {0.95, 0.5, 0.5}}));
  // No substrate and two adsorbates: both without a nearest atom, shared.
  EXPECT_FALSE(adsorption::dist_adcheck(lat, none, {{0.1, 0.5, 0.5}, {0.6, 0.5, 0.5}}));
  // Exactly the minimum passes; one adsorbate in a cell shorter than the minimum passes.
  set_tables(2, 2, 2.0, 2.5);
  const std::vector<Vec3> sub{{0.1, 0.5, 0.25}, {0.6, 0.5, 0.25}};
  EXPECT_TRUE(adsorption::dist_adcheck(lat, sub, {{0.1, 0.5, 0.375}, {0.6, 0.5, 0.375}}));
  EXPECT_FALSE(adsorption::dist_adcheck(lat, sub, {{0.1, 0.5, 0.37}, {0.6, 0.5, 0.375}}));
  // Far apart but the same nearest substrate atom.
  EXPECT_FALSE(adsorption::dist_adcheck(lat, sub, {{0.2, 0.5, 0.5}, {0.3, 0.2, 0.6}}));
  EXPECT_TRUE(adsorption::dist_adcheck(lat, sub, {{0.2, 0.5, 0.5}, {0.7, 0.2, 0.6}}));
  set_tables(1, 0, 2.0, 1.5);
  const Mat3 small{{{1, 0, 0}, {0, 1, 0}, {0, 0, 20}}};
  EXPECT_TRUE(adsorption::dist_adcheck(small, none, {{0.5, 0.5, 0.5}}));
}

// Random site sets against a brute-force periodic oracle.
TEST(DistAdcheck, AgreesWithBruteForce) {
  base::seed_random(7);
  const Mat3 lat{{{7.7, 0, 0}, {3.1, 6.6, 0}, {0, 0, 20}}};
  std::vector<Vec3> sub;
  for (int i = 0; i < 12; ++i) sub.push_back({(i % 4) / 4.0, (i / 4) / 3.0, 0.3});
  int passed = 0, failed = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int nad = 1 + trial % 4;
    set_tables(nad, 12, 1.9, 1.7);
    std::vector<Vec3> sites(nad);
    for (auto& s : sites) s = {base::random_uniform(), base::random_uniform(), 0.3 + 0.1 * base::random_uniform()};
    bool want = true;
    for (int a = 0; a < nad && want; ++a)
      for (int b = 0; b < nad && want; ++b)
        if (a != b && testing_support::min_image_distance(lat, sites[a], sites[b], false) < 1.9) want = false;
    std::vector<int> nearest(nad, -1);
    for (int a = 0; a < nad && want; ++a) {
      double best = 100.0;
      for (int s = 0; s < 12; ++s) {
        const double d = testing_support::min_image_distance(lat, sites[a], sub[s], false);
        if (d < 1.7) want = false;
        if (d < best) {
          best = d;
          nearest[a] = s;
        }
      }
    }
    for (int a = 0; a < nad && want; ++a)
      for (int b = a + 1; b < nad && want; ++b) want = nearest[a] != nearest[b];
    const bool got = adsorption::dist_adcheck(lat, sub, sites);
    EXPECT_EQ(got, want) << "trial " << trial;
    (got ? passed : failed)++;
  }
  EXPECT_GT(passed, 20);
  EXPECT_GT(failed, 20);
}

// Mode 1 keeps the shape; mode 2 turns it by a proper rotation about z about
// the first point (isometry, handedness kept); everything wrapped.
TEST(Ca2drAd, PlacementAndOrientation) {
  const Mat3 lat{{{8, 0, 0}, {2, 7, 0}, {0, 0, 12}}};
  // A chiral four-point set.
  const std::vector<Vec3> car{{0, 0, 0}, {1.1, 0, 0}, {0, 1.3, 0.2}, {0.4, 0.3, 1.5}};
  auto triple = [](const std::vector<Vec3>& p) {
    return base::dot(base::cross(p[1] - p[0], p[2] - p[0]), p[3] - p[0]);
  };

  std::vector<Vec3> frac(4);
  const Vec3 at{0.95, 0.5, 0.99};
  adsorption::ca2dr_ad(at, car.data(), frac.data(), 4, lat, 1);
  EXPECT_EQ(frac[0], at);
  for (int mode : {1, 2, 2, 2}) {
    base::seed_random(40 + mode);
    adsorption::ca2dr_ad(at, car.data(), frac.data(), 4, lat, mode);
    EXPECT_NEAR(frac[0][0], at[0], 1e-12);
    std::vector<Vec3> back(4);
    for (int k = 0; k < 4; ++k) {
      for (double x : frac[k]) {
        EXPECT_GE(x, 0.0);
        EXPECT_LT(x, 1.0);
      }
    }
    // Unwrap each point next to the first, then compare shapes.
    for (int k = 0; k < 4; ++k) {
      Vec3 d = frac[k] - frac[0];
      for (double& x : d) x -= std::round(x);
      back[k] = cart(lat, d);
    }
    for (int a = 0; a < 4; ++a)
      for (int b = a + 1; b < 4; ++b)
        EXPECT_NEAR(base::length(back[a] - back[b]), base::length(car[a] - car[b]), 1e-9);
    EXPECT_NEAR(triple(back), triple(car), 1e-9);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(back[k][2], car[k][2], 1e-9);
  }
}
