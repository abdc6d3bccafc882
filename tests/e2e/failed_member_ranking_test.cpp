// A member whose run failed is failed under every ranking kind: whatever the
// search ranks by (energy, hardness, likeness to a powder pattern, distance
// from the hull, a cluster's energy), on the serial and parallel roads and
// after a pick-up, the member whose run exits 1 leaving nothing holds
// 610612509 as its ranking value in struct.dat, ranks last in pso_sor and is
// in no local-best list; every entry of the lists is the value of a member
// whose run did not fail. A property scored on the structure the failed member
// started from would otherwise rank a structure no code relaxed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "property/property_support.h"
#include "property/xrd.h"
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
constexpr unsigned kRankingSeed = 7;
constexpr int kPop = 4;
const std::string kExamples = std::string(VELTRIS_SOURCE_DIR) + "/examples/";
const std::string kFakeVasp = stand_in("fake_vasp.py");
const std::string kLammps = "lmp -in lammps.in -screen none";

// The key of an input line ("" for a line of a block).
std::string key_of(const std::string& line) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return "";
  const size_t end = line.find_last_not_of(' ', eq - 1);
  return end == std::string::npos ? "" : line.substr(0, end + 1);
}

// An example's input.dat with kPop members, `steps` generations, no Command
// and `keys` in place of its own lines of those keys.
std::string example_input(const std::string& example, int steps, const std::string& keys) {
  const std::string own = "PopSize = " + std::to_string(kPop) + "\nMaxStep = " + std::to_string(steps) + "\n" + keys;
  std::vector<std::string> replaced = {"Command"};
  for (const auto& l : lines_of(own)) replaced.push_back(key_of(l));
  std::ifstream in(kExamples + example + "/input.dat");
  std::string text;
  for (std::string l; std::getline(in, l);)
    if (std::find(replaced.begin(), replaced.end(), key_of(l)) == replaced.end()) text += l + "\n";
  return text + own;
}

struct Kind {
  const char* name;
  const char* example;   // examples/<example>: its input.dat and lammps.in ("": MgO with the VASP stand-in)
  std::string keys;      // added to the input
  const char* field;     // struct.dat's key of the ranking value (Energy= where it prints none)
  bool field_ranks;      // the field is the value pso_sor and the lists hold
  std::vector<int> failing = {2};
  bool parallel = false;
  bool pickup = false;   // generation 1 runs whole; its pick-up runs generation 2, where members fail
  bool cluster = false;  // the local-best list in its cluster layout
};

const char* const kXrdKeys =
    "LXRD = T\nWaveLength = 1.54184\nRangeOf2Theta = 20 60\nStepOf2Theta = 0.02\nStandardPeakPosition = 28.2 28.7\n";
const char* const kMgOVasp =
    "SystemName = MgO\nNumberOfSpecies = 2\nNameOfAtoms = Mg O\nNumberOfAtoms = 2 2\nNumberOfFormula = 1 1\n"
    "Volume = 70.0\n@DistanceOfIon\n1.6 1.6\n1.6 1.6\nPopSize = 4\nMaxStep = 1\nKgrid = 0.12 0.06\nICode = 1\n"
    "NumberOfLocalOptim = 1\n";

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"Energy", "Si_lammps", "", "Energy=", true},
      {"Hardness", "Si_lammps", "Hardness = T\n", "Hardness=", true},
      {"HardnessAllButOneFail", "Si_lammps", "Hardness = T\n", "Hardness=", true, {2, 3, 4}},
      {"HardnessBeeColony", "Si_lammps", "Hardness = T\nIalgo = 3\n", "Hardness=", true},
      {"HardnessAfterPickUp", "Si_lammps", "Hardness = T\n", "Hardness=", true, {2}, false, true},
      {"HardnessTwoSpecies", "MgO_lammps", "Hardness = T\n", "Hardness=", true},
      {"HardnessParallel", "", "Hardness = T\n", "Hardness=", true, {2}, true},
      {"EnergyParallel", "", "", "Energy=", true, {2}, true},
      {"Xrd", "Si_lammps", kXrdKeys, "XRDdiff=", true},
      {"XrdOverHardness", "Si_lammps", std::string(kXrdKeys) + "Hardness = T\n", "XRDdiff=", true},
      {"VariableComposition", "AlCu_vsc", "", "Energy=", false},
      {"Cluster", "LJ13_lammps", "NumberOfAtoms = 5\n", "Energy=", true, {2}, false, false, true},
  };
  return all;
}

// The ranking values of results/Local_Structure_List.dat, in either layout.
std::vector<double> local_best_values(const std::string& text, bool cluster, int nsp) {
  const auto l = lines_of(text);
  std::vector<double> v;
  size_t at = 0;
  int entries = 0;
  if (cluster) {
    entries = std::stoi(l.at(at++));
  } else {
    const int groups = std::stoi(l.at(at++));
    std::istringstream counts(l.at(at++));
    for (int g = 0, c = 0; g < groups && counts >> c;) entries += c, ++g;
  }
  for (int e = 0; e < entries; ++e) {
    v.push_back(std::stod(l.at(at++)));
    const int natom = std::stoi(l.at(at++));
    if (cluster) {
      at += 3 + static_cast<size_t>(natom + nsp * nsp);
      continue;
    }
    at += 1 + 3 + static_cast<size_t>(natom);
    if (std::stoi(l.at(at++)) == 1) at += static_cast<size_t>(nsp * nsp);
  }
  return v;
}

class FailedMemberRanking : public testing::TestWithParam<Kind> {};

TEST_P(FailedMemberRanking, HoldsTheFailureValueRanksLastAndLeadsNoList) {
  const Kind& k = GetParam();
  const bool vasp = std::string(k.example).empty();
  if (!vasp) {
    ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  }
  TempDir dir;
  const int gen = k.pickup ? 2 : 1;
  std::string input = vasp ? std::string(kMgOVasp) + k.keys : example_input(k.example, gen, k.keys);
  if (vasp) {
    dir.write("POTCAR", "potcar\n");
    dir.write("INCAR_1", "SYSTEM = stage1\n");
  } else {
    fs::copy_file(kExamples + k.example + "/lammps.in", dir.path() / "lammps.in");
  }
  if (std::string(k.field) == "XRDdiff=") proptest::write_xrd_data(dir.path());
  if (k.parallel) {
    // One job directory: the members run one after another in caldir1.
    input += "Parallel = T\nNumberOfParallel = 1\nCommand = sh ../go.sh\n";
    dir.write("machinefile", "n1\n");
  } else {
    input += "Command = sh go.sh\n";
  }
  // The Command counts its runs (one per member); the failing ones exit 1
  // before the code runs, so they leave no output at all.
  auto job = [&](const std::vector<int>& failing) {
    std::string cases;
    for (int m : failing) cases += (cases.empty() ? "" : "|") + std::to_string(m);
    const std::string runs = sh_quote(dir.path() / ".runs");
    dir.write("go.sh", "n=$(( $(cat " + runs + " 2>/dev/null || echo 0) + 1 )); echo $n > " + runs + "\n" +
                           (cases.empty() ? "" : "case $n in " + cases + ") exit 1;; esac\n") +
                           (vasp ? kFakeVasp : kLammps) + "\n");
    fs::remove(dir.path() / ".runs");
  };
  if (k.pickup) {
    job({});
    dir.write("input.dat", example_input(k.example, 1, k.keys) + "Command = sh go.sh\n");
    const auto first = testing_support::run_veltris_seeded(dir.path(), kRankingSeed);
    ASSERT_EQ(first.status, 0) << first.out;
    input += "PickUp = T\nPickStep = 1\n";
  }
  job(k.failing);
  dir.write("input.dat", input);
  const auto r = testing_support::run_veltris_seeded(dir.path(), kRankingSeed);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.out;
  for (int m : k.failing)
    EXPECT_NE(r.out.find("generation " + std::to_string(gen) + ", member " + std::to_string(m) + ":"),
              std::string::npos)
        << "a NOTICE names member " << m << "\n"
        << r.out;

  // struct.dat: each failed member's ranking value is the failure value.
  const std::string archive = dir.read("results/struct.dat");
  const auto values = numbers_after(archive, k.field);
  ASSERT_EQ(values.size(), static_cast<size_t>(gen * kPop)) << archive;
  std::vector<double> relaxed;  // the ranking values of the members whose runs did not fail
  for (int i = 0; i < gen * kPop; ++i) {
    const int member = i - (gen - 1) * kPop + 1;
    const bool failed = member >= 1 && std::count(k.failing.begin(), k.failing.end(), member) > 0;
    if (failed) {
      EXPECT_EQ(values[static_cast<size_t>(i)], kFailed) << k.field << " of record " << i + 1;
    } else {
      EXPECT_NE(values[static_cast<size_t>(i)], kFailed) << k.field << " of record " << i + 1;
      relaxed.push_back(values[static_cast<size_t>(i)]);
    }
  }

  // pso_sor: the failed members last, in the places of their number.
  std::vector<double> sor;
  for (const auto& l : lines_of(dir.read("results/pso_sor_" + std::to_string(gen)))) sor.push_back(std::stod(l));
  ASSERT_EQ(sor.size(), static_cast<size_t>(kPop));
  const size_t ok = static_cast<size_t>(kPop) - k.failing.size();
  for (size_t rank = 0; rank < sor.size(); ++rank) {
    if (rank < ok) {
      EXPECT_LT(sor[rank], kFailed) << "rank " << rank + 1;
    } else {
      EXPECT_EQ(sor[rank], kFailed) << "rank " << rank + 1;
    }
  }
  EXPECT_TRUE(std::is_sorted(sor.begin(), sor.end()));

  // The local-best lists: every entry is the value of a member whose run did
  // not fail (with Ialgo = 3 there are no lists).
  const fs::path list = dir.path() / "results/Local_Structure_List.dat";
  if (k.keys.find("Ialgo = 3") != std::string::npos) return;
  ASSERT_TRUE(fs::exists(list));
  const int nsp = vasp || std::string(k.example) == "MgO_lammps" || std::string(k.example) == "AlCu_vsc" ? 2 : 1;
  const auto kept = local_best_values(dir.read("results/Local_Structure_List.dat"), k.cluster, nsp);
  EXPECT_FALSE(kept.empty());
  for (double v : kept) {
    EXPECT_LT(v, kFailed);
    std::vector<double> from;
    if (k.field_ranks) {
      from = relaxed;
    } else {
      for (int g = 1; g <= gen; ++g)
        for (const auto& l : lines_of(dir.read("results/pso_sor_" + std::to_string(g))))
          if (std::stod(l) < kFailed) from.push_back(std::stod(l));
    }
    EXPECT_TRUE(std::any_of(from.begin(), from.end(), [&](double x) { return std::abs(x - v) < 1e-6; }))
        << "local-best entry " << v << " is no relaxed member's value\n"
        << archive;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FailedMemberRanking, testing::ValuesIn(kinds()),
                         [](const testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });

}  // namespace
