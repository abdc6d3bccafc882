// The README's commands that write the best structure of a finished run, run
// as they stand on a short real search of every kind, against what the run's
// archive results/struct.dat recorded (read with its own writer's layout) and
// the POSCARs read back with ASE.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::run_veltris;
using testing_support::TempDir;

namespace {

// The ```sh blocks of README.md that follow the paragraph on the best structure.
std::vector<std::string> readme_best_commands() {
  std::ifstream in(std::string(VELTRIS_SOURCE_DIR) + "/README.md");
  std::vector<std::string> blocks;
  bool seen = false, inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!seen) {
      seen = line.rfind("The best structure of a crystal run", 0) == 0;
      continue;
    }
    if (line.rfind("### ", 0) == 0) break;
    if (line == "```sh") {
      inside = true;
      blocks.emplace_back();
    } else if (inside && line == "```") {
      inside = false;
    } else if (inside) {
      blocks.back() += line + "\n";
    }
  }
  return blocks;
}

// Checks best.vasp (one best) or best_<reduced counts>.vasp (one per composition)
// against the optimised records of struct.dat; prints what is wrong.
const char* const kOracle = R"PY(
import glob, math, re, sys
import ase.io
per_comp = sys.argv[1] == "each"
names = re.search(r"^NameOfAtoms\s*=\s*(.*)", open("input.dat").read(), re.M).group(1).split()
recs, opt = [], False
for line in open("results/struct.dat"):
    if "Optimized Structure" in line: opt, e = True, None
    elif opt and line.startswith(" Energy="): e = float(line.split("=")[1])
    elif opt and line.startswith("  Ele_Num="):
        if e < 6e8: recs.append((e, tuple(int(c) for c in line.split("=")[1].split())))
        opt = False
bad = []
if not recs: bad.append("no relaxed member in struct.dat")
want = {}
# A composition is the counts over their greatest common divisor: Al2Cu2 is AlCu.
def reduced(c):
    g = math.gcd(*c) or 1
    return tuple(x // g for x in c)
for e, c in recs:
    k = reduced(c) if per_comp else "all"
    if k not in want or e < want[k][0]: want[k] = (e, c)
for k, (e, c) in want.items():
    f = "best.vasp" if not per_comp else "best_%s.vasp" % "-".join(map(str, k))
    try:
        head = open(f).readline().split()
        a = ase.io.read(f, format="vasp")
    except Exception as x:
        bad.append("%s: %s" % (f, x)); continue
    if abs(float(head[1]) - e) > 1e-6 * max(1.0, abs(e)): bad.append("%s: energy %s, struct.dat %r" % (f, head[1], e))
    syms = a.get_chemical_symbols()
    got = tuple(syms.count(s) for s in names)
    if got != c or len(syms) != sum(c): bad.append("%s: counts %r, struct.dat %r" % (f, got, c))
    if a.get_volume() <= 0: bad.append("%s: no cell" % f)
if per_comp:
    printed = {tuple(int(c) for c in l.split()[0].split("-")): float(l.split()[1]) for l in open("best.out") if l.strip()}
    if set(printed) != set(want): bad.append("printed %r, struct.dat %r" % (sorted(printed), sorted(want)))
    bad += ["printed %r for %r, struct.dat %r" % (printed[k], k, want[k][0]) for k in printed
            if k in want and abs(printed[k] - want[k][0]) > 1e-6 * max(1.0, abs(want[k][0]))]
if per_comp and len(glob.glob("best_*.vasp")) != len(want): bad.append("%d files for %d compositions" % (len(glob.glob("best_*.vasp")), len(want)))
print("\n".join(bad) if bad else "OK %d" % len(want))
)PY";

struct KindCase {
  const char* name;
  const char* example;  // under examples/, run with a smaller search
  int pop;
  bool each;            // the per-composition command
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

const KindCase kKinds[] = {
    {"Crystal", "Si_lammps", 2, false},          {"Cluster", "LJ13_lammps", 2, false},
    {"Layer", "C_layer_lammps", 2, false},       {"Film", "Si_film_lammps", 2, false},
    {"Adsorption", "Al_Cu100_lammps", 2, false}, {"Vsc", "AlCu_vsc", 3, true},
};

class BestStructureOfEveryKind : public testing::TestWithParam<KindCase> {};

}  // namespace

TEST_P(BestStructureOfEveryKind, ReadmeCommandWritesTheLowestRecordedMember) {
  const KindCase& c = GetParam();
  const auto commands = readme_best_commands();
  ASSERT_EQ(commands.size(), 2u) << "README.md: the two best-structure commands";
  TempDir dir;
  const fs::path ex = fs::path(VELTRIS_SOURCE_DIR) / "examples" / c.example;
  for (const auto& e : fs::directory_iterator(ex))
    if (e.path().filename() != "input.dat") fs::copy_file(e.path(), dir.path() / e.path().filename());
  std::ifstream in(ex / "input.dat");
  std::string text;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("PopSize", 0) == 0) line = "PopSize = " + std::to_string(c.pop);
    if (line.rfind("MaxStep", 0) == 0) line = "MaxStep = 2";
    if (line.rfind("NumberOfLbest", 0) == 0) continue;
    text += line + "\n";
  }
  dir.write("input.dat", text + "NumberOfLbest = 2\n");
  const auto r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  dir.write("best.sh", commands[c.each ? 1 : 0]);
  dir.write("oracle.py", kOracle);
  const auto o = run_command("cd '" + dir.path().string() + "' && PATH=/usr/bin:/bin sh best.sh > best.out && " +
                             "PATH=/usr/bin:/bin python3 oracle.py " + (c.each ? "each" : "one") + " 2>&1");
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out.rfind("OK ", 0), 0u) << o.out;
}

INSTANTIATE_TEST_SUITE_P(Readme, BestStructureOfEveryKind, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

// Cells of one composition with different atom counts share one best, the
// lowest of them, named by the reduced counts; a composition whose every
// member failed (recorded with 610612509) has no best: no file, no line.
TEST(ReadmeBestStructure, OneBestPerReducedCompositionAndNoneForOneThatOnlyFailed) {
  const auto commands = readme_best_commands();
  ASSERT_EQ(commands.size(), 2u) << "README.md: the two best-structure commands";
  TempDir dir;
  dir.write("input.dat", "NameOfAtoms = Al Cu\n");
  auto block = [](const std::string& energy, const std::string& counts, int n) {
    std::string b = energy + "\nt\n1.0\n4 0 0\n0 4 0\n0 0 4\n" + counts + "\nDirect\n";
    for (int k = 0; k < n; ++k) b += "0." + std::to_string(k + 1) + " 0.5 0.5\n";
    return b;
  };
  fs::create_directory(dir.path() / "results");
  // AlCu2 three ways (1 2, 2 4 lowest, 3 6), Al3Cu2 only failed, pure Cu in two cell sizes.
  dir.write("results/pso_opt_1", block("-3.25", "1 2", 3) + block("610612509.0", "3 2", 5) +
                                     block("-3.10", "0 2", 2) + block("-3.40", "2 4", 6));
  dir.write("results/pso_opt_2", block("-3.30", "3 6", 9) + block("-3.15", "0 1", 1));
  dir.write("best.sh", commands[1]);
  const auto o = run_command("cd '" + dir.path().string() + "' && PATH=/usr/bin:/bin sh best.sh 2>&1");
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out, "0-1 -3.15\n1-2 -3.40\n");
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".vasp") files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"best_0-1.vasp", "best_1-2.vasp"}));
  // The best of AlCu2 is the 6-atom member itself, with its own counts.
  std::ifstream best(dir.path() / "best_1-2.vasp");
  std::string head, line, counts;
  std::getline(best, head);
  for (int k = 0; k < 6 && std::getline(best, line); ++k) counts = line;
  EXPECT_EQ(head, "best -3.40 of results/pso_opt_1");
  EXPECT_EQ(counts, "2 4");
}

// The species line is NameOfAtoms as the program reads it: the first key line
// from column 1 (a remark line or a later line of the key passed over), its
// names without the remark after them, blanks or commas between them, any
// line ends. Each POSCAR is read back with ASE.
TEST(ReadmeBestStructure, SpeciesLineIsNameOfAtomsAsTheProgramReadsIt) {
  const auto commands = readme_best_commands();
  ASSERT_EQ(commands.size(), 2u) << "README.md: the two best-structure commands";
  const std::string block = "-3.25\nt\n1.0\n4 0 0\n0 4 0\n0 0 4\n1 2\nDirect\n0.1 0.5 0.5\n0.2 0.5 0.5\n0.3 0.5 0.5\n";
  for (const std::string input : {"NameOfAtoms = Al Cu   # the species\n", "NameOfAtoms=Al Cu\r\nPopSize = 2\r\n",
                                  "# NameOfAtoms = Cu Al\nNameOfAtoms = Al,Cu ! the species\nNameOfAtoms = Cu Al\n",
                                  "NameOfAtoms = Al Cu #Cu first?\n"}) {
    SCOPED_TRACE(input);
    TempDir dir;
    dir.write("input.dat", "NumberOfSpecies = 2\n" + input);
    fs::create_directory(dir.path() / "results");
    dir.write("results/pso_opt_1", block);
    dir.write("one.sh", commands[0]);
    dir.write("each.sh", commands[1]);
    const auto o = run_command("cd '" + dir.path().string() + "' && PATH=/usr/bin:/bin; export PATH; " +
                               "sh one.sh && sh each.sh > each.out && python3 -c '\n"
                               "import ase.io\n"
                               "for f in (\"best.vasp\", \"best_1-2.vasp\"):\n"
                               "    print(open(f).read().split(\"\\n\")[5], ase.io.read(f, format=\"vasp\").get_chemical_formula())\n"
                               "' 2>&1");
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out, "Al Cu AlCu2\nAl Cu AlCu2\n");
  }
}
