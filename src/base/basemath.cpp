/*
 * Converts between cell parameters, lattice matrices and simulation boxes, and supplies the vector
 * algebra, elimination, eigenvalue, random integer and sorting helpers around them. Lattice checks
 * run from check_lat through cal_vect to lat2matrix, and impossible cells travel that path as NaN
 * until check_lat refuses them. lat_inv and the linear functions share the same two elimination
 * sweeps, of which the upper one has to run first. Results go back through return values or
 * reference arguments, and nothing is remembered here between calls.
 */
#include "base/basemath.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/random.h"

namespace base {
namespace {

// Axis tolerance of the angle conventions and the smallest length ratio of a usable cell.
constexpr double kAxisEps = static_cast<double>(0.01f);
// Widened from single precision this lies just above 0.2, so a length ratio of exactly 0.2 is
// refused while one of exactly 5 passes.
constexpr double kRatioMin = static_cast<double>(0.2f);

// Rounding can push the cosine of two nearly parallel vectors just past 1, where acos would give
// NaN; clamping makes it 0 or pi.
double acos_clamped(double x) {
  if (x > 1.0) x = 1.0;
  if (x < -1.0) x = -1.0;
  return std::acos(x);  // NaN stays NaN so that check_lat can reject it
}

double row_dot(const Mat3& m, int i, int j) {
  return m[i][0] * m[j][0] + m[i][1] * m[j][1] + m[i][2] * m[j][2];
}

// Round half away from zero.
int nint(double x) { return static_cast<int>(x >= 0.0 ? x + 0.5 : x - 0.5); }

// The elimination sweeps on any row-addressable pair of matrices; the
// multiplier is deliberately held in single precision.
template <class M1, class M2>
void sweep_upper(M1& a, M2& b, int n, int ncol_b) {
  // Clears column i below the diagonal, with b following each row step: for rows (2, 1) and (4, 5)
  // the multiplier is 2 and the second row becomes (0, 3). No rows are exchanged, so each a(i, i)
  // must be non-zero when its turn comes. The rounded multiplier can leave a small remainder where
  // an exact one would leave zero.
  for (int i = 0; i < n - 1; ++i)
    for (int j = i + 1; j < n; ++j) {
      const double f = static_cast<double>(static_cast<float>(a(j, i) / a(i, i)));
      for (int k = 0; k < n; ++k) a(j, k) -= f * a(i, k);
      for (int k = 0; k < ncol_b; ++k) b(j, k) -= f * b(i, k);
    }
}

template <class M1, class M2>
void sweep_lower(M1& a, M2& b, int n, int ncol_b) {
  // Runs from the last column back, after sweep_upper: row i then has nothing but rounding
  // remainders beside its diagonal, so subtracting it does not refill columns already cleared.
  for (int i = n - 1; i >= 1; --i)
    for (int k = i - 1; k >= 0; --k) {
      const double f = static_cast<double>(static_cast<float>(a(k, i) / a(i, i)));
      for (int c = 0; c < n; ++c) a(k, c) -= f * a(i, c);
      for (int c = 0; c < ncol_b; ++c) b(k, c) -= f * b(i, c);
    }
}

// Gives the nested-array Mat3 the (i, j) access the sweeps expect, so they serve Array2 too. It
// holds a reference, so the sweeps change the wrapped matrix itself.
struct Mat3Ref {
  Mat3& m;
  double& operator()(int i, int j) { return m[i][j]; }
};

}  // namespace

void lat2matrix(std::array<double, 6>& par, Mat3& m, int flag) {
  if (flag == 1) {
    const double a = par[0], b = par[1], c = par[2];
    const double alpha = par[3], beta = par[4], gamma = par[5];
    m[0] = {a, 0.0, 0.0};
    m[1] = {b * std::cos(gamma), b * std::sin(gamma), 0.0};
    const double m31 = c * std::cos(beta);
    // Equals c (cos alpha - cos beta cos gamma) / sin gamma, the y component for which the second
    // and third rows enclose alpha. gamma must not be 0 or pi.
    const double m32 = c * std::sin(gamma) * std::cos(alpha) -
                       c * (std::cos(beta) - std::cos(gamma) * std::cos(alpha)) / std::tan(gamma);
    // An impossible set of angles makes the argument negative: the NaN that
    // results is what check_lat rejects.
    const double m33 = std::sqrt(c * c - m31 * m31 - m32 * m32);
    m[2] = {m31, m32, m33};
    return;
  }
  const double a = std::sqrt(row_dot(m, 0, 0));
  const double b = std::sqrt(row_dot(m, 1, 1));
  const double c = std::sqrt(row_dot(m, 2, 2));
  par[0] = a;
  par[1] = b;
  par[2] = c;
  // alpha lies between rows 1 and 2, beta between 2 and 0, gamma between 0 and 1. A row of zero
  // length gives 0 / 0, a NaN that passes through the clamp.
  par[3] = acos_clamped(row_dot(m, 1, 2) / b / c);
  par[4] = acos_clamped(row_dot(m, 2, 0) / a / c);
  par[5] = acos_clamped(row_dot(m, 0, 1) / a / b);
}

std::array<double, 6> cal_vect(const Mat3& m) {
  std::array<double, 6> par{};
  // lat2matrix takes the matrix by non-const reference, hence the copy; flag 0 only reads it.
  Mat3 copy = m;
  lat2matrix(par, copy, 0);
  // Dividing by the single-precision pi makes a right angle come out as about 90.0000043 degrees.
  for (int k = 3; k < 6; ++k) par[k] = par[k] / kPiSingle * 180.0;
  return par;
}

bool check_lat(const Mat3& m) {
  for (const auto& row : m)
    for (double x : row)
      if (std::isnan(x)) return false;
  const std::array<double, 6> p = cal_vect(m);
  // Written as negated comparisons so that a NaN, which fails every comparison, is refused as
  // well; here and in the two tests below.
  for (int k = 0; k < 3; ++k)
    if (!(p[k] >= 1.0)) return false;
  for (int k = 3; k < 6; ++k)
    if (!(p[k] >= 20.0 && p[k] <= 160.0)) return false;
  const double ratios[3] = {p[0] / p[1], p[0] / p[2], p[1] / p[2]};
  for (double r : ratios)
    if (!(r >= kRatioMin && r <= 5.0)) return false;
  return true;
}

// Signed: positive when the rows form a right-handed set, negative for a left-handed one.
// cal_volume drops the sign.
double det(const Mat3& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

double cal_volume(const Mat3& m) { return std::abs(det(m)); }

int det_i3(const std::array<std::array<int, 3>, 3>& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The z component of the cross product of the first two rows, hence the area they span when both
// lie in the xy plane.
double cal_area(const Mat3& m) { return std::abs(m[0][0] * m[1][1] - m[0][1] * m[1][0]); }

double inertia_weight(double step, double max_step) {
  // Not clamped: step 50 of 100 gives about 0.65, and a step beyond max_step falls below 0.4.
  // max_step must not be 0.
  return 0.8999999761581421 - step * 0.4999999701976776 / max_step;
}

double norm(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// With u and v the same vector this is its length; the absolute value keeps the root real for
// vectors more than 90 degrees apart.
double dab(const Vec3& u, const Vec3& v) { return std::sqrt(std::abs(dot(u, v))); }

Vec3 crossprod(const Vec3& u, const Vec3& v) {
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

Vec3 mul_vm(const Vec3& v, const Mat3& m) {
  Vec3 w{};
  for (int j = 0; j < 3; ++j) w[j] = v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j];
  return w;
}

Vec3 matvectmul(const Mat3& m, const Vec3& v) {
  Vec3 w{};
  for (int i = 0; i < 3; ++i) w[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return w;
}

double dis_mat(const Mat3& a, const Mat3& b) {
  double d = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) d += std::abs(a[i][j] - b[i][j]);
  return d;
}

void car2sphe_rule(double x, double y, double z, double tol, double pi, double& r, double& theta,
                   double& phi) {
  r = std::sqrt(x * x + y * y + z * z);
  const bool x_small = std::abs(x) < tol;
  const bool y_small = std::abs(y) < tol;
  if (!x_small || !y_small) {
    theta = acos_clamped(z / r);
  } else {
    // z / r is avoided here because a zero vector would give 0 / 0; one whose z is also within tol
    // gets theta 0.
    theta = (z < 0.0 && std::abs(z) >= tol) ? pi : 0.0;
  }
  if (x_small && y_small) {
    phi = 0.0;
  } else if (x_small && y > 0.0) {
    phi = pi / 2.0;
  } else if (x_small && y < 0.0) {
    phi = 1.5 * pi;
  } else if (y_small && x > 0.0) {
    phi = 0.0;
  } else if (y_small && x < 0.0) {
    phi = pi;
  } else if (x > 0.0 && y > 0.0) {
    phi = std::atan(y / x);
  } else if (x < 0.0) {
    // atan only yields angles between -pi/2 and pi/2, so the quadrant is added back: (-1, -1)
    // gives pi/4 + pi = 5 pi/4, and (1, -1) in the last branch gives -pi/4 + 2 pi = 7 pi/4.
    phi = std::atan(y / x) + pi;
  } else {
    phi = std::atan(y / x) + 2.0 * pi;
  }
}

void car2sphe(double x, double y, double z, double& r, double& theta, double& phi) {
  // The tolerance is an absolute length, not a share of r: (0.005, 0.005, 1) counts as lying on
  // the z axis.
  car2sphe_rule(x, y, z, kAxisEps, kPiSingle, r, theta, phi);
}

void sph2car(double r, double theta, double phi, double& x, double& y, double& z) {
  x = r * std::sin(theta) * std::cos(phi);
  y = r * std::sin(theta) * std::sin(phi);
  z = r * std::cos(theta);
}

void abc_to_triclinic_box(double a, double b, double c, double alpha, double beta, double gamma,
                          double& lx, double& ly, double& lz, double& xy, double& xz, double& yz) {
  lx = a;
  xy = b * std::cos(gamma);
  xz = c * std::cos(beta);
  // ly must come before yz and yz before lz, since each uses the one before. yz follows from b . c
  // = xy xz + ly yz, and lz is what remains of the length c.
  ly = std::sqrt(b * b - xy * xy);
  yz = (b * c * std::cos(alpha) - xy * xz) / ly;
  lz = std::sqrt(c * c - xz * xz - yz * yz);
}

void bounding_box_to_abc(double xlo, double xhi, double ylo, double yhi, double zlo, double zhi,
                         double xy, double xz, double yz, double& a, double& b, double& c,
                         double& alpha, double& beta, double& gamma) {
  // The bounds enclose the tilted cell, so the reach of the tilts is taken off first. With xy = 2
  // and xz = -1, lo is -1 and hi is 2, and x bounds of -1 and 12 give a = (12 - 2) - (-1 + 1) =
  // 10.
  const double lo = std::min({0.0, xy, xz, xy + xz});
  const double hi = std::max({0.0, xy, xz, xy + xz});
  a = (xhi - hi) - (xlo - lo);
  const double ly = (yhi - std::max(0.0, yz)) - (ylo - std::min(0.0, yz));
  b = std::sqrt(ly * ly + xy * xy);
  c = std::sqrt((zhi - zlo) * (zhi - zlo) + xz * xz + yz * yz);
  alpha = acos_clamped((xy * xz + ly * yz) / (b * c));
  beta = acos_clamped(xz / c);
  gamma = acos_clamped(xy / b);
}

Mat3 lat_inv(const Mat3& m) {
  Mat3 a = m;
  Mat3 b = identity3();
  Mat3Ref ra{a}, rb{b};
  // The sweeps turn m into a diagonal matrix while the identity takes the same row steps; dividing
  // each row of b by its diagonal element then leaves the inverse.
  sweep_upper(ra, rb, 3, 3);
  sweep_lower(ra, rb, 3, 3);
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) b[j][k] /= a[j][j];
  return b;
}

bool inv_mat(const Mat3& a_in, Mat3& b) {
  Mat3 a = a_in;
  int is[3] = {0, 0, 0}, js[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    // The search for the largest remaining element starts at the threshold, so one of exactly
    // 0.001 is no pivot. The limit is absolute: a well-shaped matrix with very small elements is
    // refused too.
    double d = 0.001;
    bool found = false;
    for (int i = k; i < 3; ++i)
      for (int j = k; j < 3; ++j)
        if (std::abs(a[i][j]) > d) {
          d = std::abs(a[i][j]);
          is[k] = i;
          js[k] = j;
          found = true;
        }
    // No usable pivot: the matrix is singular or too small to invert reliably.
    if (!found) return false;
    if (is[k] != k) std::swap(a[k], a[is[k]]);
    if (js[k] != k)
      for (int i = 0; i < 3; ++i) std::swap(a[i][k], a[i][js[k]]);
    // The order of these steps matters: the pivot row is scaled first because the elimination uses
    // the scaled values, and column k is rewritten last because the elimination still reads its
    // old ones.
    a[k][k] = 1.0 / a[k][k];
    for (int j = 0; j < 3; ++j)
      if (j != k) a[k][j] *= a[k][k];
    for (int i = 0; i < 3; ++i)
      if (i != k)
        for (int j = 0; j < 3; ++j)
          if (j != k) a[i][j] -= a[i][k] * a[k][j];
    for (int i = 0; i < 3; ++i)
      if (i != k) a[i][k] = -a[k][k] * a[i][k];
  }
  // Undoes the exchanges in reverse order with rows and columns trading places: a column exchange
  // in the matrix is a row exchange in its inverse, and the other way round.
  for (int k = 2; k >= 0; --k) {
    if (js[k] != k) std::swap(a[k], a[js[k]]);
    if (is[k] != k)
      for (int i = 0; i < 3; ++i) std::swap(a[i][k], a[i][is[k]]);
  }
  b = a;
  return true;
}

bool eign(Array2<double>& a, int n, Array2<double>& v) {
  constexpr double kTol = static_cast<double>(1.0e-7f);
  constexpr double kGuard = static_cast<double>(1.0e-30f);
  if (n < 1) {
    v.resize(0, 0);
    return true;
  }
  v.resize(n, n, 0.0);
  // v starts as the identity and collects every rotation, so column k ends up as the eigenvector
  // of a(k, k). The eigenvalues are not sorted.
  for (int k = 0; k < n; ++k) v(k, k) = 1.0;
  // A NaN never compares above or below the threshold and an infinity turns
  // into NaN on the first rotation: such a matrix has no answer.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (!std::isfinite(a(i, j))) return false;
  // Needed before the loop, which reads a(1, 0) and so takes at least two rows for granted.
  if (n == 1) return true;
  // The threshold is absolute, so a matrix with large elements may never get
  // under it through rounding: the rotations are bounded.
  const long long max_rotations = 100LL * n * n + 1000;
  for (long long rot = 0; rot < max_rotations; ++rot) {
    int p = 0, q = 1;
    double big = std::abs(a(1, 0));
    // Only the lower triangle is searched, as the matrix is symmetric; p < q holds for the pair
    // found.
    for (int row = 1; row < n; ++row)
      for (int col = 0; col < row; ++col)
        if (std::abs(a(row, col)) > big) {
          big = std::abs(a(row, col));
          p = col;
          q = row;
        }
    if (big <= kTol) return true;
    const double apq = a(p, q), app = a(p, p), aqq = a(q, q);
    // t is the tangent of twice the rotation angle that makes a(p, q) vanish. When it is 1 or more
    // the inverse ratio is used instead, which stays finite for equal diagonal elements: for rows
    // (2, 1) and (1, 2), tp is 0, the angle is 45 degrees, and the diagonal becomes 1 and 3.
    const double t = 2.0 * apq / ((aqq + kGuard) - app);
    double cos2, sin2;
    if (std::abs(t) < 1.0) {
      cos2 = 1.0 / std::sqrt(t * t + 1.0);
      sin2 = t * cos2;
    } else {
      const double tp = -(app - aqq) / (2.0 * apq);
      const double r = 1.0 / std::sqrt(tp * tp + 1.0);
      cos2 = std::abs(tp) * r;
      sin2 = tp >= 0.0 ? r : -r;
    }
    // cos2 is never negative, so c is at least about 0.707 and the division below is well
    // conditioned.
    const double c = std::sqrt((cos2 + 1.0) / 2.0);
    const double s = sin2 / (2.0 * c);
    for (int k = 0; k < n; ++k) {
      const double vq = v(k, q), vp = v(k, p);
      v(k, q) = c * vq + s * vp;
      v(k, p) = c * vp - s * vq;
    }
    a(q, q) = c * c * aqq + 2.0 * c * s * apq + s * s * app;
    a(p, p) = c * c * app - 2.0 * c * s * apq + s * s * aqq;
    // Zero but for rounding; the computed value is stored so that the next search sees what is
    // really left.
    const double off = apq * cos2 + 0.5 * (app - aqq) * sin2;
    a(p, q) = off;
    a(q, p) = off;
    // The other elements of rows and columns p and q are written in mirrored pairs, which keeps
    // the matrix symmetric for the next search.
    for (int k = 0; k < n; ++k) {
      if (k == p || k == q) continue;
      const double akq = a(k, q), akp = a(k, p);
      const double nq = c * akq + s * akp;
      const double np = c * akp - s * akq;
      a(k, q) = nq;
      a(q, k) = nq;
      a(k, p) = np;
      a(p, k) = np;
    }
  }
  return false;
}

int randomscale(int a, int b) {
  if (a == b) return a;
  const int diff = b - a;
  const double u = random_uniform();
  // The two bounds come up half as often as the values between: for 1 and 3, u below 0.25 gives 1,
  // below 0.75 gives 2, and the rest 3.
  return nint(static_cast<double>(a) + static_cast<double>(diff) * u);
}

int rscale(int a, int b) {
  if (a == b) return a;
  const int diff = b - a;
  const double u = random_uniform();
  // Rounds the offset rather than the sum, so an exact half can differ from randomscale when
  // values are negative: for -2 and 0 with u = 0.25 this gives -1, randomscale -2.
  return a + nint(static_cast<double>(diff) * u);
}

void quick_sort(std::vector<double>& arr, int l, int r) {
  // Recurse into the shorter part and loop on the longer one: the result is
  // the same as sorting both parts recursively, with a stack of log depth.
  while (l < r) {
    // The first element is the pivot. The scans stop at r and l, so neither leaves the part; j
    // ends on the last element that belongs left of the pivot, and (3, 1, 2) becomes (2, 1, 3)
    // after one pass.
    const double p = arr[l];
    int i = l, j = r + 1;
    for (;;) {
      ++i;
      while (arr[i] <= p && i < r) ++i;
      --j;
      while (arr[j] >= p && j > l) --j;
      if (i < j) {
        std::swap(arr[i], arr[j]);
      } else {
        break;
      }
    }
    arr[l] = arr[j];
    arr[j] = p;
    if (j - l < r - j) {
      quick_sort(arr, l, j - 1);
      l = j + 1;
    } else {
      quick_sort(arr, j + 1, r);
      r = j - 1;
    }
  }
}

// Sorts positions and leaves arr as it is: {30, 10, 20} gives {1, 2, 0}. Equal values need not
// keep their original order.
void sortint_id(const std::vector<int>& arr, std::vector<int>& idx) {
  const int n = static_cast<int>(arr.size());
  idx.resize(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) idx[k] = k;
  if (n <= 1) return;
  // Heapsort of the index array, 1-based heap positions h map to idx[h - 1].
  auto key = [&](int h) { return arr[idx[h - 1]]; };
  // Sinks the entry at top until no child is larger, moving the larger child up each time and
  // writing the entry once at the end. Both subtrees must already be heaps.
  auto sift = [&](int top, int end) {
    const int moving = idx[top - 1];
    const int kmove = arr[moving];
    int i = top, j = 2 * top;
    while (j <= end) {
      if (j < end && key(j + 1) >= key(j)) ++j;
      if (kmove <= key(j)) {
        idx[i - 1] = idx[j - 1];
        i = j;
        j = 2 * j;
      } else {
        break;
      }
    }
    idx[i - 1] = moving;
  };
  // Builds the heap from the last parent upwards; then the largest entry goes to the end of the
  // shrinking heap each round.
  for (int h = n / 2; h >= 1; --h) sift(h, n);
  for (int end = n; end >= 2; --end) {
    std::swap(idx[0], idx[end - 1]);
    sift(1, end - 1);
  }
}

std::string int_to_char(int n) {
  std::string s;
  if (n <= -100) {
    s = "***";
  } else if (n >= 100000) {
    s = "*****";
  } else {
    s = std::to_string(n);
  }
  // The longest text above has five characters, so the field always ends in at least one blank.
  s.resize(6, ' ');
  return s;
}

bool isprime(int n) {
  if (n < 4) return false;
  // k is 64 bits wide so that k * k cannot overflow for n near the largest int.
  for (long long k = 2; k * k <= n; ++k)
    if (n % k == 0) return false;
  return true;
}

}  // namespace base

namespace linear {

// Run this before lower. matrix1 is then diagonal but for rounding, and dividing row j of matrix2
// by matrix1(j, j) gives the solution, as lat_inv does.
void upper(base::Array2<double>& matrix1, base::Array2<double>& matrix2) {
  base::sweep_upper(matrix1, matrix2, matrix1.n1, matrix2.n2);
}

void lower(base::Array2<double>& matrix1, base::Array2<double>& matrix2) {
  base::sweep_lower(matrix1, matrix2, matrix1.n1, matrix2.n2);
}

}  // namespace linear
