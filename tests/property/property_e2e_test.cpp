// Whole searches of veltris.x with real LAMMPS (Si, Stillinger-Weber) ranked by
// hardness and by likeness to a measured powder pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "input/inputmodule.h"
#include "property/property_support.h"
#include "property/xrd.h"
#include "support/run_program.h"
#include "support/si_lammps.h"
#include "support/tempdir.h"

using testing_support::sh_quote;
using testing_support::veltris_word;

namespace fs = std::filesystem;
using testing_support::run_veltris;
using testing_support::TempDir;

namespace {

using testing_support::kSiLammpsExample;

// `extra` goes last, so each test adds its own keys after the shared ones. PopSize 3 and
// NumberOfAtoms 8 are fixed here, and the parsers and index sums below count on both: `steps` = 2
// gives 3 * 2 = 6 optimised members in the archive.
std::string input(const std::string& extra, int steps = 2) {
  return "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 8\n"
         "Volume = 160.0\n@DistanceOfIon\n2.0\nPopSize = 3\nMaxStep = " + std::to_string(steps) +
         "\nNumberOfLbest = 2\n"
         "ICode = 9\nCommand = lmp -in lammps.in -screen none\n" + extra;
}

// The optimised members of results/struct.dat: energy, the fitness line's
// value, cell and positions.
struct Member {
  // `value` is NAN when the archive shows asterisks in place of a number; both fields stay 0 when
  // their line is absent.
  double energy = 0, value = 0;
  struct_type s;
};

// Members come back in file order, which expect_ranked relies on to find a generation's members.
// `key` is the label with its equals sign but without the leading blank, such as "Hardness=".
std::vector<Member> optimised(const std::string& text, const std::string& key) {
  std::vector<Member> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("Optimized Structure") == std::string::npos) continue;
    Member m;
    base::Mat3 lat{};
    std::vector<base::Vec3> pos;
    while (std::getline(in, line)) {
      if (line.rfind(" Energy=", 0) == 0) m.energy = std::stod(line.substr(8));
      if (line.rfind(" " + key, 0) == 0) {
        const std::string v = line.substr(1 + key.size());
        // A field of asterisks holds no number and std::stod would throw on it, so it becomes NAN
        // for the callers to recognise.
        m.value = v.find('*') == std::string::npos ? std::stod(v) : NAN;
      }
      if (line == " lat_matrix")
        for (auto& r : lat) {
          std::getline(in, line);
          std::istringstream(line) >> r[0] >> r[1] >> r[2];
        }
      if (line == " Atomic Positions") {
        for (int a = 0; a < 8; ++a) {
          std::getline(in, line);
          base::Vec3 p{};
          std::istringstream(line) >> p[0] >> p[1] >> p[2];
          pos.push_back(p);
        }
        // The positions end a block. The energy, value and cell must therefore stand before them,
        // and the outer loop goes on to the next heading.
        break;
      }
    }
    m.s = proptest::crystal({8}, lat, pos);
    out.push_back(m);
  }
  return out;
}

// Reading stops at the first word that is not a number, so a damaged list comes out short and
// fails the size check in expect_ranked.
std::vector<double> ranked(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// `gen` counts from 1 and `members` must hold at least 3 * gen entries, which the tests assert
// before calling. The list must ascend: with hardness stored as -H, -89.6 stands before -11.7, so
// the hardest comes first.
void expect_ranked(const TempDir& dir, int gen, const std::vector<Member>& members) {
  const auto sor = ranked(dir.read("results/pso_sor_" + std::to_string(gen)));
  ASSERT_EQ(sor.size(), 3u);
  EXPECT_TRUE(std::is_sorted(sor.begin(), sor.end()));
  for (size_t i = 0; i < 3; ++i) {
    // Generation 2 starts at index (2 - 1) * 3 = 3, just after the three members of generation 1.
    const double v = members[static_cast<size_t>(gen - 1) * 3 + i].value;
    if (std::isnan(v)) continue;  // a failed member's value overflows its field
    // The value may stand anywhere in the list, since the archive keeps member order and the list
    // is sorted. The tolerance allows for both numbers having passed through text.
    EXPECT_TRUE(std::any_of(sor.begin(), sor.end(), [&](double x) { return std::abs(x - v) < 1e-7; }))
        << "generation " << gen << " member " << i + 1;
  }
}

}  // namespace

TEST(PropertySearch, HardnessRanksTheHardestFirst) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  TempDir dir;
  fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
  // One step gives three members, all of generation 1.
  dir.write("input.dat", input("Hardness = T\n", 1));
  const auto r = testing_support::run_veltris_seeded(dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto members = optimised(dir.read("results/struct.dat"), "Hardness=");
  ASSERT_EQ(members.size(), 3u);
  // The independent reference model on every relaxed structure (Si: first
  // radius 1.11, radius 1.32, valence 4).
  {
    std::ofstream out(dir.path() / "relaxed.txt");
    // With 17 significant digits a double survives the trip through text, so the reference model
    // works on the very cell and positions parsed from the archive.
    out.precision(17);
    for (const auto& m : members) {
      out << "8\n";
      for (const auto& row : m.s.lat_matrix) out << row[0] << ' ' << row[1] << ' ' << row[2] << '\n';
      for (const auto& p : m.s.pos) out << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    }
  }
  std::istringstream ref(proptest::python(sh_quote(proptest::kTestDir + "/hardness_ref.py") + " 1.11 1.32 4 < " +
                                          sh_quote(dir.path() / "relaxed.txt")));
  for (size_t i = 0; i < members.size(); ++i) {
    // Once a read has failed, later ones leave `h` at NAN, and EXPECT_NEAR fails on NAN, so a
    // reference that prints too few numbers cannot pass unnoticed.
    double h = NAN;
    ref >> h;
    // The archive holds -H, hence the sign. The tolerance is mostly relative: for H = 11.66 it is
    // 1e-7 + 1.166e-5.
    EXPECT_NEAR(members[i].value, -h, 1e-7 + 1e-6 * std::abs(h)) << "member " << i + 1;
  }
  expect_ranked(dir, 1, members);
}

TEST(PropertySearch, XrdLikenessAgainstAPatternOfDiamondSilicon) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  TempDir dir;
  fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
  // The measured pattern: diamond silicon broadened, on a sloped background.
  const double step = 0.02;
  const auto si = proptest::crystal({8}, proptest::cubic(5.431), proptest::diamond_sites());
  // The bounds 10 and 30 are theta, half of the 20 to 60 given as RangeOf2Theta below. The
  // wavelength and the step must likewise match the input file.
  const auto sticks = xrdmodule::stick_pattern(si, {14}, 1.54184, 10.0, 30.0);
  xrdmodule::Profile prof;
  xrdmodule::xrdbroad(sticks, step, {0.05, -0.03, 0.04, 0.03, 0.05, 0.5}, 10.0, 30.0, prof);
  {
    std::ofstream out(dir.path() / "XRD.data");
    out.precision(17);
    for (int k = 2; k + 1 < prof.n; ++k)
      out << prof.x[static_cast<size_t>(k)] << ' '
          << 20.0 + 0.5 * prof.x[static_cast<size_t>(k)] + 1e6 * prof.y[static_cast<size_t>(k)] << '\n';
  }
  // Both criteria are switched on to show which one ranks. The peak window 28.2 to 28.7 holds the
  // (111) line of silicon, near 28.47 degrees for a = 5.431 and this wavelength.
  dir.write("input.dat", input("LXRD = T\nHardness = T\nWaveLength = 1.54184\nRangeOf2Theta = 20 60\n"
                               "StepOf2Theta = 0.02\nStandardPeakPosition = 28.2 28.7\n"));
  const auto r = testing_support::run_veltris_seeded(dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string archive = dir.read("results/struct.dat");
  EXPECT_EQ(archive.find("Hardness="), std::string::npos) << "LXRD wins over Hardness";
  const auto members = optimised(archive, "XRDdiff=");
  ASSERT_EQ(members.size(), 6u);
  // The reference comparison of each relaxed structure with the run's own
  // net pattern and profile parameters.
  const auto net = xrdmodule::read_pattern((dir.path() / "results/background").string());
  xrdmodule::ProfileParams p;
  std::istringstream(dir.read("results/uvw")) >> p.u >> p.v >> p.w >> p.x >> p.y >> p.eta;
  for (size_t i = 0; i < members.size(); ++i) {
    // Such a member is left out of the reference comparison only; expect_ranked still looks its
    // value up unless that is NAN.
    if (members[i].energy > 6.0e6) continue;
    const auto peaks = xrdmodule::stick_pattern(members[i].s, {14}, 1.54184, 10.0, 30.0);
    const double diff = xrdmodule::compare_patterns(peaks, net.intensity, p, step, 10.0, 30.0, false);
    EXPECT_NEAR(members[i].value, diff, 1e-6) << "member " << i + 1;
  }
  expect_ranked(dir, 1, members);
  expect_ranked(dir, 2, members);
}

TEST(PropertySearch, WrongDiffractionInputStopsBeforeAnyCalculation) {
  struct Case {
    const char* name;
    std::string keys;
    bool with_file;
    const char* named;
  };
  // The range is missing here because each case that uses these keys adds its own.
  const std::string keys = "LXRD = T\nWaveLength = 1.54184\nStandardPeakPosition = 28.2 28.7\n";
  const std::vector<Case> cases = {
      {"missing XRD.data", keys + "RangeOf2Theta = 20 40\n", false, "'XRD.data'"},
      {"wrong step", keys + "RangeOf2Theta = 20 40\nStepOf2Theta = 0.03\n", true, "'StepOf2Theta'"},
      {"window outside", "LXRD = T\nWaveLength = 1.54184\nStandardPeakPosition = 45 46\nRangeOf2Theta = 20 40\n",
       true, "'StandardPeakPosition'"},
      {"low bound 0", keys + "RangeOf2Theta = 0 40\n", true, "'RangeOf2Theta'"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("input.dat", input(c.keys));
    if (c.with_file) {
      std::ofstream out(dir.path() / "XRD.data");
      // 1001 points from 20 to 20 + 0.02 * 1000 = 40, so a StepOf2Theta of 0.03 contradicts the
      // file and a window of 45 to 46 lies beyond its end.
      for (int i = 0; i <= 1000; ++i) out << 20.0 + 0.02 * i << ' ' << (i % 97 == 0 ? 500 : 10) << '\n';
    }
    const auto r = run_veltris(dir.path());
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("+-----"), std::string::npos) << c.name;
    EXPECT_NE(r.out.find(c.named), std::string::npos) << c.name << "\n" << r.out;
    // No list of initial structures may exist: the input has to be refused before the first
    // generation is written.
    EXPECT_FALSE(fs::exists(dir.path() / "results/pso_ini_1")) << c.name;
  }
}

// Under a file-size limit the measured pattern less its background (the first
// large file of a diffraction run) does not fit: the run stops with the framed
// error naming it before any relaxation, and leaves no part of it.
TEST(PropertySearch, AFileSizeLimitStopsADiffractionRunNamingTheFileItCannotWrite) {
  TempDir dir;
  fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
  // 8001 points from 20 to 60 degrees: one peak at 28.45 on a sloped
  // background; its background file outgrows the limit, which the helper
  // scripts written before it stay below.
  std::string pattern;
  for (int k = 0; k <= 8000; ++k) {
    const double x = 20.0 + 0.005 * k;
    // std::to_string prints six decimals, so a line takes at least 20 bytes and the whole pattern
    // over 160000. The test can write that much because the limit binds only the command started
    // under prlimit.
    pattern += std::to_string(x) + " " + std::to_string(20.0 + 0.5 * x + 1000.0 * std::exp(-std::pow((x - 28.45) / 0.1, 2))) + "\n";
  }
  dir.write("XRD.data", pattern);
  dir.write("input.dat", input("LXRD = T\nWaveLength = 1.54184\nRangeOf2Theta = 20 60\n"
                               "StepOf2Theta = 0.005\nStandardPeakPosition = 28.2 28.7\n"));
  // Writing past the limit raises SIGXFSZ, which by default kills the process. The exit status 1
  // and the "File too large" text expected below can only appear if the program survives that
  // signal and sees the write fail.
  const auto r = testing_support::run_command("cd " + sh_quote(dir.path()) +
                                              " && PATH=/usr/bin:/bin prlimit --fsize=120000 " + veltris_word() + " 2>&1");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("+---"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR: cannot write results/background: File too large"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "results/background"));
  EXPECT_FALSE(fs::exists(dir.path() / "results/pso_opt_1"));
}
