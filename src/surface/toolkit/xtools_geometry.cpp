// Cell and vector geometry of the surface toolkit (lattice vectors as columns),
// the 2-D lattice type, centring matrices, Miller indices, fractions and the
// k-point rules. Lattice conversions and inverses come from the crystal side's
// base maths, viewed through the column convention.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <sstream>

#include "base/basemath.h"
#include "base/textio.h"
#include "relax/relax.h"
#include "surface/toolkit/xtools.h"

namespace xtools {
using base::operator+;
using base::operator-;
using base::operator*;
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// One absolute tolerance for lengths and for angles in radians; it does not scale with the cell.
constexpr double kTol = 0.001;

// Rounding can push a cosine slightly beyond 1, where acos gives NaN. A NaN argument, as from a
// vector of zero length, still passes through.
double acos_c(double x) { return std::acos(std::clamp(x, -1.0, 1.0)); }

Vec3 column(const Mat3& m, int j) { return {m[0][j], m[1][j], m[2][j]}; }

Vec3 mat_vec(const Mat3& m, const Vec3& v) { return base::matvectmul(m, v); }

}  // namespace

// The two plane vectors are the columns of v, so the first is v[0][0], v[1][0]. The result lies
// between 0 and pi and does not tell the sense of rotation.
double included_angle(const std::array<std::array<double, 2>, 2>& v) {
  const double dotp = v[0][0] * v[0][1] + v[1][0] * v[1][1];
  return acos_c(dotp / std::sqrt(v[0][0] * v[0][0] + v[1][0] * v[1][0]) /
                std::sqrt(v[0][1] * v[0][1] + v[1][1] * v[1][1]));
}

// Looks at x and y only. The window is shifted by 0.001 so that an atom on an edge is counted
// once: -0.0005 is inside, its image 0.9995 is not.
bool is_in_cell(const Vec3& p) { return p[0] >= -0.001 && p[0] <= 0.999 && p[1] >= -0.001 && p[1] <= 0.999; }

double point_product(const Vec3& u, const Vec3& v) { return base::dot(u, v); }

void reciprocal_lat(const Mat3& lat, Mat3& rec) {
  // The columns are copied before rec is written, so rec may be the same matrix as lat. The signed
  // volume v keeps a_i . b_j = 2 pi for i = j in a left-handed cell too.
  const Vec3 a = column(lat, 0), b = column(lat, 1), c = column(lat, 2);
  const double v = base::dot(a, base::cross(b, c));
  const Vec3 r[3] = {base::cross(b, c), base::cross(c, a), base::cross(a, b)};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) rec[i][j] = kTwoPi * r[j][i] / v;
}

double included_angle_3d(const Vec3& v1, const Vec3& v2, const Vec3& n) {
  const double theta = acos_c(base::dot(v1, v2) / base::length(v1) / base::length(v2));
  const Vec3 c = base::cross(v1, v2);
  // n is stretched to the length of the cross product, so that its direction can be compared
  // component by component whatever length n was given with.
  const Vec3 t = (base::length(c) / base::length(n)) * n;
  bool same = true, opposite = true;
  for (int i = 0; i < 3; ++i) {
    same = same && std::abs(c[i] - t[i]) < kTol;
    opposite = opposite && std::abs(c[i] + t[i]) < kTol;
  }
  if (same) return theta;
  if (opposite) return theta + kPi;
  // The largest double marks that n is not perpendicular to both vectors, so no angle about it is
  // defined. Callers have to test for it.
  return 1.7976931348623157e308;
}

double distance(const Vec3& p1, const Vec3& p2) { return base::length(p1 - p2); }

// The vertex is p1, the first argument, not the middle one.
double angle(const Vec3& p1, const Vec3& p2, const Vec3& p3) {
  const Vec3 d1 = p2 - p1, d2 = p3 - p1;
  return acos_c(base::dot(d1, d2) / base::length(d1) / base::length(d2));
}

double angle_fract(const Vec3& p1, const Vec3& p2, const Vec3& p3, const Mat3& lat) {
  return angle(mat_vec(lat, p1), mat_vec(lat, p2), mat_vec(lat, p3));
}

// x - floor(x) in double; the one value that rounds up to 1.0 is wrapped to 0.
void unit_constraints(Vec3& p) {
  for (double& x : p) {
    // -0.25 becomes 0.75 and 1.25 becomes 0.25. A value such as -1e-20 gives exactly 1.0 and needs
    // the next line.
    x -= std::floor(x);
    if (x >= 1.0) x = 0.0;
  }
}

void unit_constraints(std::vector<Vec3>& pos) {
  for (Vec3& p : pos) unit_constraints(p);
}

double vector_abs(const Vec3& v) { return base::length(v); }

// Gaussian elimination on a copy, using the leading n by n block. Rows are swapped only when a
// pivot is exactly zero, and each swap flips the sign: {{0,1},{1,0}} is swapped once and gives -1.
// For n <= 0 the empty product 1 is returned.
double det(const std::vector<std::vector<double>>& a, int n) {
  if (n <= 0) return 1.0;
  auto m = a;
  double s = 1.0;
  for (int k = 0; k < n - 1; ++k) {
    if (m[k][k] == 0.0) {
      int i = k + 1;
      while (i < n && m[i][k] == 0.0) ++i;
      // No row can supply a pivot for this column, so the matrix is singular.
      if (i == n) return 0.0;
      std::swap(m[i], m[k]);
      s = -s;
    }
    for (int j = k + 1; j < n; ++j) {
      const double f = m[j][k] / m[k][k];
      // Starts right of the pivot column: the entries under the pivot are not read again, so they
      // are not set to zero.
      for (int c = k + 1; c < n; ++c) m[j][c] -= f * m[k][c];
    }
  }
  double d = s;
  for (int k = 0; k < n; ++k) d *= m[k][k];
  return d;
}

// The straight distance, without periodic images: x = 0.05 and x = 0.95 in a cell of length 10 are
// 9 apart, not 1.
double dist(const Vec3& p1, const Vec3& p2, const Mat3& lat) {
  return base::length(mat_vec(lat, p1) - mat_vec(lat, p2));
}

void car2spher(double x, double y, double z, double& r, double& theta, double& phi) {
  base::car2sphe_rule(x, y, z, kTol, kPi, r, theta, phi);
}

void spher2car(double& x, double& y, double& z, double r, double theta, double phi) {
  base::sph2car(r, theta, phi, x, y, z);
}

// A general inverse: a cell in any orientation (zeros on the diagonal included).
void car2dire(const Vec3& cart, const Mat3& lat, Vec3& frac) {
  Mat3 inv{};
  // A singular cell yields an inverse of NaN, and so a frac of NaN.
  matrix_inverse_3d(lat, inv);
  frac = mat_vec(inv, cart);
}

void dire2car(const Vec3& frac, const Mat3& lat, Vec3& cart) { cart = mat_vec(lat, frac); }

// One distance for the whole structure: the root of the sum over all atoms. Atoms are paired by
// index, so b needs at least as many as a.
double vector_distance(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
  double s = 0.0;
  for (size_t k = 0; k < a.size(); ++k)
    for (int i = 0; i < 3; ++i) s += (a[k][i] - b[k][i]) * (a[k][i] - b[k][i]);
  return std::sqrt(s);
}

double direct_distance(const std::vector<Vec3>& a, const std::vector<Vec3>& b) { return vector_distance(a, b); }

void latz_transform(const Mat3& lat1, const std::vector<Vec3>& pos1, const Mat3& lat2, std::vector<Vec3>& pos2,
                    double h) {
  std::array<double, 6> p1{}, p2{};
  Mat3 m1 = lat1, m2 = lat2;
  lat2mat(p1, m1, 2);
  lat2mat(p2, m2, 2);
  const double c1 = p1[2], c2 = p2[2];
  pos2 = pos1;
  // Has to come before pos1[0] is read; the result is then an empty list.
  if (pos1.empty()) return;
  double zmin = pos1[0][2];
  for (const Vec3& p : pos1) zmin = std::min(zmin, p[2]);
  // Heights above the lowest atom are kept in length units while c changes, and the lowest atom
  // lands at fraction h of the new cell. With c1 = 10, c2 = 20, h = 0.1, the heights 0.2 and 0.4
  // become 0.1 and 0.2. x and y stay fractional and unchanged.
  for (Vec3& p : pos2) p[2] = (p[2] * c1 - zmin * c1 + h * c2) / c2;
}

// The moved point is taken back to fractional coordinates with the inverse of
// the matrix itself, so that a cell in any orientation keeps its frame.
void move_along(Vec3& p, const Vec3& q, const Mat3& lat, double d) {
  const Vec3 cp = mat_vec(lat, p), cq = mat_vec(lat, q);
  const double len = base::length(cp - cq);
  // The share of the way to q that leaves distance d: len = 4 and d = 1 give t = 0.75. With d
  // larger than len, t is negative and p moves away from q. The two points must not coincide,
  // since len divides.
  const double t = (len - d) / len;
  const Vec3 moved = cp + t * (cq - cp);
  car2dire(moved, lat, p);
}

// Mode 1 turns positions into steps from the previous atom, mode 2 sums them up again: 0.1, 0.3,
// 0.6 and 0.1, 0.2, 0.3. The first entry stays absolute, so the way back is possible. The source
// list must hold n entries; the target is enlarged if needed but not shortened.
void direct2rela(std::vector<Vec3>& pos_d, std::vector<Vec3>& pos_r, int n, int mode) {
  if (n <= 0) return;
  if (mode == 1) {
    pos_r.resize(std::max(pos_r.size(), static_cast<size_t>(n)));
    pos_r[0] = pos_d[0];
    for (int k = 1; k < n; ++k) pos_r[k] = pos_d[k] - pos_d[k - 1];
  } else if (mode == 2) {
    pos_d.resize(std::max(pos_d.size(), static_cast<size_t>(n)));
    pos_d[0] = pos_r[0];
    for (int k = 1; k < n; ++k) pos_d[k] = pos_d[k - 1] + pos_r[k];
  } else {
    std::cout << " Do nothing" << std::endl;
  }
}

bool real_equal(double x, double y) { return std::abs(x - y) < kTol; }

std::string bravais_lattice(const Mat3& lat) {
  const Vec3 a = column(lat, 0), b = column(lat, 1);
  const double la = base::length(a), lb = base::length(b);
  const double gamma = acos_c(base::dot(a, b) / (la * lb));
  std::string t = "OBL";
  // The comparisons are negated so that NaN, which fails each of them, also ends up as NULL.
  if (!(la >= kTol) || !(lb >= kTol) || !(gamma >= kTol)) {
    t = "NULL";
  } else {
    // REC needs unequal sides and HEX an angle of 120 degrees; equal sides at 60 degrees therefore
    // stay OBL.
    const double d = std::abs(la - lb);
    if (d < kTol && std::abs(gamma - 1.5707963267948966) < kTol) t = "SQU";
    else if (d > kTol && std::abs(gamma - 1.5707963267948966) < kTol) t = "REC";
    else if (d < kTol && std::abs(gamma - 2.0943951023931953) < kTol) t = "HEX";
  }
  t.resize(8, ' ');
  return t;
}

// Only clears entries, so the caller has to fill spg first. Groups 1 and 2 are not touched, and an
// unknown type, NULL included, changes nothing.
void allowed_spg(const std::string& type, std::array<int, 17>& spg) {
  const std::string t = textio::trim(type);
  int keep_lo = 0, keep_hi = 0;  // plane groups 3.. kept by the type, besides 1 and 2
  bool hex = false;
  if (t == "OBL") keep_hi = 2;
  else if (t == "REC") keep_hi = 9;
  else if (t == "SQU") keep_hi = 12;
  else if (t == "HEX") hex = true;
  else return;
  for (int g = 3; g <= 17; ++g) {
    // REC leaves 3 to 9, SQU 3 to 12, HEX 13 to 17; for OBL keep_hi is 2, so everything from 3 on
    // is cleared.
    const bool kept = hex ? g >= 13 : (g > keep_lo && g <= keep_hi);
    if (!kept) spg[static_cast<size_t>(g - 1)] = 0;
  }
}

// ---- centring ---------------------------------------------------------------

Mat3 con2prim_matrix(int spg) {
  auto in = [spg](std::initializer_list<std::pair<int, int>> ranges) {
    for (const auto& r : ranges)
      if (spg >= r.first && spg <= r.second) return true;
    return false;
  };
  if (in({{5, 5}, {8, 9}, {12, 12}, {15, 15}})) return {{{1, 1, 0}, {-1, 1, 0}, {0, 0, 1}}};
  if (in({{20, 21}, {35, 37}, {63, 68}})) return {{{1, -1, 0}, {1, 1, 0}, {0, 0, 1}}};
  if (in({{22, 22}, {42, 43}, {69, 70}, {196, 196}, {202, 203}, {209, 210}, {216, 216}, {219, 219}, {225, 228}}))
    return {{{-1, 1, 1}, {1, -1, 1}, {1, 1, -1}}};
  if (in({{23, 24}, {44, 46}, {71, 74}, {79, 80}, {82, 82}, {87, 88}, {97, 98}, {107, 110}, {119, 122},
          {139, 142}, {197, 197}, {199, 199}, {204, 204}, {206, 206}, {211, 211}, {214, 214}, {217, 217},
          {220, 220}, {229, 230}}))
    return {{{0, 1, 1}, {1, 0, 1}, {1, 1, 0}}};
  if (in({{38, 41}})) return {{{0, 1, 1}, {0, -1, 1}, {1, 0, 0}}};
  return base::identity3();
}

void matrix_inverse_3d(const Mat3& m, Mat3& inv) {
  std::vector<std::vector<double>> a(3, std::vector<double>(3));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = m[i][j];
  const double d = det(a, 3);
  if (d == 0.0) {  // singular: no inverse exists, so none is claimed
    for (auto& row : inv) row.fill(std::nan(""));
    return;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Taking the other two rows and columns in cyclic order puts the cofactor signs in place
      // without a separate factor. inv must not be the same matrix as m, which is still being
      // read.
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      inv[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / d;
    }
}

// The counterpart of pos_con2prim: coordinates take M and the lattice takes its inverse on the
// right, so the Cartesian positions stay the same.
void latmat_con2prim(Mat3& lat, int spg) {
  Mat3 inv{};
  matrix_inverse_3d(con2prim_matrix(spg), inv);
  lat = base::matmul(lat, inv);
}

// For group 5 the centring point (0.5, 0.5, 0) becomes (1, 0, 0), a lattice point. The result is
// not folded back into the cell.
void pos_con2prim(Vec3& p, int spg) { p = mat_vec(con2prim_matrix(spg), p); }

void miller_con2unit(const std::array<int, 3>& h, int spg, Vec3& v) {
  Mat3 inv{};
  matrix_inverse_3d(con2prim_matrix(spg), inv);
  // Indices multiply the inverse from the left, as a row, unlike positions. The result can be
  // fractional: (1, 0, 0) in group 5 gives (0.5, -0.5, 0).
  for (int j = 0; j < 3; ++j) v[j] = h[0] * inv[0][j] + h[1] * inv[1][j] + h[2] * inv[2][j];
}

void miller_con2prim(std::array<int, 3>& h, int spg) {
  Vec3 m{};
  miller_con2unit(h, spg, m);
  int n[3], d[3];
  for (int j = 0; j < 3; ++j) dec2frac(m[j], n[j], d[j]);
  // The product of the denominators clears all three fractions at once, and deduction removes the
  // surplus: 1/2, -1/2, 0/1 give big = 4, then 2, -2, 0, and finally 1, -1, 0.
  const long long big = static_cast<long long>(d[0]) * d[1] * d[2];
  std::vector<int> v(3);
  for (int j = 0; j < 3; ++j) v[j] = static_cast<int>(n[j] * (big / d[j]));
  deduction(v, 3);
  for (int j = 0; j < 3; ++j) h[j] = v[j];
}

// The third index is -(h + k) and carries no information of its own; it is dropped without a
// check.
void miller4to3(const std::array<int, 4>& hkil, std::array<int, 3>& hkl) { hkl = {hkil[0], hkil[1], hkil[3]}; }

// Continued-fraction search; bounded passes and 64-bit intermediates keep an
// irrational or huge value from looping or overflowing.
void dec2frac(double x, int& num, int& den) {
  const double u = std::abs(x);
  if (!std::isfinite(u) || u >= 2147483646.0) {
    num = 0;
    den = 1;
    return;
  }
  // The search starts from the whole numbers on either side of u and narrows the gap. best_p and
  // best_q hold the last fraction that fits an int.
  long long p = static_cast<long long>(u), q = 1, p2 = p + 1, q2 = 1;
  long long best_p = p, best_q = q;
  for (int pass = 0; pass < 64; ++pass) {
    double e = 0.0;
    if (static_cast<double>(q) * u != static_cast<double>(p)) {
      e = (static_cast<double>(p2) - static_cast<double>(q2) * u) / (static_cast<double>(q) * u - static_cast<double>(p));
      if (e <= 1.0) {
        std::swap(p, p2);
        std::swap(q, q2);
      }
    }
    if (p > 2147483647LL || q > 2147483647LL) break;
    best_p = p;
    best_q = q;
    if (e == 0.0) break;
    double r = std::abs(1.0 - static_cast<double>(p) / (static_cast<double>(q) * u));
    if (r > 0.001) {
      // Rounds the relative error to one significant digit before the test: 0.0014 becomes 0.001
      // and is accepted, 0.0016 becomes 0.002 and the search goes on.
      double s = 10.0;
      while (r * s < 1.0) s *= 10.0;
      r = std::trunc(r * s + 0.5) / s;
    }
    if (r <= 0.001) break;
    const long long nstep = static_cast<long long>(e > 1.0 ? std::trunc(e) : std::trunc(1.0 / e));
    p2 += nstep * p;
    q2 += nstep * q;
    p += p2;
    q += q2;
  }
  // The sign goes to the numerator; the denominator stays positive.
  num = static_cast<int>(x < 0.0 ? -best_p : best_p);
  den = static_cast<int>(best_q);
}

double frac2dec(std::string& frac_str) {
  const size_t n = textio::trim_right(frac_str).size();
  // Changes the caller's string: "3/4" is left as "3 4". A lone "3" has no second word and gives
  // kFailure.
  for (size_t i = 0; i < n; ++i)
    if (frac_str[i] == '/') frac_str[i] = ' ';
  std::istringstream in(frac_str);
  std::string a, b;
  long long num = 0, den = 0;
  const auto word = [&in](std::string& w) {
    w.clear();
    char c;
    while (in.get(c) && (c == ' ' || c == ',')) {
    }
    if (!in) return false;
    w += c;
    while (in.get(c) && c != ' ' && c != ',') w += c;
    return true;
  };
  if (!word(a) || !word(b) || !textio::parse_int(a, num) || !textio::parse_int(b, den)) return kFailure;
  if (den == 0) return kFailure;  // no value, not an infinity
  return static_cast<double>(num) / static_cast<double>(den);
}

int gcd2(int a, int b) {
  // Counts down from the size of the smaller argument to the first common divisor. If that
  // argument is zero the other is returned, so gcd2(0, 6) is 6 and gcd2(0, 0) is 0, which callers
  // must not divide by.
  long long t = std::llabs(static_cast<long long>(std::min(a, b)));
  if (t == 0) return std::max(a, b);
  while (t > 1 && (a % t != 0 || b % t != 0)) --t;
  return static_cast<int>(t);
}

int lcm2(int a, int b) {
  const int g = gcd2(a, b);
  if (g == 0) return 0;
  // The product is formed in 64 bits before the division: 4 and 6 give 24 / 2 = 12.
  return static_cast<int>(static_cast<long long>(a) * b / g);
}

void deduction(std::vector<int>& arr, int n) {
  // A list shorter than n, or fewer than two entries, is left as it is.
  if (n < 2 || static_cast<int>(arr.size()) < n) return;
  int g = gcd2(arr[0], arr[1]);
  for (int j = 2; j < n; ++j) g = gcd2(g, arr[static_cast<size_t>(j)]);
  if (g == 0) return;  // all zero: nothing to divide by
  g = std::abs(g);
  for (int i = 0; i < n; ++i) arr[static_cast<size_t>(i)] /= g;
}

// ---- k-points ---------------------------------------------------------------

void x_3d(const Vec3& u, const Vec3& v, Vec3& w) {
  cross(u[0], u[1], u[2], v[0], v[1], v[2], w[0], w[1], w[2]);
}

void generate_kpoints(double spacing, const Mat3& latmat, std::array<int, 3>& kp) {
  const Vec3 a1 = column(latmat, 0), a2 = column(latmat, 1), a3 = column(latmat, 2);
  Vec3 c23{}, c31{}, c12{};
  x_3d(a2, a3, c23);
  x_3d(a3, a1, c31);
  x_3d(a1, a2, c12);
  const double v = base::dot(a1, c23);
  Mat3 rec{};
  const Vec3 b[3] = {c23, c31, c12};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) rec[i][j] = kTwoPi * b[j][i] / v;
  std::array<double, 6> par{};
  lat2mat(par, rec, 2);
  for (int i = 0; i < 3; ++i) {
    // The length of each reciprocal vector, 2 pi included, over the wanted spacing: a cubic cell
    // of 5 with spacing 0.2 gives 1.257 / 0.2 = 6.28, so 6 points.
    const double q = par[static_cast<size_t>(i)] / spacing;
    const double r = std::round(q);  // halves away from zero
    // At least one point per direction. A flat cell or a zero spacing makes q infinite or NaN and
    // also gives 1; the upper bound keeps the cast within int.
    kp[static_cast<size_t>(i)] = (!std::isfinite(r) || r < 1.0) ? 1 : (r > 2147483647.0 ? 2147483647 : static_cast<int>(r));
  }
}

}  // namespace xtools

void get_kpoints_pre(int& k1, int& k2, int& k3, const base::Mat3& lat_rows, double spacing) {
  const base::Mat3 inv = base::lat_inv(lat_rows);
  int k[3];
  for (int j = 0; j < 3; ++j) {
    // The lattice vectors are rows here, unlike in the functions above, so the reciprocal vectors
    // are the columns of the inverse times 2 pi.
    const base::Vec3 b{6.283185307179586 * inv[0][j], 6.283185307179586 * inv[1][j], 6.283185307179586 * inv[2][j]};
    double achieved = 0.0;
    kmfind(spacing, base::length(b), achieved, k[j]);
    // No direction gets more than 10 points, even if the spacing asks for a denser mesh.
    if (k[j] > 10) k[j] = 10;
  }
  k1 = k[0];
  k2 = k[1];
  k3 = k[2];
}
