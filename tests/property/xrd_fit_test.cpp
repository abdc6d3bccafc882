// The profile-parameter fit, the pattern comparison and the checks of a
// diffraction run's input.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/services.h"
#include "base/fatal.h"
#include "base/random.h"
#include "base/signals.h"
#include "input/inputmodule.h"
#include "property/property_support.h"
#include "property/xrd.h"
#include "support/quoting.h"
#include "support/tempdir.h"

using xrdmodule::Peak;
using xrdmodule::Profile;
using xrdmodule::ProfileParams;

namespace {

constexpr double kStep = 0.02;

void set_run(double lo, double hi, double spp_lo, double spp_hi) {
  auto& p = inputmodule::t_input_paras;
  p = inputmodule::input_paras_type{};
  p.lxrd = true;
  p.wave_length = 1.54184;
  p.range_of_2theta = {lo / 2, hi / 2};
  p.step_of_2theta = kStep;
  p.standard_peak_position = {spp_lo, spp_hi};
  p.number_of_species = 1;
  p.element_index = {14};
  p.element_name = {"Si"};
  p.pop_size = 1;
}

// A pseudo-Voigt peak of the profile model, widths at the angle x.
double voigt(const ProfileParams& p, double x, double centre) {
  const double th = x * M_PI / 360.0, t = std::tan(th);
  const double h2 = (p.u * t + p.v) * t + p.w;
  const double sig = std::sqrt(h2 * 0.125 / std::log(2.0));
  const double gam = t * p.x + p.y / std::cos(th);
  const double d = x - centre;
  return p.eta * std::exp(-0.5 * d * d / (sig * sig)) / (sig * std::sqrt(2 * M_PI)) +
         (1 - p.eta) * 2 / M_PI * gam / (4 * d * d + gam * gam);
}

// Writes XRD.data: n points from lo at kStep, a sloped background, peaks and
// a small deterministic ripple.
void write_measured(double lo, int n, const ProfileParams& p, const std::vector<double>& centres,
                    double height, double ripple) {
  std::ofstream out("XRD.data");
  out.precision(17);
  for (int i = 0; i < n; ++i) {
    const double x = lo + kStep * i;
    double y = 50.0 + 20.0 * (x - lo) + ripple * std::sin(12.9 * i);
    for (double c : centres) y += height * voigt(p, x, c) / voigt(p, c, c);
    out << x << ' ' << y << '\n';
  }
}

std::string stop_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    return s.text();
  }
  return "no stop";
}

double gauss_width(const ProfileParams& p, double two_theta) {
  const double t = std::tan(two_theta * M_PI / 360.0);
  return std::sqrt((p.u * t + p.v) * t + p.w);
}

}  // namespace

TEST(ProfileFit, RecoversThePeakWidthAndMatchesLeastSquares) {
  testing_support::TempDir dir;
  const ProfileParams truth{0.3, -0.2, 0.08, 0.05, 0.06, 0.5};
  set_run(26.0, 31.0, 27.9, 29.0);
  write_measured(26.0, 261, truth, {28.44}, 1000.0, 3.0);
  // The random line search is coarse (each pass moves in whole multiples of one
  // random step): over seeds 1-8 its width at the peak was within 3.4 % of the
  // truth and its residual 1.05-1.33 times that of least squares.
  base::seed_random(7);
  const ProfileParams fit = xrdmodule::prepare_measured_pattern();
  EXPECT_NEAR(gauss_width(fit, 28.44), gauss_width(truth, 28.44), 0.04 * gauss_width(truth, 28.44));

  // uvw: one record of the six parameters.
  std::istringstream uvw(dir.read("results/uvw"));
  ProfileParams back;
  uvw >> back.u >> back.v >> back.w >> back.x >> back.y >> back.eta;
  EXPECT_DOUBLE_EQ(back.w, fit.w);
  EXPECT_DOUBLE_EQ(back.eta, fit.eta);
  double extra;
  EXPECT_FALSE(uvw >> extra);

  // The fit's residual against scipy's least squares on the same window.
  const auto net = xrdmodule::read_pattern("results/background");
  std::vector<double> wa, wn;
  {
    std::ofstream out("window.txt");
    out.precision(17);
    for (size_t i = 0; i < net.angle.size(); ++i)
      if (net.angle[i] > 27.9 && net.angle[i] < 29.0 + kStep - 1e-9) {
        wa.push_back(net.angle[i]);
        wn.push_back(net.intensity[i]);
        out << net.angle[i] << ' ' << net.intensity[i] << '\n';
      }
  }
  Profile prof;
  std::vector<Peak> lines;
  size_t top = 0;
  for (size_t i = 0; i < wn.size(); ++i)
    if (wn[i] > wn[top]) top = i;
  for (size_t i = 0; i < wa.size(); ++i) lines.push_back({wa[i], i == top ? wn[i] : 0.0});
  xrdmodule::broad_mnth(lines, kStep, fit, prof);
  const double r_fit = xrdmodule::disss(prof, wn);
  std::ostringstream args;
  args.precision(17);
  args << testing_support::sh_quote(proptest::kTestDir + "/profile_fit_ref.py") << " window.txt " << kStep << ' ' << truth.u << ' '
       << truth.v << ' ' << truth.w << ' ' << truth.x << ' ' << truth.y << ' ' << truth.eta;
  std::istringstream ref(proptest::python(args.str()));
  double r_ls = NAN;
  ref >> r_ls;
  ASSERT_TRUE(std::isfinite(r_ls)) << ref.str();
  EXPECT_LE(r_fit, 1.4 * r_ls) << "least squares " << r_ls;
}

TEST(ProfileFit, StartsAreBoundedAndResidualsScaleTheProfile) {
  // A window without a peak has no profile: the start draws end in an error
  // naming the window instead of running forever.
  base::seed_random(3);
  const std::string text = stop_text([] {
    xrdmodule::fit_profile({28.0, 28.02, 28.04}, {0.0, 0.0, 0.0}, kStep, 20.0, 40.0);
  });
  EXPECT_NE(text.find("StandardPeakPosition"), std::string::npos) << text;

  // The residual scales the calculated points (the grid without its first two
  // and last point) to the measured range above the lowest window point.
  Profile c;
  c.n = 6;
  c.complete = true;
  c.x = {0, 1, 2, 3, 4, 5};
  c.y = {9, 9, 0, 3, 1.5, 9};
  EXPECT_NEAR(xrdmodule::disss(c, {0, 4, 2}), 0.0, 1e-12);
  EXPECT_NEAR(xrdmodule::disss(c, {10, 14, 12}), std::sqrt(300.0), 1e-12);
}

TEST(Comparison, ShapeShiftAndScoringRules) {
  const ProfileParams p{0.01, -0.005, 0.004, 0.002, 0.01, 0.5};
  const std::vector<Peak> sticks = {{12.0, 40.0}, {20.0, 100.0}, {30.0, 15.0}};
  Profile prof;
  xrdmodule::xrdbroad(sticks, kStep, p, 5.0, 20.0, prof);
  std::vector<double> same(prof.y.begin() + 2, prof.y.end() - 1);
  for (double& v : same) v *= 3.7;  // any height
  EXPECT_NEAR(xrdmodule::compare_patterns(sticks, same, p, kStep, 5.0, 20.0, false), 0.0, 1e-12);

  // Narrow peaks shifted by s0 steps score the weight of that shift, s0/250.
  const ProfileParams narrow{1e-9, -1e-10, 1e-7, 1e-9, 1e-9, 1.0};
  for (int s0 : {25, -60}) {
    std::vector<Peak> shifted = sticks;
    for (auto& s : shifted) s.two_theta += s0 * kStep;
    xrdmodule::xrdbroad(shifted, kStep, narrow, 5.0, 20.0, prof);
    std::vector<double> meas(prof.y.begin() + 2, prof.y.end() - 1);
    EXPECT_NEAR(xrdmodule::compare_patterns(sticks, meas, narrow, kStep, 5.0, 20.0, false),
                std::abs(s0) / 250.0, 1e-6)
        << s0;
  }
  // No simulated intensity: as unlike as can be, never NaN.
  EXPECT_EQ(xrdmodule::compare_patterns({}, same, p, kStep, 5.0, 20.0, false), 1.0);
  // Parameters that give no valid width over the range: an error naming uvw.
  const std::string text = stop_text([&] {
    xrdmodule::compare_patterns(sticks, same, {1.0, -0.26, 0.01, 0, 0.1, 0.5}, kStep, 5.0, 20.0, false);
  });
  EXPECT_NE(text.find("'uvw'"), std::string::npos) << text;
}

TEST(Comparison, MemberFitnessFilesAndFailedRelaxations) {
  testing_support::TempDir dir;
  set_run(10.0, 16.0, 12.0, 13.0);
  const ProfileParams p{0.01, -0.005, 0.004, 0.002, 0.01, 0.5};
  dir.write("results/uvw", "0.01 -0.005 0.004 0.002 0.01 0.5\n");
  dir.write("results/inin", "12.0 100.0\n14.5 30.0\n");
  Profile prof;
  xrdmodule::xrdbroad({{12.1, 50.0}, {14.5, 20.0}}, kStep, p, 5.0, 8.0, prof);
  {
    std::ofstream out("results/background");
    out.precision(17);
    for (int k = 2; k + 1 < prof.n; ++k) out << prof.x[static_cast<size_t>(k)] << ' ' << prof.y[static_cast<size_t>(k)] << '\n';
  }
  const double nan = std::nan("");
  structmodule::t_pstruct.assign(4, struct_type{});
  const double energies[] = {-5.0, 6.0e6, failure_value, nan};
  for (int i = 0; i < 4; ++i) {
    structmodule::t_pstruct[static_cast<size_t>(i)].energy = energies[i];
    xrdmodule::comparation(i + 1);
  }
  const auto& pop = structmodule::t_pstruct;
  EXPECT_GT(pop[0].xrd_diff, 0.0);
  EXPECT_LT(pop[0].xrd_diff, 1.0);
  EXPECT_EQ(pop[0].fitness, pop[0].xrd_diff);
  EXPECT_EQ(pop[1].xrd_diff, pop[0].xrd_diff);  // exactly 6.0e6 is not a failure
  EXPECT_EQ(pop[2].xrd_diff, failure_value);
  EXPECT_EQ(pop[2].fitness, failure_value);
  EXPECT_EQ(pop[3].xrd_diff, failure_value);

  // gua holds the 300 compared points from 10.0 to 15.98; gua1 the same after
  // scaling (the simulated maximum is above the measured one: unchanged).
  std::istringstream gua(dir.read("results/gua"));
  std::vector<double> xs;
  double x, y;
  while (gua >> x >> y) xs.push_back(x);
  ASSERT_EQ(xs.size(), 300u);
  EXPECT_NEAR(xs.front(), 10.0, 1e-9);
  EXPECT_NEAR(xs.back(), 15.98, 1e-9);
  EXPECT_EQ(dir.read("results/gua"), dir.read("results/gua1"));

  // An empty stick pattern scores 1.0.
  dir.write("results/inin", "");
  structmodule::t_pstruct[0].energy = -5.0;
  xrdmodule::comparation(1);
  EXPECT_EQ(pop[0].xrd_diff, 1.0);
}

TEST(XrdFunction, EveryMemberIsSimulatedThenCompared) {
  testing_support::TempDir dir;
  set_run(20.0, 50.0, 28.2, 28.7);
  inputmodule::t_input_paras.pop_size = 2;
  dir.write("results/uvw", "0.01 -0.005 0.004 0.002 0.01 0.5\n");
  // The measured pattern is member 1's own pattern.
  const auto si = proptest::crystal({8}, proptest::cubic(5.431), proptest::diamond_sites());
  const auto wide = proptest::crystal({8}, proptest::cubic(5.9), proptest::diamond_sites());
  const auto sticks = xrdmodule::stick_pattern(si, {14}, 1.54184, 10.0, 25.0);
  Profile prof;
  xrdmodule::xrdbroad(sticks, kStep, {0.01, -0.005, 0.004, 0.002, 0.01, 0.5}, 10.0, 25.0, prof);
  {
    std::ofstream out("results/background");
    out.precision(17);
    for (int k = 2; k + 1 < prof.n; ++k) out << prof.x[static_cast<size_t>(k)] << ' ' << prof.y[static_cast<size_t>(k)] << '\n';
  }
  structmodule::t_pstruct = {si, wide};
  for (auto& m : structmodule::t_pstruct) m.energy = -4.0;
  xrdfunction(1);
  EXPECT_NEAR(structmodule::t_pstruct[0].xrd_diff, 0.0, 1e-9);
  EXPECT_GT(structmodule::t_pstruct[1].xrd_diff, 0.05);
  // inin is left with the last member's pattern.
  const auto last = xrdmodule::read_pattern("results/inin");
  const auto expected = xrdmodule::stick_pattern(wide, {14}, 1.54184, 10.0, 25.0);
  // The population is the program's own record: a later test of this
  // process starts without these two members.
  structmodule::t_pstruct.clear();
  ASSERT_EQ(last.angle.size(), expected.size());
  EXPECT_NEAR(last.angle[0], expected[0].two_theta, 1e-12);
}

namespace {

// A 4x4x4 supercell of diamond Si (512 atoms): its pattern up to 2-theta = 80
// sums some 25,000 reflections over every atom.
struct_type large_si() {
  std::vector<base::Vec3> pos;
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y)
      for (int z = 0; z < 4; ++z)
        for (const auto& p : proptest::diamond_sites()) pos.push_back({(p[0] + x) / 4, (p[1] + y) / 4, (p[2] + z) / 4});
  return proptest::crystal({512}, proptest::cubic(4 * 5.431), pos);
}

// A stop signal that has arrived (SIGINT through the program's own handlers),
// forgotten and the handlers put back at the end.
class PendingStop {
 public:
  PendingStop() {
    for (size_t k = 0; k < kSignals.size(); ++k) sigaction(kSignals[k], nullptr, &old_[k]);
    base::install_stop_signals();
    raise(SIGINT);
  }
  ~PendingStop() {
    base::reset_stop_signal();
    for (size_t k = 0; k < kSignals.size(); ++k) sigaction(kSignals[k], &old_[k], nullptr);
  }

 private:
  static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
  std::array<struct sigaction, 4> old_{};
};

}  // namespace

// Scoring large cells takes minutes: the run says, at the progress interval
// (here shortened so that every look at the clock prints), that the scoring
// goes on, from inside a member's pattern too (more lines than members), and
// a stop signal ends it inside a pattern, not after it.
TEST(XrdFunction, LargeCellsSayTheScoringGoesOnAndStopPromptly) {
  testing_support::TempDir dir;
  set_run(10.0, 80.0, 28.2, 28.7);
  dir.write("results/uvw", "0.01 -0.005 0.004 0.002 0.01 0.5\n");
  {
    std::ofstream out("results/background");
    for (int k = 0; k < 3600; ++k) out << 10.0 + kStep * k << " 1.0\n";
  }
  structmodule::t_pstruct = {large_si()};
  structmodule::t_pstruct[0].energy = -4.0;
  base::set_progress_seconds(0.0);
  testing::internal::CaptureStdout();
  xrdfunction(4);
  const std::string said = testing::internal::GetCapturedStdout();
  base::set_progress_seconds(30.0);
  const std::string line = " Still working on the XRD scoring of generation 4: ";
  size_t lines = 0;
  for (size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++lines;
  EXPECT_GT(lines, 2u) << said;

  // With the signal pending, the pattern itself stops (the caller's check
  // between members is not needed for it), and so does the scoring.
  const PendingStop stop;
  for (const bool whole : {false, true}) {
    try {
      if (whole) xrdfunction(5);
      else xrdmodule::stick_pattern(structmodule::t_pstruct[0], {14}, 1.54184, 5.0, 40.0);
      ADD_FAILURE() << "no stop, whole=" << whole;
    } catch (const base::ProgramStop& s) {
      EXPECT_EQ(s.status(), 128 + SIGINT);
      EXPECT_NE(s.text().find("SIGINT"), std::string::npos) << s.text();
    }
  }
  structmodule::t_pstruct.clear();
}

TEST(MeasuredPatternCheck, WrongInputStopsWithTheKeyOrFileNamed) {
  struct Case {
    const char* name;
    double lo, hi;          // RangeOf2Theta
    double spp_lo, spp_hi;  // StandardPeakPosition
    double first;           // first angle of XRD.data (NAN: no file)
    int points;
    double step;            // spacing of XRD.data
    int z;                  // atomic number of the species
    const char* named;
  };
  const double none = NAN;
  const std::vector<Case> cases = {
      {"no file", 26, 31, 28.2, 28.7, none, 0, kStep, 14, "'XRD.data'"},
      {"too few points", 26, 26.4, 26.1, 26.3, 26, 20, kStep, 14, "'XRD.data'"},
      {"wrong step", 26, 31, 28.2, 28.7, 26, 261, 0.025, 14, "'StepOf2Theta'"},
      {"starts late", 26, 31, 28.2, 28.7, 26.2, 261, kStep, 14, "'RangeOf2Theta'"},
      {"too short", 26, 31, 28.2, 28.7, 26, 200, kStep, 14, "'RangeOf2Theta'"},
      {"window outside", 26, 31, 31.5, 32.5, 26, 261, kStep, 14, "'StandardPeakPosition'"},
      {"window of two points", 26, 31, 28.21, 28.23, 26, 261, kStep, 14, "'StandardPeakPosition'"},
      {"low bound 0", 0, 31, 28.2, 28.7, 0, 1551, kStep, 14, "'RangeOf2Theta'"},
      {"reversed range", 31, 26, 28.2, 28.7, 26, 261, kStep, 14, "'RangeOf2Theta'"},
      {"beyond 180", 170, 185, 175, 176, 170, 751, kStep, 14, "'RangeOf2Theta'"},
      {"no form factor", 26, 31, 28.2, 28.7, 26, 261, kStep, 99, "'NameOfAtoms'"},
      {"flat pattern", 26, 31, 28.2, 28.7, 26, 261, kStep, 14, "'XRD.data'"},
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    set_run(c.lo, c.hi, c.spp_lo, c.spp_hi);
    inputmodule::t_input_paras.element_index = {c.z};
    inputmodule::t_input_paras.element_name = {c.z == 99 ? "Es" : "Si"};
    if (!std::isnan(c.first)) {
      std::ofstream out("XRD.data");
      out.precision(17);
      for (int i = 0; i < c.points; ++i) out << c.first + c.step * i << ' ' << 100.0 << '\n';
    }
    const std::string text = stop_text([] { xrdmodule::prepare_measured_pattern(); });
    EXPECT_NE(text.find(c.named), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find("+-----"), std::string::npos) << c.name;
  }
}
