// The plane-group table and the orbit engine every two-dimensional generator uses.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "base/random.h"
#include "layer/planegroup.h"
#include "support/periodic.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/tempdir.h"

using testing_support::sh_quote;

using base::Mat3;
using planegroup::Orbit;
using planegroup::Vec2;

namespace {

using testing_support::slurp;

const std::string kSource = VELTRIS_SOURCE_DIR;

}  // namespace

// The committed table is what the generator writes, and the generator's own
// check finds every position on its orbit in the reference layer groups.
TEST(PlaneGroupTable, MatchesTheReferenceLayerGroups) {
  testing_support::TempDir dir;
  const auto r = testing_support::run_command(
      "PATH=/usr/bin:/bin /usr/bin/python3 " + sh_quote(kSource + "/tools/gen_plane_group_table.py") + " table.cpp --check " +
      sh_quote(kSource + "/tests/fixtures/layer/layer_Wyckoff_planar.csv"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("0 differences"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("table.cpp"), slurp(kSource + "/src/layer/tables/dspacdata_table.cpp"));
}

// Every position gives multi(k) distinct points for generic parameters, the
// operations are closed, and only cm and c2mm are centred.
TEST(PlaneGroupTable, PositionsGiveTheirMultiplicities) {
  for (int g = 1; g <= 17; ++g) {
    SCOPED_TRACE(g);
    const auto& r = planegroup::group(g);
    EXPECT_EQ(r.nlattice_points, (g == 5 || g == 9) ? 2 : 1);
    EXPECT_EQ(r.centring, (g == 5 || g == 9) ? 'M' : 'P');
    for (int k = 0; k < r.nwyc; ++k) {
      EXPECT_EQ(r.ocp[k], 1.0);
      int n = 0;
      Orbit pts;
      planegroup::orbit(g, k, 0.1234, 0.3721, n, pts);
      EXPECT_EQ(n, r.multi[k]) << "position " << k;
      // The orbit is closed: every image of every point is one of the points.
      for (int i = 0; i < n; ++i) {
        Orbit img;
        int m = 0;
        planegroup::orbit_images(g, pts[i], m, img);
        for (int q = 0; q < m; ++q) {
          bool found = false;
          for (int j = 0; j < n && !found; ++j) found = planegroup::same_fraction(img[q], pts[j], 1e-9);
          EXPECT_TRUE(found);
        }
      }
    }
    for (int k = r.nwyc; k < lspgdatainfo::kMaxPlaneWyckoff; ++k) EXPECT_EQ(r.multi[k], 0);
  }
}

TEST(PlaneGroupEngine, OrbitsAndCoincidence) {
  Orbit pts;
  int n = 0;
  planegroup::orbit(2, 0, 0.5, 0.5, n, pts);  // p2 general position on the 2-fold axis
  EXPECT_EQ(n, 1);
  planegroup::orbit(17, 1, 0.3, 0.0, n, pts);  // p6mm (x, -x)
  EXPECT_EQ(n, 6);
  planegroup::orbit(17, 1, 0.0, 0.0, n, pts);
  EXPECT_EQ(n, 1);
  struct Case {
    Vec2 a, b;
    bool same;
  };
  for (const Case& c : {Case{{0.99995, 0.3}, {0.00003, 0.3}, true}, Case{{0.1, 0.3}, {0.1006, 0.3}, false},
                        Case{{0.9998, 0.0}, {0.0001, 0.0}, true}, Case{{0.0, 0.99998}, {0.0, 0.0}, true}}) {
    Orbit raw{}, out{};
    raw[0] = c.a;
    raw[1] = c.b;
    planegroup::reduce_points(raw, 2, planegroup::kSameFraction, n, out);
    EXPECT_EQ(n, c.same ? 1 : 2) << c.a[0] << " " << c.b[0];
  }
  // Cartesian coincidence across the cell edge, in the caller's tolerance.
  const Mat3 lat{{{4, 0, 0}, {0, 4, 0}, {0, 0, 10}}};
  Orbit raw{}, out{};
  raw[0] = {0.9999, 0.5};
  raw[1] = {0.0001, 0.5};
  planegroup::reduce_points_rows(lat, raw, 2, 0.001, n, out);
  EXPECT_EQ(n, 1);
  planegroup::reduce_points_cols(base::transpose(lat), raw, 2, 0.0001, n, out);
  EXPECT_EQ(n, 2);
}

TEST(PlaneGroupEngine, LatticeTypesWithTheCallersTolerance) {
  auto cell = [](double a, double b, double gamma_deg) {
    const double g = gamma_deg * M_PI / 180.0;
    return Mat3{{{a, 0, 0}, {b * std::cos(g), b * std::sin(g), 0}, {0, 0, 10}}};
  };
  struct Case {
    double a, b, gamma, tol;
    bool accept_60;
    int type;
  };
  for (const Case& c : {Case{3, 3, 90, 0.001, false, 3}, Case{3, 4, 90, 0.001, false, 2},
                        Case{3, 3, 120, 0.001, false, 4}, Case{3, 3, 60, 0.001, false, 1},
                        Case{3, 3, 60, 0.01, true, 4}, Case{3, 4, 120, 0.001, false, 1},
                        Case{3, 3.0099, 90, 0.01, true, 3}, Case{3, 3.0101, 90, 0.01, true, 2},
                        Case{3, 3, 89.5, 0.01, true, 3}, Case{3, 0, 90, 0.001, false, 0}}) {
    const Mat3 m = cell(c.a, c.b, c.gamma);
    EXPECT_EQ(planegroup::lattice_type_rows(m, c.tol, c.accept_60), c.type) << c.a << " " << c.b << " " << c.gamma;
    EXPECT_EQ(planegroup::lattice_type_cols(base::transpose(m), c.tol, c.accept_60), c.type);
  }
  int lo = 0, hi = 0;
  ASSERT_TRUE(planegroup::groups_of_type(2, lo, hi));
  EXPECT_EQ(lo, 3);
  EXPECT_EQ(hi, 9);
  EXPECT_FALSE(planegroup::groups_of_type(5, lo, hi));
}

// Cells: area, height, shape window over many draws; the deterministic classes
// exactly; impossible requests refused instead of looping.
TEST(PlaneGroupEngine, CellsOfEveryClass) {
  base::seed_random(7);
  for (int g = 1; g <= 17; ++g)
    for (int draw = 0; draw < 200; ++draw) {
      Mat3 lat{};
      ASSERT_TRUE(planegroup::plane_cell(g, 16.0, 7.5, lat));
      const double area = std::fabs(lat[0][0] * lat[1][1] - lat[0][1] * lat[1][0]);
      EXPECT_NEAR(area, 16.0, 1e-9);
      EXPECT_EQ(lat[2][2], 7.5);
      EXPECT_EQ(lat[0][1], 0.0);
      const double a = std::hypot(lat[0][0], lat[0][1]), b = std::hypot(lat[1][0], lat[1][1]);
      const double gamma = std::acos((lat[0][0] * lat[1][0]) / (a * b));
      EXPECT_GE(b / a, 0.2 - 1e-7);
      EXPECT_LE(b / a, 5.0 + 1e-9);
      if (g <= 2) {
        EXPECT_GT(gamma, 0.52 - 1e-6);
        EXPECT_LT(gamma, 2.62 + 1e-6);
      } else if (g <= 12) {
        EXPECT_NEAR(gamma, M_PI / 2, 1e-12);
        if (g >= 10) {
          EXPECT_NEAR(a, 4.0, 1e-12);
        }
      } else {
        EXPECT_NEAR(gamma, 2 * M_PI / 3, 1e-12);
        EXPECT_NEAR(a, b, 1e-12);
      }
    }
  Mat3 lat{};
  EXPECT_FALSE(planegroup::plane_cell(0, 16.0, 5.0, lat));
  EXPECT_FALSE(planegroup::plane_cell(18, 16.0, 5.0, lat));
  EXPECT_FALSE(planegroup::plane_cell(3, 0.0, 5.0, lat));
  EXPECT_FALSE(planegroup::plane_cell(1, -2.0, 5.0, lat));
  EXPECT_EQ(lat, Mat3{});
  // Below 0.2 square angstrom no rectangular or oblique cell meets the length
  // ratio window: the draw ends and reports it instead of looping.
  EXPECT_FALSE(planegroup::plane_cell(4, 0.05, 5.0, lat));
  EXPECT_FALSE(planegroup::plane_cell(1, 0.05, 5.0, lat));
  EXPECT_TRUE(planegroup::plane_cell(11, 0.05, 5.0, lat));
}

// The in-plane test sees images a fixed 3 x 3 loop misses in skewed cells and
// an atom's own images, against a brute-force oracle.
TEST(PlaneGroupEngine, InPlaneMinimumImageMatchesBruteForce) {
  base::seed_random(11);
  for (int trial = 0; trial < 300; ++trial) {
    const double a = 1.0 + 5.0 * base::random_uniform();
    const double ratio = trial % 2 ? 5.0 : 0.2;
    const double gamma = (20.0 + 140.0 * base::random_uniform()) * M_PI / 180.0;
    const Mat3 lat{{{a, 0, 0}, {ratio * a * std::cos(gamma), ratio * a * std::sin(gamma), 0}, {0, 0, 40}}};
    const spgmodule::ImageChecker img(lat, true);
    const Vec2 p{base::random_uniform(), base::random_uniform()}, q{base::random_uniform(), base::random_uniform()};
    const bool self = trial % 3 == 0;
    const double d = testing_support::min_image_distance(lat, {p[0], p[1], 0.5}, self ? base::Vec3{p[0], p[1], 0.5}
                                                                                    : base::Vec3{q[0], q[1], 0.5},
                                                         self, 30.0);
    for (double dmin : {0.9 * d, 1.1 * d})
      EXPECT_EQ(planegroup::too_close_in_plane(img, p, self ? p : q, dmin, self), dmin > d) << trial;
  }
}

// Type-by-type placement with the draws as hooks: counts come from the
// occupation hook, parameters from the draw hook; distances hold.
TEST(PlaneGroupEngine, TypeByTypePlacementUsesTheHooks) {
  base::seed_random(5);
  const Mat3 lat{{{6, 0, 0}, {0, 6, 0}, {0, 0, 10}}};
  const spgmodule::ImageChecker img(lat, true);
  base::Array2<double> dist(2, 2, 1.5);
  int parameter_draws = 0;
  auto draw = [&](double& u1, double& u2) {
    ++parameter_draws;
    planegroup::uniform_parameters(u1, u2);
  };
  // p4mm: type 0 one general orbit (8), type 1 the (1/2, 1/2) position (1).
  auto occupation = [](int t, std::array<int, lspgdatainfo::kMaxPlaneWyckoff>& orbits) {
    orbits[t == 0 ? 0 : 5] = 1;
    return true;
  };
  std::vector<planegroup::PlacedPoint> placed;
  ASSERT_TRUE(planegroup::place_types(11, 2, img, dist, 200, 5, occupation, draw, placed));
  EXPECT_GT(parameter_draws, 1);
  ASSERT_EQ(placed.size(), 9u);
  for (size_t i = 0; i < placed.size(); ++i)
    for (size_t j = i; j < placed.size(); ++j)
      EXPECT_GE(testing_support::min_image_distance(lat, {placed[i].p[0], placed[i].p[1], 0}, {placed[j].p[0], placed[j].p[1], 0},
                                                    i == j),
                1.5 - 1e-12);
  // An occupation hook that never succeeds fails the pattern, nothing placed.
  placed.clear();
  EXPECT_FALSE(planegroup::place_types(11, 1, img, dist, 10, 3,
                                       [](int, std::array<int, lspgdatainfo::kMaxPlaneWyckoff>&) { return false; },
                                       draw, placed));
  EXPECT_TRUE(placed.empty());
}
