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

using testing_support::sh_quote;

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
  ASSERT_EQ(commands.size(), 3u) << "README.md: the three best-structure commands";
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
  const auto r = testing_support::run_veltris_seeded(dir.path(), 7);
  ASSERT_EQ(r.status, 0) << r.out;
  dir.write("best.sh", commands[c.each ? 1 : 0]);
  dir.write("oracle.py", kOracle);
  const auto o = run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin sh best.sh > best.out && " +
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
  ASSERT_EQ(commands.size(), 3u) << "README.md: the three best-structure commands";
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
  const auto o = run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin sh best.sh 2>&1");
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
  ASSERT_EQ(commands.size(), 3u) << "README.md: the three best-structure commands";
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
    const auto o = run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin; export PATH; " +
                               "sh one.sh && sh each.sh > each.out && python3 -c '\n"
                               "import ase.io\n"
                               "for f in (\"best.vasp\", \"best_1-2.vasp\"):\n"
                               "    print(open(f).read().split(\"\\n\")[5], ase.io.read(f, format=\"vasp\").get_chemical_formula())\n"
                               "' 2>&1");
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out, "Al Cu AlCu2\nAl Cu AlCu2\n");
  }
}

// The README's command for the best member of a Hardness run, on a short real
// search in which member 2's run fails: hardest.vasp is the record of lowest
// Hardness= among the members that relaxed (the failed one holds 610612509),
// its cell and positions are that record's, and the independent model
// (hardness_ref.py) gives the H its title names from the POSCAR as ASE reads it.
TEST(ReadmeBestStructure, HardestOfAHardnessRunIsTheRecordOfHighestH) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  const auto commands = readme_best_commands();
  ASSERT_EQ(commands.size(), 3u) << "README.md: the three best-structure commands";
  TempDir dir;
  const fs::path ex = fs::path(VELTRIS_SOURCE_DIR) / "examples" / "Si_lammps";
  fs::copy_file(ex / "lammps.in", dir.path() / "lammps.in");
  std::ifstream in(ex / "input.dat");
  std::string text;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("PopSize", 0) == 0) line = "PopSize = 4";
    if (line.rfind("MaxStep", 0) == 0) line = "MaxStep = 1";
    if (line.rfind("Command", 0) == 0) line = "Command = sh go.sh";
    text += line + "\n";
  }
  dir.write("input.dat", text + "Hardness = T\n");
  dir.write("go.sh", "n=$(( $(cat runs 2>/dev/null || echo 0) + 1 )); echo $n > runs\n"
                     "[ $n = 2 ] && exit 1\nlmp -in lammps.in -screen none\n");
  const auto r = testing_support::run_veltris_seeded(dir.path(), 7);
  ASSERT_EQ(r.status, 0) << r.out;
  dir.write("hardest.sh", commands[2]);
  dir.write("oracle.py", R"PY(
import re, subprocess, sys
import ase.io
recs = []
for rec in open("results/struct.dat").read().split("nstruct=")[1:]:
    opt = rec.split("Optimized Structure")[1]
    recs.append((float(re.search(r"Hardness=\s*(\S+)", opt).group(1)), int(rec.split()[0]),
                 float(re.search(r"Energy=\s*(\S+)", opt).group(1)), opt))
bad = []
relaxed = [x for x in recs if x[2] < 6e8]
if len(relaxed) != 3: bad.append("%d relaxed records" % len(relaxed))
if any(x[0] != 610612509 for x in recs if x[2] >= 6e8): bad.append("a failed record's Hardness= is not 610612509")
# Within an energy of the lowest (argument 2; "None": every record).
within = None if sys.argv[2] == "None" else float(sys.argv[2])
low = min(x[2] for x in recs)
h, n, e, opt = min(x for x in relaxed if within is None or x[2] <= low + within)
head = open("hardest.vasp").readline()
if head.strip() != "best Hardness=%s of record %d, energy %s" % (h, n, e):
    bad.append("title %r, want H %r of record %d, energy %r" % (head, h, n, e))
a = ase.io.read("hardest.vasp", format="vasp")
rows = opt.split(" lat_matrix\n")[1].split("\n")[:3]
pos = opt.split(" Atomic Positions\n")[1].split("\n")[:8]
lat = [[float(v) for v in l.split()] for l in rows]
frac = [[float(v) for v in l.split()] for l in pos]
if a.get_chemical_formula() != "Si8": bad.append("formula %s" % a.get_chemical_formula())
if abs(a.cell.array - lat).max() > 1e-9 or abs(a.get_scaled_positions(wrap=False) - frac).max() > 1e-9:
    bad.append("hardest.vasp is not record %d's relaxed structure" % n)
text = "8\n" + "".join(" ".join(repr(v) for v in r) + "\n" for r in a.cell.array)
text += "".join(" ".join(repr(v) for v in p) + "\n" for p in a.get_scaled_positions(wrap=False))
ref = float(subprocess.run([sys.executable, sys.argv[1], "1.11", "1.32", "4"], input=text, capture_output=True,
                           text=True, check=True).stdout)
if abs(ref + h) > 1e-6 * max(1.0, abs(h)): bad.append("the model gives H %r for it, the title %r" % (ref, h))
print("\n".join(bad) if bad else "OK")
)PY");
  // As it stands, and set to take only the records within 0 eV/atom of the
  // lowest energy: the hardest of those is the lowest record.
  for (const char* within : {"None", "0.0"}) {
    SCOPED_TRACE(std::string("within = ") + within);
    const auto o = run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin; export PATH; sed " +
                               sh_quote(std::string("s/within = None/within = ") + within + "/") +
                               " hardest.sh > within.sh && sh within.sh && python3 oracle.py " +
                               sh_quote(VELTRIS_SOURCE_DIR "/tests/property/hardness_ref.py") + " " + within + " 2>&1");
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out, "OK\n") << dir.read("results/struct.dat");
  }
  EXPECT_NE(commands[2].find("\nwithin = None\n"), std::string::npos) << commands[2];
}
