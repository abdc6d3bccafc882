/*
 * Computes cell geometry, the cutoff switch and dense linear algebra, keeping no state between
 * calls. recipvector divides by the result of volume, and my_inverse chains factorisation, solve,
 * product and identity check so that its caller learns whether the inverse is usable. Matrices
 * reach LAPACK as raw column-major storage, so the row count of a Mat must match the dimension
 * passed with it.
 */
#include "mlp/mlpmath.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>

#include "base/fatal.h"
#include "base/files.h"
#include "base/lapack.h"
#include "base/textio.h"

namespace mlp::math {

double vectorlength(const base::Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

base::Vec3 crossp(const base::Vec3& a, const base::Vec3& b) { return base::cross(a, b); }

namespace {
base::Vec3 column(const base::Mat3& m, int j) { return {m[0][j], m[1][j], m[2][j]}; }
}  // namespace

double volume(const base::Mat3& lat) {
  const base::Vec3 l1 = column(lat, 0), c = base::cross(column(lat, 1), column(lat, 2));
  return std::fabs(l1[0] * c[0] + l1[1] * c[1] + l1[2] * c[2]);
}

// For a right-handed cell with vectors a_l in the rows of lat, row k of the result satisfies b_k .
// a_l = 2 pi when k = l and 0 otherwise. A left-handed cell flips the signs but keeps the lengths.
base::Mat3 recipvector(const base::Mat3& lat) {
  const base::Vec3 l1 = column(lat, 0), l2 = column(lat, 1), l3 = column(lat, 2);
  const base::Vec3 c[3] = {base::cross(l2, l3), base::cross(l3, l1), base::cross(l1, l2)};
  const double v = volume(lat);
  base::Mat3 r{};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) r[i][j] = (c[j][i] / v) * 6.283185307179586;
  return r;
}

double fcut_ij(double r, const mlp_data_type& data) {
  const double rc = data.rcut, w = data.d_width;
  // With rcut 6 and d_width 1 the value is 1 up to r = 5, 0.5 at 5.5 and 0 from 6 on. These two
  // tests also keep a zero width away from the division below.
  if (r <= rc - w) return 1.0;
  if (r > rc) return 0.0;
  return 0.5 * (std::cos(3.141592653589793 * (r - rc + w) / w) + 1.0);
}

double dfcut_ij(double r, const mlp_data_type& data) {
  const double rc = data.rcut, w = data.d_width;
  if (r <= rc - w || r > rc) return 0.0;
  // With rcut 6 and d_width 1 this gives -1.5708 at r = 5.5; the sine vanishes at both ends, so
  // the slope joins the zero outside smoothly.
  return std::sin(3.141592653589793 * (r - rc + w) / w) * 1.5707963267948966 / (-w);
}

double length(const double* x, const double* theta, int n) {
  double s = 0.0;
  for (int k = 0; k < n; ++k) {
    const double t = x[k] / theta[k];
    s += t * t;
  }
  return std::sqrt(s);
}

void write_array_2dim(const Mat& a, const std::string& path) {
  std::string out;
  for (int i = 0; i < a.rows; ++i) {
    for (int j = 0; j < a.cols; ++j) out += textio::fmt_f(a(i, j), 20, 10);
    out += '\n';
  }
  base::write_file_checked(textio::trim(path), out);
}

void write_array_1dim(const std::vector<double>& a, const std::string& path) {
  std::string out;
  for (double v : a) out += textio::fmt_f(v, 20, 10) + '\n';
  base::write_file_checked(textio::trim(path), out);
}

double my_det(Mat& a) {
  const int n = a.rows;
  std::vector<int> ipiv(std::max(n, 1));
  // The return code is not needed: an exactly singular matrix leaves a zero on the diagonal of U,
  // which makes the product 0.
  base::lapack::getrf(n, a.data(), std::max(n, 1), ipiv.data());
  double det = 1.0;
  for (int i = 0; i < n; ++i) {
    // Pivot indices are 1-based, so a value other than i + 1 means a row swap, and each swap flips
    // the sign.
    if (ipiv[i] == i + 1)
      det = det * a(i, i);
    else
      det = -(det * a(i, i));
  }
  return det;
}

bool my_inverse(int n, const Mat& a, Mat& inv) {
  Mat b(n, n);
  for (int i = 0; i < n; ++i) b(i, i) = 1.0;
  inv = a;
  std::vector<int> ipiv(std::max(n, 1));
  std::cout << " INV BEGIN" << textio::free_int(n) << '\n';
  int info = base::lapack::getrf(n, inv.data(), std::max(n, 1), ipiv.data());
  // Solves a X = 1 with the factors held in inv; the solution appears in b and replaces them
  // afterwards. The solve is skipped after a failed factorisation because it would divide by a
  // zero pivot.
  if (info == 0) info = base::lapack::getrs('N', n, n, inv.data(), std::max(n, 1), ipiv.data(), b.data(), std::max(n, 1));
  if (info != 0) {
    base::write_file_checked("fort.14", " Error in dgetrf!\n");
    base::fatal_plain("Error in dgetrf!");
  }
  std::cout << " INV FINISHED\n";
  inv = std::move(b);
  Mat c(n, n);
  // Needs a unchanged, so inv must not be the same object as a.
  matmul_real(a, inv, 'N', 'N', c);
  return check_matrix(c) == 0;
}

// matc must be sized beforehand and be distinct from both factors, since it is cleared first. For
// a 2x3 times 3x4 product, m = 2, n = 4, k = 3, lda = 2 and ldb = 3.
void matmul_real(const Mat& mata, const Mat& matb, char opa, char opb, Mat& matc) {
  std::fill(matc.v.begin(), matc.v.end(), 0.0);
  const int m = matc.rows, n = matc.cols;
  const bool ta = !(opa == 'N' || opa == 'n');
  const bool tb = !(opb == 'N' || opb == 'n');
  const int k = ta ? mata.rows : mata.cols;
  const int lda = ta ? std::max(1, k) : std::max(1, m);
  const int ldb = tb ? std::max(1, n) : std::max(1, k);
  base::lapack::gemm(opa, opb, m, n, k, 1.0, mata.data(), lda, matb.data(), ldb, 0.0, matc.data(),
                     std::max(1, m));
}

int check_matrix(const Mat& c) {
  int count = 0;
  double dev = 0.0;
  for (int i = 0; i < c.rows; ++i)
    for (int j = 0; j < c.cols; ++j) {
      const double e = i == j ? std::fabs(c(i, j) - 1.0) : std::fabs(c(i, j));
      // Written as a negated test because a NaN fails every comparison and would otherwise go
      // uncounted.
      if (!(e <= 1.0e-4)) ++count;
      if (!(e <= dev)) dev = e;
    }
  if (count >= 1)
    std::cout << "THERE IS AN UNEXPECTED ERROR IN MATRIX INVERSION" << textio::fmt_f(dev, 10, 5)
              << textio::fmt_i(count, 10) << '\n';
  return count;
}

}  // namespace mlp::math
