// The program's one door to LAPACK and BLAS: LU factorisation and solve,
// general matrix product and the vector update y += a x. Matrices are dense,
// column-major, double precision; leading dimensions are passed explicitly.
// The wrapper owns no data and keeps no state, so calls from different threads
// are independent.
#pragma once

namespace base::lapack {

// LU factorisation with partial pivoting of the n x n matrix a (in place).
// ipiv receives n pivot indices, 1-based as LAPACK gives them. Returns LAPACK's
// status: 0 on success, > 0 for an exactly zero pivot.
int getrf(int n, double* a, int lda, int* ipiv);
// Solves A X = B (trans 'N') with the factors of getrf; b holds nrhs columns.
int getrs(char trans, int n, int nrhs, const double* a, int lda, const int* ipiv, double* b,
          int ldb);
// C = alpha op(A) op(B) + beta C, op selected by 'N' or 'T'.
void gemm(char transa, char transb, int m, int n, int k, double alpha, const double* a, int lda,
          const double* b, int ldb, double beta, double* c, int ldc);
// y = y + alpha x over n entries with the given strides.
void axpy(int n, double alpha, const double* x, int incx, double* y, int incy);

}  // namespace base::lapack
