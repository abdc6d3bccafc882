// Shared maths of the crystal side: lattice and vector helpers, small dense
// solvers, random integers, sorting and number text. Stateless; none allocates
// except where a result is a container.
//
// Conventions: a lattice matrix holds the lattice vectors as rows (m[0] = a);
// fractional coordinates times the matrix (mul_vm) give Cartesian ones. All
// indices are 0-based.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "base/array.h"
#include "base/geometry.h"

namespace base {

// Pi in double precision, for every file that needs it.
inline constexpr double kPi = 3.141592653589793;
// Single-precision pi (and its multiples) used by the lattice helpers.
inline constexpr double kPiSingle = 3.141592502593994;
// Single-precision 1/3, the exponent that scales a random cell to its volume.
inline constexpr double kThirdSingle = 0.3333333432674408;

// flag == 1: m from par (a, b, c, alpha, beta, gamma; angles in radians);
// any other flag: par from m (angles in radians).
void lat2matrix(std::array<double, 6>& par, Mat3& m, int flag);
// Lengths of the rows and the angles alpha, beta, gamma in degrees.
std::array<double, 6> cal_vect(const Mat3& m);
// Plausibility test of a random lattice (no NaN, lengths >= 1, angles in
// [20, 160] degrees, length ratios in [0.2, 5]).
bool check_lat(const Mat3& m);
double cal_volume(const Mat3& m);  // |det|
double det(const Mat3& m);
int det_i3(const std::array<std::array<int, 3>, 3>& m);
double cal_area(const Mat3& m);  // |m00 m11 - m01 m10|
double norm(const Vec3& v);
double dab(const Vec3& u, const Vec3& v);  // sqrt(|u.v|)
Vec3 crossprod(const Vec3& u, const Vec3& v);
Vec3 mul_vm(const Vec3& v, const Mat3& m);     // row vector times matrix
Vec3 matvectmul(const Mat3& m, const Vec3& v); // matrix times column vector
double dis_mat(const Mat3& a, const Mat3& b);  // sum of |a_ij - b_ij|
void car2sphe(double x, double y, double z, double& r, double& theta, double& phi);
// The one rule behind every Cartesian-to-spherical conversion: a vector within
// `tol` of the z axis (|x|, |y| < tol) gets theta 0 or pi and phi 0, one within
// `tol` of an axis of the xy plane gets the axis's azimuth; phi lies in [0, 2 pi).
// `pi` is the value of pi the caller's convention is built on.
void car2sphe_rule(double x, double y, double z, double tol, double pi, double& r, double& theta,
                   double& phi);
void sph2car(double r, double theta, double phi, double& x, double& y, double& z);
// The LAMMPS triclinic box of a cell (angles in radians) and its inverse.
void abc_to_triclinic_box(double a, double b, double c, double alpha, double beta, double gamma,
                          double& lx, double& ly, double& lz, double& xy, double& xz, double& yz);
void bounding_box_to_abc(double xlo, double xhi, double ylo, double yhi, double zlo, double zhi,
                         double xy, double xz, double yz, double& a, double& b, double& c,
                         double& alpha, double& beta, double& gamma);

// Inverse by elimination without pivoting (single-precision multipliers).
Mat3 lat_inv(const Mat3& m);
// Inverse by Gauss-Jordan elimination with full pivoting; false when no pivot
// above 0.001 exists (b is then left unchanged).
bool inv_mat(const Mat3& a, Mat3& b);
// Eigenvalues (left on the diagonal of a) and eigenvectors (columns of v) of a
// real symmetric n x n matrix by Jacobi rotations. v is resized to n x n.
// Returns false for a matrix with a non-finite element (a untouched, v the
// identity), and when the bounded number of rotations ends before every
// off-diagonal element is below the (absolute) threshold (a and v then hold
// the last rotation's state).
bool eign(Array2<double>& a, int n, Array2<double>& v);

// Random integers between two bounds (one uniform number each unless a == b).
int randomscale(int a, int b);
int rscale(int a, int b);
// Ascending in-place sort of arr[l..r] (inclusive, 0-based).
void quick_sort(std::vector<double>& arr, int l, int r);
// idx receives the 0-based permutation that sorts arr ascending.
void sortint_id(const std::vector<int>& arr, std::vector<int>& idx);
// Decimal text of n in a 6-character field (left-justified, blank-filled,
// asterisks on overflow); callers trim before joining it into a name.
std::string int_to_char(int n);
bool isprime(int n);

// Inertia weight of every particle-swarm move (crystal, layer, film, cluster,
// adsorbate, protein and slab moves): 0.9 - 0.5 step / max_step, falling from
// 0.9 at step 0 to 0.4 at max_step. The two constants are the single-precision
// values widened to double (0.8999999761581421 and 0.4999999701976776); the
// product step * 0.5 is formed first, then divided by max_step.
double inertia_weight(double step, double max_step);

}  // namespace base

namespace linear {
// Forward and backward elimination sweeps (single-precision multipliers); the
// row operations on matrix1 (n x n) are repeated on matrix2 (n rows).
void upper(base::Array2<double>& matrix1, base::Array2<double>& matrix2);
void lower(base::Array2<double>& matrix1, base::Array2<double>& matrix2);
}  // namespace linear
