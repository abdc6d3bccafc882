// Small dense routines of the relaxation's cell-strain step: in-place inversion
// with partial pivoting and an absolute pivot threshold, the two inner
// products it is built on, and the copy of one line-search point into another.
// Column-major storage with a leading dimension, 0-based. Stateless.
#pragma once

namespace mlp::ff {

// Inverts the leading n x n block of a (leading dimension ldim) in place.
// wrk holds at least 2n values; wrk[n + k] receives the 1-based row swapped
// with row k+1. Returns false (a partly transformed) when a pivot magnitude is
// not above 1e-8.
bool matrix_inversion(double* a, int ldim, int n, double* wrk);
// t[i] = sum_j r(i, j) s[j], i < m, j < k.
void mxm1(const double* r, int nr, const double* s, double* t, int m, int k);
// t[i] = sum_j s[j * ns] r(j, i), i < m, j < k.
void mxm2(const double* r, int nr, const double* s, int ns, double* t, int m, int k);
// dst = src, y = x (n values), dst2 = src2.
void linmin_exchng(double src, double& dst, const double* x, double* y, double src2, double& dst2, int n);

}  // namespace mlp::ff
