/*
 * Inverts a small matrix in place and supplies the copy with which a line search keeps its best
 * point. matrix_inversion factorises with row pivoting, inverts L, multiplies by the inverse of U
 * and finally undoes the swaps, overwriting a at each stage. The first n values of wrk are scratch
 * for mxm1 and mxm2, while the next n hold the pivot rows and must survive until the last loop.
 */
#include "mlp/ff_linalg.h"

#include <cmath>
#include <utility>

namespace mlp::ff {

void mxm1(const double* r, int nr, const double* s, double* t, int m, int k) {
  for (int i = 0; i < m; ++i) {
    double sum = 0.0;
    for (int j = 0; j < k; ++j) sum += r[i + j * nr] * s[j];
    t[i] = sum;
  }
}

void mxm2(const double* r, int nr, const double* s, int ns, double* t, int m, int k) {
  for (int i = 0; i < m; ++i) {
    double sum = 0.0;
    for (int j = 0; j < k; ++j) sum += s[j * ns] * r[j + i * nr];
    t[i] = sum;
  }
}

void linmin_exchng(double src, double& dst, const double* x, double* y, double src2, double& dst2, int n) {
  dst = src;
  for (int i = 0; i < n; ++i) y[i] = x[i];
  dst2 = src2;
}

bool matrix_inversion(double* a, int ld, int n, double* wrk) {
  auto A = [&](int i, int j) -> double& { return a[i + j * ld]; };
  // Factorisation P A = L U with L on and below the diagonal (1/L(k,k) stored
  // on it) and -U above it.
  for (int k = 0; k < n; ++k) {
    if (k >= 1) {
      mxm1(&A(k, 0), ld, &A(0, k), wrk, n - k, k);
      // Added, not subtracted, because the stored upper part already carries the minus sign of U.
      for (int i = 0; i < n - k; ++i) A(k + i, k) += wrk[i];
    }
    int p = k;
    double amax = std::fabs(A(k, k));
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(A(i, k)) > amax) {
        p = i;
        amax = std::fabs(A(i, k));
      }
    wrk[n + k] = p + 1;
    // The negated test also stops on a NaN pivot, which amax <= 1.0e-8 would let through.
    if (!(amax > 1.0e-8)) return false;
    if (p != k)
      for (int j = 0; j < n; ++j) std::swap(A(k, j), A(p, j));
    A(k, k) = 1.0 / A(k, k);
    if (k >= 1 && k < n - 1) {
      mxm2(&A(0, k + 1), ld, &A(k, 0), ld, wrk, n - k - 1, k);
      for (int i = 0; i < n - k - 1; ++i) A(k, k + 1 + i) += wrk[i];
    }
    if (k < n - 1)
      for (int j = k + 1; j < n; ++j) A(k, j) = -A(k, k) * A(k, j);
  }
  // Inverse of L in place.
  for (int i = 1; i < n; ++i) {
    for (int q = 0; q < i; ++q) wrk[q] = 0.0;
    for (int p = 0; p < i; ++p) {
      const double t = A(i, p);
      for (int q = 0; q <= p; ++q) wrk[q] -= A(p, q) * t;
    }
    // For L with rows (4, 0) and (2, 5): wrk[0] = -0.25 * 2 = -0.5, times 0.2 gives -0.1.
    for (int q = 0; q < i; ++q) A(i, q) = wrk[q] * A(i, i);
  }
  // U^-1 L^-1, rows from the bottom.
  for (int r = n - 1; r >= 1; --r) {
    mxm2(&A(r, 0), ld, &A(r - 1, r), ld, wrk, n, n - r);
    for (int q = 0; q < r; ++q) wrk[q] += A(r - 1, q);
    // Written back only now, as row r - 1 held the U values mxm2 needed for every column.
    for (int q = 0; q < n; ++q) A(r - 1, q) = wrk[q];
  }
  // Undo the row interchanges as column interchanges.
  for (int k = n - 1; k >= 0; --k) {
    const int p = static_cast<int>(wrk[n + k]) - 1;
    if (p != k)
      for (int i = 0; i < n; ++i) std::swap(A(i, k), A(i, p));
  }
  return true;
}

}  // namespace mlp::ff
