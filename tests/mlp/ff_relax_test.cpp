// The optimiser of a GAP relaxation on its own: the cell-parameter transform
// against finite differences and ASE, the line minimiser on analytic
// functions, the VASP-layout files byte for byte and through ASE and the helper
// scripts, and the cycle driver on an analytic force field.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "base/basemath.h"
#include "base/fatal.h"
#include "base/textio.h"
#include "mlp/ff_cell.h"
#include "mlp/ff_relax.h"
#include "mlp/ff_vasp.h"
#include "mlp_support.h"
#include "relax/scripts_support.h"

using namespace mlp::ff;
using base::Mat3;
using base::Vec3;

namespace {

using mlp_test::numbers;
using testing_support::file_lines;

// The code sits between double quotes of the shell, so it must use single quotes itself and avoid
// $ and backticks. Python's error text joins the output and shows up in a failed comparison.
testing_support::RunResult py(const std::string& code) {
  return testing_support::run_command("/usr/bin/python3 -c \"" + code + "\" 2>&1");
}

// Rows are the lattice vectors. The first lies along x and the second in the xy plane, so the
// volume is the product of the diagonal, 4.2 * 3.9 * 4.4 = 72.072 A^3.
const Mat3 kTriclinic = {{{4.2, 0.0, 0.0}, {0.9, 3.9, 0.0}, {-0.6, 0.7, 4.4}}};

// A cell-only energy and its derivatives in a, b, c (per A) and the angles (per degree).
double cell_energy(const cell_params& p) {
  // The products p[0] * p[1] and p[3] * p[5] couple parameters, so a transform that mixes up its
  // rows or columns cannot pass by accident of a separable energy.
  return (p[0] - 5.0) * (p[0] - 5.0) + 2.0 * (p[1] - 4.0) * (p[1] - 4.0) + 0.5 * p[2] * p[2] +
         0.01 * (p[3] - 80.0) * (p[3] - 80.0) + 0.02 * (p[4] - 100.0) * (p[4] - 100.0) +
         0.03 * (p[5] - 70.0) * (p[5] - 70.0) + 0.1 * p[0] * p[1] + 0.002 * p[3] * p[5];
}
// Exact derivatives of cell_energy, to be changed together with it; the angle entries are per
// degree.
cell_params cell_gradient(const cell_params& p) {
  return {2.0 * (p[0] - 5.0) + 0.1 * p[1], 4.0 * (p[1] - 4.0) + 0.1 * p[0], p[2],
          0.02 * (p[3] - 80.0) + 0.002 * p[5], 0.04 * (p[4] - 100.0), 0.06 * (p[5] - 70.0) + 0.002 * p[3]};
}

// Mode 2 turns a matrix into lengths and angles in degrees. The matrix is taken by value, so the
// caller's cell stays as it is.
cell_params params_of(Mat3 lat) {
  cell_params p{};
  lat2matrix(p, lat, 2);
  return p;
}

}  // namespace

// Numerical strain derivatives of cell_energy go through celldrv and must come out as the analytic
// cell_gradient.
TEST(FfCell, StrainDerivativesOfACellEnergyBecomeCellParameterDerivatives) {
  for (const Mat3& lat : {kTriclinic, Mat3{{{5.0, 0.0, 0.0}, {-2.5, 4.33, 0.0}, {0.0, 0.0, 6.1}}}}) {
    const cell_params par = params_of(lat);
    // celldrv takes the lattice vectors as columns, while params_of takes them as rows.
    const Mat3 cell = base::transpose(lat);
    std::array<double, 6> strain{};
    // Central differences: the error falls with h squared, but a much smaller h would lose digits
    // in e[0] - e[1].
    const double h = 1e-6;
    for (int k = 0; k < 6; ++k) {
      double e[2];
      for (int sgn = 0; sgn < 2; ++sgn) {
        // rows' = rows (I + E), E symmetric with off-diagonal halves.
        Mat3 eps{};
        const double v = sgn == 0 ? h : -h;
        // Despite the name these are the off-diagonal pairs: strains 3, 4 and 5 are yz, xz and xy.
        const int diag[3][2] = {{1, 2}, {0, 2}, {0, 1}};
        // A shear v is split into two equal halves, which keeps E symmetric and makes v the full
        // change of the angle's cosine in a cubic cell.
        if (k < 3) eps[k][k] = v;
        else eps[diag[k - 3][0]][diag[k - 3][1]] = eps[diag[k - 3][1]][diag[k - 3][0]] = v / 2;
        Mat3 id = base::identity3();
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) id[i][j] += eps[i][j];
        e[sgn] = cell_energy(params_of(base::matmul(lat, id)));
      }
      strain[k] = (e[0] - e[1]) / (2 * h);
    }
    std::array<double, 6> got{};
    ASSERT_TRUE(celldrv(cell, par, strain, got));
    const cell_params want = cell_gradient(par);
    // The bound is absolute near zero and relative for large derivatives: 2e-6 for a wanted 0,
    // 2.2e-5 for a wanted 10.
    for (int p = 0; p < 6; ++p) EXPECT_NEAR(got[p], want[p], 2e-6 * (1.0 + std::fabs(want[p]))) << p;
  }
}

TEST(FfCell, CubicCellHandValues) {
  const double L = 3.7;
  const Mat3 cell = {{{L, 0, 0}, {0, L, 0}, {0, 0, L}}};
  const cell_params par{L, L, L, 90, 90, 90};
  // With lcos the angle columns hold derivatives of the cosine, otherwise of the angle in degrees.
  for (bool lcos : {false, true}) {
    double d[36];
    ASSERT_TRUE(setcellderv3d(cell, par, d, true, lcos, false));
    for (int k = 0; k < 6; ++k)
      for (int p = 0; p < 6; ++p) {
        // Entry k + 6 * p is the derivative of parameter p by strain k. Stretching an edge L by e
        // adds L * e; a shear v makes the cosine v, so the angle drops by v radians, or
        // 57.29577951 * v degrees.
        const double want = k != p ? 0.0 : p < 3 ? L : lcos ? 1.0 : -57.29577951;
        EXPECT_NEAR(d[k + 6 * p], want, 1e-8) << k << ' ' << p;
      }
  }
  std::array<double, 6> out{};
  ASSERT_TRUE(celldrv(cell, par, {1, 2, 3, 4, 5, 6}, out));
  // The matrix is diagonal here, so each strain derivative is divided by its own entry: 1 / 3.7 =
  // 0.27027 for the first length, -4 / 57.29577951 = -0.0698 for the first angle.
  const double want[6] = {1 / L, 2 / L, 3 / L, -4 / 57.29577951, -5 / 57.29577951, -6 / 57.29577951};
  for (int p = 0; p < 6; ++p) EXPECT_NEAR(out[p], want[p], 1e-9);
}

// The third vector is the sum of the first two, so the volume is zero and the strain matrix has no
// inverse; celldrv must return false and say so.
TEST(FfCell, SingularStrainMatrixIsReported) {
  // A flat cell (third vector in the plane of the others).
  const Mat3 lat = {{{3, 0, 0}, {0, 3, 0}, {3, 3, 0}}};
  std::array<double, 6> out{};
  // The message goes to standard output. The check on the result below is an EXPECT because an
  // ASSERT would leave the test with the capture still running.
  testing::internal::CaptureStdout();
  const bool ok = celldrv(base::transpose(lat), params_of(lat), {1, 1, 1, 1, 1, 1}, out);
  EXPECT_FALSE(ok);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("failure to invert cell-strain matrix in cellderv"),
            std::string::npos);
}

// ASE also puts the first vector along x and the second in the xy plane, so the matrices can be
// compared entry by entry.
TEST(FfCell, Lat2matrixAgreesWithAse) {
  const cell_params cases[] = {{4.0, 5.0, 6.0, 90, 90, 90}, {4.1, 4.7, 5.3, 71.0, 98.5, 113.2},
                               {3.0, 3.0, 7.0, 90, 90, 120}};
  for (const auto& c : cases) {
    std::ostringstream code;
    // 17 digits carry a double through text unchanged.
    code.precision(17);
    code << "from ase.geometry import cellpar_to_cell; print(*cellpar_to_cell([" << c[0] << ',' << c[1] << ','
         << c[2] << ',' << c[3] << ',' << c[4] << ',' << c[5] << "]).flatten())";
    const auto r = py(code.str());
    const auto want = numbers(r.out);
    ASSERT_EQ(want.size(), 9u) << r.out;
    // Mode 1 overwrites the angles with radians, so it works on a copy and c keeps the degrees
    // needed for the way back.
    cell_params p = c;
    Mat3 m{};
    lat2matrix(p, m, 1);
    EXPECT_NEAR(p[3], c[3] * kRadPerDeg, 1e-15);  // angles left in radians
    // ASE's flattened matrix is row by row: entry 5 is row 1, column 2.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i / 3][i % 3], want[i], 1e-8) << i;
    const cell_params back = params_of(m);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(back[k], c[k], 1e-7);
  }
}

// ---------------------------------------------------------------- line search

namespace {

// Records how the line minimiser samples its objective: how often, and in call order the first
// coordinate of each point.
struct Probe {
  int calls = 0;
  std::vector<double> first_positions;
};

// The lambda keeps references to c and probe, so both must outlive the search.
objective_fn quadratic(const std::vector<double>& c, Probe& probe) {
  return [&c, &probe](std::vector<double>& x, double& h, std::vector<double>& g) {
    ++probe.calls;
    h = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
      h += (x[i] - c[i]) * (x[i] - c[i]);
      // g receives the force, minus the gradient, which points downhill.
      g[i] = -2.0 * (x[i] - c[i]);
    }
    probe.first_positions.push_back(x[0]);
  };
}

}  // namespace

// The minimum lies one full step ahead for sign 1 and one full step behind for sign -1; both must
// end with the same point, direction and alpha.
TEST(FfLineSearch, QuadraticMinimumOnEitherSide) {
  const std::vector<double> c = {0.1, 0.2, -0.15};
  for (double sign : {1.0, -1.0}) {
    Probe probe;
    std::vector<double> xc(3, 0.0), gg(3), pvect = {sign * c[0], sign * c[1], sign * c[2]};
    // h must hold the objective at the entry point, here 0.01 + 0.04 + 0.0225 = 0.0725. The alpha
    // of 7 is a decoy that the first call (icalcn 0) must ignore.
    double h = 0.1 * 0.1 + 0.2 * 0.2 + 0.15 * 0.15, alpha = 7.0;
    bool ok = false;
    int icalcn = 0;
    olinmin(xc, alpha, pvect, h, ok, gg, quadratic(c, probe), icalcn);
    EXPECT_TRUE(ok);
    EXPECT_EQ(icalcn, 1);
    // The first trial lies a quarter of alpha along the direction: 0.025 for sign 1.
    EXPECT_NEAR(probe.first_positions[0], 0.25 * sign * c[0], 1e-15);  // alpha taken as 1 on the first call
    EXPECT_NEAR(h, 0.0, 1e-20);
    EXPECT_NEAR(alpha, 1.0, 1e-12);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(xc[i], c[i], 1e-12);
      EXPECT_DOUBLE_EQ(pvect[i], c[i]);  // reversed towards the accepted point when it lay behind
    }
    EXPECT_LE(probe.calls, 8);
  }
}

// With icalcn 1 the alpha passed in is used, so the first trial lies at 0.4 / 4 = 0.1. The
// objective leaves the gradient alone, so this search has to get by on energies.
TEST(FfLineSearch, ShiftedQuarticAndLaterCallsKeepAlpha) {
  Probe probe;
  auto f = [&probe](std::vector<double>& x, double& h, std::vector<double>&) {
    ++probe.calls;
    h = 0.1;
    for (double v : x) h += std::pow(v - 0.3, 4);
    probe.first_positions.push_back(x[0]);
  };
  std::vector<double> xc(2, 0.0), gg(2), pvect = {1.0, 1.0};
  // The value at x = 0: 0.1 + 2 * 0.0081 = 0.1162.
  double h = 0.1 + 2 * std::pow(0.3, 4), alpha = 0.4;
  const double h0 = h;
  bool ok = false;
  int icalcn = 1;
  olinmin(xc, alpha, pvect, h, ok, gg, f, icalcn);
  EXPECT_NEAR(probe.first_positions[0], 0.1, 1e-15);
  EXPECT_TRUE(ok);
  EXPECT_LT(h, h0);
  // A quartic is flat near its minimum, so the place is held loosely: 0.15 away the energy is only
  // 0.001 above the lowest.
  EXPECT_NEAR(xc[0], 0.3, 0.15);
  EXPECT_DOUBLE_EQ(xc[0], xc[1]);
  // The returned h must belong to the returned point, not to some other probe.
  EXPECT_NEAR(h, 0.1 + 2 * std::pow(xc[0] - 0.3, 4), 1e-15);
  EXPECT_LE(probe.calls, 7);
}

// With no direction every probe falls on the entry point and no lower value exists, so the search
// must give up and leave xc exactly as it was.
TEST(FfLineSearch, ZeroDirectionFailsAfterThreeEvaluations) {
  const std::vector<double> c = {0.5, 0.5};
  Probe probe;
  std::vector<double> xc = {0.1, 0.2}, gg(2), pvect(2, 0.0);
  double h = 0.4 * 0.4 + 0.3 * 0.3, alpha = 1.0;
  // Starts as true, so the false below can only come from the search.
  bool ok = true;
  int icalcn = 1;
  olinmin(xc, alpha, pvect, h, ok, gg, quadratic(c, probe), icalcn);
  EXPECT_FALSE(ok);
  EXPECT_EQ(probe.calls, 3);
  EXPECT_EQ(xc, (std::vector<double>{0.1, 0.2}));
}

TEST(FfLineSearch, NonFiniteProbesAreNeverAccepted) {
  // Minimum at 0.5 along the line, but the objective has no value beyond 0.2.
  auto f = [](std::vector<double>& x, double& h, std::vector<double>&) {
    h = x[0] > 0.2 ? std::nan("") : (x[0] - 0.5) * (x[0] - 0.5);
  };
  std::vector<double> xc = {0.0}, gg(1), pvect = {1.0};
  // With alpha 1 the first trial, a quarter step, is 0.25 and already beyond 0.2, so the search
  // meets a NaN at once and has to come back.
  double h = 0.25, alpha = 1.0;
  bool ok = false;
  int icalcn = 1;
  olinmin(xc, alpha, pvect, h, ok, gg, f, icalcn);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(std::isfinite(h));
  EXPECT_LE(xc[0], 0.2);
  EXPECT_NEAR(h, (xc[0] - 0.5) * (xc[0] - 0.5), 1e-15);

  // Nowhere finite but at the entry point: the entry point is kept.
  auto nowhere = [](std::vector<double>& x, double& h, std::vector<double>&) {
    h = x[0] == 0.0 ? 1.0 : std::nan("");
  };
  // Position and energy are reset as a pair; the other arguments, ok = true among them, carry over
  // from the search above.
  xc = {0.0};
  h = 1.0;
  olinmin(xc, alpha, pvect, h, ok, gg, nowhere, icalcn);
  EXPECT_FALSE(ok);
  EXPECT_EQ(xc[0], 0.0);
}

// ---------------------------------------------------------------- VASP files

TEST(FfVasp, ConversionsWrapOnce) {
  const Mat3 lat = {{{4, 0, 0}, {0, 4, 0}, {0, 0, 4}}};
  std::vector<Vec3> pos = {{-1.0, 5.0, 4.0}, {-6.0, 10.0, 2.0}}, frac;
  cart2frac(lat, pos, frac);
  // Each coordinate is shifted by at most one cell: -0.25 becomes 0.75 and 1.25 becomes 0.25,
  // while exactly 1.0 stays 1.0.
  EXPECT_EQ(frac[0], (Vec3{0.75, 0.25, 1.0}));
  // Two cells out is brought back by only one: -1.5 becomes -0.5 and 2.5 becomes 1.5.
  EXPECT_EQ(frac[1], (Vec3{-0.5, 1.5, 0.5}));
  const Mat3 inv = inv_33(kTriclinic);
  const Mat3 id = base::matmul(kTriclinic, inv);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(id[i][j], i == j, 1e-14);
  // Unpacking and packing again: 1.3 -> 0.3, -0.2 -> 0.8, 2.5 -> 0.5, 3.5 -> 1.5.
  std::vector<double> xc = {4, 4, 4, 90, 90, 90, 1.3, -0.2, 2.5, 3.5, 0.5, 0.5}, gc;
  Mat3 l{};
  std::vector<Vec3> p;
  // The variable vector holds three lengths, three angles in degrees, then three fractional
  // coordinates per atom, hence 12 entries for two atoms.
  relaxv2struct(xc, l, p);
  std::vector<double> x2;
  double h = 0;
  // With zero target pressure the enthalpy is the energy alone, so h must come back as the -1
  // passed in.
  struct2relaxv(l, p, -1.0, std::vector<Vec3>(2), std::array<double, 6>{}, std::array<double, 6>{}, x2, h, gc);
  ASSERT_EQ(x2.size(), 12u);
  const double want[6] = {0.3, 0.8, 0.5, 1.5, 0.5, 0.5};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(x2[6 + k], want[k], 1e-12);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(x2[k], xc[k], 1e-9);
  // The bound is finer than the tiny cosine a rounded right angle gives, so the same degree factor
  // is required, not a zero.
  EXPECT_NEAR(l[1][0], 4.0 * std::cos(90 * kRadPerDeg), 1e-20);  // the optimiser's own degree factor
  EXPECT_EQ(h, -1.0);
}

TEST(FfVasp, FixedColumnsOfContcarAndOutcar) {
  testing_support::TempDir t;
  const Mat3 lat = {{{5.4309, 0, 0}, {0, 5.4309, 0}, {0, 0, 5.4309}}};
  std::vector<Vec3> pos = {{0, 0, 0}, {1.357725, 1.357725, 1.357725}};
  std::vector<Vec3> force = {{0.1, -0.2, 0.03}, {-0.1, 0.2, -0.03}};
  // The stress is in GPa in the order xx, xy, xz, yy, yz, zz; the target pressure lists its three
  // normal components first.
  write_vasp({14, 14}, lat, pos, -8.6732, force, {1, 2, 3, 4, 5, 6}, {2, 2, 2, 0, 0, 0});
  const auto c = file_lines("CONTCAR");
  ASSERT_EQ(c.size(), 10u);
  EXPECT_EQ(c[0], " written by GAP");
  EXPECT_EQ(c[1], " 1.0");
  EXPECT_EQ(c[2], "        5.4309000000        0.0000000000        0.0000000000");
  EXPECT_EQ(c[5], " Si");
  EXPECT_EQ(c[6], "    2");
  EXPECT_EQ(c[7], "Direct");
  // Atom 2 in fractions of the cell: 1.357725 / 5.4309 = 0.25.
  EXPECT_EQ(c[9], "        0.2500000000        0.2500000000        0.2500000000");
  const auto o = file_lines("OUTCAR");
  // Returns the first line that holds the key, so a key must not occur earlier in another role.
  auto find = [&o](const std::string& key) {
    for (const auto& l : o)
      if (l.find(key) != std::string::npos) return l;
    return std::string("(none)");
  };
  EXPECT_EQ(o[0], " VRHFIN =Si");
  // Times ten for kB and reordered to xx, yy, zz, xy, yz, xz: 1 2 3 4 5 6 becomes 10 40 60 20 50
  // 30.
  EXPECT_EQ(find("in kB"),
            " in kB      10.000000      40.000000      60.000000      20.000000      50.000000      30.000000");
  // The mean normal stress less the target: (10 + 40 + 60) / 3 - 20 = 16.666667 kB.
  EXPECT_EQ(find("external"), " external pressure =      16.666667   kB     Pullay stress =      20.000000   kB");
  EXPECT_EQ(find("POSITION"), " POSITION                                       TOTAL-FORCE(eV/Angst)");
  EXPECT_EQ(find("energy  without"), "       energy  without entropy=      -8.673200      -4.336600");
  // Energy plus pressure times volume, with the factor that turns GPa A^3 into eV: 160.18 A^3 at 2
  // GPa adds 1.9995 to -8.6732, giving about -6.6737 eV.
  const double h = 5.4309 * 5.4309 * 5.4309 * 0.006241460893 * 2 - 8.6732;
  char buf[128];
  std::snprintf(buf, sizeof buf, "       enthalpy is  TOTEN    =%15.6f%15.6f", h, h / 2);
  // This must be the very last line of the file; the second number is per atom.
  EXPECT_EQ(o.back(), buf);
  EXPECT_EQ(find("      1.357725"), "       1.357725       1.357725       1.357725      -0.100000       0.200000      -0.030000");
}

TEST(FfVasp, SevenElementsAndNonContiguousBlocks) {
  testing_support::TempDir t;
  const Mat3 lat = {{{9, 0, 0}, {0, 9, 0}, {0, 0, 9}}};
  // Atomic numbers, one per atom. Helium appears twice, so the counts differ from the element list
  // and a mix-up would show.
  std::vector<int> sp = {1, 2, 2, 3, 4, 5, 6, 7};
  std::vector<Vec3> pos(sp.size()), force(sp.size());
  for (size_t i = 0; i < sp.size(); ++i) pos[i] = {0.5 + i, 1.0, 2.0};
  write_vasp(sp, lat, pos, -1.0, force, {}, {});
  auto c = file_lines("CONTCAR");
  ASSERT_GE(c.size(), 10u);
  const std::string& s = c[5];
  // Six elements fill the first symbol line and the seventh opens a new one. The gaps between
  // columns grow along the line, so each offset is checked by itself.
  ASSERT_EQ(s.size(), 93u);
  EXPECT_EQ(s.substr(0, 3), " H ");
  EXPECT_EQ(s.substr(9, 2), "He");
  EXPECT_EQ(s.substr(22, 2), "Li");
  EXPECT_EQ(s.substr(40, 2), "Be");
  EXPECT_EQ(s.substr(63, 2), "B ");
  EXPECT_EQ(s.substr(91, 2), "C ");
  EXPECT_EQ(c[6], " N ");
  // Counts are four wide and split after six like the symbols: the sixth starts at 101 and ends
  // the line at 105.
  ASSERT_EQ(c[7].size(), 105u);
  EXPECT_EQ(c[7].substr(1, 4), "   1");
  EXPECT_EQ(c[7].substr(11, 4), "   2");
  EXPECT_EQ(c[7].substr(101, 4), "   1");
  EXPECT_EQ(c[8], "    1");
  EXPECT_EQ(c[9], "Direct");
  auto o = file_lines("OUTCAR");
  EXPECT_EQ(o[0], " VRHFIN =H");

  // Si Si O Si: the counts are the runs (2, 1, 1) and add up to the atoms, so
  // ASE reads every row with its element.
  write_vasp({14, 14, 8, 14}, lat, std::vector<Vec3>(4, Vec3{1, 2, 3}), -1.0, std::vector<Vec3>(4), {}, {});
  // The files have just been rewritten, so the lines read earlier no longer hold.
  c = file_lines("CONTCAR");
  // Si is written twice because its run is broken by O; the symbols sit at offsets 1, 9 and 22,
  // the same columns as above.
  EXPECT_EQ(c[5], " Si" + std::string(6, ' ') + "O " + std::string(11, ' ') + "Si");
  EXPECT_EQ(c[6], "    2" + std::string(6, ' ') + "   1" + std::string(11, ' ') + "   1");
  const auto r = py("import ase.io; a = ase.io.read('CONTCAR', format='vasp'); print(a.get_chemical_symbols())");
  EXPECT_EQ(r.out, "['Si', 'Si', 'O', 'Si']\n");
}

TEST(FfVasp, AseAndHelperScriptsReadTheFiles) {
  relax_testing::ScriptDir t;
  // The third atom lies outside the cell, so its CONTCAR and OUTCAR positions may differ by whole
  // lattice vectors; the script below allows for that.
  std::vector<Vec3> pos = {{0.2, 0.3, 0.4}, {2.0, 1.9, 2.1}, {-0.3, 3.0, 4.9}};
  std::vector<Vec3> force = {{0.01, 0.02, -0.01}, {0.0, -0.02, 0.01}, {-0.01, 0.0, 0.0}};
  write_vasp({14, 14, 6}, kTriclinic, pos, -11.25, force, {0.1, 0.01, 0.02, -0.1, 0.0, 0.05}, {0.5, 0.5, 0.5, 0, 0, 0});
  auto r = py(
      "import ase.io, numpy as np\n"
      "a = ase.io.read('CONTCAR', format='vasp')\n"
      "lines = open('OUTCAR').read().split('\\n')\n"
      "k = [i for i, l in enumerate(lines) if 'TOTAL-FORCE' in l][0]\n"
      "cart = np.array([[float(x) for x in lines[k + 2 + i].split()[:3]] for i in range(3)])\n"
      "cell = np.array([[float(x) for x in lines[k - 3 + i].split()] for i in range(3)])\n"
      "print(np.abs(a.cell[:] - cell).max() < 1e-6, a.get_chemical_symbols())\n"
      "d = a.get_scaled_positions(wrap=False) - np.linalg.solve(cell.T, cart.T).T\n"
      "print(np.abs(d - np.round(d)).max() < 1e-6)\n");
  EXPECT_EQ(r.out, "True ['Si', 'Si', 'C']\nTrue\n");
  const double v = std::fabs(base::det(kTriclinic));
  // The target of 0.5 GPa adds 72.072 * 0.006241460893 * 0.5 = 0.2249 eV, so the enthalpy is about
  // -11.0251 eV and -3.6750 eV per atom.
  const double h = -11.25 + v * 0.006241460893 * 0.5;
  const auto e = numbers(t.run("python getenth.py").out);
  ASSERT_EQ(e.size(), 1u);
  // OUTCAR carries six decimals, which sets the bound. The enthalpy per atom is wanted here, while
  // getenergy.py below gives the energy without the pressure term.
  EXPECT_NEAR(e[0], h / 3, 2e-6);
  EXPECT_EQ(t.run("python getenergy.py").out, "-11.250000\n");
  EXPECT_EQ(t.run("python contcar.py").status, 0);
  EXPECT_TRUE(t.exists("CONTCAR_PSO"));
}

TEST(FfVasp, PlaceholderFilesReadAsAFailedRelaxation) {
  relax_testing::ScriptDir t;
  // Four elements in runs of 2, 1, 1, 1. These files break their element lines after three, not
  // after six as the real ones do.
  write_fake_vasp({14, 14, 8, 1, 6});
  const auto c = file_lines("CONTCAR");
  EXPECT_EQ(c[2], "        1.0000000000        1.0000000000        1.0000000000");
  EXPECT_EQ(c[5], "   Si   O    H ");
  EXPECT_EQ(c[6], "   C ");
  EXPECT_EQ(c[7], "    2    1    1");
  EXPECT_EQ(c[8], "    1");
  EXPECT_EQ(c[9], "Cartesian");
  // Ten header lines and one line for each of the five atoms.
  EXPECT_EQ(c.size(), 15u);
  const auto o = file_lines("OUTCAR");
  EXPECT_EQ(o[3], " VRHFIN =C");
  EXPECT_EQ(o[4], " ions per type = 2 1 1 1");
  EXPECT_EQ(o[o.size() - 3], " " + std::string(67, '-'));
  EXPECT_EQ(o[o.size() - 4],
            "       1.000000       1.000000       1.000000      10.000000      10.000000      10.000000");
  EXPECT_EQ(o.back(), "       enthalpy is  TOTEN    =    9999.000000");
  // getenth.py must report its failure value for these files, although the energy line still reads
  // as a plain 9999.
  EXPECT_EQ(t.run("python getenth.py").out, relax_testing::kFailure);
  EXPECT_EQ(t.run("python getenergy.py").out, "9999.000000\n");
  // The mean runs over components, not atoms: (9 + 0 + 16) / 3.
  EXPECT_DOUBLE_EQ(rmse_force({{3, 0, 4}}), std::sqrt(25.0 / 3.0));
  EXPECT_EQ(rmse_force({{0, 0, 0}, {0, 0, 0}}), 0.0);
  // No atoms gives 0 instead of the NaN of 0 / 0.
  EXPECT_EQ(rmse_force({}), 0.0);
}

// ---------------------------------------------------------------- driver

namespace {

// Energy B/2 (V - V0)^2 / V0 of the volume plus springs K/2 |f - f0|^2 that
// hold each atom at a fractional site: stress from the volume term only.
class toy_field : public force_field {
 public:
  // v0 is in A^3, bulk in eV/A^3 (0.6 is about 96 GPa) and k in eV per squared fractional
  // coordinate.
  double v0 = 150.0, bulk = 0.6, k = 300.0;  // about silicon's stiffness
  // One site per atom, to be set before calc runs on a field that is not flat, since it is indexed
  // by atom.
  std::vector<Vec3> f0;
  // Counts load calls, so a test can check that the driver loads the model once per run.
  int loads = 0;
  bool nan_below = false;  // no value for volumes below v0
  bool flat = false;       // zero everywhere
  void load() override { ++loads; }
  void calc(const std::vector<int>&, const Mat3& lat, const std::vector<Vec3>& pos, double& e,
            std::vector<Vec3>& force, std::array<double, 6>& s) override {
    const double v = base::cal_volume(lat);
    const Mat3 inv = inv_33(lat);
    force.assign(pos.size(), Vec3{});
    s = {};
    e = 0.0;
    // Leaves after the outputs are zeroed, so a flat field returns zeros and not leftovers from
    // the previous call.
    if (flat) return;
    e = 0.5 * bulk * (v - v0) * (v - v0) / v0;
    for (size_t i = 0; i < pos.size(); ++i) {
      const Vec3 f = base::mul_vm(pos[i], inv);
      for (int a = 0; a < 3; ++a) {
        const double d = f[a] - f0[i][a];
        e += 0.5 * k * d * d;
        // The springs act on fractional coordinates, so the Cartesian force comes by the chain
        // rule: d f_a / d x_c is inv[c][a].
        for (int c = 0; c < 3; ++c) force[i][c] -= k * d * inv[c][a];
      }
    }
    // Positive under compression, in GPa: a volume of 147 against 150 gives 0.6 * 3 / 150 * 160.2
    // = 1.92.
    const double p = -bulk * (v - v0) / v0 * 160.2001861526163;
    // Entries 0, 3 and 5 are xx, yy and zz in the order xx, xy, xz, yy, yz, zz.
    s[0] = s[3] = s[5] = p;
    if (shear != 0.0) {
      // shear/2 sum over i != j of G_ij^2, G = lat lat^T the metric: zero for
      // a right-angled cell. Under a strain eps (rows r -> r (1 + eps)^T) its
      // derivative is 2 lat^T D lat with D = dE/dG, and the stress (positive
      // under compression) is minus that over the volume.
      Mat3 d{};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          if (i != j) {
            const double g = base::dot(lat[i], lat[j]);
            // The loops visit each pair of vectors in both orders, so a pair adds shear * g * g in
            // all.
            e += 0.5 * shear * g * g;
            d[i][j] = shear * g;
          }
      double m[3][3] = {};
      // Here k and l are Cartesian directions and not the spring constant.
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l)
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[k][l] += 2.0 * lat[i][k] * d[i][j] * lat[j][l];
      const double to_gpa = -160.2001861526163 / v;
      // The matrix is symmetric because d is, so its upper triangle is enough.
      const std::array<double, 6> ds{m[0][0], m[0][1], m[0][2], m[1][1], m[1][2], m[2][2]};
      for (int k = 0; k < 6; ++k) s[k] += to_gpa * ds[k];
    }
    // Comes last so that nothing overwrites it. Only the energy is lost; forces and stress stay
    // finite, so the driver has to test the energy.
    if (nan_below && v < v0) e = std::nan("");
  }
  double shear = 0.0;  // stiffness of the cell's angles (eV/A^4), none by default
};

// What a run leaves: its log, the driver's return value, and the cell and atoms it changed in
// place.
struct ToyRelaxed {
  std::string out;
  bool finite = false;
  Mat3 lat{};
  std::vector<Vec3> pos;
};

// Sets the two sites in ff itself, so callers choose only the stiffness and the switches. The same
// start is used each time, which makes runs comparable.
ToyRelaxed relax_toy(toy_field& ff, double pressure, int maxcycle, double ftol, double gtol) {
  ToyRelaxed r;
  // The volume is 154.336 A^3, 2.9 % above the default v0. The first vector is off the x axis, so
  // the driver has to turn the cell.
  r.lat = {{{5.6, 0.1, 0.0}, {0.0, 5.3, 0.0}, {0.2, 0.0, 5.2}}};
  r.pos = {{1.0, 1.2, 1.1}, {3.0, 2.8, 2.5}};
  ff.f0 = {{0.25, 0.25, 0.25}, {0.5, 0.5, 0.5}};
  std::ostringstream o;
  r.finite = relax_main_conj({14, 14}, r.lat, r.pos, {pressure, pressure, pressure, 0, 0, 0}, maxcycle, ftol, gtol, ff, o);
  r.out = o.str();
  return r;
}

}  // namespace

TEST(FfDriver, RelaxesVolumeAndSitesAndWritesHeader) {
  testing_support::TempDir t;
  for (double p : {0.0, 3.0}) {
    toy_field ff;
    const ToyRelaxed r = relax_toy(ff, p, 300, 1e-8, 1e-3);
    ASSERT_TRUE(r.finite) << r.out;
    EXPECT_EQ(ff.loads, 1);
    // The volume where the field's pressure equals the target: at 3 GPa, 150 * (1 - 0.018724 /
    // 0.6) = 145.32 A^3.
    const double want = ff.v0 * (1.0 - p * kGpaA3ToEv / ff.bulk);
    EXPECT_NEAR(base::cal_volume(r.lat), want, 3e-3 * want) << r.out;
    std::vector<Vec3> frac;
    cart2frac(r.lat, r.pos, frac);
    for (int i = 0; i < 2; ++i)
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(frac[i][a], ff.f0[i][a], 2e-3) << r.out;
    // After the first cycle vector 1 lies along x and vector 2 in the xy plane.
    EXPECT_NEAR(r.lat[0][1], 0.0, 1e-12);
    EXPECT_NEAR(r.lat[1][2], 0.0, 1e-12);
    // The 12 variables are six cell parameters and three coordinates for each of the two atoms.
    EXPECT_EQ(r.out.substr(0, 215),
              " ***************************************************\n"
              " ***            GEOMETRY OPTIMIZATION            ***\n"
              " ***************************************************\n"
              "Number of atoms =       2\nNumber of variables =      12\n");
    std::ostringstream head;
    head << "Pressure of configuration =" << textio::fmt_f(p, 8, 3) << "\n    ftol =   0.0000000100\n"
         << "    gtol =   0.0010000000\n  Cycle:      1  Energy:";
    EXPECT_NE(r.out.find(head.str()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" \n END OF STRUCTURE OPTIMIZATION\n \n"), std::string::npos);
    EXPECT_TRUE(r.out.find("** Energy convergence**") != std::string::npos ||
                r.out.find("**Gtol satisfied**") != std::string::npos)
        << r.out;
    // The last CONTCAR is the structure handed back.
    const auto c = file_lines("CONTCAR");
    EXPECT_EQ(c[2], textio::fmt_f(r.lat[0][0], 20, 10) + textio::fmt_f(r.lat[0][1], 20, 10) +
                        textio::fmt_f(r.lat[0][2], 20, 10));
  }
}

// A cell sheared 3 degrees from the right-angled minimum of its field,
// everything else in place (some GPa of shear stress). After two cycles a
// line search finds no lower point along its direction: that cycle leaves the
// energy unchanged, so the energy test alone is met with the cell still half
// a degree off. The relaxation must go on until every stress component is
// within 5 gtol GPa of the target: then the cell is right-angled.
TEST(FfDriver, AShearedCellRelaxesUntilEveryStressComponentConverges) {
  testing_support::TempDir t;
  toy_field ff;
  ff.shear = 0.03;
  const double a = std::cbrt(ff.v0), g = 93.0 * std::acos(-1.0) / 180.0;
  // The third vector is lengthened by 1 / sin(g) to make up for the area lost to the shear, so the
  // volume is exactly v0 and the volume term exerts no stress.
  Mat3 lat = {{{a, 0.0, 0.0}, {a * std::cos(g), a * std::sin(g), 0.0}, {0.0, 0.0, a / std::sin(g)}}};
  ff.f0 = {{0.25, 0.25, 0.25}, {0.5, 0.5, 0.5}};
  // With the atoms on their sites the springs are at rest too, which leaves the angles as the only
  // thing to relax.
  std::vector<Vec3> pos = {base::mul_vm(ff.f0[0], lat), base::mul_vm(ff.f0[1], lat)};
  const double gtol = 1e-3;
  std::ostringstream o;
  ASSERT_TRUE(relax_main_conj({14, 14}, lat, pos, {0, 0, 0, 0, 0, 0}, 300, 1e-8, gtol, ff, o));
  EXPECT_EQ(o.str().find("NOT CONVERGED"), std::string::npos) << o.str();
  double e = 0.0;
  std::vector<Vec3> force;
  std::array<double, 6> s{};
  // The stress is taken afresh from the field at the returned structure, so the check does not
  // lean on what the driver printed.
  ff.calc({14, 14}, lat, pos, e, force, s);
  // Entries 1, 2 and 4 are xy, xz and yz; the target is zero, so the bound is 0.005 GPa.
  for (int k : {1, 2, 4}) EXPECT_LE(std::fabs(s[static_cast<size_t>(k)]), 5 * gtol) << "component " << k;
  const cell_params p = params_of(lat);
  for (int k = 3; k < 6; ++k) EXPECT_NEAR(p[static_cast<size_t>(k)], 90.0, 0.01) << "angle " << k - 2;
}

TEST(FfDriver, StopTestsAndFailedSearches) {
  testing_support::TempDir t;
  toy_field ff;
  // With both tolerances at zero this run is meant to use up its two cycles, so the limit is what
  // ends it.
  ToyRelaxed r = relax_toy(ff, 0.0, 2, 0.0, 0.0);
  EXPECT_NE(r.out.find("  Cycle:      2"), std::string::npos);
  EXPECT_NE(r.out.find(" **Reach maxcycle**           2\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("  Cycle:      3"), std::string::npos);

  // A flat field: every search fails; without an energy or gradient limit the
  // zero previous gradient must not make the conjugate step NaN.
  toy_field flat;
  flat.flat = true;
  // A gradient size cannot fall below -1 and the energy change is not below 0, so neither test can
  // end the run and all four cycles meet a failed search.
  r = relax_toy(flat, 0.0, 4, 0.0, -1.0);
  ASSERT_TRUE(r.finite);
  size_t n = 0;
  // One message per cycle is expected; moving on by one character after each hit finds the next.
  for (size_t at = 0; (at = r.out.find("can not locate minimum, use default step", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, 4u);
  EXPECT_NE(r.out.find(" **Optimization failure**"), std::string::npos);
  EXPECT_NE(r.out.find("**Reach maxcycle**"), std::string::npos);
  std::ifstream in("OUTCAR");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("nan"), std::string::npos);
  // With a positive ftol the first failed search ends the run.
  r = relax_toy(flat, 0.0, 4, 1e-6, -1.0);
  // An unchanged energy is below 1e-6, so the energy test is met at the first failed search,
  // before a failure would be reported.
  EXPECT_NE(r.out.find("** Energy convergence**"), std::string::npos);
  EXPECT_EQ(r.out.find("**Optimization failure**"), std::string::npos);
}

TEST(FfDriver, NonFinitePointsAreNeverWritten) {
  testing_support::TempDir t;
  toy_field ff;
  ff.nan_below = true;  // the start (V ~ 154) is above v0; the minimum lies at the edge
  // Zero tolerances and 40 cycles keep pushing the cell against the edge at v0, where the energy
  // turns into NaN.
  const ToyRelaxed r = relax_toy(ff, 0.0, 40, 0.0, 0.0);
  std::ifstream in("OUTCAR");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("nan"), std::string::npos);
  // Any smaller volume has no energy, so the structure handed back must lie on the finite side.
  EXPECT_GE(base::cal_volume(r.lat), ff.v0);

  // A start that the model cannot evaluate is refused, naming the input.
  toy_field bad;
  // The third vector is the sum of the first two, so the cell has no volume and its inverse does
  // not exist.
  Mat3 lat = {{{3, 0, 0}, {0, 3, 0}, {3, 3, 0}}};
  std::vector<Vec3> pos = {{0, 0, 0}};
  bad.f0 = {{0, 0, 0}};
  std::ostringstream o;
  try {
    relax_main_conj({14}, lat, pos, {}, 10, 1e-5, 1e-5, bad, o);
    // Reached only if the driver returns normally, which would mean that it accepted the flat
    // cell.
    FAIL() << "no error";
  } catch (const base::ProgramStop& e) {
    EXPECT_EQ(e.status(), 1);
    EXPECT_NE(e.text().find("gulpinput"), std::string::npos);
  }
}
