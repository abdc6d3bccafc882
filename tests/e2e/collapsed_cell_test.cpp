// A relaxed cell that collapsed is no result. Si2 with the VASP stand-in:
// member 2's run ends in a cell of 3.0 x 3.0 x 0.53 Å (each atom 0.53 Å from
// its own image along c) at an energy far below every other member's, so
// that, taken as a result, it would lead every ranking. On the serial,
// parallel and split roads and ranked by energy, hardness or likeness to a
// powder pattern, member 2 fails: a NOTICE names it, the atom and the
// distance; its block in pso_opt_1 is the failure value followed by its
// starting structure; struct.dat holds 610612509 as its energy and ranking
// value; it is last in pso_sor_1 and in no local-best list.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "property/property_support.h"
#include "property/xrd.h"
#include "relax/resultfiles.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

using testing_support::sh_quote;

namespace fs = std::filesystem;
using testing_support::lines_of;
using testing_support::numbers_after;
using testing_support::TempDir;
using testing_support::stand_in;

namespace {

constexpr double kFailed = 610612509.0;
constexpr int kPop = 4;

const char* const kSi2 =
    "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nNumberOfFormula = 1 1\n"
    "Volume = 40.0\n@DistanceOfIon\n2.0\nPopSize = 4\nMaxStep = 1\nKgrid = 0.12 0.06\nICode = 1\n"
    "NumberOfLocalOptim = 1\n";
const char* const kXrdKeys =
    "LXRD = T\nWaveLength = 1.54184\nRangeOf2Theta = 20 60\nStepOf2Theta = 0.02\nStandardPeakPosition = 28.2 28.7\n";

// Collapses the cell of a CONTCAR (argument 1) and puts -40 eV in place of
// the energies of its OUTCAR (argument 2).
const char* const kCollapse =
    "import re, sys\n"
    "t = open(sys.argv[1]).read().splitlines()\n"
    "t[1:5] = ['1.0', '3.0 0.0 0.0', '0.0 3.0 0.0', '0.0 0.0 0.53']\n"
    "k = [j for j in range(5, len(t)) if t[j].strip()[:1] in ('D', 'd')][0] + 1\n"
    "t[k:k + 2] = ['0.0 0.0 0.0', '0.5 0.5 0.0']\n"
    "open(sys.argv[1], 'w').write('\\n'.join(t) + '\\n')\n"
    "o = re.sub(r'TOTEN(\\s*=\\s*)-?[0-9.]+', r'TOTEN\\g<1>-40.00000000', open(sys.argv[2]).read())\n"
    "open(sys.argv[2], 'w').write(o)\n";

// The ranking values of results/Local_Structure_List.dat (crystal layout).
std::vector<double> local_best_values(const std::string& text) {
  const auto l = lines_of(text);
  std::vector<double> v;
  size_t at = 0;
  int entries = 0;
  const int groups = std::stoi(l.at(at++));
  std::istringstream counts(l.at(at++));
  for (int g = 0, c = 0; g < groups && counts >> c;) entries += c, ++g;
  for (int e = 0; e < entries; ++e) {
    v.push_back(std::stod(l.at(at++)));
    const int natom = std::stoi(l.at(at++));
    at += 1 + 3 + static_cast<size_t>(natom);
    if (std::stoi(l.at(at++)) == 1) at += 1;  // one species: a 1 x 1 distance table
  }
  return v;
}

// The blocks of a POSCAR-form result file as text (with their energy line
// when `optimised`), by the program's own parser.
std::vector<std::vector<std::string>> blocks_of(const std::string& text, bool optimised) {
  const auto l = lines_of(text);
  std::vector<std::vector<std::string>> out;
  size_t at = 0;
  while (at < l.size()) {
    const size_t from = at;
    if (optimised) ++at;
    if (!relax::parse_poscar(l, at)) break;
    out.emplace_back(l.begin() + static_cast<long>(from), l.begin() + static_cast<long>(at));
  }
  return out;
}

enum class Road { serial, parallel, split };

struct Case {
  const char* name;
  Road road;
  std::string keys;   // added to the input
  const char* field;  // struct.dat's key of the ranking value
  const char* file;   // where the NOTICE says the structure was read
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // The serial and split roads pause between a VASP run's steps: one case each.
      {"SerialHardness", Road::serial, "Hardness = T\n", "Hardness=", "CONTCAR"},
      {"SplitHardness", Road::split, "Hardness = T\n", "Hardness=", "CONTCAR_2"},
      {"ParallelEnergy", Road::parallel, "", "Energy=", "results/CONTCAR_1_2"},
      {"ParallelXrd", Road::parallel, kXrdKeys, "XRDdiff=", "results/CONTCAR_1_2"},
  };
  return all;
}

class CollapsedCell : public testing::TestWithParam<Case> {};

TEST_P(CollapsedCell, FailsItsMemberInEveryRecordWithANoticeNamingTheAtomAndTheDistance) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string fake = stand_in("fake_vasp.py") + "\n";
  const std::string collapse = "/usr/bin/python3 " + sh_quote(dir.path() / "collapse.py") + " ";
  dir.write("collapse.py", kCollapse);
  dir.write("POTCAR", "potcar\n");
  std::string input = std::string(kSi2) + c.keys;
  if (std::string(c.field) == "XRDdiff=") proptest::write_xrd_data(dir.path());
  // The second run of the code (in the run's directory, or in the one job
  // directory) is member 2's.
  const std::string second = "n=$(( $(cat .runs 2>/dev/null || echo 0) + 1 )); echo $n > .runs\n" + fake +
                             "if [ $n = 2 ]; then " + collapse + "CONTCAR OUTCAR; fi\n";
  if (c.road == Road::parallel) {
    input += "Parallel = T\nNumberOfParallel = 1\nCommand = sh ../go.sh\n";
    dir.write("machinefile", "n1\n");
    dir.write("INCAR_1", "SYSTEM = parallel\n");
    dir.write("go.sh", second);
  } else if (c.road == Road::serial) {
    input += "Command = sh go.sh\n";
    dir.write("INCAR_1", "SYSTEM = serial\n");
    dir.write("go.sh", second);
  } else {
    input += "Split = T\nCommand = true\n";
    dir.write("INCAR", "SYSTEM = split\n");
  }
  dir.write("input.dat", input);
  auto r = testing_support::run_veltris_seeded(dir.path(), 11);
  ASSERT_EQ(r.status, 0) << r.out;
  if (c.road == Road::split) {
    // The user's jobs, one after another in j/; member 2's cell collapses.
    const std::string jobs = "for i in 1 2 3 4; do\nrm -rf j; mkdir j; cp POSCAR_$i j/POSCAR; cp INCAR j/\n(cd j && " +
                             fake + ")\ncp j/OUTCAR OUTCAR_$i; cp j/CONTCAR CONTCAR_$i\n" +
                             "if [ $i = 2 ]; then " + collapse + "CONTCAR_2 OUTCAR_2; fi\ndone\nrm -rf j\n";
    dir.write("jobs.sh", jobs);
    const auto j = testing_support::run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin sh jobs.sh 2>&1");
    ASSERT_EQ(j.status, 0) << j.out;
    r = testing_support::run_veltris_seeded(dir.path(), 11);
    ASSERT_EQ(r.status, 0) << r.out;
  }

  const std::string notice = std::string(" NOTICE: generation 1, member 2: atom 1 (Si) of the relaxed structure in ") +
                             c.file +
                             " is 0.530 Å from its own periodic image, closer than half the 2 Å '@DistanceOfIon' "
                             "allows for Si-Si; it counts as a failed run (610612509)\n";
  const size_t at = r.out.find(notice);
  EXPECT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(notice, at + 1), std::string::npos) << "said once\n" << r.out;
  for (int m : {1, 3, 4}) EXPECT_EQ(r.out.find("member " + std::to_string(m) + ":"), std::string::npos) << r.out;

  // struct.dat: member 2 failed, by energy and by its ranking value.
  const std::string archive = dir.read("results/struct.dat");
  const auto energies = numbers_after(archive, "Energy=");
  const auto values = numbers_after(archive, c.field);
  ASSERT_EQ(energies.size(), static_cast<size_t>(kPop)) << archive;
  ASSERT_EQ(values.size(), static_cast<size_t>(kPop)) << archive;
  for (int i = 0; i < kPop; ++i) {
    if (i == 1) {
      EXPECT_EQ(energies[1], kFailed);
      EXPECT_EQ(values[1], kFailed);
    } else {
      EXPECT_LT(energies[static_cast<size_t>(i)], 1e5) << "record " << i + 1;
      EXPECT_LT(values[static_cast<size_t>(i)], 1e5) << "record " << i + 1;
    }
  }

  // pso_opt_1 agrees with struct.dat; member 2's block holds its start.
  const auto opt = blocks_of(dir.read("results/pso_opt_1"), true);
  const auto ini = blocks_of(dir.read("results/pso_ini_1"), false);
  ASSERT_EQ(opt.size(), static_cast<size_t>(kPop));
  ASSERT_EQ(ini.size(), static_cast<size_t>(kPop));
  for (int i = 0; i < kPop; ++i)
    EXPECT_NEAR(std::stod(opt[static_cast<size_t>(i)][0]), energies[static_cast<size_t>(i)], 1e-6) << "member " << i + 1;
  EXPECT_EQ(opt[1][0], "610612509");
  EXPECT_EQ(std::vector<std::string>(opt[1].begin() + 1, opt[1].end()), ini[1]);

  // pso_sor_1: member 2 last, the others before it in order.
  std::vector<double> sor;
  for (const auto& l : lines_of(dir.read("results/pso_sor_1"))) sor.push_back(std::stod(l));
  ASSERT_EQ(sor.size(), static_cast<size_t>(kPop));
  EXPECT_TRUE(std::is_sorted(sor.begin(), sor.end()));
  EXPECT_EQ(sor.back(), kFailed);
  EXPECT_LT(sor[kPop - 2], kFailed);

  // The local-best lists hold no failed member.
  const auto kept = local_best_values(dir.read("results/Local_Structure_List.dat"));
  EXPECT_FALSE(kept.empty());
  for (double v : kept) EXPECT_LT(v, kFailed);
}

INSTANTIATE_TEST_SUITE_P(Roads, CollapsedCell, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Cells that look whole row by row but are flat, inside the bounds of a
// structure a code can make; member 2's run ends in one (the stand-in's energy
// kept): it fails, named, and is recorded as failed.
// - Three rows of 1e4 to 1e5 Å whose combination a + 3b + 6c is 2.3e-7 Å
//   long: each atom stands that close to its own image.
// - Rows a, b and a + b exactly (all dyadic): no volume, which plain doubles
//   take for 0.0107 Å^3, 5e-3 per atom, inside the bound of 1e-3 per atom.
std::string sheared_rows(const std::string& rows) {
  return "import sys\n"
         "t = open(sys.argv[1]).read().splitlines()\n"
         "t[1:5] = ['1.0', " +
         rows +
         "]\n"
         "k = [j for j in range(5, len(t)) if t[j].strip()[:1] in ('D', 'd')][0] + 1\n"
         "t[k:k + 2] = ['0.0 0.0 0.0', '0.25 0.5 0.75']\n"
         "open(sys.argv[1], 'w').write('\\n'.join(t) + '\\n')\n";
}

TEST(FlatShearedCell, FailsItsMemberWithANoticeNamingTheFault) {
  const struct {
    const char* what;
    std::string rows;
    const char* notice;
  } cases[] = {
      {"a + 3b + 6c of 2.3e-7 Å",
       "'-78274.306961686598 -16458.608765700093 -34559.606470423976', "
       "'23271.772603836798 3862.0694227672839 8958.7117739664955', "
       "'1409.8315250304865 812.06674952817536 1280.5785247585281'",
       " NOTICE: generation 1, member 2: atom 1 (Si) of the relaxed structure in CONTCAR is 0.000 Å from its own "
       "periodic image, closer than half the 2 Å '@DistanceOfIon' allows for Si-Si; it counts as a failed run "
       "(610612509)\n"},
      {"rows a, b, a + b",
       "'-30313.2197265625 -48992.9248046875 1328.8154296875', "
       "'-34624.3203125 64339.3349609375 52295.384765625', "
       "'-64937.5400390625 15346.41015625 53624.2001953125'",
       " NOTICE: generation 1, member 2: the relaxed cell in CONTCAR (a volume of 0 per atom) is not physical; it "
       "counts as a failed run (610612509)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string fake = stand_in("fake_vasp.py") + "\n";
    dir.write("shear.py", sheared_rows(c.rows));
    dir.write("POTCAR", "potcar\n");
    dir.write("INCAR_1", "SYSTEM = serial\n");
    dir.write("go.sh", "n=$(( $(cat .runs 2>/dev/null || echo 0) + 1 )); echo $n > .runs\n" + fake +
                           "if [ $n = 2 ]; then /usr/bin/python3 " + sh_quote(dir.path() / "shear.py") +
                           " CONTCAR; fi\n");
    dir.write("input.dat", std::string(kSi2) + "Command = sh go.sh\n");
    const auto r = testing_support::run_veltris_seeded(dir.path(), 11);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.notice), std::string::npos) << r.out;
    for (int m : {1, 3, 4}) EXPECT_EQ(r.out.find("member " + std::to_string(m) + ":"), std::string::npos) << r.out;
    const auto energies = numbers_after(dir.read("results/struct.dat"), "Energy=");
    ASSERT_EQ(energies.size(), static_cast<size_t>(kPop));
    for (int i = 0; i < kPop; ++i)
      if (i == 1)
        EXPECT_EQ(energies[1], kFailed);
      else
        EXPECT_LT(energies[static_cast<size_t>(i)], 1e5) << "record " << i + 1;
    EXPECT_EQ(blocks_of(dir.read("results/pso_opt_1"), true).at(1).at(0), "610612509");
  }
}

}  // namespace
