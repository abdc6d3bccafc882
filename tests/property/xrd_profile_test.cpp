// Pseudo-Voigt broadening, background removal and reading of measured patterns.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "property/property_support.h"
#include "property/xrd.h"
#include "support/result_text.h"
#include "support/tempdir.h"

using xrdmodule::Peak;
using xrdmodule::Profile;
using xrdmodule::ProfileParams;

using testing_support::lines_of;

namespace {

double sum(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

int index_of(const Profile& p, double x) {
  for (int i = 0; i < p.n; ++i)
    if (std::abs(p.x[static_cast<size_t>(i)] - x) < 1e-9) return i;
  return -1;
}

}  // namespace

TEST(Profile, GridCountsAndBroadeningShapes) {
  Profile p;
  // Grids: two steps below the range to its upper end.
  xrdmodule::xrdbroad({{15.0, 1.0}}, 0.02, {0, 0, 0.01, 0, 0.1, 1}, 5.0, 10.0, p);
  EXPECT_EQ(p.n, 503);
  EXPECT_DOUBLE_EQ(p.x[0], 9.96);
  EXPECT_NEAR(p.x.back(), 20.0, 1e-9);
  xrdmodule::xrdbroad({{15.0, 1.0}}, 0.02, {0, 0, 0.01, 0, 0.1, 1}, 5.0, 8.0, p);
  EXPECT_EQ(p.n, 303);

  // Pure Gaussian with H = sqrt(W) everywhere: unit area before the division by
  // n, and half height at H/2 = 2 grid steps from the centre (ln 2 is held in
  // single precision).
  const double intensity = 3.0;
  xrdmodule::xrdbroad({{15.0, intensity}}, 0.02, {0, 0, 0.0064, 1, 1, 1.0}, 5.0, 10.0, p);
  ASSERT_TRUE(p.complete);
  const int c = index_of(p, 15.0);
  ASSERT_GE(c, 0);
  EXPECT_NEAR(sum(p.y) * 0.02 * p.n, intensity, 1e-9 * intensity);
  EXPECT_NEAR(p.y[static_cast<size_t>(c + 2)] / p.y[static_cast<size_t>(c)], 0.5, 1e-8);
  EXPECT_NEAR(p.y[static_cast<size_t>(c - 2)] / p.y[static_cast<size_t>(c)], 0.5, 1e-8);
  const Profile gauss = p;

  // Pure Lorentzian with Gamma = Y / cos(theta): a Cauchy peak of that width
  // taken at the grid angle; most of its area lies within the grid.
  xrdmodule::xrdbroad({{15.0, intensity}}, 0.02, {1, -1, 1, 0, 0.08, 0.0}, 5.0, 10.0, p);
  ASSERT_TRUE(p.complete);
  const double gamma = 0.08 / std::cos(15.0 / 2 * M_PI / 180);
  EXPECT_NEAR(p.y[static_cast<size_t>(c)] * p.n, intensity * 2.0 / (M_PI * gamma), 1e-9);
  EXPECT_NEAR(sum(p.y) * 0.02 * p.n, intensity, 0.01 * intensity);
  const Profile lor = p;

  // eta = 0.5: the mean of the two shapes at the same widths.
  xrdmodule::xrdbroad({{15.0, intensity}}, 0.02, {0, 0, 0.0064, 0, 0.08, 0.5}, 5.0, 10.0, p);
  for (int i = 0; i < p.n; i += 37) {
    const double lor_here = lor.y[static_cast<size_t>(i)];
    EXPECT_NEAR(p.y[static_cast<size_t>(i)], 0.5 * gauss.y[static_cast<size_t>(i)] + 0.5 * lor_here,
                1e-12);
  }

  // Zero intensities give a zero profile.
  xrdmodule::xrdbroad({{15.0, 0.0}, {16.0, 0.0}}, 0.02, {0, 0, 0.01, 0, 0.1, 0.5}, 5.0, 10.0, p);
  EXPECT_TRUE(p.complete);
  EXPECT_EQ(sum(p.y), 0.0);

  // V^2 > 4UW makes H^2 negative around tan(theta) = -V/2U: incomplete.
  xrdmodule::xrdbroad({{15.0, 1.0}}, 0.02, {1.0, -0.26, 0.01, 0, 0.1, 0.5}, 5.0, 10.0, p);
  EXPECT_FALSE(p.complete);

  // The fit's grid follows its lines: two steps below the first to one above the last.
  xrdmodule::broad_mnth({{28.0, 0.0}, {28.02, 5.0}, {28.04, 0.0}}, 0.02, {0, 0, 0.01, 0, 0.1, 1}, p);
  EXPECT_NEAR(p.x[0], 27.96, 1e-12);
  // (rounding of the count may end it at the last line itself)
  EXPECT_GE(p.x.back(), 28.04 - 1e-9);
  EXPECT_LE(p.x.back(), 28.06 + 1e-9);
}

TEST(MeasuredPattern, ReadsFreeFormRecordsWithoutALimit) {
  testing_support::TempDir dir;
  dir.write("a.dat", "10.0 5\n10.02, 6 99 junk\n10.04\n7\n10.06 8\nnot numbers\n10.08 9\n");
  const auto m = xrdmodule::read_pattern("a.dat");
  EXPECT_EQ(m.angle, (std::vector<double>{10.0, 10.02, 10.04, 10.06}));
  EXPECT_EQ(m.intensity, (std::vector<double>{5, 6, 7, 8}));
  {
    std::ofstream out("big.dat");
    for (int i = 0; i < 12345; ++i) out << 10 + 0.01 * i << ' ' << i << '\n';
  }
  EXPECT_EQ(xrdmodule::read_pattern("big.dat").angle.size(), 12345u);
  EXPECT_TRUE(xrdmodule::read_pattern("missing.dat").angle.empty());
}

TEST(Background, ClipsPeaksAndKeepsEveryPoint) {
  testing_support::TempDir dir;
  auto grid = [](int n) {
    std::vector<double> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = 10.0 + 0.02 * i;
    return x;
  };
  // A straight line is its own background.
  {
    const auto x = grid(501);
    std::vector<double> y;
    for (double v : x) y.push_back(100.0 + 3.0 * v);
    const auto net = xrdmodule::background(x, y);
    ASSERT_EQ(net.size(), 501u);
    for (double v : net) EXPECT_NEAR(v, 0.0, 1e-9);
    EXPECT_EQ(lines_of(dir.read("results/background")).size(), 501u);
  }
  // 510 points: the 9 after the last knot (point 501) take its background level.
  {
    const auto x = grid(510);
    std::vector<double> y(510, 50.0);
    for (int i = 500; i < 510; ++i) y[static_cast<size_t>(i)] = 50.0 + (i - 499);
    const auto net = xrdmodule::background(x, y);
    ASSERT_EQ(net.size(), 510u);
    EXPECT_EQ(lines_of(dir.read("results/background")).size(), 510u);
    for (int i = 501; i < 510; ++i) EXPECT_NEAR(net[static_cast<size_t>(i)], i - 499.0 - 1.0, 1e-9) << i;
  }
  // A narrow peak between knots stays at full height; one on a knot is pulled
  // down (the knot is clipped, so the background under it drops); values
  // below the background give zero.
  {
    const auto x = grid(101);
    std::vector<double> y(101, 20.0);
    y[12] = 120.0;  // between knots 0 and 25
    y[50] = 220.0;  // on a knot
    y[80] = 5.0;    // dip
    const auto net = xrdmodule::background(x, y);
    EXPECT_NEAR(net[12], 100.0, 1e-9);
    EXPECT_NEAR(net[50], 200.0, 1e-3);
    EXPECT_EQ(net[80], 0.0);
  }
  // 26 to 50 points: two knots and the straight line between them.
  {
    const auto x = grid(40);
    std::vector<double> y;
    for (double v : x) y.push_back(7.0 * v);
    y[15] += 10.0;
    const auto net = xrdmodule::background(x, y);
    EXPECT_NEAR(net[15], 10.0, 1e-9);
    // past the last knot (point 26) the background stays at the knot's level
    EXPECT_NEAR(net[39], 7.0 * (x[39] - x[25]), 1e-9);
  }
}

TEST(Background, SplineMatchesScipyNaturalCubicSpline) {
  testing_support::TempDir dir;
  // A curved baseline with peaks; compared where the net intensity is positive
  // (there background = intensity - net).
  std::vector<double> x, y;
  for (int i = 0; i < 476; ++i) {
    const double t = 20.0 + 0.02 * i;
    x.push_back(t);
    double v = 200.0 + 40.0 * std::sin(t / 1.7) + 3.0 * (t - 20.0) * (t - 20.0);
    for (double c : {21.3, 23.71, 26.05, 27.4}) v += 300.0 * std::exp(-std::pow((t - c) / 0.05, 2));
    y.push_back(v);
  }
  {
    std::ofstream out("xy.txt");
    out.precision(17);
    for (size_t i = 0; i < x.size(); ++i) out << x[i] << ' ' << y[i] << '\n';
  }
  const auto net = xrdmodule::background(x, y);
  dir.write("spline.py",
            "import numpy as np\n"
            "from scipy.interpolate import CubicSpline\n"
            "d=np.loadtxt('xy.txt'); X=d[::25,0].copy(); Y=d[::25,1].copy()\n"
            "for s in range(20):\n"
            "  for k in range(1,len(Y)-1):\n"
            "    Y[k]=min(Y[k],(Y[k-1]+Y[k+1])*0.5)\n"
            "for v in CubicSpline(X,Y,bc_type='natural')(d[:,0]): print(repr(float(v)))\n");
  std::istringstream ref(proptest::python("spline.py"));
  int compared = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    double bg = NAN;
    ref >> bg;
    if (bg > 0 && y[i] - bg > 1e-6) {
      EXPECT_NEAR(y[i] - net[i], bg, 1e-9) << i;
      ++compared;
    }
  }
  EXPECT_GT(compared, 200);
}
