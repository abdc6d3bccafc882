/*
 * Turns the plane-group table into point orbits and cells, and places atoms on them by random
 * trial. A Wyckoff entry's coded coordinates become a point, the group's operations spread it into
 * images, and coinciding images are dropped. place_orbit repeats this until an orbit keeps all
 * distances, and appends it to the placed list shared by all types. Two schemes sit on top:
 * place_types takes occupations from a callback, while occupy_types draws them itself and tracks
 * which entries are still open. Cell drawing and lattice classification stand apart from the
 * placement.
 */
#include "layer/planegroup.h"

#include <algorithm>
#include <cmath>

#include "base/random.h"
#include "base/signals.h"

using base::Mat3;
using base::Vec3;

namespace planegroup {

namespace {

constexpr double kCodeTol = 0.009999999776482582;  // single-precision 0.01
// The angle limits are about 29.8 and 150.1 degrees; they keep oblique cells from becoming too
// flat.
constexpr double kAngleLo = 0.5199999809265137;    // single-precision 0.52 rad
constexpr double kAngleHi = 2.619999885559082;     // single-precision 2.62 rad
constexpr double kRatioLo = 0.20000000298023224;   // single-precision 0.2
constexpr double kRatioHi = 5.0;
constexpr double kPi = 3.141592653589793;
// The hexagonal cell at exactly 120 degrees, so that its groups hold at tight tolerances.
const double kSin120 = std::sqrt(3.0) / 2.0;

// Reads a table code as a coordinate: below 1 in size it is a constant, 1 is x, 1.5 is x + 0.5, -1
// is -x and 2 is y. For -1.5 and x = 0.2 the value is -0.5 - 0.2 = -0.7, wrapped to 0.3. The order
// of the tests matters, since the tolerance bands around 1, -1 and 2 overlap the ranges beside
// them.
double decode(double c, double x, double y, int place) {
  double v;
  if (std::fabs(c) < 1.0) v = c;
  else if (std::fabs(c - 1.0) < kCodeTol) v = x;
  else if (c > 1.0 && c < 2.0 - kCodeTol) v = x + (c - 1.0);
  else if (std::fabs(c + 1.0) < kCodeTol) v = 1.0 - x;
  else if (c < -1.0 && c > -2.0) v = c + 1.0 - x;
  else if (std::fabs(c - 2.0) < kCodeTol) v = y;
  else v = place == 0 ? x : y;
  return wrap01(v);
}


bool same_cartesian(const Mat3& lat_rows, const Vec2& a, const Vec2& b, double tol) {
  return same_point_rows(lat_rows, a, b, tol);
}

// Keeps the first of each set of coinciding points, in input order, so out[0] is raw[0]. A point
// is compared with the kept ones only.
void reduce_with(const Orbit& raw, int m, int& n, Orbit& out, const std::function<bool(const Vec2&, const Vec2&)>& same) {
  n = 0;
  for (int i = 0; i < m; ++i) {
    bool repeat = false;
    for (int k = 0; k < n && !repeat; ++k) repeat = same(raw[i], out[k]);
    if (!repeat) out[n++] = raw[i];
  }
  // Clears the unused tail, so no points of an earlier orbit remain behind the n valid ones.
  for (int i = n; i < lspgdatainfo::kMaxPlaneOps; ++i) out[i] = {0.0, 0.0};
}

}  // namespace

bool same_point_rows(const Mat3& lat_rows, const Vec2& a, const Vec2& b, double tol) {
  const spgmodule::ImageChecker img(lat_rows, true);
  // tol is a length in the units of the lattice here, unlike in same_fraction.
  return img.too_close({a[0] - b[0], a[1] - b[1], 0.0}, tol, false);
}

// No range check: g must be 1 to 17.
const lspgdatainfo::dspacdata_type& group(int g) { return lspgdatainfo::dspacdata[g - 1]; }

int lattice_class(int g) {
  if (g < 1 || g > 17) return kDegenerate;
  if (g <= 2) return kOblique;
  if (g <= 9) return kRectangular;
  if (g <= 12) return kSquare;
  return kHexagonal;
}

bool groups_of_type(int type, int& lo, int& hi) {
  // Index 0 is padding, so that type indexes directly. The ranges must match those of
  // lattice_class. For another type lo and hi keep their values.
  static constexpr int kLo[5] = {0, 1, 3, 10, 13}, kHi[5] = {0, 2, 9, 12, 17};
  if (type < 1 || type > 4) return false;
  lo = kLo[type];
  hi = kHi[type];
  return true;
}

double wrap01(double v) {
  double w = v - std::floor(v);
  // A tiny negative value such as -1e-17 becomes exactly 1.0 when 1 is added in double precision;
  // this keeps the result inside [0, 1).
  if (w >= 1.0) w = 0.0;
  return w;
}

Vec2 wyckoff_point(int g, int k, double u1, double u2) {
  const auto& c = group(g).coor[k];
  return {decode(c[0], u1, u2, 0), decode(c[1], u1, u2, 1)};
}

void orbit_images(int g, const Vec2& p, int& m, Orbit& raw) {
  const auto& r = group(g);
  // The first entry is the general position, so its multiplicity is also the number of operations
  // to apply. Images that coincide are still in raw.
  m = r.multi[0];
  for (int n = 0; n < m; ++n) {
    const auto& s = r.symematrix[n];
    // The first index of the matrix runs over the input coordinates, so the point acts as a row
    // vector. Swapping the indices would apply the transposed operation.
    for (int j = 0; j < 2; ++j) raw[n][j] = wrap01(wrap01(s[0][j] * p[0] + s[1][j] * p[1]) + r.tranmatrix[n][j]);
  }
}

bool same_fraction(const Vec2& a, const Vec2& b, double tol) {
  double sum = 0.0;
  for (int j = 0; j < 2; ++j) {
    const double d = a[j] - b[j];
    // The distance to the nearest integer makes 0.98 and 0.01 differ by 0.03 and not 0.97. The
    // offsets of both directions are added before the comparison.
    sum += std::fabs(d - std::nearbyint(d));
  }
  return sum < tol;
}

void reduce_points(const Orbit& raw, int m, double tol, int& n, Orbit& out) {
  reduce_with(raw, m, n, out, [tol](const Vec2& a, const Vec2& b) { return same_fraction(a, b, tol); });
}

void reduce_points_rows(const Mat3& lat, const Orbit& raw, int m, double tol, int& n, Orbit& out) {
  reduce_with(raw, m, n, out, [&](const Vec2& a, const Vec2& b) { return same_cartesian(lat, a, b, tol); });
}

void reduce_points_cols(const Mat3& lat, const Orbit& raw, int m, double tol, int& n, Orbit& out) {
  reduce_points_rows(base::transpose(lat), raw, m, tol, n, out);
}

void orbit(int g, int k, double u1, double u2, int& n, Orbit& out, double tol) {
  Orbit raw;
  int m = 0;
  orbit_images(g, wyckoff_point(g, k, u1, u2), m, raw);
  reduce_points(raw, m, tol, n, out);
}

int lattice_type_rows(const Mat3& lat, double tol, bool accept_60) {
  const Vec3 a{lat[0][0], lat[0][1], lat[0][2]}, b{lat[1][0], lat[1][1], lat[1][2]};
  const double la = base::length(a), lb = base::length(b);
  // Written as a negation so that a NaN length is rejected along with one that is too short.
  if (!(la >= tol) || !(lb >= tol)) return kDegenerate;
  // Rounding can push the cosine of nearly parallel vectors just past 1, where acos gives NaN.
  const double c = std::clamp(base::dot(a, b) / (la * lb), -1.0, 1.0);
  const double gamma = std::acos(c);
  if (!std::isfinite(gamma)) return kDegenerate;
  // tol serves as a length here and as an angle in radians below.
  const bool equal = std::fabs(la - lb) < tol;
  if (std::fabs(gamma - kPi / 2.0) < tol) return equal ? kSquare : kRectangular;
  if (equal && (std::fabs(gamma - 2.0 * kPi / 3.0) < tol || (accept_60 && std::fabs(gamma - kPi / 3.0) < tol)))
    return kHexagonal;
  // Everything else ends here, including equal sides at an angle such as 100 degrees.
  return kOblique;
}

int lattice_type_cols(const Mat3& lat, double tol, bool accept_60) {
  return lattice_type_rows(base::transpose(lat), tol, accept_60);
}

bool plane_cell(int g, double area, double height, Mat3& lat) {
  lat = Mat3{};
  if (g < 1 || g > 17 || !(area > 0.0) || !std::isfinite(area)) return false;
  const int type = lattice_class(g);
  if (type == kOblique || type == kRectangular) {
    for (int draw = 0; draw < kCellDraws; ++draw) {
      if (type == kOblique) {
        // t is the length of b, and a follows from area = a t sin(theta), so each accepted cell
        // has the exact area. For area 16, t = 4 at 90 degrees gives a = 4 and ratio 1.
        const double t = base::random_uniform() * area;
        const double theta = base::random_uniform() * kPi;
        if (!(theta > kAngleLo && theta < kAngleHi)) continue;
        const double a = area / (t * std::sin(theta));
        const double ratio = t / a;
        if (!(ratio >= kRatioLo && ratio <= kRatioHi) || !std::isfinite(a)) continue;
        lat[0] = {a, 0.0, 0.0};
        lat[1] = {t * std::cos(theta), t * std::sin(theta), 0.0};
      } else {
        const double a = base::random_uniform() * area;
        const double b = area / a;
        const double ratio = a / b;
        // The ratio equals a * a / area, so for area 20 a must lie between 2 and 10. A draw of 0
        // gives ratio 0 and is rejected. lat is written only after this test, so it stays zero
        // when the draws run out.
        if (!(ratio >= kRatioLo && ratio <= kRatioHi) || !std::isfinite(b)) continue;
        lat[0] = {a, 0.0, 0.0};
        lat[1] = {0.0, b, 0.0};
      }
      lat[2] = {0.0, 0.0, height};
      return true;
    }
    return false;
  }
  if (type == kSquare) {
    const double a = std::sqrt(area);
    lat[0] = {a, 0.0, 0.0};
    lat[1] = {0.0, a, 0.0};
  } else {
    // The area of this cell is a * a * sin(120 degrees), solved for a.
    const double a = std::sqrt(area / kSin120);
    lat[0] = {a, 0.0, 0.0};
    lat[1] = {-0.5 * a, kSin120 * a, 0.0};
  }
  lat[2] = {0.0, 0.0, height};
  return true;
}

bool too_close_in_plane(const spgmodule::ImageChecker& img, const Vec2& a, const Vec2& b, double dmin,
                        bool same_atom) {
  return img.too_close({a[0] - b[0], a[1] - b[1], 0.0}, dmin, same_atom);
}

void uniform_parameters(double& u1, double& u2) {
  u1 = base::random_uniform();
  u2 = base::random_uniform();
}

bool place_orbit(int g, int k, int t, const spgmodule::ImageChecker& img, const base::Array2<double>& dist,
                 int tries, bool check_placed, const ParameterDraw& draw, std::vector<PlacedPoint>& placed) {
  const auto& r = group(g);
  const double dtt = dist(t, t);
  // A cell too small for one point of this type: the point meets its own
  // in-plane images wherever it is drawn, so no draw can place the orbit.
  if (img.too_close({0.0, 0.0, 0.0}, dtt, true)) return false;
  Orbit pts;
  for (int attempt = 0; attempt < tries; ++attempt) {
    // Large layers take many draws: a stop is seen at every one.
    base::stop_if_signalled();
    double u1 = 0.0, u2 = 0.0;
    draw(u1, u2);
    int n = 0;
    orbit(g, k, u1, u2, n, pts);
    // A draw that lands on a more symmetric position makes images coincide and leaves fewer points
    // than the entry stands for, which would spoil the atom count.
    if (n != r.multi[k]) continue;
    bool ok = true;
    // j starts at i so that each point is also tested against its own images, with same_atom set.
    for (int i = 0; i < n && ok; ++i)
      for (int j = i; j < n && ok; ++j) ok = !too_close_in_plane(img, pts[i], pts[j], dtt, i == j);
    if (ok && check_placed)
      for (const PlacedPoint& q : placed) {
        const double d = dist(q.type, t);
        for (int i = 0; i < n && ok; ++i) ok = !too_close_in_plane(img, q.p, pts[i], d, false);
        if (!ok) break;
      }
    if (!ok) continue;
    // Points are appended only after all tests, so a false return leaves placed as it was.
    for (int i = 0; i < n; ++i) placed.push_back({t, pts[i]});
    return true;
  }
  return false;
}

bool place_types(int g, int ntypes, const spgmodule::ImageChecker& img, const base::Array2<double>& dist,
                 int tries_per_orbit, int type_rounds, const OccupationDraw& occupation, const ParameterDraw& draw,
                 std::vector<PlacedPoint>& placed) {
  const auto& r = group(g);
  std::array<int, lspgdatainfo::kMaxPlaneWyckoff> orbits{};
  for (int t = 0; t < ntypes; ++t) {
    const size_t before = placed.size();
    bool done = false;
    for (int round = 0; round < type_rounds && !done; ++round) {
      // Drops the orbits of a failed round before the next one. A round in which occupation
      // returns false is used up too.
      placed.resize(before);
      orbits.fill(0);
      if (!occupation(t, orbits)) continue;
      done = true;
      for (int k = 0; k < r.nwyc && done; ++k)
        for (int o = 0; o < orbits[k] && done; ++o)
          done = place_orbit(g, k, t, img, dist, tries_per_orbit, true, draw, placed);
    }
    if (!done) {
      // Only this type is rolled back; the points of earlier types stay in placed when the call
      // fails.
      placed.resize(before);
      return false;
    }
  }
  return true;
}

bool occupy_type(int g, int t, int n, const spgmodule::ImageChecker& img, const base::Array2<double>& dist,
                 const OccupationBudget& budget, const CountDraw& count, const ParameterDraw& draw,
                 std::array<int, 27>& wycn, const std::array<int, 27>& wycn_old, std::vector<PlacedPoint>& placed) {
  wycn = wycn_old;
  if (n <= 0) return true;
  const auto& r = group(g);
  std::array<int, lspgdatainfo::kMaxPlaneWyckoff> orbits{};
  const int limit = budget.count_draws * r.nlattice_points;
  // The entries still open and their free coordinates, fixed for every
  // attempt: most attempts miss the count, so each does no more than draw.
  int open[lspgdatainfo::kMaxPlaneWyckoff], free[lspgdatainfo::kMaxPlaneWyckoff], multi[lspgdatainfo::kMaxPlaneWyckoff];
  int nopen = 0;
  for (int k = 0; k < r.nwyc; ++k) {
    // A negative mark, -2, means that an earlier type already occupies this fixed entry.
    if (wycn_old[k] < 0) continue;
    const auto& c = r.coor[k];
    open[nopen] = k;
    // Counts free coordinates: codes (1, 2) give 2, (1, 0.5) gives 1 and (0, 0) gives 0.
    free[nopen] = (std::fabs(c[0] - 1.0) < 0.0010000000474974513) + (std::fabs(c[1] - 2.0) < 0.0010000000474974513);
    multi[nopen] = r.multi[k];
    ++nopen;
  }
  int drawn_counts[lspgdatainfo::kMaxPlaneWyckoff] = {};
  bool drawn = false;
  for (int attempt = 0; attempt <= limit && !drawn; ++attempt) {
    base::stop_if_signalled();
    int left = n;
    for (int i = 0; i < nopen; ++i) {
      // Reset before the skip below, or the count of the previous attempt would survive for an
      // entry that no longer fits.
      drawn_counts[i] = 0;
      if (multi[i] > left) continue;
      // A free entry may take up to as many orbits as fit, a fixed one at most one. With n = 5 and
      // multiplicities 4, 2, 1, drawing 1 leaves 1, the 2 is skipped, and the last entry must draw
      // 1 for the attempt to count.
      drawn_counts[i] = free[i] > 0 ? count(left / multi[i], false) : count(1, true);
      left -= drawn_counts[i] * multi[i];
    }
    drawn = left == 0;
  }
  if (!drawn) return false;
  // A fixed entry that received its orbit is closed for the later types.
  for (int i = 0; i < nopen; ++i) {
    const int k = open[i];
    orbits[k] = drawn_counts[i];
    wycn[k] = free[i] == 0 && drawn_counts[i] == 1 ? -2 : free[i];
  }
  const size_t before = placed.size();
  // Runs from the end of the table, so the entries of small multiplicity are placed first and the
  // larger orbits have to find room around them.
  for (int k = r.nwyc - 1; k >= 0; --k)
    for (int o = 0; o < orbits[k]; ++o)
      if (!place_orbit(g, k, t, img, dist, budget.tries_per_orbit, true, draw, placed)) {
        placed.resize(before);
        wycn = wycn_old;
        return false;
      }
  return true;
}

bool occupy_types(int g, const std::vector<int>& counts, const spgmodule::ImageChecker& img,
                  const base::Array2<double>& dist, const OccupationBudget& budget, const CountDraw& count,
                  const ParameterDraw& draw, std::array<int, 27>& wycn, std::array<int, 27>& wycn_old,
                  std::vector<PlacedPoint>& placed) {
  // Any value that is not negative means open; 3 cannot be confused with the free counts 0 to 2
  // written later.
  wycn.fill(3);
  wycn_old.fill(3);
  const int limit = budget.calls * group(g).nlattice_points;
  int calls = 0;
  for (int t = 0; t < static_cast<int>(counts.size()); ++t) {
    bool done = false;
    while (!done) {
      // The budget is shared by all types, so a difficult early type leaves fewer calls for the
      // rest. With budget.calls = 10 and a centred group, limit is 20 and the 22nd call is
      // refused.
      if (calls > limit) return false;
      ++calls;
      done = occupy_type(g, t, counts[t], img, dist, budget, count, draw, wycn, wycn_old, placed);
    }
    // Commits the closed entries only once the type is complete. Failed calls start again from the
    // old marks, and the order of counts decides who gets the fixed entries first.
    wycn_old = wycn;
  }
  return true;
}

}  // namespace planegroup
