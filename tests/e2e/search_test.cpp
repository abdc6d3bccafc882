// Whole searches of veltris.x with real LAMMPS (Si, Stillinger-Weber).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/result_text.h"
#include "support/run_program.h"
#include "support/si_lammps.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::run_veltris;
using testing_support::TempDir;

namespace {

using testing_support::count_in;
using testing_support::kSiLammpsExample;
using testing_support::si8_input;

// The first line of every block of a pso_opt file: the recorded energies.
std::vector<double> search_energies(const std::string& text) {
  std::vector<double> e;
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  for (size_t i = 0; i < lines.size();) {
    e.push_back(std::stod(lines[i]));
    // energy, title, scale, 3 lattice rows, counts, "Direct", 8 positions
    i += 1 + 1 + 1 + 3 + 1 + 1 + 8;
  }
  return e;
}

double enthalpy_in(const fs::path& log) {
  std::ifstream in(log);
  std::string line;
  double h = NAN;
  while (std::getline(in, line))
    if (line.rfind("Enthalpy = ", 0) == 0) h = std::stod(line.substr(11));
  return h;
}

// The records of struct.dat whose Volume= is not the volume of the cell they
// hold (|det| of the lat_matrix rows that follow it), one line each.
std::string stale_volumes(const std::string& archive) {
  std::istringstream in(archive);
  std::string line, bad;
  double volume = NAN;
  int record = 0;
  while (std::getline(in, line)) {
    if (line.find("nstruct=") != std::string::npos) ++record;
    if (line.rfind(" Volume=", 0) == 0) volume = std::stod(line.substr(8));
    if (line != " lat_matrix") continue;
    double m[3][3];
    for (auto& row : m) {
      std::getline(in, line);
      std::istringstream r(line);
      r >> row[0] >> row[1] >> row[2];
    }
    const double det = std::fabs(m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                                 m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]));
    if (!(std::fabs(det - volume) <= 1e-6 * det))
      bad += "record " + std::to_string(record) + ": Volume= " + std::to_string(volume) + ", cell " +
             std::to_string(det) + "\n";
  }
  return bad;
}

}  // namespace

TEST(SearchRun, EveryMemberIsRelaxedRecordedRankedAndEvolved) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  TempDir dir;
  fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
  fs::create_directory(dir.path() / "runs");
  // Each run keeps LAMMPS's own log so that the recorded energies can be checked against it.
  dir.write("input.dat",
            si8_input(4, 2, "lmp -in lammps.in -screen none; cp log.lammps runs/$(ls runs | wc -l).log"));
  // Seeded: how many random cells the pressure guard fails rests on the draws.
  const auto r = testing_support::run_veltris_seeded(dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count_in(r.out, " evo istruct="), 4);
  for (int gen = 1; gen <= 2; ++gen) {
    const std::string ini = dir.read("results/pso_ini_" + std::to_string(gen));
    const std::string opt = dir.read("results/pso_opt_" + std::to_string(gen));
    EXPECT_EQ(count_in(ini, "Direct"), 4);
    EXPECT_EQ(count_in(opt, "Direct"), 4);
    const auto energies = search_energies(opt);
    ASSERT_EQ(energies.size(), 4u);
    // A random cell that the example's pressure guard finds still 1 kbar or
    // more from the target after its passes prints no enthalpy: that member
    // is recorded as failed. Every other record is LAMMPS's own enthalpy, and
    // most members relax.
    int relaxed = 0;
    for (int i = 0; i < 4; ++i) {
      const fs::path log = dir.path() / "runs" / (std::to_string((gen - 1) * 4 + i) + ".log");
      ASSERT_TRUE(fs::exists(log)) << log;
      const double h = enthalpy_in(log);
      if (std::isnan(h)) {
        EXPECT_EQ(energies[i], 610612509.0) << "generation " << gen << " member " << i + 1;
        continue;
      }
      ++relaxed;
      EXPECT_NEAR(energies[i], h / 8.0, 1e-9 * std::fabs(h)) << "generation " << gen << " member " << i + 1;
      EXPECT_LT(energies[i], 0.0);  // a relaxed, bound structure, not the failure value
    }
    EXPECT_GE(relaxed, 3) << r.out;
    EXPECT_TRUE(fs::exists(dir.path() / ("results/pso_sor_" + std::to_string(gen))));
  }
  EXPECT_EQ(count_in(dir.read("results/struct.dat"), "nstruct="), 8);
  // Every record's volume is its own cell's, the evolved members' too.
  EXPECT_EQ(stale_volumes(dir.read("results/struct.dat")), "");
  EXPECT_TRUE(fs::exists(dir.path() / "results/Local_Structure_List.dat"));
  // The log names the generations as they begin, and a search that ran to its
  // end (MaxStep = 2) ends its log and its output on the number past the last.
  const std::string log = dir.read("results/VELTRIS.log");
  EXPECT_NE(log.find("  Step :   2\n"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("\n  Step :   3\n")) << log;
  EXPECT_EQ(count_in(log, "  Step :   3\n"), 1) << log;
  EXPECT_TRUE(r.out.ends_with("\n step=           3\n")) << r.out;
}

// A diverged LAMMPS run prints a scaled coordinate no code can make in its
// dump (-1.0E+300, or 5000 that the converter would wrap into the cell): the
// member fails, and that verdict, reached before its block is written, is in
// every record of it. pso_opt_1 records 610612509 and the structure handed to
// LAMMPS, as for any failed run; struct.dat and pso_sor say the same; no
// result file holds the number written out in full.
TEST(SearchRun, ACoordinateNoCodeCanMakeFailsEveryRecordOfItsMember) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  for (const std::string value : {"-1.0E+300", "5000"}) {
    SCOPED_TRACE(value);
    TempDir dir;
    fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
    // The first run's dump gets the value as the first atom's xs.
    dir.write("spoil.py", "import os\nif not os.path.exists('spoiled'):\n    open('spoiled', 'w').close()\n"
                          "    t = open('relax.lammpstrj').readlines()\n    f = t[9].split()\n    f[2] = '" +
                              value + "'\n    t[9] = ' '.join(f) + '\\n'\n"
                              "    open('relax.lammpstrj', 'w').write(''.join(t))\n");
    dir.write("input.dat", si8_input(3, 1, "lmp -in lammps.in -screen none; /usr/bin/python3 spoil.py"));
    const auto r = testing_support::run_veltris_seeded(dir.path(), 5);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" NOTICE: generation 1, member 1: the relaxed position of atom 1 in relax.lammpstrj "
                         "(fractional coordinate " +
                         std::string(value == "5000" ? "5000" : "-1e+300") + ") is not physical"),
              std::string::npos)
        << r.out;
    const std::string opt = dir.read("results/pso_opt_1"), ini = dir.read("results/pso_ini_1");
    const auto energies = search_energies(opt);
    ASSERT_EQ(energies.size(), 3u);
    EXPECT_EQ(energies[0], 610612509.0);
    EXPECT_LT(energies[1], 0.0);
    EXPECT_LT(energies[2], 0.0);
    // energy line, then the first member's starting block of 15 lines
    const size_t start_end = [&] {
      size_t at = 0;
      for (int k = 0; k < 15; ++k) at = ini.find('\n', at) + 1;
      return at;
    }();
    EXPECT_EQ(opt.substr(opt.find('\n') + 1, start_end), ini.substr(0, start_end));
    const std::string archive = dir.read("results/struct.dat");
    const size_t first = archive.find("Optimized Structure");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(archive.substr(archive.find(" Energy=", first), 27), " Energy=610612509.00000000\n");
    std::istringstream sorted(dir.read("results/pso_sor_1"));
    std::vector<double> s;
    for (double x; sorted >> x;) s.push_back(x);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[2], 610612509.0);
    EXPECT_NEAR(s[0], std::min(energies[1], energies[2]), 1e-9);
    for (const auto& e : fs::directory_iterator(dir.path() / "results")) {
      std::istringstream in(dir.read("results/" + e.path().filename().string()));
      for (std::string l; std::getline(in, l);) EXPECT_LT(l.size(), 200u) << e.path();
    }
    EXPECT_EQ(stale_volumes(archive), "");
  }
}

// A generation in which every member failed stops the run at once: going on
// would only repeat the failure. The framed message names the code, the
// command and where the last member ran (each member runs there after the one
// before), and the failed generation's files stay. A job script that no shell
// runs as written (CRLF line ends, a byte-order mark) is named as the likely
// cause: the same script saved plainly relaxes every member.
TEST(SearchRun, ACommandThatAlwaysFailsStopsAfterTheFirstGenerationAndSaysSo) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  const std::string job = "lmp -screen none -in lammps.in\n";
  std::string crlf = job;
  crlf.insert(crlf.size() - 1, "\r");
  const struct {
    const char* command;
    std::string script;  // go.sh
    const char* cause;   // the likely cause named, or none; the plain script succeeds
  } cases[] = {
      {"false", "", nullptr},
      {"sh go.sh", crlf, "'go.sh' has CRLF (Windows) line ends"},
      {"./go.sh", "\xEF\xBB\xBF" + job, "'./go.sh' starts with a byte-order mark"},
      {"sh go.sh", job, nullptr},
  };
  for (const auto& c : cases) {
    const bool fails = c.cause || c.script.empty();
    SCOPED_TRACE(std::string(c.command) + (fails ? " failing" : " working"));
    TempDir dir;
    fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
    dir.write("go.sh", c.script);
    fs::permissions(dir.path() / "go.sh", fs::perms::owner_exec, fs::perm_options::add);
    dir.write("input.dat", si8_input(3, 2, c.command));
    const auto r = testing_support::run_veltris_seeded(dir.path(), 1);
    if (!fails) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
      continue;
    }
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(count_in(r.out, "ERROR: every member of generation 1 failed"), 1) << r.out;
    EXPECT_NE(r.out.find("+-----"), std::string::npos);
    EXPECT_NE(r.out.find(" Command: '" + std::string(c.command) + "'\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" Look at: the run of member 3, the last one run, in '" +
                         fs::canonical(dir.path()).string() + "'\n"),
              std::string::npos)
        << r.out;
    if (c.cause) {
      EXPECT_NE(r.out.find("\n Likely cause: " + std::string(c.cause)), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out.find("Likely cause"), std::string::npos) << r.out;
    }
    EXPECT_NE(dir.read("results/VELTRIS.log").find("every member of generation 1 failed"), std::string::npos);
    const auto energies = search_energies(dir.read("results/pso_opt_1"));
    ASSERT_EQ(energies.size(), 3u);
    for (double e : energies) EXPECT_EQ(e, 610612509.0);
    EXPECT_FALSE(fs::exists(dir.path() / "results/pso_ini_2")) << "no second generation is run";
  }
}

// A LAMMPS run that ends before LAMMPS writes anything (its input cannot be
// opened: exit status 1; only its help asked for: exit status 0) fails its
// member alone with the NOTICE naming the files it did not write and how
// the Command ended; the member that LAMMPS relaxed records.
TEST(SearchRun, ALammpsRunThatLeftNoFileIsNamedWithItsExitStatus) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  TempDir dir;
  fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
  dir.write("go.sh",
            "n=$(( $(cat runs.log 2>/dev/null | wc -l) + 1 )); echo $n >> runs.log\n"
            "case $n in\n"
            "  2) lmp -log none -screen none -in no-such.in ;;\n"
            "  3) lmp -log none -h > /dev/null ;;\n"
            "  *) lmp -in lammps.in -screen none ;;\n"
            "esac\n");
  dir.write("input.dat", si8_input(3, 1, "sh go.sh"));
  const auto r = testing_support::run_veltris_seeded(dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string files = "log.lammps and relax.lammpstrj are missing after stage 1: the run ended with exit status ";
  for (const auto& [member, status] : {std::pair{2, 1}, std::pair{3, 0}}) {
    const std::string notice = " NOTICE: generation 1, member " + std::to_string(member) + ": " + files +
                               std::to_string(status) + " without writing them; it counts as a failed run (610612509)\n";
    EXPECT_NE(r.out.find(notice), std::string::npos) << r.out;
    EXPECT_NE(dir.read("results/VELTRIS.log").find(notice), std::string::npos);
  }
  EXPECT_EQ(count_in(r.out, "NOTICE"), 2) << r.out;
  const auto energies = search_energies(dir.read("results/pso_opt_1"));
  ASSERT_EQ(energies.size(), 3u);
  EXPECT_LT(energies[0], 0.0);
  EXPECT_EQ(energies[1], 610612509.0);
  EXPECT_EQ(energies[2], 610612509.0);
}

TEST(SearchRun, PickUpResumesFromTheStoredGeneration) {
  TempDir dir;
  fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
  const std::string base = si8_input(4, 1, "lmp -in lammps.in -screen none");
  dir.write("input.dat", base);
  ASSERT_EQ(testing_support::run_veltris_seeded(dir.path(), 1).status, 0);
  const std::string ranked = dir.read("results/pso_sor_1");
  const std::string first_archive = dir.read("results/struct.dat");
  dir.write("input.dat", si8_input(4, 2, "lmp -in lammps.in -screen none") + "PickUp = T\nPickStep = 1\n");
  const auto r = testing_support::run_veltris_seeded(dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  // Generation 1 is read back, not rebuilt: its ranking is the same, the first
  // ranking file is kept aside, and generation 2 is built from it.
  EXPECT_EQ(r.out.find("\n istruct="), std::string::npos) << "no new first generation";
  EXPECT_EQ(dir.read("results/pso_sor_1"), ranked);
  EXPECT_EQ(dir.read("results/pso_sor_1.old1"), ranked);
  EXPECT_EQ(count_in(dir.read("results/pso_opt_2"), "Direct"), 4);
  // Generation 1 is recorded once, its records as the first run wrote them.
  const std::string archive = dir.read("results/struct.dat");
  EXPECT_EQ(archive.substr(0, first_archive.size()), first_archive);
  EXPECT_EQ(count_in(archive, "nstruct="), 8);
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(count_in(archive, "nstruct=" + std::string(n < 10 ? "    " : "   ") + std::to_string(n) + "\n"), 1);
  EXPECT_FALSE(fs::exists(dir.path() / "results/struct.dat.old1"));
}

// A member that reaches stopenergy ends the search before MaxStep: the screen
// and the log say so, naming the structure, so that the end reads neither as
// a run cut short nor as a finished one. Every member has the energy 0 here
// (no forces, the cell only read back).
TEST(SearchRun, ReachingStopEnergyEndsTheSearchSayingWhyAndWhichStructure) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  TempDir dir;
  dir.write("lammps.in",
            "units metal\natom_style atomic\nboundary p p p\nbox tilt large\nread_data data.lammps\n"
            "mass 1 28.0855\npair_style zero 3.0\npair_coeff * *\nrun 0\nvariable h equal pe\n"
            "variable p equal press\nprint \"Enthalpy = ${h}\"\nprint \"Pressure = ${p}\"\n"
            "write_dump all custom relax.lammpstrj id type xs ys zs modify sort id\n");
  dir.write("input.dat", si8_input(2, 4, "lmp -in lammps.in -screen none") + "stopenergy = 0.05\n");
  const auto r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string why =
      " finish\n The search stopped in generation 1: structure 1 (member 1) has the energy 0.000000, within 0.1 "
      "of stopenergy = 0.050000; results/res holds its number.\n";
  EXPECT_EQ(r.out.size() >= why.size() ? r.out.substr(r.out.size() - why.size()) : r.out, why);
  const std::string log = dir.read("results/VELTRIS.log");
  EXPECT_EQ(log.size() >= why.size() ? log.substr(log.size() - why.size()) : log, why);
  EXPECT_EQ(dir.read("results/res"), "           1\n");
  EXPECT_FALSE(fs::exists(dir.path() / "results/pso_ini_2"));
}
