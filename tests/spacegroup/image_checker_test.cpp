// The nearest-image search of spgmodule::ImageChecker in cells whose planes
// stand so close along some axis that a box of translations would hold
// thousands of images: the reduced-basis search must find what brute force
// over that box finds, in skewed cells, in plane and in full, for an atom's
// own images and for pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/energycheck.h"
#include "spacegroup/image_checker.h"
#include "support/periodic.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace {

// Shortest in-plane image of f (the third coordinate kept), by brute force.
double in_plane_brute_force(const base::Mat3& lat, const base::Vec3& f, bool same, double reach) {
  const double area = base::length(base::cross(lat[0], lat[1]));
  int h[2];
  for (int k = 0; k < 2; ++k) h[k] = static_cast<int>(std::ceil(reach / (area / base::length(lat[1 - k])))) + 3;
  double best = 1e300;
  for (int x = -h[0]; x <= h[0]; ++x)
    for (int y = -h[1]; y <= h[1]; ++y) {
      if (same && x == 0 && y == 0) continue;
      best = std::min(best, base::length(base::frac_to_cart_rows({f[0] + x, f[1] + y, f[2]}, lat)));
    }
  return best;
}

TEST(ImageChecker, NearestImageInCellsWithCloselyStackedPlanesAgreesWithBruteForce) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0), frac(-0.5, 0.5);
  const double reach = 2.0;
  int shorter = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const bool in_plane = trial % 2 == 1;
    // A skewed cell with one short, tilted vector (in plane: the second one):
    // more than 1000 of its planes within reach.
    const double shortlen = 0.001 + 0.001 * (trial % 7) / 7.0;
    base::Mat3 lat = {{{3.0 + u(rng), 0.4 * u(rng), 0.3 * u(rng)},
                       {1.5 * u(rng), 2.8 + u(rng), 0.5 * u(rng)},
                       {1.2 * u(rng), 0.8 * u(rng), 3.1 + u(rng)}}};
    const int k = in_plane ? 1 : 2;
    const base::Vec3 tilt{shortlen * u(rng), shortlen * u(rng), shortlen};
    const double m = std::round(2.0 * u(rng));
    // The oracle searches the same lattice in the basis where the short
    // vector is itself a basis vector (row k less m times row 0), so that
    // its box stays small along the other axes.
    base::Mat3 basis = lat;
    basis[k] = tilt;
    lat[k] = base::operator+(base::operator*(m, lat[0]), tilt);
    const spgmodule::ImageChecker img(lat, in_plane);
    ASSERT_TRUE(img.usable);
    for (const bool same : {true, false}) {
      const base::Vec3 f = same ? base::Vec3{0.0, 0.0, 0.0} : base::Vec3{frac(rng), frac(rng), 0.2 * u(rng)};
      base::Vec3 fb = f;  // f in the oracle's basis: the same Cartesian vector
      fb[0] += m * f[k];
      fb[0] -= std::round(fb[0]);  // a lattice translation: the same images
      const double want = in_plane ? in_plane_brute_force(basis, fb, same, reach)
                                   : testing_support::min_image_distance(basis, fb, {0.0, 0.0, 0.0}, same, reach);
      SCOPED_TRACE(::testing::Message() << "trial " << trial << (same ? ", own images" : ", pair"));
      // A pair is handed over a few cells away: the same images.
      const base::Vec3 g = same ? f : base::Vec3{f[0] + 2.0, f[1] - 1.0, f[2] + (in_plane ? 0.0 : 3.0)};
      const double got = img.shortest(g, reach, same);
      if (!(want < reach)) {
        EXPECT_EQ(got, reach);
        continue;
      }
      ++shorter;
      EXPECT_NEAR(got, want, 1e-12 * reach);
      EXPECT_TRUE(img.too_close(g, want * (1 + 1e-9), same));
      EXPECT_FALSE(img.too_close(g, want * (1 - 1e-9), same));
    }
  }
  EXPECT_GT(shorter, 100);
}

// A flat cell (one lattice vector far shorter than the others: a layer
// collapsed onto itself) handed in a sheared basis, its rows as long as the
// structure bounds allow (1e5 Å, or 5,000 Å) and their short combination
// (such as a + 3b + 6c) as short as 1e-8 Å, or 1e-12 Å. Each cell is
// judged in full and in plane, for an atom's own images and for pairs, and
// compared with an exact rational search over the same rows (the numbers the
// program holds, taken as exact): the same image shorter than reach, at the
// same length, or none.
struct ImageQuery {
  base::Mat3 lat;
  base::Vec3 f;
  bool in_plane, same;
  double reach;
};

std::string hex(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", x);
  return buf;
}

// t[0] red[0][c] + t[1] red[1][c] + t[2] red[2][c] rounded once (the whole
// numbers t below 2^53): the rows of a sheared cell describe the lattice of
// `red` as closely as doubles can.
double whole_combination(const long long t[3], const base::Mat3& red, int c) {
  double sum = 0.0, err = 0.0;
  for (int r = 0; r < 3; ++r) {
    const double a = static_cast<double>(t[r]) * red[r][c];
    const double a_err = std::fma(static_cast<double>(t[r]), red[r][c], -a);
    const double s = sum + a;
    const double bb = s - sum;
    err += (sum - (s - bb)) + (a - bb) + a_err;
    sum = s;
  }
  return sum + err;
}

std::vector<ImageQuery> flat_sheared_queries(unsigned seed, int cells, double longest, double deepest) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), unit(0.0, 1.0);
  std::vector<ImageQuery> out;
  while (static_cast<int>(out.size()) < 4 * cells) {
    const bool in_plane = out.size() % 8 == 4;
    // A reduced basis: one short vector of 10^-deepest .. 0.1 Å (in plane:
    // one of the first two), the others 0.5 .. 50 Å, in random directions.
    base::Mat3 red{};
    for (auto& row : red) {
      for (double& x : row) x = u(rng);
      const double scale = (0.5 + 49.5 * unit(rng)) / base::length(row);
      for (double& x : row) x *= scale;
    }
    const int flat = in_plane ? 1 : 2;
    const double short_len = std::pow(10.0, -1.0 - (deepest - 1.0) * unit(rng));
    const double scale = short_len / base::length(red[flat]);
    for (double& x : red[flat]) x *= scale;
    // Sheared by whole numbers: row i gains k times row j while every row
    // stays shorter than `longest`. In plane the lattice is that of the
    // first two rows; the third (the stacking) gains whole rows of the plane
    // too, and so leans far over it.
    long long m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const int dim = in_plane ? 2 : 3;
    base::Mat3 lat = red;
    for (int step = 0; step < 60; ++step) {
      const int i = in_plane && step % 3 == 0 ? 2 : static_cast<int>(unit(rng) * dim) % dim;
      const int j = i == 2 && in_plane ? static_cast<int>(unit(rng) * 2) % 2
                                       : (i + 1 + static_cast<int>(unit(rng) * (dim - 1)) % (dim - 1)) % dim;
      const double room = longest / (base::length(lat[j]) + 1e-300);
      const long long k = static_cast<long long>(std::floor((unit(rng) - 0.5) * std::min(room, 1e12)));
      long long t[3];
      bool fits = true;
      for (int c = 0; c < 3; ++c) {
        fits = fits && std::fabs(static_cast<double>(k) * static_cast<double>(m[j][c])) < 0x1p50;
        t[c] = fits ? m[i][c] + k * m[j][c] : 0;
      }
      if (!fits) continue;
      base::Mat3 next = lat;
      for (int c = 0; c < 3; ++c) next[i][c] = whole_combination(t, red, c);
      if (!(base::length(next[i]) < longest)) continue;
      for (int c = 0; c < 3; ++c) m[i][c] = t[c];
      lat = next;
    }
    if (base::structure_fault(lat, {}, 1)) continue;
    const base::Vec3 zero{0.0, 0.0, 0.0};
    out.push_back({lat, zero, in_plane, true, 2.0});
    for (const double reach : {1.0, 4.0, 30.0}) {
      const base::Vec3 f{0.5 * u(rng), 0.5 * u(rng), 0.5 * u(rng)};
      out.push_back({lat, f, in_plane, false, reach});
    }
  }
  return out;
}

// The exact lengths (-1 for none shorter than reach), from the rational
// search in tests/oracles/shortest_image.py.
std::vector<double> exact_lengths(const std::vector<ImageQuery>& qs) {
  testing_support::TempDir dir;
  std::ostringstream in;
  for (const auto& q : qs) {
    in << hex(q.in_plane ? 2.0 : 3.0);
    for (const auto& row : q.lat)
      for (double x : row) in << ' ' << hex(x);
    for (double x : q.f) in << ' ' << hex(x);
    in << ' ' << hex(q.same ? 1.0 : 0.0) << ' ' << hex(q.reach) << '\n';
  }
  dir.write("queries", in.str());
  const std::string script = std::string(VELTRIS_SOURCE_DIR) + "/tests/oracles/shortest_image.py";
  const auto r = testing_support::run_command("/usr/bin/python3 " + testing_support::sh_quote(script) + " " +
                                              testing_support::sh_quote((dir.path() / "queries").string()) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<double> out;
  std::istringstream lines(r.out);
  for (std::string w; lines >> w;) out.push_back(w == "none" ? -1.0 : std::stod(w));
  EXPECT_EQ(out.size(), qs.size()) << r.out;
  return out;
}

TEST(ImageChecker, ShortestImageInFlatShearedCellsIsExact) {
  struct Table {
    unsigned seed;
    int cells;
    double longest, deepest;
  };
  // The last row's shortest vectors reach 1e-12 Å: two rows of the plane
  // almost parallel, their area a small difference of products of 1e9.
  for (const Table t : {Table{101, 100, 1e5, 8}, Table{202, 100, 5e3, 8}, Table{303, 60, 1e5, 12}}) {
    const auto qs = flat_sheared_queries(t.seed, t.cells, t.longest, t.deepest);
    const auto want = exact_lengths(qs);
    ASSERT_EQ(want.size(), qs.size());
    int found = 0, wrong = 0;
    for (size_t k = 0; k < qs.size(); ++k) {
      const auto& q = qs[k];
      SCOPED_TRACE(::testing::Message() << "seed " << t.seed << ", query " << k << (q.in_plane ? ", in plane" : "")
                                        << (q.same ? ", own images" : ", pair") << ", rows " << hex(q.lat[0][0])
                                        << " ...");
      const spgmodule::ImageChecker img(q.lat, q.in_plane);
      ASSERT_TRUE(img.usable);
      const double got = img.shortest(q.f, q.reach, q.same);
      if (want[k] < 0.0) {
        EXPECT_EQ(got, q.reach);
        EXPECT_FALSE(img.too_close(q.f, q.reach, q.same));
        wrong += got != q.reach;
        continue;
      }
      ++found;
      EXPECT_NEAR(got, want[k], 1e-12 * want[k]);
      EXPECT_TRUE(img.too_close(q.f, want[k] * (1 + 1e-10), q.same));
      EXPECT_FALSE(img.too_close(q.f, want[k] * (1 - 1e-10), q.same));
      wrong += !(std::fabs(got - want[k]) <= 1e-12 * want[k]);
    }
    // Both kinds of answer are well represented.
    EXPECT_GT(found, t.cells);
    EXPECT_GT(static_cast<int>(qs.size()) - found, t.cells / 4);
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
