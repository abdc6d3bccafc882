// Whole searches of veltris.x with the stand-ins for SIESTA, CASTEP and DFTB+:
// every member relaxed in one or four stages, one member whose run crashes,
// the recorded energies per atom against what the stand-in computed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/result_text.h"
#include "support/run_program.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

using testing_support::sh_quote;

namespace fs = std::filesystem;
using testing_support::run_veltris;
using testing_support::TempDir;

namespace {


struct Code {
  const char* name;
  int icode;
  const char* fake;       // stand-in script
  const char* crash_in;   // the stage input that a "fake crash" line goes into
  double rounding;        // how exactly the code's output states the energy (eV)
  // The user's stage files for stage k.
  std::vector<std::pair<std::string, std::string>> (*stage_files)(int k);
};

std::vector<std::pair<std::string, std::string>> dftb_files(int k) {
  return {{"dftb_in_" + std::to_string(k) + ".hsd",
           "Geometry = GenFormat {\n  <<< \"dftb.gen\"\n}\nDriver = ConjugateGradient {\n  LatticeOpt = No\n}\n"
           "Hamiltonian = DFTB {\n  SCC = No\n####\n}\n#####\nOptions { WriteDetailedOut = Yes }\n"}};
}
std::vector<std::pair<std::string, std::string>> castep_files(int k) {
  return {{"cinput_" + std::to_string(k), "kpoints_mp_spacing 0.07\n"},
          {"castep.param_" + std::to_string(k), "task : geometryoptimization\ncut_off_energy : 300\n"}};
}
std::vector<std::pair<std::string, std::string>> siesta_files(int k) {
  return {{"sinput_" + std::to_string(k), "SystemLabel siesta\nMD.TypeOfRun CG\nMD.NumCGsteps " +
                                              std::to_string(10 * k) + "\n"}};
}

const Code kCodes[] = {
    {"DFTB+", 8, "fake_dftb.py", "dftb_in.hsd", 1e-8, dftb_files},
    {"CASTEP", 5, "fake_castep.py", "castep.param", 1e-8, castep_files},
    {"SIESTA", 2, "fake_siesta.py", "siesta.fdf", 1e-6, siesta_files},
};

std::string input(int icode, int stages) {
  return "SystemName = MgO\nNumberOfSpecies = 2\nNameOfAtoms = Mg O\nNumberOfAtoms = 2 2\n"
         "NumberOfFormula = 1 1\nVolume = 70.0\n@DistanceOfIon\n1.6 1.6\n1.6 1.6\nPopSize = 3\nMaxStep = 2\n"
         "NumberOfLbest = 2\nKgrid = 0.12 0.06\nICode = " +
         std::to_string(icode) + "\nNumberOfLocalOptim = " + std::to_string(stages) + "\nCommand = sh go.sh\n";
}

using testing_support::numbers_after;
using testing_support::stand_in;

std::vector<double> lines_as_numbers(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// Runs a search with one stage per member; the second member's run crashes:
// that member alone fails, and no other member's output is taken for it.
void search_with(const Code& c) {
  const int pop = 3, steps = 2, natom = 4;
  TempDir dir;
  for (const auto& [name, text] : c.stage_files(1)) dir.write(name, text);
  dir.write("go.sh", std::string("n=$(( $(cat runs.log 2>/dev/null | wc -l) + 1 ))\necho $n >> runs.log\n"
                                 "if [ $n -eq 2 ]; then echo 'fake crash' >> ") +
                         c.crash_in + "; fi\n" + stand_in(c.fake) + "\n");
  dir.write("input.dat", input(c.icode, 1));
  const auto r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(lines_as_numbers(dir.read("runs.log")).size(), static_cast<size_t>(pop * steps));
  // The stand-in logs the total energy of every run that finished; each
  // member's record is that energy per atom.
  const auto logged = lines_as_numbers(dir.read("fake_energies.log"));
  const auto recorded = numbers_after(dir.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(recorded.size(), static_cast<size_t>(pop * steps));
  ASSERT_EQ(logged.size(), recorded.size() - 1);
  for (int m = 0, at = 0; m < pop * steps; ++m) {
    SCOPED_TRACE("member " + std::to_string(m + 1));
    if (m == 1) {
      EXPECT_EQ(recorded[m], 610612509.0);
      continue;
    }
    EXPECT_NEAR(recorded[m], logged[at++] / natom, c.rounding);
  }
  EXPECT_TRUE(fs::exists(dir.path() / "results/pso_sor_2"));
}

}  // namespace

TEST(StandInCodes, DftbSearchRecordsEveryMemberAndFailsOnlyTheCrashedOne) { search_with(kCodes[0]); }
TEST(StandInCodes, CastepSearchRecordsEveryMemberAndFailsOnlyTheCrashedOne) { search_with(kCodes[1]); }
TEST(StandInCodes, SiestaSearchRecordsEveryMemberAndFailsOnlyTheCrashedOne) { search_with(kCodes[2]); }

// CP2K returns every structure as a boxed cluster: without Cluster the search
// is refused at input, before anything runs.
TEST(StandInCodes, Cp2kWithoutClusterStopsAtInput) {
  TempDir dir;
  dir.write("input.dat", input(6, 1));
  const auto r = run_veltris(dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("'ICode' = 6 (CP2K) needs 'Cluster' = T"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "runs.log"));
  EXPECT_FALSE(fs::exists(dir.path() / "results/pso_ini_1"));
}

// Gaussian relaxes molecules: in a crystal search too, each relaxed molecule is
// put into a box with `Vacancy` (10 10 10 unless given) of vacuum around it. A
// flat one (every atom at z = 0) then gets a box 10 A high and is recorded at
// its own energy, not as failed.
TEST(StandInCodes, AFlatGaussianMoleculeInACrystalSearchIsBoxedWithVacuum) {
  TempDir dir;
  dir.write("gsinput_1", "%chk=veltris.chk\n# opt b3lyp\n\nflat\n\n0 1\n");
  const std::string rule = " " + std::string(69, '-') + "\n";
  dir.write("gsoutput.flat",
            std::string(26, ' ') + "Input orientation:\n" + rule +
                " Center     Atomic      Atomic             Coordinates (Angstroms)\n"
                " Number     Number       Type             X           Y           Z\n" +
                rule +
                "      1         12           0        0.000000    0.000000    0.000000\n"
                "      2         12           0        2.100000    2.100000    0.000000\n"
                "      3          8           0        2.100000    0.000000    0.000000\n"
                "      4          8           0        0.000000    2.100000    0.000000\n" +
                rule + " SCF Done:  E(RB3LYP) =  -0.500000000     A.U. after   10 cycles\n" +
                " Normal termination of Gaussian 16 at Sun Dec 13 04:00:00 2026.\n");
  dir.write("go.sh", "cp gsoutput.flat gsoutput\n");
  std::string in = input(7, 1);
  in.replace(in.find("PopSize = 3\nMaxStep = 2"), 23, "PopSize = 2\nMaxStep = 1");
  dir.write("input.dat", in);
  const auto r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("NOTICE"), std::string::npos) << r.out;
  const std::string opt = dir.read("results/pso_opt_1");
  const auto recorded = numbers_after(dir.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(recorded.size(), 2u) << opt;
  for (double e : recorded) EXPECT_NEAR(e, -0.5 * 27.211000442504883 / 4, 1e-8);
  // Box edges: the molecule's extent plus 10 A (x and y 2.1 A long, z flat).
  EXPECT_NE(opt.find("\n       12.1000000000         0.0000000000         0.0000000000\n"
                     "        0.0000000000        12.1000000000         0.0000000000\n"
                     "        0.0000000000         0.0000000000        10.0000000000\n"),
            std::string::npos)
      << opt;
}
