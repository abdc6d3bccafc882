/*
 * Checks cell geometry, small-matrix algebra, random integers, sorting and number texts against
 * results reached another way: closed formulas, round trips, LAPACK, std::sort or hand-worked
 * tables. Several expectations pin the limited precision of the code under test, such as a
 * single-precision pi and inexact elimination, so a more accurate implementation would fail them
 * too. The random inputs come from the one shared generator, which each test that draws seeds
 * first; adding or reordering draws inside a test changes all its later inputs. Many routines work
 * in place, so tests keep a copy of the input for the comparison afterwards.
 */
#include "base/basemath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <string>
#include <numeric>
#include <thread>

#include "base/random.h"

// LAPACK's Fortran routine, declared by hand: each argument is a pointer and the name carries the
// trailing underscore. It serves as the independent reference for base::eign.
extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
                       double* w, double* work, const int* lwork, int* info);

using base::Mat3;
using base::Vec3;

namespace {

// Uses pi in double precision, unlike base::kPiSingle, so tests that turn radians back into
// degrees must allow for the difference between the two.
constexpr double kDeg = 3.141592653589793 / 180.0;

// Takes one draw from the shared generator per call, so a value depends on the seed and on how
// many calls came before.
double urand(double lo, double hi) { return lo + (hi - lo) * base::random_uniform(); }

// A random but physically possible triclinic cell (a, b, c in [2, 12], angles
// chosen so that the Gram determinant stays clearly positive).
std::array<double, 6> random_cell() {
  for (;;) {
    std::array<double, 6> p{urand(2, 12), urand(2, 12), urand(2, 12),
                            urand(50, 130) * kDeg, urand(50, 130) * kDeg, urand(50, 130) * kDeg};
    const double ca = std::cos(p[3]), cb = std::cos(p[4]), cg = std::cos(p[5]);
    // This is (V / abc) squared. Three right angles give 1; angles of 50, 50 and 130 degrees give
    // about -0.77, because 130 exceeds 50 + 50 and no such cell exists, and the loop draws six new
    // numbers.
    if (1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg > 0.05) return p;
  }
}

Mat3 random_lattice() {
  auto p = random_cell();
  Mat3 m{};
  // The last argument sets the direction: 1 goes from parameters to matrix, 0 from matrix to
  // parameters, which is why p is not const.
  base::lat2matrix(p, m, 1);
  return m;
}

// Takes the largest single element error rather than a sum, so the bounds in the tests read as
// errors per element.
double max_dev_from_identity(const Mat3& p) {
  double d = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) d = std::max(d, std::abs(p[i][j] - (i == j ? 1.0 : 0.0)));
  return d;
}

}  // namespace

// ---------------------------------------------------------------- lattices

TEST(Lattice, ParametersToMatrixAndBackOnRandomTriclinicCells) {
  base::seed_random(11);
  for (int t = 0; t < 200; ++t) {
    const auto p = random_cell();
    auto q = p;
    Mat3 m{};
    base::lat2matrix(q, m, 1);
    // The rows are a, b and c, with a along x and b in the xy plane. The zeros must be exact, not
    // merely small.
    EXPECT_EQ(m[0][1], 0.0);
    EXPECT_EQ(m[0][2], 0.0);
    EXPECT_EQ(m[1][2], 0.0);
    // Independent geometry: row lengths, angles between rows and the volume formula.
    EXPECT_NEAR(base::length(m[2]), p[2], 1e-10);
    // Angle 3 lies between b and c, angle 4 between a and c, and angle 5 between a and b; a swap
    // of two angles would show here.
    EXPECT_NEAR(base::dot(m[1], m[2]), p[1] * p[2] * std::cos(p[3]), 1e-9);
    EXPECT_NEAR(base::dot(m[0], m[2]), p[0] * p[2] * std::cos(p[4]), 1e-9);
    const double ca = std::cos(p[3]), cb = std::cos(p[4]), cg = std::cos(p[5]);
    const double v = p[0] * p[1] * p[2] * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
    EXPECT_NEAR(base::cal_volume(m), v, 1e-9 * v);
    EXPECT_NEAR(base::cal_volume(m), std::abs(base::dot(base::crossprod(m[0], m[1]), m[2])), 1e-9 * v);
    EXPECT_NEAR(base::cal_area(m), base::length(base::crossprod(m[0], m[1])), 1e-9);

    // Impossible start values, so that a parameter the call failed to write cannot pass by
    // accident.
    std::array<double, 6> back{-1, -1, -1, -1, -1, -1};
    base::lat2matrix(back, m, 0);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(back[k], p[k], 1e-10) << k;
    const auto deg = base::cal_vect(m);
    // cal_vect turns radians into degrees with the single-precision pi, so the expected value must
    // divide by the same constant; with the double pi it would miss 1e-9.
    for (int k = 3; k < 6; ++k) EXPECT_NEAR(deg[k], p[k] / base::kPiSingle * 180.0, 1e-9);
  }
}

TEST(Lattice, RightGammaAndSinglePrecisionDegrees) {
  const double half_pi = 3.141592653589793 / 2;
  std::array<double, 6> p{3, 4, 5, 70 * kDeg, half_pi, half_pi};
  Mat3 m{};
  base::lat2matrix(p, m, 1);
  // With gamma at 90 degrees b lies along y, so the y part of c is just c cos(alpha), here 5 cos
  // 70 = 1.71.
  EXPECT_NEAR(m[2][1], 5 * std::cos(70 * kDeg), 1e-12);
  EXPECT_NEAR(m[2][0], 0.0, 1e-12);
  const auto deg = base::cal_vect(m);
  // A true right angle comes out slightly above 90 with the single-precision pi.
  EXPECT_NEAR(deg[5], 90.0000043257112, 1e-11);
  // The two values of pi differ by about 1.5e-7, or 4.8e-8 of pi, which makes 4.3e-6 degrees of a
  // right angle.
  EXPECT_GT(deg[5], 90.000004);
}

TEST(Lattice, ImpossibleAnglesGiveNaNThatCheckLatRejects) {
  // 100 degrees exceeds 20 + 20, so the term under the square root is negative (about -1.10).
  // lat2matrix lets the NaN through, and check_lat is what has to refuse the cell.
  std::array<double, 6> p{3, 3, 3, 20 * kDeg, 20 * kDeg, 100 * kDeg};
  Mat3 m{};
  base::lat2matrix(p, m, 1);
  EXPECT_TRUE(std::isnan(m[2][2]));
  EXPECT_FALSE(base::check_lat(m));
}

TEST(Lattice, CheckLatLengthsRatiosAndNaN) {
  struct Case {
    Mat3 m;
    bool ok;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The last four cells keep every row at length 4, so lengths and ratios pass and the angle alone
  // decides: 19.9 against 20.1 degrees between a and c, then 160.1 against 159.9 between a and b.
  const Case cases[] = {
      {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, true},                // length exactly 1
      {{{{0.999999, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, false},        // length below 1
      {{{{5, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, true},                // a/b = a/c = 5 exactly
      {{{{5.000001, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, false},        // above 5
      {{{{1, 0, 0}, {0, 4.99, 0}, {0, 0, 1}}}, true},             // a/b = 0.2004
      // a/b = 0.2 in double is below the single-precision bound 0.2f.
      {{{{1, 0, 0}, {0, 5, 0}, {0, 0, 1}}}, false},
      {{{{1, 0, 0}, {0, 1, 0}, {0, 0, nan}}}, false},
      {{{{nan, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, false},
      {{{{4, 0, 0}, {0, 4, 0}, {4 * std::cos(19.9 * kDeg), 0, 4 * std::sin(19.9 * kDeg)}}}, false},
      {{{{4, 0, 0}, {0, 4, 0}, {4 * std::cos(20.1 * kDeg), 0, 4 * std::sin(20.1 * kDeg)}}}, true},
      {{{{4, 0, 0}, {4 * std::cos(160.1 * kDeg), 4 * std::sin(160.1 * kDeg), 0}, {0, 0, 4}}}, false},
      {{{{4, 0, 0}, {4 * std::cos(159.9 * kDeg), 4 * std::sin(159.9 * kDeg), 0}, {0, 0, 4}}}, true},
  };
  for (size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(base::check_lat(cases[k].m), cases[k].ok) << k;
}

// The angle bounds are inclusive: walk the second row one ulp at a time across
// the 20 and 160 degree lines; acceptance must flip exactly where the angle
// (as cal_vect computes it) leaves [20, 160].
TEST(Lattice, CheckLatAngleBoundsAreInclusive) {
  for (double bound : {20.0, 160.0}) {
    // Built with the single-precision pi because cal_vect divides by it; otherwise the walk below
    // would start too far from the bound to cross it.
    const double th = bound * base::kPiSingle / 180.0;
    const double x = 3 * std::cos(th);
    auto lattice = [&](double yy) { return Mat3{{{3, 0, 0}, {x, yy, 0}, {0, 0, 3}}}; };
    double y = 3 * std::sin(th);
    // Steps back 300 ulps so that the 600 steps forward cross the bound near their middle. At
    // fixed x a growing y opens the 20 degree angle and closes the 160 degree one, so both walks
    // go from refused to accepted.
    for (int k = 0; k < 300; ++k) y = std::nextafter(y, 0.0);
    int flips = 0;
    bool hit_exact = false;
    bool prev_ok = base::check_lat(lattice(y));
    for (int k = 0; k < 600; ++k) {
      y = std::nextafter(y, 10.0);
      const double ang = base::cal_vect(lattice(y))[5];
      const bool ok = base::check_lat(lattice(y));
      EXPECT_EQ(ok, ang >= 20.0 && ang <= 160.0) << ang;
      hit_exact |= ang == bound && ok;
      flips += ok != prev_ok;
      prev_ok = ok;
    }
    // Exactly one change means that acceptance does not flicker where rounding decides.
    EXPECT_EQ(flips, 1) << bound;
    (void)hit_exact;  // reached on this platform for both bounds; not required
  }
}

TEST(Lattice, SmallVectorHelpers) {
  const Mat3 m{{{1, 2, 3}, {0, 1, 4}, {5, 6, 0}}};
  // By hand: 1(0 - 24) - 2(0 - 20) + 3(0 - 5) = 1.
  EXPECT_DOUBLE_EQ(base::det(m), 1.0);
  // Swapped rows make a left-handed cell with determinant -2; the volume must come out positive.
  EXPECT_DOUBLE_EQ(base::cal_volume(Mat3{{{0, 1, 0}, {1, 0, 0}, {0, 0, 2}}}), 2.0);
  EXPECT_EQ(base::det_i3({{{1, 2, 3}, {0, 1, 4}, {5, 6, 0}}}), 1);
  EXPECT_EQ(base::det_i3({{{2, 0, 0}, {0, 3, 0}, {0, 0, -4}}}), -24);
  const Vec3 u{1, 2, 3}, v{-2, 0.5, 4};
  EXPECT_DOUBLE_EQ(base::norm(u), std::sqrt(14.0));
  EXPECT_DOUBLE_EQ(base::dab(u, u), std::sqrt(14.0));
  EXPECT_DOUBLE_EQ(base::dab(u, Vec3{-1, 0, 0}), 1.0);  // |u.v| under the root
  EXPECT_EQ(base::crossprod(u, v), base::cross(u, v));
  EXPECT_EQ(base::mul_vm(u, m), base::frac_to_cart_rows(u, m));
  const Vec3 mv = base::matvectmul(m, u);
  // Matrix times column vector, each row dotted with u: 1 + 4 + 9, 0 + 2 + 12 and 5 + 12 + 0.
  EXPECT_EQ(mv, (Vec3{14, 14, 17}));
  Mat3 m2 = m;
  m2[1][2] = 3.5;
  m2[2][0] = 6;
  // The distance is the sum of absolute differences, 0.5 + 1 = 1.5; a Euclidean distance would
  // give about 1.12.
  EXPECT_DOUBLE_EQ(base::dis_mat(m, m2), 1.5);
}

TEST(Lattice, Car2SpheCases) {
  struct Case {
    Vec3 p;
    double r, theta, phi;
  };
  const double pi_s = base::kPiSingle;
  // Components x and y below 0.01 in size count as zero for the angles while r keeps them: (0.005,
  // 0.005, 1) has theta 0 but r above 1. On the -x, +y and -y directions phi is 1, 1/2 and 3/2
  // times the single-precision pi, whereas theta = pi/2 and the diagonal's pi/4 are in double
  // precision.
  const Case cases[] = {
      {{0, 0, -1}, 1, pi_s, 0},
      {{0.005, 0.005, 1}, std::sqrt(1.00005), 0, 0},
      {{0, 0, 0.005}, 0.005, 0, 0},
      {{0, 0, -0.005}, 0.005, 0, 0},  // too short to count as the -z axis
      {{-1, 0.001, 0}, std::sqrt(1.000001), 3.141592653589793 / 2, pi_s},
      {{0.001, 2, 0}, std::sqrt(4.000001), 3.141592653589793 / 2, 1.570796251296997},
      {{0.001, -2, 0}, std::sqrt(4.000001), 3.141592653589793 / 2, 4.712388753890991},
      {{1, 1, 0}, std::sqrt(2.0), 3.141592653589793 / 2, 3.141592653589793 / 4},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    double r, th, ph;
    base::car2sphe(cases[k].p[0], cases[k].p[1], cases[k].p[2], r, th, ph);
    EXPECT_NEAR(r, cases[k].r, 1e-14) << k;
    EXPECT_NEAR(th, cases[k].theta, 1e-12) << k;
    EXPECT_NEAR(ph, cases[k].phi, 1e-12) << k;
  }
  double r, th, ph;
  base::car2sphe(-1, 0.001, 0, r, th, ph);
  // y = 0.001 is snapped to zero, so phi is the single-precision pi to the last bit; unsnapped it
  // would be about 3.1406.
  EXPECT_EQ(ph, 3.141592502593994);
}

TEST(Lattice, Car2SpheSph2CarRoundTripAndRange) {
  base::seed_random(5);
  for (int t = 0; t < 1000; ++t) {
    const Vec3 p{urand(-3, 3), urand(-3, 3), urand(-3, 3)};
    double r, th, ph, x, y, z;
    base::car2sphe(p[0], p[1], p[2], r, th, ph);
    // phi runs over [0, 2 pi) rather than (-pi, pi], with the upper end measured in the
    // single-precision pi.
    EXPECT_GE(ph, 0.0);
    EXPECT_LT(ph, 2 * base::kPiSingle);
    base::sph2car(r, th, ph, x, y, z);
    // The single-precision pi in phi limits the agreement to about 1e-7 r.
    // Points within 0.01 of an axis plane are snapped onto it.
    const double tol = std::abs(p[0]) < 0.01 || std::abs(p[1]) < 0.01 ? 0.011 : 1e-6 * (1 + r);
    EXPECT_NEAR(x, p[0], tol);
    EXPECT_NEAR(y, p[1], tol);
    EXPECT_NEAR(z, p[2], tol);
  }
}

TEST(Lattice, LammpsBoxRoundTripMatchesLatticeMatrix) {
  base::seed_random(7);
  for (int t = 0; t < 200; ++t) {
    auto p = random_cell();
    double lx, ly, lz, xy, xz, yz;
    base::abc_to_triclinic_box(p[0], p[1], p[2], p[3], p[4], p[5], lx, ly, lz, xy, xz, yz);
    Mat3 m{};
    auto q = p;
    base::lat2matrix(q, m, 1);
    // The LAMMPS box vectors are the lattice matrix rows.
    const Mat3 box{{{lx, 0, 0}, {xy, ly, 0}, {xz, yz, lz}}};
    // dis_mat adds up all nine differences, so this one bound holds for each element as well.
    EXPECT_LT(base::dis_mat(box, m), 1e-9);
    // Bounding box as LAMMPS writes it, from an arbitrary origin.
    const double x0 = urand(-5, 5), y0 = urand(-5, 5), z0 = urand(-5, 5);
    // The box bounds along x include the tilt. With xy = -1 and xz = 2 the corners shift by 0, -1,
    // 2 and 1, so lo = -1 and hi = 2, and bounding_box_to_abc must take both off again to recover
    // lx.
    const double lo = std::min({0.0, xy, xz, xy + xz}), hi = std::max({0.0, xy, xz, xy + xz});
    double a, b, c, al, be, ga;
    // Along y only yz shifts the bounds, and along z nothing does. The random origin must drop out
    // of the result.
    base::bounding_box_to_abc(x0 + lo, x0 + lx + hi, y0 + std::min(0.0, yz), y0 + ly + std::max(0.0, yz),
                              z0, z0 + lz, xy, xz, yz, a, b, c, al, be, ga);
    EXPECT_NEAR(a, p[0], 1e-9);
    EXPECT_NEAR(b, p[1], 1e-9);
    EXPECT_NEAR(c, p[2], 1e-9);
    EXPECT_NEAR(al, p[3], 1e-9);
    EXPECT_NEAR(be, p[4], 1e-9);
    EXPECT_NEAR(ga, p[5], 1e-9);
  }
}

// ---------------------------------------------------------- linear algebra

TEST(LinearAlgebra, LatInvIsSinglePrecisionAccurate) {
  base::seed_random(21);
  double worst = 0, largest_seen = 0;
  for (int t = 0; t < 300; ++t) {
    const Mat3 m = random_lattice();
    const Mat3 inv = base::lat_inv(m);
    // Both orders are tested, since an approximate inverse can fit better on one side than on the
    // other.
    const double d = std::max(max_dev_from_identity(base::matmul(m, inv)),
                              max_dev_from_identity(base::matmul(inv, m)));
    worst = std::max(worst, d);
    largest_seen = std::max(largest_seen, d);
  }
  EXPECT_LT(worst, 1e-6);
  // The multipliers are single precision: a double-precision elimination would
  // stay near 1e-15 on these well-conditioned cells.
  EXPECT_GT(largest_seen, 1e-12);
}

TEST(LinearAlgebra, LatInvWithoutPivotingFailsOnZeroLeadingElement) {
  // The determinant is -1, so the matrix is regular and the failure comes from the zero in its top
  // left corner alone. lat_inv shows it only through non-finite elements, which a caller has to
  // look for.
  const Mat3 perm{{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}};
  const Mat3 inv = base::lat_inv(perm);
  bool non_finite = false;
  for (auto& row : inv)
    for (double x : row) non_finite |= !std::isfinite(x);
  EXPECT_TRUE(non_finite);
}

TEST(LinearAlgebra, LinearSweepsSolveRectangularRightHandSide) {
  // upper then lower, then a division by the diagonal, solves A X = B for a
  // B with more columns than A.
  base::Array2<double> a(4, 4), b(4, 2), a0, b0;
  base::seed_random(3);
  for (int i = 0; i < 4; ++i) {
    // Adding 5 keeps each diagonal element at 4 or more while the other three in its row sum to at
    // most 3, so elimination without a pivot search stays stable.
    for (int j = 0; j < 4; ++j) a(i, j) = urand(-1, 1) + (i == j ? 5 : 0);
    for (int j = 0; j < 2; ++j) b(i, j) = urand(-1, 1);
  }
  a0 = a;
  b0 = b;
  // Both sweeps change a and b in place and must run in this order: upper clears the part below
  // the diagonal, and lower then clears the part above it, leaving one division per row.
  linear::upper(a, b);
  for (int i = 1; i < 4; ++i)
    for (int j = 0; j < i; ++j) EXPECT_NEAR(a(i, j), 0.0, 1e-6);
  linear::lower(a, b);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 2; ++j) b(i, j) /= a(i, i);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 2; ++j) {
      // Multiplies back with the untouched copies, so the test needs no second solver.
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a0(i, k) * b(k, j);
      EXPECT_NEAR(s, b0(i, j), 1e-6);
    }
}

TEST(LinearAlgebra, InvMatFullPivoting) {
  base::seed_random(9);
  for (int t = 0; t < 300; ++t) {
    Mat3 a{};
    for (auto& row : a)
      for (double& x : row) x = urand(-2, 2);
    // Nearly singular matrices are passed over, because their inverses magnify rounding beyond the
    // 1e-10 asked for below.
    if (std::abs(base::det(a)) < 0.1) continue;
    const Mat3 keep = a;
    Mat3 b{};
    ASSERT_TRUE(base::inv_mat(a, b));
    EXPECT_EQ(a, keep);
    EXPECT_LT(max_dev_from_identity(base::matmul(a, b)), 1e-10);
    EXPECT_LT(max_dev_from_identity(base::matmul(b, a)), 1e-10);
  }
  // Zero leading elements need the pivot search: a permutation inverts to its transpose.
  const Mat3 perm{{{0, 0, 2}, {1, 0, 0}, {0, -3, 0}}};
  Mat3 b{};
  ASSERT_TRUE(base::inv_mat(perm, b));
  // With 2 and -3 among the elements, the inverse also has to hold 1/2 and -1/3.
  EXPECT_LT(max_dev_from_identity(base::matmul(perm, b)), 1e-15);
}

TEST(LinearAlgebra, InvMatWithoutPivotAboveThresholdReportsFailure) {
  // A failed call must leave the output as it was, and these sevens would show a partial write.
  const Mat3 sentinel{{{7, 7, 7}, {7, 7, 7}, {7, 7, 7}}};
  // The pivot threshold is absolute, not relative to the matrix: 0.0005 times the unit matrix is
  // perfectly conditioned and still refused. In the second case row two is twice row one.
  const Mat3 cases[] = {
      {{{0.0005, 0, 0}, {0, 0.0005, 0}, {0, 0, 0.0005}}},  // regular but all elements tiny
      {{{1, 2, 3}, {2, 4, 6}, {0, 1, 1}}},                   // singular
      {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
  };
  for (const Mat3& a : cases) {
    Mat3 b = sentinel;
    EXPECT_FALSE(base::inv_mat(a, b));
    EXPECT_EQ(b, sentinel);
  }
}

TEST(LinearAlgebra, EignTwoByTwoAndDiagonal) {
  base::Array2<double> a(2, 2), v;
  a(0, 0) = 2;
  a(0, 1) = 1;
  a(1, 0) = 1;
  a(1, 1) = 2;
  // eign replaces a by the rotated matrix, with the eigenvalues on its diagonal and the
  // eigenvector for a(k, k) in column k of v. Here 1 belongs to (h, -h) and 3 to (h, h).
  EXPECT_TRUE(base::eign(a, 2, v));
  EXPECT_NEAR(a(0, 0), 1, 1e-14);
  EXPECT_NEAR(a(1, 1), 3, 1e-14);
  const double h = std::sqrt(0.5);
  EXPECT_NEAR(v(0, 0), h, 1e-14);
  EXPECT_NEAR(v(1, 0), -h, 1e-14);
  EXPECT_NEAR(v(0, 1), h, 1e-14);
  EXPECT_NEAR(v(1, 1), h, 1e-14);

  base::Array2<double> d(3, 3);
  d(0, 0) = 4;
  d(1, 1) = -1;
  d(2, 2) = 2;
  // A diagonal matrix needs no rotation, so equality is exact. The eigenvalues stay in the order
  // 4, -1, 2, which shows that eign does not sort, and v must grow from its earlier 2 by 2 size.
  const auto d0 = d;
  EXPECT_TRUE(base::eign(d, 3, v));
  EXPECT_EQ(d, d0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(v(i, j), i == j ? 1.0 : 0.0);
}

namespace {
std::vector<double> lapack_eigenvalues(const base::Array2<double>& a) {
  int n = a.n1, lwork = 64 * n, info = 0;
  // dsyev overwrites its matrix, hence the copy. Row or column storage makes no difference for a
  // symmetric matrix, and 64 n is well above the least workspace of 3 n - 1.
  std::vector<double> m(a.data), w(n), work(lwork);
  dsyev_("N", "U", &n, m.data(), &n, w.data(), work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  return w;
}

// Draws each pair once and mirrors it, so the matrix is symmetric to the last bit.
base::Array2<double> random_symmetric(int n, double scale) {
  base::Array2<double> a(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) a(i, j) = a(j, i) = scale * urand(-1, 1);
  return a;
}
}  // namespace

TEST(LinearAlgebra, EignMatchesLapackOnRandomSymmetricMatrices) {
  base::seed_random(17);
  for (int n : {2, 3, 6, 12, 30}) {
    auto a = random_symmetric(n, 3.0);
    const auto a0 = a;
    base::Array2<double> v;
    ASSERT_TRUE(base::eign(a, n, v)) << n;
    std::vector<double> ev(n);
    for (int k = 0; k < n; ++k) ev[k] = a(k, k);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        if (i == j) continue;
        // The bound is 1e-7 as single precision holds it, slightly above the double 1e-7.
        EXPECT_LE(std::abs(a(i, j)), 1.0000000116860974e-07);
      }
    // Each column of v is an eigenvector of the original matrix for a(k, k).
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < n; ++i) {
        double s = 0;
        for (int j = 0; j < n; ++j) s += a0(i, j) * v(j, k);
        EXPECT_NEAR(s, ev[k] * v(i, k), 1e-6);
      }
    // dsyev returns ascending eigenvalues and eign does not. Sorting has to wait until the loop
    // above is done, because it breaks the match between ev[k] and column k of v.
    std::sort(ev.begin(), ev.end());
    const auto w = lapack_eigenvalues(a0);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(ev[k], w[k], 1e-6) << n << " " << k;
  }
}

TEST(LinearAlgebra, EignConvergesOnLargeElementsAndStopsOnNaN) {
  base::seed_random(23);
  const int n = 8;
  // Doubles near 1e12 lie about 1e-4 apart, far above the absolute limit on off-diagonal elements,
  // so rounding left over from a rotation could keep the loop from ending.
  auto a = random_symmetric(n, 1e12);
  const auto a0 = a;
  base::Array2<double> v;
  EXPECT_TRUE(base::eign(a, n, v));
  std::vector<double> ev(n);
  for (int k = 0; k < n; ++k) ev[k] = a(k, k);
  std::sort(ev.begin(), ev.end());
  const auto w = lapack_eigenvalues(a0);
  // A relative 1e-9 at this scale, which is 1000 in absolute terms.
  for (int k = 0; k < n; ++k) EXPECT_NEAR(ev[k], w[k], 1e-9 * 1e12);

  // A NaN or an infinity never compares below the threshold: without the
  // bound on the rotations these would never return.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    auto b = random_symmetric(n, 1.0);
    b(3, 1) = b(1, 3) = bad;
    EXPECT_FALSE(base::eign(b, n, v));
  }
  // Finite elements near the overflow limit overflow inside the rotation
  // formulas; the bounded loop gives up instead of rotating for ever.
  auto huge = random_symmetric(n, 1.5e308);
  // The largest double is about 1.8e308, so adding two such elements can already give infinity.
  EXPECT_FALSE(base::eign(huge, n, v));
}

// ------------------------------------------------ integers, sorting, text

TEST(RandomIntegers, RangesAndHalfWeightedEnds) {
  base::seed_random(2024);
  struct Case {
    int a, b;
  };
  // At the largest share, 0.5, the standard deviation over this many draws is about 0.0008, so the
  // tolerance of 0.005 is over six of them.
  const int draws = 400000;
  // Bounds may come in either order. The negative ranges catch rounding by plain truncation, which
  // goes towards zero: from -3 to -1 it would yield 0 and never -3.
  for (Case c : {Case{1, 4}, Case{4, 1}, Case{-3, -1}, Case{-2, 2}}) {
    for (int which = 0; which < 2; ++which) {
      const int lo = std::min(c.a, c.b), hi = std::max(c.a, c.b), span = hi - lo;
      std::vector<int> count(span + 1, 0);
      for (int t = 0; t < draws; ++t) {
        const int k = which == 0 ? base::randomscale(c.a, c.b) : base::rscale(c.a, c.b);
        ASSERT_GE(k, lo);
        ASSERT_LE(k, hi);
        ++count[k - lo];
      }
      for (int k = 0; k <= span; ++k) {
        // Rounding to the nearest integer leaves each end only half an interval: 1 to 4 gives
        // shares of 1/6, 1/3, 1/3 and 1/6.
        const double expect = (k == 0 || k == span ? 0.5 : 1.0) / span;
        EXPECT_NEAR(count[k] / double(draws), expect, 0.005) << c.a << " " << c.b << " " << k;
      }
    }
  }
}

TEST(RandomIntegers, OneDrawPerCallAndNoneForEqualBounds) {
  base::seed_random(99);
  std::vector<double> u(4);
  for (double& x : u) x = base::random_uniform();
  // The same seed again, so the calls below meet the draws just recorded in u.
  base::seed_random(99);
  // Equal bounds must return without drawing; if either of these calls drew, k1 would no longer
  // match u[0].
  EXPECT_EQ(base::rscale(1, 1), 1);
  EXPECT_EQ(base::randomscale(-7, -7), -7);
  const int k1 = base::randomscale(16, 230);
  const int k2 = base::rscale(0, 10);
  EXPECT_EQ(k1, static_cast<int>(16 + 214 * u[0] + 0.5));
  EXPECT_EQ(k2, static_cast<int>(10 * u[1] + 0.5));
  // The next draw being the third shows that the two real calls used exactly one each.
  EXPECT_EQ(base::random_uniform(), u[2]);
}

TEST(RandomIntegers, LowerEndOnlyBelowHalfStep) {
  // randomscale(16, 230) gives 16 exactly when 214 u < 0.5.
  int lows = 0;
  for (int t = 0; t < 20000; ++t) {
    // Seeded twice alike, first to see the draw itself and then to let randomscale use that same
    // draw.
    base::seed_random(1000 + t);
    const double u = base::random_uniform();
    base::seed_random(1000 + t);
    const bool low = base::randomscale(16, 230) == 16;
    EXPECT_EQ(low, 214 * u < 0.5);
    lows += low;
  }
  // The chance is 0.5 / 214 per seed, so about 47 of the 20000 are expected; without any, the
  // comparison above would have tested only the false side.
  EXPECT_GT(lows, 0);
}

TEST(Sorting, QuickSortTable) {
  base::seed_random(4);
  std::vector<std::vector<double>> cases = {
      {3.0},
      {1, 2, 3, 4, 5, 6},
      {6, 5, 4, 3, 2, 1},
      {2, 2, 2, 2},
      {3, 1, 3, 1, 2, 2, 3, 1},
      {-1e10, 610612509.0, -3.5, 610612509.0, 0, -3.5},
  };
  std::vector<double> rnd(500);
  for (double& x : rnd) x = std::floor(urand(0, 50));  // many repeats
  cases.push_back(rnd);
  std::vector<double> sorted_big(3000);
  // A long ordered run is the classic worst case for a quicksort that takes its pivot from an end.
  std::iota(sorted_big.begin(), sorted_big.end(), 0.0);
  cases.push_back(sorted_big);
  for (auto& c : cases) {
    // Sort only the inner range; the elements outside must stay.
    std::vector<double> arr{99.0};
    arr.insert(arr.end(), c.begin(), c.end());
    arr.push_back(-99.0);
    auto expect = c;
    std::sort(expect.begin(), expect.end());
    // Both bounds are inclusive, zero-based indices. The 99 in front and the -99 behind are out of
    // order on purpose, so a sort that strays past a bound would move them.
    base::quick_sort(arr, 1, static_cast<int>(c.size()));
    EXPECT_EQ(arr.front(), 99.0);
    EXPECT_EQ(arr.back(), -99.0);
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), arr.begin() + 1));
  }
}

TEST(Sorting, SortIntIdGivesSortingPermutation) {
  base::seed_random(8);
  for (int n : {0, 1, 2, 3, 7, 100}) {
    std::vector<int> arr(n);
    // Only about ten different values, so the longer arrays are full of ties.
    for (int& x : arr) x = static_cast<int>(urand(-5, 5));
    std::vector<int> idx;
    base::sortint_id(arr, idx);
    ASSERT_EQ(static_cast<int>(idx.size()), n);
    auto perm = idx;
    // Sorted, the indices must read 0 to n - 1, which rules out a repeated or missing one. The
    // order among equal values is left open, and an empty input must give an empty index.
    std::sort(perm.begin(), perm.end());
    for (int k = 0; k < n; ++k) EXPECT_EQ(perm[k], k);
    for (int k = 1; k < n; ++k) EXPECT_LE(arr[idx[k - 1]], arr[idx[k]]);
  }
}

TEST(NumberText, IntToCharFieldWidths) {
  // Each text is six characters, left-aligned and padded with blanks. Numbers that do not fit turn
  // into stars: three of them from -100 down, five from 100000 up.
  const std::pair<int, const char*> cases[] = {
      {-1000, "***   "}, {-100, "***   "}, {-99, "-99   "}, {-42, "-42   "}, {-10, "-10   "},
      {-9, "-9    "},    {-7, "-7    "},   {-1, "-1    "},  {0, "0     "},   {7, "7     "},
      {9, "9     "},     {10, "10    "},   {42, "42    "},  {99, "99    "},  {100, "100   "},
      {512, "512   "},   {999, "999   "},  {1000, "1000  "}, {2048, "2048  "}, {9999, "9999  "},
      {10000, "10000 "}, {80000, "80000 "}, {99999, "99999 "}, {100000, "***** "},
      {2147483647, "***** "},
  };
  for (auto& [n, text] : cases) EXPECT_EQ(base::int_to_char(n), text) << n;
}

TEST(NumberText, IsPrime) {
  const std::pair<int, bool> cases[] = {{-7, false}, {0, false}, {1, false}, {2, false},
                                        {3, false},  {4, false}, {5, true},  {9, false},
                                        {25, false}, {29, true}, {49, false}, {97, true},
                                        {7919, true}, {2147483647, true}, {2147395600, false}};
  for (auto& [n, p] : cases) EXPECT_EQ(base::isprime(n), p) << n;
}

// A start draws from the clock unless VELTRIS_SEED fixes the seed (as tests
// of whole runs do): the same seed then gives the same draws, up to the
// largest 64-bit one. Set but empty is as unset.
TEST(Random, VeltrisSeedFixesTheDrawsOfAStart) {
  const char* before = std::getenv("VELTRIS_SEED");
  // Copied at once, because the pointer from getenv may go stale when setenv changes the variable.
  const std::string kept = before ? before : "";
  const auto draws = [] {
    // Seeds anew on every call, so two calls agree only if the seed is the same.
    base::seed_random_from_clock();
    return std::array<double, 3>{base::random_uniform(), base::random_uniform(), base::random_uniform()};
  };
  ASSERT_EQ(setenv("VELTRIS_SEED", "42", 1), 0);
  const auto a = draws();
  EXPECT_EQ(draws(), a);
  base::seed_random(42);
  EXPECT_EQ(base::random_uniform(), a[0]);
  // This is 2^64 - 1, which a parser for signed numbers could not hold.
  ASSERT_EQ(setenv("VELTRIS_SEED", "18446744073709551615", 1), 0);
  const auto top = draws();
  base::seed_random(18446744073709551615u);
  EXPECT_EQ(base::random_uniform(), top[0]);
  for (const bool unset : {true, false}) {
    if (unset) unsetenv("VELTRIS_SEED");
    else ASSERT_EQ(setenv("VELTRIS_SEED", "", 1), 0);
    const auto clock1 = draws();
    // Lets the clock move on, so that the two seeds taken from it differ.
    std::this_thread::sleep_for(std::chrono::microseconds(10));
    EXPECT_NE(draws(), clock1) << (unset ? "unset" : "empty") << ": the clock seeds";
  }
  // Puts the variable back, since the environment is shared by all tests in the process; one that
  // was unset is removed again rather than left empty.
  if (before) setenv("VELTRIS_SEED", kept.c_str(), 1);
  else unsetenv("VELTRIS_SEED");
}
