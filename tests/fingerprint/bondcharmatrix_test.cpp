/*
 * Checks the bond characterisation matrix, indexed (degree l, species, species), from its parts up
 * to its use as a fingerprint. The spherical harmonics and the angle conversion are tested alone
 * first; the whole matrix is then compared with known shells and with a brute-force sum that
 * shares none of the harmonics code. Further tests fix the distance window, the periodic and
 * cluster modes, and the changes of description that must leave the matrix alone. The last ones
 * cover the distance between two matrices, which tells near repeats from different structures.
 */
#include "fingerprint/bondcharmatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fp_structures.h"

using namespace bondcharmatrix;
using fptest::Crystal;
using base::operator+;
using base::operator-;
using base::operator*;

namespace {

// Flag 1 counts bonds to periodic images, flag 2 only those between the listed atoms. The result
// array goes in unsized, so the routine has to shape it itself.
base::Array3<double> bcm(const Crystal& c, int flag = 1) {
  base::Array3<double> f;
  bondcharmatrix_calbcm(flag, c.nsp(), c.natom(), c.counts, c.lat, c.pos, f);
  return f;
}

// Independent route to Q_l by the addition theorem:
// Q_l^2 = (1/N^2) sum over bond pairs of P_l(cos of their angle),
// with bonds found by brute force over +-8 cells.
double oracle_q(const Crystal& c, int si, int sj, int l) {
  // Atoms are stored species by species, and id[s] to id[s + 1] is the run of species s. For si
  // equal to sj, both directions of a bond are collected, as are an atom's bonds to its own
  // images.
  std::vector<base::Vec3> bonds;
  const auto id = c.atomid();
  for (int a = id[si]; a < id[si + 1]; ++a)
    for (int b = id[sj]; b < id[sj + 1]; ++b)
      for (int i = -8; i <= 8; ++i)
        for (int j = -8; j <= 8; ++j)
          for (int k = -8; k <= 8; ++k) {
            base::Vec3 f = c.pos[a] - c.pos[b];
            f = f - base::Vec3{double(i), double(j), double(k)};
            const base::Vec3 v = base::frac_to_cart_rows(f, c.lat);
            const double r = base::length(v);
            // The window is open at both ends, and its lower end also drops the pair of an atom
            // with itself at zero distance. The lower constant is 0.1 in single precision,
            // slightly above the double 0.1. Only the direction is kept, so bond length has no
            // weight.
            if (r > 0.10000000149011612 && r < 3.5) bonds.push_back((1.0 / r) * v);
          }
  // No bond gives zero, not 0/0; this also covers a species without atoms.
  if (bonds.empty()) return 0.0;
  double s = 0.0;
  // Each bond is paired with itself too. Two opposite bonds give s = 4 for even l, so Q = 2/2 = 1,
  // and s = 2 - 2 = 0 for odd l. The clamp keeps a rounded cosine inside the domain of
  // std::legendre.
  for (const auto& u : bonds)
    for (const auto& w : bonds) s += std::legendre(l, std::clamp(base::dot(u, w), -1.0, 1.0));
  // Rounding can leave a vanishing sum slightly below zero, which would turn the root into
  // not-a-number.
  return std::sqrt(std::max(s, 0.0)) / bonds.size();
}

}  // namespace

// The expected values carry the Condon-Shortley sign, hence the minus for l = 1, m = 1. Negative
// orders follow from Y(l,-m) = (-1)^m conj(Y(l,m)), which gives the factor -1 for m = -7.
TEST(BondCharMatrix, SphericalHarmonicsClosedForms) {
  const double pi = 3.141592653589793;
  struct Case { int l, m; double th, ph; std::complex<double> want; };
  const double th = 0.7, ph = 1.9;
  const Case cases[] = {
      {0, 0, th, ph, {1.0 / (2.0 * std::sqrt(pi)), 0.0}},
      {1, 0, th, ph, {std::sqrt(3.0 / (4 * pi)) * std::cos(th), 0.0}},
      {1, 1, th, ph, -std::sqrt(3.0 / (8 * pi)) * std::sin(th) * std::polar(1.0, ph)},
      {1, -1, th, ph, std::sqrt(3.0 / (8 * pi)) * std::sin(th) * std::polar(1.0, -ph)},
      {2, 0, th, ph, {std::sqrt(5.0 / (16 * pi)) * (3 * std::cos(th) * std::cos(th) - 1), 0.0}},
      {10, -7, th, ph, std::conj(std::sph_legendre(10, 7, th) * std::polar(1.0, 7 * ph)) * -1.0},
      {8, 4, 2.5, 0.3, std::sph_legendre(8, 4, 2.5) * std::polar(1.0, 4 * 0.3)},
  };
  for (const Case& c : cases) {
    std::complex<float> y;
    bondcharmatrix_sphericalharmonic(c.l, c.m, c.th, c.ph, y);
    EXPECT_NEAR(y.real(), c.want.real(), 1e-6) << c.l << " " << c.m;
    EXPECT_NEAR(y.imag(), c.want.imag(), 1e-6) << c.l << " " << c.m;
  }
  // Degrees outside 0 to 10 and orders larger than the degree are ignored, and the output keeps
  // what it held, here 7 + 8i.
  for (auto [l, m] : {std::pair{11, 0}, {-1, 0}, {3, 4}, {3, -4}}) {
    std::complex<float> y(7.0f, 8.0f);
    bondcharmatrix_sphericalharmonic(l, m, 0.3, 0.4, y);
    EXPECT_EQ(y, std::complex<float>(7.0f, 8.0f));
  }
}

TEST(BondCharMatrix, SphericalCoordinatesNearAxes) {
  struct Case { double x, y, z, theta, phi; };
  const double pi = 3.141592653589793;
  // A point 0.001 off the z axis must give exactly 0 or pi: the unsnapped angle, about 0.0005,
  // would miss the tolerance by far. The azimuth runs from 0 to 2 pi, so (0, -1, 0) gives 3 pi / 2
  // and not -pi / 2.
  const Case cases[] = {
      {0.001, 0.0, 2.0, 0.0, 0.0},        {0.001, 0.0, -2.0, pi, 0.0},
      {0.0, 1.0, 0.0, pi / 2, pi / 2},    {0.0, -1.0, 0.0, pi / 2, 4.71238898038469},
      {-1.0, 0.0, 0.0, pi / 2, pi},       {-1.0, -1.0, 0.0, pi / 2, 1.25 * pi},
      {1.0, -1.0, 0.0, pi / 2, 1.75 * pi}, {1.0, 1.0, std::sqrt(2.0), pi / 4, pi / 4},
  };
  for (const Case& c : cases) {
    double r, th, ph;
    bondcharmatrix_car2sphe(c.x, c.y, c.z, r, th, ph);
    EXPECT_NEAR(th, c.theta, 1e-12);
    EXPECT_NEAR(ph, c.phi, 1e-12);
  }
}

// Textbook Steinhardt values: octahedral (simple-cubic) shell and the
// cuboctahedral (fcc) shell of rock salt's like-atom pairs.
TEST(BondCharMatrix, RockSaltKnownOrderParameters) {
  const auto f = bcm(fptest::rocksalt_primitive());
  // Entry e belongs to degree 2e. Unlike pairs (0,1) and (1,0) see the octahedral shell of six,
  // like pairs the shell of twelve; degree 0 is 1 wherever a bond exists.
  const double sc[6] = {1.0, 0.0, 0.76376262, 0.35355339, 0.71807033, 0.41142536};
  const double fcc[6] = {1.0, 0.0, 0.19094065, 0.57452426, 0.40391456, 0.01285704};
  for (int e = 0; e < 6; ++e) {
    const int l = 2 * e;
    EXPECT_NEAR(f(l, 0, 1), sc[e], 2e-6) << "l=" << l;
    EXPECT_NEAR(f(l, 1, 0), sc[e], 2e-6) << "l=" << l;
    EXPECT_NEAR(f(l, 0, 0), fcc[e], 2e-6) << "l=" << l;
    EXPECT_NEAR(f(l, 1, 1), fcc[e], 2e-6) << "l=" << l;
  }
  // Odd degrees are compared exactly: even a rounding residue of a sum that cancels would fail
  // here.
  for (int l = 1; l < 11; l += 2)
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) EXPECT_EQ(f(l, i, j), 0.0);
}

TEST(BondCharMatrix, SimpleCubicAllShellsInWindow) {
  Crystal c;
  // With an edge of 2 A, three shells fall inside the window: 6 neighbours at 2, 12 at 2.83 and 8
  // at 3.46. The next, at 4, is outside, so the brute-force sum runs over 26 bonds.
  c.lat = {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}};
  c.pos = {{0, 0, 0}};
  c.counts = {1};
  const auto f = bcm(c);
  EXPECT_NEAR(f(0, 0, 0), 1.0, 1e-6);
  EXPECT_NEAR(f(2, 0, 0), 0.0, 1e-6);
  for (int l = 0; l <= 10; l += 2) EXPECT_NEAR(f(l, 0, 0), oracle_q(c, 0, 0, l), 2e-6) << l;
}

// A cell vector of 0.8 A puts bonded images four cells away; every one of
// them counts (all bonds along one line: Q_l = 1 for every even l).
TEST(BondCharMatrix, ShortCellVectorCountsEveryImageInWindow) {
  Crystal c;
  // Images at 0.8, 1.6, 2.4 and 3.2 A on either side make 8 bonds, while 4.0 and the 6 A axes lie
  // outside. All cosines are 1 or -1, so an even degree gives sqrt(64)/8 = 1.
  c.lat = {{{0.8, 0, 0}, {0, 6, 0}, {0, 0, 6}}};
  c.pos = {{0.3, 0.2, 0.1}};
  c.counts = {1};
  const auto f = bcm(c);
  for (int l = 0; l <= 10; l += 2) EXPECT_NEAR(f(l, 0, 0), 1.0, 1e-6) << l;
}

TEST(BondCharMatrix, AgreesWithAdditionTheoremOnARandomCrystal) {
  base::seed_random(11);
  Crystal c;
  c.lat = {{{4.1, 0.3, 0.0}, {0.9, 3.7, 0.2}, {-0.5, 0.4, 4.4}}};
  // The third species has no atoms but still takes its row and column. The added 1.0 below puts
  // every third coordinate outside the unit cell, so the result may not rely on wrapped positions.
  c.counts = {3, 2, 0};
  for (int a = 0; a < 5; ++a)
    c.pos.push_back({base::random_uniform(), base::random_uniform(), base::random_uniform() + 1.0});
  const auto f = bcm(c);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int l = 0; l <= 10; l += 2)
        EXPECT_NEAR(f(l, i, j), oracle_q(c, i, j, l), 5e-6) << i << j << l;
  // A large, strongly skewed cell, where most pairs lie beyond the window
  // along some family of lattice planes and are passed over unlooked-at.
  Crystal wide;
  wide.lat = {{{11.0, 0.0, 0.0}, {7.5, 9.0, 0.0}, {-4.0, 5.5, 10.0}}};
  wide.counts = {6, 4};
  for (int a = 0; a < 10; ++a)
    wide.pos.push_back({base::random_uniform(), base::random_uniform(), base::random_uniform()});
  const auto g = bcm(wide);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int l = 0; l <= 10; l += 2) EXPECT_NEAR(g(l, i, j), oracle_q(wide, i, j, l), 5e-6) << i << j << l;
  // The empty species has an all-zero row and column.
  for (int l = 0; l < 11; ++l)
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(f(l, 2, k), 0.0);
      EXPECT_EQ(f(l, k, 2), 0.0);
    }
}

TEST(BondCharMatrix, WindowAndClusterFlag) {
  struct Case { const char* what; double cell; base::Vec3 second; double q0; };
  // Flag 2 is used below because in the 1 A cell the images would add bonds of their own at 0.9 A
  // and beyond. The second and third rows sit on the window's ends, 7 x 0.5 = 3.5 and 1 x 0.1 =
  // 0.1, and neither may count.
  const Case cases[] = {
      {"dimer 2.0 apart", 10.0, {0.2, 0, 0}, 1.0},
      {"exactly 3.5 apart", 7.0, {0.5, 0, 0}, 0.0},
      {"0.1 apart", 1.0, {0.1, 0, 0}, 0.0},
  };
  for (const Case& cs : cases) {
    Crystal c;
    c.lat = {{{cs.cell, 0, 0}, {0, cs.cell, 0}, {0, 0, cs.cell}}};
    c.pos = {{0, 0, 0}, cs.second};
    c.counts = {2};
    const auto f = bcm(c, 2);
    for (int l = 0; l <= 10; l += 2) EXPECT_NEAR(f(l, 0, 0), cs.q0, 1e-6) << cs.what << " l=" << l;
  }
  // A 3 A box: flag 2 ignores the images, flag 1 counts them.
  Crystal one;
  one.lat = {{{3, 0, 0}, {0, 3, 0}, {0, 0, 3}}};
  one.pos = {{0.5, 0.5, 0.5}};
  one.counts = {1};
  // A lone atom has no partner without images; with them it has six at 3 A, the next being at
  // 4.24.
  EXPECT_EQ(bcm(one, 2)(0, 0, 0), 0.0);
  EXPECT_NEAR(bcm(one, 1)(0, 0, 0), 1.0, 1e-6);
}

TEST(BondCharMatrix, InvariantUnderTranslationRotationPermutationAndSupercell) {
  base::seed_random(5);
  const Crystal ref = fptest::rattled_rocksalt(4.2, 1, 0.08);
  const auto f0 = bcm(ref);
  struct Case { const char* what; Crystal c; };
  std::vector<Case> cases;
  {
    Crystal t = ref;
    // The shift takes some fractional coordinates out of the cell, which must not matter.
    for (auto& p : t.pos) p = p + base::Vec3{0.37, -0.21, 0.93};
    cases.push_back({"translation", t});
  }
  {
    Crystal r = ref;
    // Lattice vectors are rows, so a rotation R acts as L times R transposed; the fractional
    // positions stay as they are.
    r.lat = base::matmul(r.lat, base::transpose(fptest::rotation(0.3, -1.1, 2.0)));
    cases.push_back({"rotation", r});
  }
  {
    Crystal p = ref;
    // An atom's species follows from its place in the list, so swaps have to stay inside one
    // species' run.
    std::swap(p.pos[0], p.pos[3]);
    std::swap(p.pos[5], p.pos[6]);
    cases.push_back({"permutation within species", p});
  }
  // Four times the cell has four times the bonds in the same directions, and the average over
  // bonds does not change.
  cases.push_back({"2x1x2 supercell", fptest::supercell(ref, 2, 1, 2)});
  // Bond directions within 0.01 A of a coordinate plane have their azimuth
  // snapped to the axis, so a rotation moves entries by up to ~1e-4 (far below
  // the 0.01 duplicate threshold); the other operations keep the bond set.
  for (const Case& cs : cases) {
    const double tol = std::string(cs.what) == "rotation" ? 2e-4 : 1e-5;  // sums are single precision
    const auto f = bcm(cs.c);
    // The distance is the root of the summed squares over 6 even degrees and 4 species pairs. If
    // all 24 entries were off by tol it would be sqrt(24), about 4.9 times tol, hence the factor
    // 5.
    EXPECT_LT(bondcharmatrix_caldis(2, f0, f), 5 * tol) << cs.what;
    for (size_t q = 0; q < f.data.size(); ++q) EXPECT_NEAR(f.data[q], f0.data[q], tol) << cs.what;
  }
}

TEST(BondCharMatrix, SimilarityOfPerturbedCopyAndOfPolymorphs) {
  base::seed_random(9);
  const auto rs = bcm(fptest::rattled_rocksalt(4.2, 1, 0.0));
  const auto rs_shaken = bcm(fptest::rattled_rocksalt(4.2, 1, 0.001));
  // CsCl with the same nearest-neighbour distance 2.1 A.
  const auto cs = bcm(fptest::cscl(2.1 * 2.0 / std::sqrt(3.0)));
  // 0.01 is the threshold for duplicates, so the shaken copy must count as a repeat. CsCl has the
  // same bond length but eight neighbours instead of six, so the directions alone must set it
  // apart.
  EXPECT_LT(bondcharmatrix_caldis(2, rs, rs_shaken), 0.01);
  EXPECT_GT(bondcharmatrix_caldis(2, rs, cs), 0.1);
}

TEST(BondCharMatrix, DistanceUsesEvenDegreesOnly) {
  base::Array3<double> a(11, 2, 2), b(11, 2, 2);
  // Both matrices start equal and mostly nonzero, so any distance found below comes from the
  // entries changed on purpose.
  for (size_t q = 0; q < a.data.size(); ++q) a.data[q] = b.data[q] = 0.1 * (q % 7);
  EXPECT_EQ(bondcharmatrix_caldis(2, a, a), 0.0);
  b(3, 1, 0) += 0.5;  // odd degree
  EXPECT_EQ(bondcharmatrix_caldis(2, a, b), 0.0);
  b(4, 0, 1) += 0.3;
  b(10, 1, 1) -= 0.4;
  // The two even-degree changes give sqrt(0.3^2 + 0.4^2) = 0.5; the odd-degree change of 0.5 is
  // still in b and would raise this to about 0.71 if it counted.
  EXPECT_NEAR(bondcharmatrix_caldis(2, a, b), 0.5, 1e-6);
  EXPECT_EQ(bondcharmatrix_caldis(2, a, b), bondcharmatrix_caldis(2, b, a));
}
