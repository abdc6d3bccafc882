#include "cluster/buildcluster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using base::Mat3;
using base::Vec3;
using base::operator-;

namespace {

Mat3 box(double a, double b, double c) { return {{{a, 0, 0}, {0, b, 0}, {0, 0, c}}}; }

struct Case {
  std::string name;
  Vec3 margins;
  Mat3 lattice;
  std::vector<Vec3> tau;
  Vec3 edges;                   // expected new diagonal
  std::vector<Vec3> expected;   // expected fractions
};

}  // namespace

// Cartesian extents plus margins become the edges, the cluster is centred at
// one half, and coordinates next to a face are pulled in to 0.01 / 0.99.
TEST(BuildCluster, EdgeTable) {
  const double lo = 0.009999999776482582, hi = 0.9900000095367432;
  const std::vector<Case> cases = {
      {"dimer along x", {10, 10, 10}, box(20, 20, 20), {{0.4, 0.5, 0.5}, {0.6, 0.5, 0.5}},
       {14, 10, 10}, {{0.5 - 2.0 / 14, 0.5, 0.5}, {0.5 + 2.0 / 14, 0.5, 0.5}}},
      {"single atom", {8, 9, 10}, box(30, 30, 30), {{0.13, 0.77, 0.2}}, {8, 9, 10}, {{0.5, 0.5, 0.5}}},
      {"zero margins clamp to 0.01 and 0.99", {0, 0, 0}, box(10, 10, 10), {{0.1, 0.2, 0.3}, {0.5, 0.6, 0.7}},
       {4, 4, 4}, {{lo, lo, lo}, {hi, hi, hi}}},
      {"zero margins, one atom: no division by zero", {0, 0, 0}, box(10, 10, 10), {{0.1, 0.2, 0.3}},
       {0, 0, 0}, {{0.5, 0.5, 0.5}}},
      {"planar cluster without margin along z", {10, 10, 0}, box(10, 10, 10),
       {{0.2, 0.3, 0.5}, {0.4, 0.3, 0.5}}, {12, 10, 0}, {{0.5 - 1.0 / 12, 0.5, 0.5}, {0.5 + 1.0 / 12, 0.5, 0.5}}},
      // Negative margins can push atoms out of the box: below -0.01 they stay,
      // just below zero they become 0.01, above 0.99 they become 0.99.
      {"negative margin", {-1.9, 10, 10}, box(10, 10, 10),
       {{0.0, 0.5, 0.5}, {0.09495, 0.5, 0.5}, {0.2, 0.5, 0.5}}, {0.1, 10, 10},
       {{-9.5, 0.5, 0.5}, {lo, 0.5, 0.5}, {hi, 0.5, 0.5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mat3 lat = c.lattice;
    lat[0][1] = 1.5;  // off-diagonal elements never enter and come back as given
    lat[2][0] = -0.25;
    auto tau = c.tau;
    buildcluster(c.margins, static_cast<int>(tau.size()), lat, tau);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(lat[i][i], c.edges[i], 1e-12);
    EXPECT_EQ(lat[0][1], 1.5);
    EXPECT_EQ(lat[2][0], -0.25);
    ASSERT_EQ(tau.size(), c.expected.size());
    for (size_t a = 0; a < tau.size(); ++a)
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(tau[a][i], c.expected[a][i], 1e-12) << "atom " << a << " axis " << i;
  }
}

// A random cluster boxed once keeps its shape and is a fixed point of a second
// boxing with the same margins; every atom keeps half the margin to each face.
TEST(BuildCluster, IdempotentAndKeepsDistances) {
  Mat3 lat = box(17, 23, 19);
  std::vector<Vec3> tau;
  for (int a = 0; a < 13; ++a)
    tau.push_back({0.2 + 0.6 * std::fmod(0.37 * a, 1.0), 0.3 + 0.4 * std::fmod(0.61 * a, 1.0),
                   0.25 + 0.5 * std::fmod(0.83 * a + 0.1, 1.0)});
  auto cart = [](const Mat3& l, const Vec3& f) { return Vec3{f[0] * l[0][0], f[1] * l[1][1], f[2] * l[2][2]}; };
  const Mat3 lat0 = lat;
  const auto tau0 = tau;
  const Vec3 margins{10, 8, 12};
  buildcluster(margins, 13, lat, tau);
  for (int a = 0; a < 13; ++a)
    for (int b = a + 1; b < 13; ++b)
      EXPECT_NEAR(base::length(cart(lat, tau[a]) - cart(lat, tau[b])),
                  base::length(cart(lat0, tau0[a]) - cart(lat0, tau0[b])), 1e-9);
  for (const auto& f : tau)
    for (int i = 0; i < 3; ++i) {
      EXPECT_GE(f[i] * lat[i][i], margins[i] / 2 - 1e-9);
      EXPECT_LE(f[i] * lat[i][i], lat[i][i] - margins[i] / 2 + 1e-9);
    }
  const Mat3 lat1 = lat;
  const auto tau1 = tau;
  buildcluster(margins, 13, lat, tau);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(lat[i][i], lat1[i][i], 1e-12);
  for (int a = 0; a < 13; ++a)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(tau[a][i], tau1[a][i], 1e-12);
}

TEST(BuildCluster, NoAtomsLeavesBoxUnchanged) {
  Mat3 lat = box(5, 6, 7);
  std::vector<Vec3> tau;
  buildcluster({10, 10, 10}, 0, lat, tau);
  EXPECT_EQ(lat, box(5, 6, 7));
}
