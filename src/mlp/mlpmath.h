// Numerical helpers of the GAP facility: cell helpers (absolute volume,
// reciprocal vectors with 2 pi), the two-body switching function, scaled vector
// length, array dumps, and the dense matrix helpers (determinant, verified
// inverse, product) on column-major matrices through the LAPACK wrapper.
// Stateless; the matrix helpers allocate their scratch per call.
#pragma once
#include <string>
#include <vector>

#include "base/geometry.h"
#include "mlp/mlpdata.h"

namespace mlp::math {

double vectorlength(const base::Vec3& v);
// |det lat|: a left-handed cell has the volume of its mirror image.
double volume(const base::Mat3& lat);
// Row k: reciprocal vector b_k including 2 pi (divided by the absolute volume).
base::Mat3 recipvector(const base::Mat3& lat);
base::Vec3 crossp(const base::Vec3& a, const base::Vec3& b);
// Two-body switching function of r with the keys rcut and d_width, and its derivative.
double fcut_ij(double r, const mlp_data_type& data);
double dfcut_ij(double r, const mlp_data_type& data);
// sqrt(sum (x_k / theta_k)^2) over the n entries of x.
double length(const double* x, const double* theta, int n);
// One line per row (per entry) in F20.10.
void write_array_2dim(const Mat& a, const std::string& path);
void write_array_1dim(const std::vector<double>& a, const std::string& path);

// Determinant by LU factorisation; a is overwritten by its factors.
double my_det(Mat& a);
// inv = a^-1, reporting "INV BEGIN"/"INV FINISHED" and a poor inverse; a
// singular matrix writes "Error in dgetrf!" (also to fort.14) and stops the run.
// Returns false when a inv is not the identity within 1e-4 (or not finite).
bool my_inverse(int n, const Mat& a, Mat& inv);
// matc = op(mata) op(matb), dimensions taken from matc and mata.
void matmul_real(const Mat& mata, const Mat& matb, char opa, char opb, Mat& matc);
// Warns when c is not the identity within 1e-4; returns the number of entries
// off by more than that (a NaN entry counts).
int check_matrix(const Mat& c);

}  // namespace mlp::math
