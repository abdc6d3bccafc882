/*
 * Passes by-value arguments by address to the Fortran LAPACK and BLAS routines, returning early on
 * empty sizes. A solve takes two calls: getrf overwrites the matrix with its factors and fills
 * ipiv, then getrs reads both.
 */
#include "base/lapack.h"

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info);
void dgemm_(const char* ta, const char* tb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc);
void daxpy_(const int* n, const double* alpha, const double* x, const int* incx, double* y,
            const int* incy);
}

namespace base::lapack {

int getrf(int n, double* a, int lda, int* ipiv) {
  int info = 0;
  if (n < 1) return 0;
  dgetrf_(&n, &n, a, &lda, ipiv, &info);
  // A positive i means pivot i of U is exactly zero, so getrs would divide by zero; check before
  // solving.
  return info;
}

int getrs(char trans, int n, int nrhs, const double* a, int lda, const int* ipiv, double* b,
          int ldb) {
  int info = 0;
  if (n < 1 || nrhs < 1) return 0;
  // The solution overwrites b.
  dgetrs_(&trans, &n, &nrhs, a, &lda, ipiv, b, &ldb, &info);
  return info;
}

void gemm(char transa, char transb, int m, int n, int k, double alpha, const double* a, int lda,
          const double* b, int ldb, double beta, double* c, int ldc) {
  if (m < 1 || n < 1) return;
  // Here a, b and alpha go unused. Rows between m and ldc stay untouched: with ldc 5, entry (2, 3)
  // is c[17].
  if (k < 1) {
    // BLAS leaves C scaled by beta when there is nothing to sum.
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) c[i + static_cast<long>(j) * ldc] *= beta;
    return;
  }
  dgemm_(&transa, &transb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc);
}

void axpy(int n, double alpha, const double* x, int incx, double* y, int incy) {
  if (n < 1) return;
  // With n 3 and incx 2, this reads x[0], x[2] and x[4].
  daxpy_(&n, &alpha, x, &incx, y, &incy);
}

}  // namespace base::lapack
