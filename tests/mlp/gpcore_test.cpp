// Gaussian-process core and dense helpers against sklearn, scipy and numpy,
// plus the small cases whose values are known by hand.
#include <cmath>
#include <fstream>

#include "base/fatal.h"
#include "base/random.h"
#include "mlp/gpr_base.h"
#include "mlp/mlpmath.h"
#include "mlp_support.h"
#include "support/tempdir.h"

using namespace mlp_test;

namespace {

// Writes one text line per row. With 17 significant digits a double survives the trip through text
// unchanged, and the stream closes on return, so the file is complete before a reference program
// opens it.
void save(const std::string& path, const mlp::Mat& a) {
  std::ofstream o(path);
  o.precision(17);
  for (int i = 0; i < a.rows; ++i) {
    for (int j = 0; j < a.cols; ++j) o << a(i, j) << ' ';
    o << '\n';
  }
}

mlp::Mat random_mat(int r, int c, double lo, double hi) {
  mlp::Mat m(r, c);
  // Draws follow the storage order of m.v and come from one shared generator, so a test's matrices
  // depend on its seed and on the order of its calls.
  for (double& v : m.v) v = lo + (hi - lo) * base::random_uniform();
  return m;
}

// A random symmetric positive definite matrix.
mlp::Mat spd(int n) {
  mlp::Mat a = random_mat(n, n, -1, 1), s(n, n);
  mlp::math::matmul_real(a, a, 'T', 'N', s);
  // The product alone may have eigenvalues close to zero. Adding 0.5 to the diagonal raises them
  // all by 0.5, which keeps the matrix away from singular.
  for (int i = 0; i < n; ++i) s(i, i) += 0.5;
  return s;
}

}  // namespace

TEST(MlpGpCore, KernelsMatchSklearnRbf) {
  testing_support::TempDir tmp;
  base::seed_random(11);
  const mlp::Mat x = random_mat(4, 3, -1, 2), y = random_mat(5, 3, -1, 2);
  const std::vector<double> theta = {0.7, 1.3, 2.1};
  save("x", x);
  save("y", y);
  // The temporary stream is destroyed at the end of this statement, which flushes the file before
  // the oracle reads it.
  std::ofstream("theta") << "0.7 1.3 2.1\n";
  const auto k = numbers(oracle("rbf x y theta"));
  ASSERT_EQ(k.size(), 20u);
  mlp::Mat cov(4, 5);
  mlp::gpr_base::get_cov(2.0, x, y, theta, cov);  // amplitude once
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 5; ++j) {
      std::vector<double> xi(3), yj(3);
      for (int c = 0; c < 3; ++c) xi[c] = x(i, c), yj[c] = y(j, c);
      EXPECT_NEAR(cov(i, j), 2.0 * k[i * 5 + j], 1e-14);
      // covariance_mb squares the amplitude; y may be a strided row.
      EXPECT_NEAR(mlp::gpr_base::covariance_mb(2.0, xi.data(), &y.v[j], y.rows, theta.data(), 3),
                  4.0 * k[i * 5 + j], 1e-14);
    }
}

TEST(MlpGpCore, SolveMatchesScipyOnRandomSpdCases) {
  testing_support::TempDir tmp;
  base::seed_random(5);
  // The systems are kept until a single oracle call has solved them all; the second loop then
  // pairs each with its answer.
  struct Case {
    mlp::Mat cmm, cmo;
    std::vector<double> y;
  };
  std::vector<Case> cases;
  std::string args;
  for (int n : {1, 3, 8}) {
    const int m = 2 * n + 3;
    // Braces evaluate their items left to right, so cmm is drawn before cmo. The sizes n = 1, 3, 8
    // give m = 5, 9, 19.
    Case c{spd(n), random_mat(n, m, -1, 1), std::vector<double>(m)};
    for (double& v : c.y) v = base::random_uniform() * 4 - 2;
    // Reference: (cmm + cmo cmo^T) alpha = cmo y.
    mlp::Mat a(n, n), b(n, 1), ym(m, 1);
    mlp::math::matmul_real(c.cmo, c.cmo, 'N', 'T', a);
    for (size_t k = 0; k < a.v.size(); ++k) a.v[k] += c.cmm.v[k];
    for (int i = 0; i < m; ++i) ym(i, 0) = c.y[i];
    mlp::math::matmul_real(c.cmo, ym, 'N', 'N', b);
    const std::string tag = std::to_string(n);
    save("a" + tag, a);
    save("b" + tag, b);
    args += " a" + tag + " b" + tag;
    cases.push_back(c);
  }
  // The oracle answers with one line per system, in the order of args: a1 b1 a3 b3 a8 b8.
  std::istringstream ref(oracle("solve" + args));
  for (const Case& c : cases) {
    std::string line;
    std::getline(ref, line);
    const auto want = numbers(line);
    const int n = c.cmm.rows;
    std::vector<double> alpha;
    testing_support::CoutCapture out;
    mlp::gpr_base::gpr(c.cmm, c.cmo, c.y, alpha);
    ASSERT_EQ(alpha.size(), want.size());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(alpha[i], want[i], 1e-10 * (1 + std::fabs(want[i])));
    // These namespace variables describe the latest gpr call, so they are checked before the next
    // pass changes them.
    EXPECT_EQ(mlp::gpr_base::n_globalsparsex, n);
    EXPECT_EQ(mlp::gpr_base::n_globaly, 2 * n + 3);
  }
  // The hand case: cmm 1, cmo (1 1), y (2 4) gives alpha 2.
  mlp::Mat cmm(1, 1), cmo(1, 2);
  // The same equation by hand: (1 + 1*1 + 1*1) alpha = 1*2 + 1*4, so 3 alpha = 6.
  cmm(0, 0) = 1;
  cmo(0, 0) = cmo(0, 1) = 1;
  std::vector<double> alpha;
  testing_support::CoutCapture out;
  mlp::gpr_base::gpr(cmm, cmo, {2, 4}, alpha);
  EXPECT_NEAR(alpha[0], 2.0, 1e-15);
}

TEST(MlpGpCore, DeterminantAndInverseMatchNumpy) {
  testing_support::TempDir tmp;
  base::seed_random(7);
  const mlp::Mat a = random_mat(6, 6, -2, 2);
  save("a", a);
  const auto ref = numbers(oracle("detinv a"));
  mlp::Mat f = a, inv;
  EXPECT_NEAR(mlp::math::my_det(f), ref[0], 1e-12 * std::fabs(ref[0]));
  testing_support::CoutCapture out;
  mlp::math::my_inverse(6, a, inv);
  // ref[0] is the determinant; the 36 entries of the inverse follow it in the order of inv.v.
  for (int k = 0; k < 36; ++k) EXPECT_NEAR(inv.v[k], ref[1 + k], 1e-10 * (1 + std::fabs(ref[1 + k])));
  EXPECT_NE(out.text().find("INV BEGIN"), std::string::npos);
  EXPECT_EQ(out.text().find("UNEXPECTED"), std::string::npos);
  // One interchange flips the sign; equal rows give 0.
  mlp::Mat swap(2, 2);
  // The leading entry is 0, so elimination has to exchange the rows before it can divide.
  swap(0, 1) = swap(1, 0) = 1;
  EXPECT_DOUBLE_EQ(mlp::math::my_det(swap), -1.0);
}

TEST(MlpGpCore, SingularInverseStopsWithItsMessage) {
  testing_support::TempDir tmp;
  mlp::Mat a(2, 2), inv;
  // Elimination leaves exactly 1 - 1 = 0 as the second pivot, so singularity is detected without
  // relying on a tolerance.
  a(0, 0) = a(0, 1) = a(1, 0) = a(1, 1) = 1.0;
  testing_support::CoutCapture out;
  try {
    mlp::math::my_inverse(2, a, inv);
    FAIL() << "no stop";
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    EXPECT_NE(s.text().find("Error in dgetrf!"), std::string::npos);
  }
  EXPECT_NE(tmp.read("fort.14").find("Error in dgetrf!"), std::string::npos);
  EXPECT_EQ(out.text().find("INV FINISHED"), std::string::npos);
}

TEST(MlpGpCore, SmallHelpersKnownValues) {
  // Length scales: variance + 1 of rows 1 and 3 is 2.
  mlp::Mat x(2, 1);
  x(0, 0) = 1;
  x(1, 0) = 3;
  std::vector<double> theta(1);
  // The mean is 2 and the variance (1 + 1) / 2 = 1. A divisor of rows - 1 would give 3 instead.
  mlp::gpr_base::gap_set_theta(x, 2, theta);
  EXPECT_DOUBLE_EQ(theta[0], 2.0);
  EXPECT_DOUBLE_EQ(mlp::gpr_base::my_cov({1, 3}), 2.0);
  // Column and row scaling.
  mlp::Mat a(2, 3);
  for (double& v : a.v) v = 1.0;
  mlp::gpr_base::matmuldiag_t(a, {1, 0, 2});
  EXPECT_EQ(a(1, 1), 0.0);
  EXPECT_EQ(a(0, 2), 2.0);
  mlp::gpr_base::matmuldiag({3, 1}, a);
  EXPECT_EQ(a(0, 0), 3.0);
  EXPECT_EQ(a(1, 2), 2.0);
  // Switching function with the defaults (rcut 6, width 1).
  mlp::mlp_data_type d;
  EXPECT_EQ(mlp::math::fcut_ij(5.0, d), 1.0);
  // The taper runs from rcut - width = 5 to 6. Its midpoint has value one half and slope -pi/2, as
  // a half cosine does.
  EXPECT_NEAR(mlp::math::fcut_ij(5.5, d), 0.5, 1e-15);
  EXPECT_EQ(mlp::math::fcut_ij(6.1, d), 0.0);
  EXPECT_NEAR(mlp::math::dfcut_ij(5.5, d), -M_PI / 2, 1e-15);
  d.d_width = 0;
  EXPECT_EQ(mlp::math::fcut_ij(6.0, d), 1.0);
  EXPECT_EQ(mlp::math::dfcut_ij(6.0, d), 0.0);
  // Two-body kernel and its derivative against a difference quotient.
  mlp::mlp_data_type e;
  // For a central difference this step keeps both the truncation error and the rounding error
  // below the 1e-8 allowed.
  const double h = 1e-6;
  EXPECT_NEAR(mlp::gpr_base::dcovdx_2b(1.3, 5.4, 5.2, 0.8, e),
              (mlp::gpr_base::covariance_2b(1.3, 5.4 + h, 5.2, 0.8, e) -
               mlp::gpr_base::covariance_2b(1.3, 5.4 - h, 5.2, 0.8, e)) / (2 * h), 1e-8);
  // Left-handed cell: positive volume, reciprocal vectors reversed.
  const base::Mat3 lh = {{{0, 3, 0}, {2, 0, 0}, {0, 0, 4}}};
  EXPECT_DOUBLE_EQ(mlp::math::volume(lh), 24.0);
  const base::Mat3 r = mlp::math::recipvector(lh);
  // The signed triple product is -24. Dividing b x c = (0, -8, 0) by the positive volume gives 2
  // pi * (-8) / 24, hence the minus sign.
  EXPECT_NEAR(r[0][1], -2 * M_PI / 3, 1e-14);
  EXPECT_NEAR(r[1][0], -M_PI, 1e-14);
  const double ones[2] = {1, 1}, v[2] = {3, 4};
  EXPECT_DOUBLE_EQ(mlp::math::length(v, ones, 2), 5.0);
}

TEST(MlpGpCore, CheckMatrixWarnsOnlyAboveTheThreshold) {
  mlp::Mat c(2, 2);
  c(0, 0) = c(1, 1) = 1;
  // The matrix is compared with the identity, and a deviation of exactly 1e-4 still passes
  // silently.
  c(0, 1) = 1.0e-4;
  {
    testing_support::CoutCapture out;
    mlp::math::check_matrix(c);
    EXPECT_EQ(out.text(), "");
  }
  c(0, 1) = 2.0e-4;
  testing_support::CoutCapture out;
  mlp::math::check_matrix(c);
  EXPECT_EQ(out.text(), "THERE IS AN UNEXPECTED ERROR IN MATRIX INVERSION   0.00020         1\n");
}

TEST(MlpGpCore, ArrayDumpsUseTwentyColumnFields) {
  testing_support::TempDir tmp;
  mlp::Mat a(2, 2);
  a(0, 0) = 1.5;
  a(1, 1) = -2.25;
  // The blanks around the name are dropped: the dump is read back as "arr".
  mlp::math::write_array_2dim(a, " arr ");
  mlp::math::write_array_1dim({0.125}, "vec");
  EXPECT_EQ(tmp.read("arr"), "        1.5000000000        0.0000000000\n        0.0000000000       -2.2500000000\n");
  EXPECT_EQ(tmp.read("vec"), "        0.1250000000\n");
}
