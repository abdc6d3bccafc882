/*
 * Checks the cell-vector helpers and the bond fingerprint against values worked out by hand. A
 * crystal goes through storecfr, which fills one 400-point curve per species pair and also leaves
 * the binned pair counts readable through bondinf; calstrdis then turns two sets of curves into
 * one distance. Because the bins are shared state, a test reads them right after the call whose
 * counts it wants. The invariance test describes one crystal in several ways and demands the same
 * curves, while the distance rules are tried on curves built directly.
 */
#include "fingerprint/bondcrt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "fp_structures.h"

using namespace bondcrt;
using fptest::Crystal;
using base::operator+;

namespace {
// The curves come back by value, but bondinf afterwards holds the counts of this latest call.
// Positions must be grouped by species, because atomid() passes only the running start index of
// each species.
std::vector<double> cfr_of(const Crystal& c) {
  std::vector<double> f;
  storecfr(c.lat, c.pos, c.atomid(), f);
  return f;
}
// The size of a sets the loop, so b must be at least as long; empty input gives 0.
double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}
}  // namespace

TEST(CellVectors, VolumeReciprocalAndCross) {
  const base::Mat3 ortho = {{{3, 0, 0}, {0, 4, 0}, {0, 0, 5}}};
  EXPECT_DOUBLE_EQ(volume(ortho), 60.0);
  const base::Mat3 r = recipvector(ortho);
  const double tp = 2.0 * pi;
  const double want[3] = {tp / 3, tp / 4, tp / 5};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(r[i][j], i == j ? want[i] : 0.0, 1e-14);
  // Left-handed: positive volume, reciprocal matrix negated.
  const base::Mat3 left = {{{3, 0, 0}, {0, 0, 5}, {0, 4, 0}}};
  // The determinant of these rows is -60, so volume has to drop the sign while recipvector keeps
  // it.
  EXPECT_DOUBLE_EQ(volume(left), 60.0);
  const base::Mat3 rl = recipvector(left);
  // Rows of R are reciprocal vectors of the row lattice: b_i . a_j = 2 pi s delta_ij.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(base::dot(rl[i], left[j]), i == j ? -tp : 0.0, 1e-12);
  // With no zero entry, every cofactor contributes, which the axis-aligned cells above cannot
  // show. The determinant is about +26.4, hence +2 pi on the diagonal.
  const base::Mat3 skew = {{{2.1, 0.3, -0.2}, {0.5, 3.3, 0.1}, {-0.7, 0.9, 4.0}}};
  const base::Mat3 rs = recipvector(skew);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(base::dot(rs[i], skew[j]), i == j ? tp : 0.0, 1e-12);
  EXPECT_EQ(crossp({1, 2, 3}, {1, 2, 3}), (base::Vec3{0, 0, 0}));
  EXPECT_EQ(vectorlength({0, 0, 0}), 0.0);
  EXPECT_DOUBLE_EQ(vectorlength({2, 3, 6}), 7.0);
}

TEST(Cfr, GridAndBins) {
  // Bins 0 to 1500 in steps of 0.006 A reach 9.0 A, and both end bins count.
  EXPECT_EQ(nbin(), 1501);
  ASSERT_EQ(mtr().size(), 400u);
  EXPECT_EQ(mtr()[0], 0.0);
  EXPECT_NEAR(mtr()[399], 10.0, 1e-12);
  // Pairs are numbered along the upper triangle row by row: (0,0), (0,1), (0,2), (1,1), (1,2),
  // (2,2) become 0 to 5.
  EXPECT_EQ(pair_index(0, 0, 3), 0);
  EXPECT_EQ(pair_index(0, 2, 3), 2);
  EXPECT_EQ(pair_index(1, 1, 3), 3);
  EXPECT_EQ(pair_index(2, 2, 3), 5);
}

TEST(Cfr, SimpleCubicFirstShell) {
  Crystal c;
  c.lat = {{{3, 0, 0}, {0, 3, 0}, {0, 0, 3}}};
  c.pos = {{0, 0, 0}};
  c.counts = {1};
  const auto f = cfr_of(c);
  EXPECT_DOUBLE_EQ(dr2, 0.006);
  // The bin is 3.0 / 0.006 = 500.
  EXPECT_DOUBLE_EQ(bondinf(0)[500], 3.0);  // six images at 3 A, over 2N = 2
  EXPECT_EQ(bondinf(0)[499], 0.0);
  // Grid points are 10/399 A apart, so point 120 lies at about 3.0075 A, just off the shell
  // centre.
  const double x = mtr()[120];
  // Each bin is spread as a Gaussian of unit area, so the factor 3.0 is the bin's count. The next
  // shell is over 1.2 A away and adds about exp(-91), far below the tolerance.
  EXPECT_NEAR(f[120], 3.0 * std::sqrt(60.0 / pi) * std::exp(-60.0 * (x - 3.0) * (x - 3.0)), 1e-12);
  // The first shell peaks at the grid point nearest 3.0 A (the second, at
  // 4.24 A, lies beyond point 140).
  EXPECT_EQ(std::max_element(f.begin(), f.begin() + 140) - f.begin(), 120);
  for (double v : f) {
    EXPECT_GE(v, 0.0);
    EXPECT_TRUE(std::isfinite(v));
  }
}

TEST(Cfr, CountsDistanceAtCutoffAndIgnoresHalfBin) {
  // Two atoms 9.0 A apart in a large box: bin 1500 holds them (counted twice,
  // over 2N = 4).
  Crystal c;
  // The separation is 0.3 * 30 = 9.0 A, exactly the last bin, and the nearest other image is 21 A
  // away, so nothing else is counted.
  c.lat = {{{30, 0, 0}, {0, 30, 0}, {0, 0, 30}}};
  c.pos = {{0, 0, 0}, {0.3, 0, 0}};
  c.counts = {2};
  cfr_of(c);
  EXPECT_DOUBLE_EQ(bondinf(0)[1500], 0.5);
  // Atoms 0.002 A apart fall into bin 0 and leave the curve empty.
  Crystal d = c;
  d.pos[1] = {0.002 / 30.0, 0, 0};
  const auto f = cfr_of(d);
  EXPECT_DOUBLE_EQ(bondinf(0)[0], 0.5);
  EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](double v) { return v == 0.0; }));
}

TEST(Cfr, AbsentPairGivesZeroSection) {
  // Species 2 has no atoms: sections (0,2), (1,2), (2,2) are zero.
  Crystal c = fptest::rocksalt_conventional(5.0);
  // The start indices become 0, 4, 8, 8: the third species owns an empty range but still takes its
  // sections in the result.
  c.counts.push_back(0);
  const auto f = cfr_of(c);
  ASSERT_EQ(f.size(), 6u * 400u);
  for (int k : {2, 4, 5})
    for (int m = 0; m < 400; ++m) EXPECT_EQ(f[k * 400 + m], 0.0);
  for (int k : {0, 1, 3}) EXPECT_GT(*std::max_element(f.begin() + k * 400, f.begin() + (k + 1) * 400), 0.1);
}

TEST(Cfr, InvariantUnderCellChoiceTranslationAndPermutation) {
  base::seed_random(3);
  const Crystal ref = fptest::rattled_rocksalt(4.3, 1, 0.06);
  const auto f0 = cfr_of(ref);
  struct Case { std::string what; Crystal c; };
  std::vector<Case> cases;
  {
    // New basis a' = a + b, b' = b, c' = c - a (same lattice); positions
    // re-expressed and left outside [0, 1).
    Crystal t = ref;
    // The determinant is 1, so the new cell has the same volume and the same number of atoms.
    const int m[3][3] = {{1, 1, 0}, {0, 1, 0}, {-1, 0, 1}};  // rows: new vectors in old basis
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k)
        t.lat[i][k] = m[i][0] * ref.lat[0][k] + m[i][1] * ref.lat[1][k] + m[i][2] * ref.lat[2][k];
    // Fractional coordinates in the new basis: u_new = u_old * inverse(m).
    const double inv[3][3] = {{1, -1, 0}, {0, 1, 0}, {1, -1, 1}};
    for (size_t a = 0; a < ref.pos.size(); ++a)
      for (int k = 0; k < 3; ++k)
        t.pos[a][k] = ref.pos[a][0] * inv[0][k] + ref.pos[a][1] * inv[1][k] + ref.pos[a][2] * inv[2][k];
    cases.push_back({"skewed basis", t});
  }
  {
    Crystal t = ref;
    // Exchanging two basis vectors together with the matching coordinates leaves each atom where
    // it was; only the handedness of the cell changes.
    std::swap(t.lat[1], t.lat[2]);
    for (auto& p : t.pos) std::swap(p[1], p[2]);
    cases.push_back({"left-handed basis", t});
  }
  {
    Crystal t = ref;
    for (auto& p : t.pos) p = p + base::Vec3{0.31, 1.42, -0.77};
    cases.push_back({"translation", t});
  }
  {
    Crystal t = ref;
    // Atoms 0 to 3 are species 0 and 4 to 7 are species 1. A swap across that border would move
    // pairs between sections and change the curves.
    std::swap(t.pos[1], t.pos[2]);
    std::swap(t.pos[4], t.pos[7]);
    cases.push_back({"permutation within species", t});
  }
  // Four times the atoms give four times the pairs, which the division by 2N cancels.
  cases.push_back({"2x2x1 supercell", fptest::supercell(ref, 2, 2, 1)});
  for (const Case& cs : cases) {
    const auto f = cfr_of(cs.c);
    EXPECT_LT(max_diff(f, f0), 1e-9) << cs.what;
    EXPECT_LT(calstrdis(f0, f, 1, 1, 2), 1e-12) << cs.what;
  }
}

TEST(Cfr, PerturbedCopySimilarPolymorphsNot) {
  base::seed_random(4);
  // Even a zero amplitude draws 24 random numbers, so reordering these two calls would change the
  // shaken crystal.
  const auto rs = cfr_of(fptest::rattled_rocksalt(4.2, 1, 0.0));
  const auto rs_shaken = cfr_of(fptest::rattled_rocksalt(4.2, 1, 0.005));
  // This edge, about 2.425 A, puts unlike neighbours at 2.1 A, the same as in the rock salt, so
  // the distance must come from the rest of the curves.
  const auto cs = cfr_of(fptest::cscl(2.1 * 2.0 / std::sqrt(3.0)));
  EXPECT_LT(calstrdis(rs, rs_shaken, 1, 1, 2), 0.075);
  EXPECT_GT(calstrdis(rs, cs, 1, 1, 2), 0.2);
}

TEST(Cfr, DistanceRules) {
  const int n = 400;
  std::vector<double> a(2 * n + n, 0.0), b;  // two species: sections (0,0), (0,1), (1,1)
  for (int m = 0; m < n; ++m) {
    a[m] = std::exp(-0.01 * (m - 150) * (m - 150));
    a[n + m] = 2.0 * std::exp(-0.02 * (m - 200) * (m - 200));
  }
  EXPECT_NEAR(calstrdis(a, a, 1, 1, 2), 0.0, 1e-14);
  // Section (0,1) missing from b: distance = half its normalised area in a.
  b = a;
  std::fill(b.begin() + n, b.begin() + 2 * n, 0.0);
  double s0 = 0, s1 = 0;
  for (int m = 0; m < n; ++m) {
    s0 += a[m];
    s1 += a[n + m];
  }
  // The share of section (0,1) in a is about 25.1 / (17.7 + 25.1) = 0.586, giving a distance near
  // 0.293 whichever curve set comes first.
  EXPECT_NEAR(calstrdis(a, b, 1, 1, 2), 0.5 * s1 / (s0 + s1), 1e-12);
  EXPECT_NEAR(calstrdis(b, a, 1, 1, 2), 0.5 * s1 / (s0 + s1), 1e-12);
  // Tags.
  struct Tag { int t1, t2; bool forced; };
  // Differing tags force the distance to 1, but a first tag of 0 or 999 leaves the curves to
  // decide. Since a and b are only about 0.29 apart, a result of exactly 1 reveals the forced
  // case.
  for (Tag t : {Tag{1, 2, true}, Tag{3, 3, false}, Tag{0, 5, false}, Tag{999, 5, false}})
    EXPECT_EQ(calstrdis(a, b, t.t1, t.t2, 2) == 1.0, t.forced) << t.t1 << " " << t.t2;
  // All-zero fingerprints: uniform weights, every correlation 1, distance 0.
  std::vector<double> z(3 * n, 0.0);
  EXPECT_EQ(calstrdis(z, z, 1, 1, 2), 0.0);
  // One species: 1 minus the correlation of the curves.
  std::vector<double> x(n), y(n);
  for (int m = 0; m < n; ++m) {
    x[m] = std::exp(-0.01 * (m - 150) * (m - 150));
    y[m] = std::exp(-0.01 * (m - 160) * (m - 160));
  }
  EXPECT_NEAR(calstrdis(x, y, 1, 1, 1), 1.0 - scc(x.data(), y.data(), n), 1e-15);
  EXPECT_GT(calstrdis(x, y, 1, 1, 1), 0.01);
}

TEST(Cfr, CorrelationCoefficientCases) {
  const double c1[4] = {1, 1, 1, 1}, c2[4] = {2, 2, 2, 2}, up[4] = {1, 2, 3, 4}, down[4] = {8, 6, 4, 2};
  // A constant curve has no variance, so the plain quotient would be 0/0. Two constants count as
  // fully correlated, one constant against a varying curve as uncorrelated.
  EXPECT_EQ(scc(c1, c2, 4), 1.0);
  EXPECT_EQ(scc(c1, up, 4), 0.0);
  EXPECT_NEAR(scc(up, down, 4), -1.0, 1e-15);
  EXPECT_NEAR(scc(up, up, 4), 1.0, 1e-15);
}

TEST(Cfr, RatioWeight) {
  EXPECT_DOUBLE_EQ(funcwr2(2.0, 2.0), 1.0);
  // The exponent is 2.2 rounded to single precision and widened again; a plain 2.2 would miss by
  // about 5e-9, far over the tolerance.
  EXPECT_NEAR(funcwr2(4.0, 2.0), std::exp(-2.200000047683716), 1e-15);
  // The weight is flat up to 8.5 and joins its falling part without a jump there.
  EXPECT_EQ(funcwr3(8.49), 1.0);
  EXPECT_DOUBLE_EQ(funcwr3(8.5), 1.0);
  EXPECT_NEAR(funcwr3(9.0), std::exp(-3.0), 1e-15);
}
