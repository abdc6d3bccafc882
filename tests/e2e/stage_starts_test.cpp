// A member's start is the structure the program made for it, however many
// stages relax it: a seeded search run with one stage and with two records
// the same starting blocks (results/pso_ini_1) for every code, and a member
// that fails in its second stage records that start as its failed block,
// never the structure its first stage reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

using testing_support::sh_quote;
using testing_support::TempDir;
using testing_support::stand_in;

namespace {


std::string input(int icode, int stages) {
  return "NumberOfSpecies = 2\nNameOfAtoms = Si O\nNumberOfAtoms = 1 2\nVolume = 40.0\n"
         "@DistanceOfIon\n1.8 1.8\n1.8 1.8\nPopSize = 2\nNumberOfLbest = 2\nMaxStep = 1\nKgrid = 0.12 0.06\n"
         "Command = sh go.sh\nICode = " +
         std::to_string(icode) + "\nNumberOfLocalOptim = " + std::to_string(stages) + "\n";
}

struct StartCode {
  const char* name;
  int icode;
  const char* fake;
  std::vector<std::pair<std::string, std::string>> (*files)(const std::string& k);
};

const StartCode kCodes[] = {
    {"VASP", 1, "fake_vasp.py", [](const std::string& k) {
       return std::vector<std::pair<std::string, std::string>>{{"INCAR_" + k, "ENCUT = 400\n"}, {"POTCAR", "Si O\n"}};
     }},
    {"SIESTA", 2, "fake_siesta.py", [](const std::string& k) {
       return std::vector<std::pair<std::string, std::string>>{{"sinput_" + k, "SystemLabel siesta\nMD.TypeOfRun CG\n"}};
     }},
    {"GULP", 3, "fake_gulp.py", [](const std::string& k) {
       return std::vector<std::pair<std::string, std::string>>{{"ginput_" + k, "maxcycle 20\n"}};
     }},
    {"PWscf", 4, "fake_pwscf.py", [](const std::string& k) {
       return std::vector<std::pair<std::string, std::string>>{
           {"pw_input_" + k, "&CONTROL\n  calculation = 'vc-relax'\n/\n"}};
     }},
    {"CASTEP", 5, "fake_castep.py", [](const std::string& k) {
       return std::vector<std::pair<std::string, std::string>>{
           {"cinput_" + k, "kpoints_mp_spacing 0.07\n"},
           {"castep.param_" + k, "task : geometryoptimization\ncut_off_energy : 300\n"}};
     }},
    {"DFTB+", 8, "fake_dftb.py", [](const std::string& k) {
       return std::vector<std::pair<std::string, std::string>>{
           {"dftb_in_" + k + ".hsd",
            "Geometry = GenFormat {\n  <<< \"dftb.gen\"\n}\nDriver = ConjugateGradient {\n  LatticeOpt = No\n}\n"
            "Hamiltonian = DFTB {\n  SCC = No\n####\n}\n#####\nOptions { WriteDetailedOut = Yes }\n"}};
     }},
};

// A seeded search of `stages` stages; with `no_second_result` the second run
// of the code (member 1's second stage) leaves no output.
std::string start_blocks(const StartCode& c, int stages, bool no_second_result, TempDir& dir) {
  dir.write("input.dat", input(c.icode, stages));
  for (int k = 1; k <= stages; ++k)
    for (const auto& [name, text] : c.files(std::to_string(k))) dir.write(name, text);
  dir.write("go.sh", std::string("n=$(( $(cat runs.log 2>/dev/null | wc -l) + 1 ))\necho $n >> runs.log\n") +
                         (no_second_result ? "if [ $n -eq 2 ]; then exit 0; fi\n" : "") + stand_in(c.fake) + "\n");
  const auto r = testing_support::run_veltris_seeded(dir.path(), 17);
  EXPECT_EQ(r.status, 0) << r.out;
  return dir.read("results/pso_ini_1");
}

// The last three words of each row after the first "fractional" line of a
// GULP block, up to the first line that is no row.
std::vector<std::string> gulp_fractions(const std::string& block) {
  std::istringstream in(block);
  std::string line;
  while (std::getline(in, line) && line != "fractional") {
  }
  std::vector<std::string> rows;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::vector<std::string> words;
    for (std::string x; w >> x;) words.push_back(x);
    if (words.size() < 4 || words.back().find_first_not_of("0123456789.-") != std::string::npos) break;
    rows.push_back(words[words.size() - 3] + " " + words[words.size() - 2] + " " + words.back());
  }
  return rows;
}

}  // namespace

// Member 1's second stage leaves no output (it fails), member 2 runs both
// stages: every code records the one-stage run's start blocks, and GULP's
// failed block of member 1 holds its start's cell and rows, not those its
// first stage reached.
TEST(StageStarts, OneAndTwoStagesRecordTheSameStartBlocksForEveryCode) {
  for (const StartCode& c : kCodes) {
    SCOPED_TRACE(c.name);
    TempDir one, two;
    const std::string once = start_blocks(c, 1, false, one);
    ASSERT_FALSE(once.empty());
    EXPECT_EQ(start_blocks(c, 2, true, two), once);
    const std::string opt = two.read("results/pso_opt_1");
    ASSERT_EQ(opt.rfind("610612509\n", 0), 0u) << opt;
    if (c.icode != 3) continue;
    const auto rows = gulp_fractions(once);
    ASSERT_EQ(rows.size(), 3u) << once;
    EXPECT_EQ(gulp_fractions(opt), rows) << opt;
    auto cell_line = [](const std::string& t) {
      const size_t at = t.find("cell\n") + 5;
      return t.substr(at, t.find('\n', at) - at);
    };
    EXPECT_EQ(cell_line(opt), cell_line(once));
  }
}

// PWscf's recorded start is the text pw.x was handed: every block of
// pso_ini_1 is, byte for byte, the pwscf.ini its member's run saw (the cell in
// Bohr converted once, the same way for both).
TEST(StageStarts, PwscfRecordsTheStartItHandedPwxByteForByte) {
  TempDir dir;
  std::string in = input(4, 1);
  in.replace(in.find("PopSize = 2\nNumberOfLbest = 2"), 29, "PopSize = 6\nNumberOfLbest = 2");
  dir.write("input.dat", in);
  dir.write("pw_input_1", "&CONTROL\n  calculation = 'vc-relax'\n/\n&SYSTEM\n  ibrav = 0\n/\n");
  dir.write("go.sh", "cat pwscf.ini >> handed\n" + stand_in("fake_pwscf.py") + "\n");
  const auto r = testing_support::run_veltris_seeded(dir.path(), 5);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string handed = dir.read("handed");
  ASSERT_EQ(std::count(handed.begin(), handed.end(), 'K'), 6) << handed;  // one K_POINTS card a member
  EXPECT_EQ(dir.read("results/pso_ini_1"), handed);
}
