/*
 * Draws random lattices whose shape suits space group n and scales them to a volume. Both
 * gensymlat functions take six numbers from draw_six, turn them into lengths and angles by crystal
 * system and finish in latconver. The one in spgcrylat makes conventional cells, which spggenlat
 * tests and redraws; the global one makes primitive cells for centred groups and leaves the test
 * to its caller.
 */
#include "spacegroup/spgcrylat.h"

#include <algorithm>
#include <cmath>

#include "base/basemath.h"
#include "base/random.h"
#include "spacegroup/spgdatainfo.h"

using base::Mat3;

namespace {

constexpr double kRight = 1.570796251296997;      // single-precision pi / 2
// Hexagonal cells and the primitive cells of the cubic F and I lattices carry
// their angles in full double precision: a 120 degree angle a few 1e-8 rad
// off already breaks the three-fold axis at tight symmetry tolerances.
constexpr double kExactRight = 1.5707963267948966;  // pi / 2
constexpr double k120 = 2.0943951023931953;         // 2 pi / 3
constexpr double kSixty = 1.0471975511965976;       // pi / 3
constexpr double kBodyAngle = 1.9106332362490186;   // acos(-1/3)

// The limits are strict, and a zero divisor also fails.
bool ratio_ok(double a, double b) {
  const double r = std::fabs(a / b);
  return r > 0.1 && r < 10.0;  // false for NaN
}

bool rhombohedral(int n) {
  return n == 146 || n == 148 || n == 155 || n == 160 || n == 161 || n == 166 || n == 167;
}

bool in(int n, std::initializer_list<int> list) { return std::find(list.begin(), list.end(), n) != list.end(); }
bool in_range(int n, int a, int b) { return n >= a && n <= b; }

// Rounding or lengths that form no triangle can push the cosine outside [-1, 1], where acos would
// return NaN.
double acos_clamped(double c) { return std::acos(std::clamp(c, -1.0, 1.0)); }

}  // namespace

namespace spgcrylat {

// All six numbers are redrawn together, though only the three lengths are tested. After 100000
// failures the last draw is returned as it is.
std::array<double, 6> draw_six() {
  std::array<double, 6> u{};
  for (int tries = 0; tries < 100000; ++tries) {
    for (double& v : u) v = base::random_uniform();
    if (ratio_ok(u[0], u[1]) && ratio_ok(u[0], u[2]) && ratio_ok(u[1], u[2])) return u;
  }
  return u;
}

void latconver(const std::array<double, 6>& p, Mat3& lat, double volume) {
  std::array<double, 6> q = p;
  Mat3 m{};
  base::lat2matrix(q, m, 1);
  const double v = base::dot(m[0], base::cross(m[1], m[2]));
  // Only length ratios survive the scaling: a cube of edge 0.5 sent to volume 64 has f = 8 and
  // ends with edge 4.
  const double f = std::pow(volume / v, base::kThirdSingle);
  q[0] *= f;
  q[1] *= f;
  q[2] *= f;
  base::lat2matrix(q, lat, 1);
}

void gensymlat(int n, double volume, Mat3& lat) {
  lat = Mat3{};
  if (n < 1 || n > 230) return;
  const auto u = draw_six();
  std::array<double, 6> p{};
  if (n <= 2) {
    p = {u[0], u[1], u[2], kRight * u[3], kRight * u[4], kRight * u[5]};
  } else if (n <= 15) {
    p = {u[0], u[1], u[2], kRight, kRight * u[4], kRight};
  } else if (n <= 74) {
    p = {u[0], u[1], u[2], kRight, kRight, kRight};
  } else if (n <= 142) {
    p = {u[1], u[1], u[2], kRight, kRight, kRight};
  } else if (rhombohedral(n)) {
    p = {u[1], u[1], u[1], kRight * u[4], kRight * u[4], kRight * u[4]};
  } else if (n <= 194) {
    p = {u[1], u[1], u[2], kExactRight, kExactRight, k120};
  } else {
    p = {u[1], u[1], u[1], kRight, kRight, kRight};
  }
  latconver(p, lat, volume);
}

bool cl_checklattice(const Mat3& lat) { return base::check_lat(lat); }

bool spggenlat(double volume, int n, Mat3& lat) {
  if (n < 1 || n > 230) return false;
  // volume is per lattice point, so a group with nlattice_points 4 and volume 50 needs a
  // conventional cell of 200.
  const double target = spgdatainfo::spacdata()[n - 1].nlattice_points * volume;
  for (int d = 0; d < kMaxLatticeDraws; ++d) {
    gensymlat(n, target, lat);
    if (cl_checklattice(lat)) return true;
  }
  return false;
}

}  // namespace spgcrylat

void latconver(const std::array<double, 6>& p, Mat3& lat, double volume) { spgcrylat::latconver(p, lat, volume); }

void gensymlat(int n, double volume, Mat3& lat) {
  lat = Mat3{};
  if (n < 1 || n > 230) return;
  const auto u = spgcrylat::draw_six();
  std::array<double, 6> p{};
  if (n <= 2) {
    // The lists of centred groups must be tested before the range that contains them, or the
    // primitive shape of that range would be used.
    p = {u[0], u[1], u[2], kRight * u[3], kRight * u[4], kRight * u[5]};
  } else if (in(n, {5, 8, 9, 12, 15})) {
    p = {u[1], u[1], u[2], base::kPiSingle * u[4], base::kPiSingle * u[4], kRight * u[5]};
  } else if (n <= 15) {
    p = {u[0], u[1], u[2], kRight, kRight * u[4], kRight};
  } else if (in(n, {22, 42, 43, 69, 70})) {
    const double a = u[0], b = u[1], c = u[2];
    // Half face diagonals of a face-centred cell form a triangle, so the law of cosines gives each
    // angle from the three lengths. Equal lengths give 60 degrees, as in the cubic case below.
    p = {a, b, c, acos_clamped((b * b + c * c - a * a) / (2 * b * c)),
         acos_clamped((a * a + c * c - b * b) / (2 * a * c)), acos_clamped((a * a + b * b - c * c) / (2 * a * b))};
  } else if (in(n, {23, 24, 44, 45, 46, 71, 72, 73, 74})) {
    const double al = kRight * u[3], be = kRight * u[4];
    // Body centring with equal lengths ties the third angle to the other two: 60 and 60 degrees
    // give a cosine of 0, hence 90. The tetragonal branch below is the same relation with al = be.
    p = {u[1], u[1], u[1], al, be, acos_clamped(std::cos(al) + std::cos(be) - 1.0)};
  } else if (in(n, {20, 21, 35, 36, 37, 38, 39, 40, 41, 63, 64, 65, 66, 67, 68})) {
    p = {u[1], u[1], u[2], kRight, kRight, kRight * u[5]};
  } else if (n <= 74) {
    p = {u[0], u[1], u[2], kRight, kRight, kRight};
  } else if (in(n, {79, 80, 82, 87, 88, 97, 98, 107, 108, 109, 110, 119, 120, 121, 122, 139, 140, 141, 142})) {
    const double al = kRight * u[4];
    p = {u[1], u[1], u[1], al, al, acos_clamped(2.0 * std::cos(al) - 1.0)};
  } else if (n <= 142) {
    p = {u[1], u[1], u[2], kRight, kRight, kRight};
  } else if (rhombohedral(n)) {
    // One shared length and one shared angle keep the three-fold axis along the body diagonal.
    p = {u[1], u[1], u[1], kRight * u[4], kRight * u[4], kRight * u[4]};
  } else if (n <= 194) {
    p = {u[1], u[1], u[2], kExactRight, kExactRight, k120};
  } else if (in(n, {196, 202, 203, 209, 210, 216, 219, 225, 226, 227, 228})) {
    p = {u[1], u[1], u[1], kSixty, kSixty, kSixty};
  } else if (in(n, {197, 199, 204, 206, 211, 214, 217, 220, 229, 230})) {
    p = {u[1], u[1], u[1], kBodyAngle, kBodyAngle, kBodyAngle};
  } else {
    p = {u[1], u[1], u[1], kRight, kRight, kRight};
  }
  (void)in_range;
  latconver(p, lat, volume);
}
