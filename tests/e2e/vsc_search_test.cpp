// A whole variable-composition search of veltris.x: Al-Cu relaxed by real
// LAMMPS, the hull computed by the real qconvex, checked against pymatgen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/run_program.h"
#include "support/tempdir.h"

using testing_support::sh_quote;

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::run_veltris;
using testing_support::TempDir;

namespace {

const std::string kVscExample = std::string(VELTRIS_SOURCE_DIR) + "/examples/AlCu_vsc";

std::string example_input(int max_step, const std::string& extra = {}) {
  std::ifstream in(kVscExample + "/input.dat");
  std::stringstream s;
  s << in.rdbuf();
  return std::regex_replace(s.str(), std::regex("MaxStep = 4"), "MaxStep = " + std::to_string(max_step)) + extra;
}

// Reads every member of results/struct.dat, then checks, for generations 1..G
// of P members: counts inside 1..3; the hull input's list equals the lowest
// formation energy per composition; results/pso_sor_<g> holds pymatgen's
// energies above the hull of that generation (hull of all members so far).
const char* const kVscOracle = R"PY(
import re, sys
from pymatgen.analysis.phase_diagram import PhaseDiagram, PDEntry
from pymatgen.core import Composition
P, G = int(sys.argv[1]), int(sys.argv[2])
ref = (-3.31832, -3.52457)
text = open("results/struct.dat").read()
# Each member by its running number.
by_number = {}
for block in text.split("nstruct=")[1:]:
    counts = [int(v) for v in re.search(r"Ele_Num=(.*)", block).group(1).split()]
    e = float(re.search(r"Energy=(.*)", block).group(1))
    by_number[int(block.split()[0])] = (counts, e)
members = [by_number[k] for k in sorted(by_number)]
problems = []
if len(members) != P * G: problems.append("members %d" % len(members))
for counts, e in members:
    if not all(1 <= c <= 3 for c in counts): problems.append("counts %s" % counts)
def ef(counts, e):
    n = sum(counts)
    return e - (counts[0] * ref[0] + counts[1] * ref[1]) / n
usable = [(c, e) for c, e in members if e < 6e8]
lowest = {}
for c, e in usable:
    x = round(c[0] / sum(c), 5)
    lowest[x] = min(lowest.get(x, 1e9), ef(c, e))
lines = open("results/test_qconvex.in").read().split("\n")
listed = {}
for line in lines[5:]:
    if line.strip():
        listed[float(line[:17])] = float(line[17:34])
if set(listed) != set(lowest): problems.append("compositions %s vs %s" % (sorted(listed), sorted(lowest)))
for x in lowest:
    if x in listed and abs(listed[x] - lowest[x]) > 6e-6: problems.append("list %s %s %s" % (x, listed[x], lowest[x]))
for g in range(1, G + 1):
    so_far = [(c, e) for c, e in members[: g * P] if e < 6e8]
    entries = [PDEntry(Composition({"Al": 1}), 0.0), PDEntry(Composition({"Cu": 1}), 0.0)]
    entries += [PDEntry(Composition({"Al": c[0], "Cu": c[1]}), ef(c, e) * sum(c)) for c, e in so_far]
    pd = PhaseDiagram(entries)
    want = []
    for c, e in members[(g - 1) * P : g * P]:
        if e >= 6e8:
            want.append(610612509.0)
        else:
            want.append(pd.get_e_above_hull(PDEntry(Composition({"Al": c[0], "Cu": c[1]}), ef(c, e) * sum(c))))
    got = [float(v) for v in open("results/pso_sor_%d" % g).read().split()]
    for a, b in zip(sorted(want), got):
        if abs(a - b) > 2e-5: problems.append("generation %d: %s vs %s" % (g, sorted(want), got))
    if len(got) != P: problems.append("pso_sor_%d holds %d" % (g, len(got)))
print("\n".join(problems) if problems else "OK")
)PY";

}  // namespace

TEST(VscSearch, AlCuIsRankedByTheHullAndPickUpCarriesTheListOn) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  ASSERT_EQ(std::system("command -v qconvex >/dev/null"), 0) << "qconvex (qhull-bin) is not installed";
  TempDir dir;
  fs::copy_file(kVscExample + "/lammps.in", dir.path() / "lammps.in");
  dir.write("oracle.py", kVscOracle);
  // The hull's files and the composition move's saved structure are the
  // program's scratch, under results/: the user's files of those names in
  // the run folder stay as they were.
  for (const char* f : {"test_qconvex.in", "test_qconvex.out", "VSCtype_num"}) dir.write(f, "mine\n");

  // Two generations, then a picked-up third.
  dir.write("input.dat", example_input(2));
  auto r = testing_support::run_veltris_seeded(dir.path(), 5);
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* f : {"test_qconvex.in", "test_qconvex.out", "VSCtype_num"}) EXPECT_EQ(dir.read(f), "mine\n") << f;
  const auto check = [&](int generations) {
    const auto o = run_command("cd " + sh_quote(dir.path()) + " && /usr/bin/python3 oracle.py 6 " +
                               std::to_string(generations) + " 2>&1");
    EXPECT_EQ(o.out, "OK\n") << generations;
  };
  check(2);
  const std::string list2 = dir.read("results/test_qconvex.in");

  dir.write("input.dat", example_input(3, "PickUp = T\nPickStep = 2\n"));
  r = testing_support::run_veltris_seeded(dir.path(), 5);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string list3 = dir.read("results/test_qconvex.in");
  // Every composition listed after two generations stays listed, in its place.
  std::istringstream before(list2), after(list3);
  std::string a, b;
  int n = 0;
  std::getline(before, a);
  std::getline(after, b);
  while (std::getline(before, a) && std::getline(after, b)) {
    EXPECT_EQ(a.substr(0, 17), b.substr(0, 17));
    EXPECT_LE(std::stod(b.substr(17)), std::stod(a.substr(17)) + 1e-12);
    ++n;
  }
  EXPECT_GT(n, 4);
  check(3);
}

// Generation 2 finds a point far below the hull (every member's enthalpy made
// -4.5 eV/atom). A pick-up of generation 1 builds the list of compositions
// from the records of generation 1 alone: that point is gone from the hull,
// generation 1 is ranked as the run that made it ranked it (pso_sor_1 byte
// for byte), and pymatgen's hulls agree with every file.
TEST(VscSearch, APickUpOfAnEarlierGenerationBuildsTheHullFromItsRecordsAlone) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  ASSERT_EQ(std::system("command -v qconvex >/dev/null"), 0) << "qconvex (qhull-bin) is not installed";
  TempDir dir;
  fs::copy_file(kVscExample + "/lammps.in", dir.path() / "lammps.in");
  dir.write("oracle.py", kVscOracle);
  dir.write("go.sh",
            "lmp -in lammps.in -screen none\necho run >> runs.log\n"
            "if [ $(wc -l < runs.log) -ge 7 ] && [ -s relax.lammpstrj ]; then\n"
            "  n=$(sed -n 4p relax.lammpstrj)\n"
            "  echo \"Enthalpy = $(awk -v n=\"$n\" 'BEGIN { print -4.5 * n }')\" >> log.lammps\nfi\n");
  dir.write("input.dat", std::regex_replace(example_input(2), std::regex("Command = .*"), "Command = sh go.sh"));
  auto r = testing_support::run_veltris_seeded(dir.path(), 5);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string sor1 = dir.read("results/pso_sor_1");
  ASSERT_NE(dir.read("results/struct.dat").find("Energy=       -4.50000000"), std::string::npos)
      << dir.read("results/struct.dat");

  dir.write("input.dat", example_input(1, "PickUp = T\nPickStep = 1\n"));
  r = testing_support::run_veltris_seeded(dir.path(), 5);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.read("results/pso_sor_1"), sor1);
  std::istringstream list(dir.read("results/test_qconvex.in"));
  std::string line;
  for (int k = 0; k < 5; ++k) std::getline(list, line);
  int points = 0;
  for (; std::getline(list, line); ++points)
    EXPECT_GT(std::stod(line.substr(17)), -0.5) << "a point of generation 2 is on the hull: " << line;
  EXPECT_GT(points, 2);
  const auto o = run_command("cd " + sh_quote(dir.path()) + " && /usr/bin/python3 oracle.py 6 1 2>&1");
  EXPECT_EQ(o.out, "OK\n");
}

TEST(VscSearch, BadVariableCompositionInputStopsNamingTheKey) {
  const std::string base = "SystemName = x\nVolume = 14\nCommand = true\nVSC = T\n";
  const std::string two = "NumberOfSpecies = 2\nNameOfAtoms = Al Cu\nNumberOfAtoms = 1 1\n";
  struct Case {
    std::string text, names;
  } cases[] = {
      {two + "@CtrlRange\n3 1\n1 2\n", "'@CtrlRange'"},
      {two + "@CtrlRange\n-1 1\n1 2\n", "'@CtrlRange'"},
      {two, "ERROR: the block '@CtrlRange' is not given"},
      {two + "@ctrlrange\n1 2\n1 2\n", "ERROR: the block '@CtrlRange' is not given"},
      {two + "@CtrlRange\n0 0\n0 0\n", "'@CtrlRange'"},
      // No cell of up to 20 atoms at 14 A^3 each puts an Al 2200 A from every Cu.
      {two + "MaxNumAtom = 20\n@CtrlRange\n1 3\n1 3\n@DistanceOfIon\n2.2 2200.0\n2.2 2.2\n",
       "'@DistanceOfIon' between Al and Cu cannot fit a cell of 'Volume'"},
      {"NumberOfSpecies = 1\nNameOfAtoms = Al\nNumberOfAtoms = 1\n@CtrlRange\n1 2\n", "'NumberOfSpecies'"},
      {"NumberOfSpecies = 7\nNameOfAtoms = Al Cu Ni Fe Co Ti Zn\nNumberOfAtoms = 1 1 1 1 1 1 1\n", "'NumberOfSpecies'"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("input.dat", base + c.text);
    const auto r = run_veltris(dir.path());
    EXPECT_EQ(r.status, 1) << c.text << r.out;
    EXPECT_NE(r.out.find(c.names), std::string::npos) << c.text << r.out;
    EXPECT_NE(r.out.find("+----"), std::string::npos) << r.out;
  }
}

namespace {

// Every block of results/pso_ini_<g> and pso_opt_<g> (LAMMPS, POSCAR form)
// read by ASE with NameOfAtoms put before its counts, as README's one-liners
// do, against the member's counts in results/struct.dat: one count per species
// everywhere, ASE's species those of the record, and no member without atoms.
const char* const kCountsOracle = R"PY(
import io, re, sys
import ase.io
P, G = int(sys.argv[1]), int(sys.argv[2])
names = ["V", "Fe"]
problems = []
records = {}
for block in open("results/struct.dat").read().split("nstruct=")[1:]:
    counts = [[int(v) for v in m.split()] for m in re.findall(r"Ele_Num=(.*)", block)]
    records[int(block.split()[0])] = counts
zero_species = 0
for g in range(1, G + 1):
    for kind, skip in (("ini", 0), ("opt", 1)):
        lines, i = open("results/pso_%s_%d" % (kind, g)).read().split("\n"), 0
        for m in range(1, P + 1):
            counts = lines[i + skip + 5].split()
            n = sum(int(c) for c in counts)
            if len(counts) != 2: problems.append("%s_%d member %d counts %s" % (kind, g, m, counts))
            if n == 0: problems.append("%s_%d member %d has no atoms" % (kind, g, m))
            text = "\n".join(lines[i + skip:i + skip + 5] + [" ".join(names)] + lines[i + skip + 5:i + skip + 7 + n]) + "\n"
            got = ase.io.read(io.StringIO(text), format="vasp").get_chemical_symbols()
            want = records[(g - 1) * P + m][skip]
            if [got.count(s) for s in names] != want:
                problems.append("%s_%d member %d: ASE reads %s, the record says %s" % (kind, g, m, got, want))
            zero_species += 0 in want and n > 0
            i += skip + 7 + n
for number, counts in records.items():
    if any(sum(c) == 0 for c in counts): problems.append("member %d has no atoms: %s" % (number, counts))
if len(records) != P * G: problems.append("%d records" % len(records))
if zero_species == 0: problems.append("no block of a member without one species")
print("\n".join(problems) if problems else "OK")
)PY";

}  // namespace

// Ranges from 0 allow members of one species; none may become a cell of no
// atoms (which LAMMPS refuses, losing the member for the rest of the search),
// and their blocks name both species' counts.
TEST(VscSearch, RangesFromZeroKeepAtomsAndEveryBlockCountsEverySpecies) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  ASSERT_EQ(std::system("command -v qconvex >/dev/null"), 0) << "qconvex (qhull-bin) is not installed";
  TempDir dir;
  std::ifstream in(kVscExample + "/lammps.in");
  std::stringstream s;
  s << in.rdbuf();
  std::string lammps = std::regex_replace(s.str(), std::regex("mass +1 .*"), "mass 1 50.9415");
  lammps = std::regex_replace(lammps, std::regex("mass +2 .*"), "mass 2 55.845");
  lammps = std::regex_replace(lammps, std::regex("pair_style .*"), "pair_style eam/fs");
  lammps = std::regex_replace(lammps, std::regex("pair_coeff .*"),
                              "pair_coeff * * /usr/share/lammps/potentials/VFe_mm.eam.fs V Fe");
  dir.write("lammps.in", lammps);
  dir.write("input.dat",
            "SystemName = VFe\nNumberOfSpecies = 2\nNameOfAtoms = V Fe\nNumberOfAtoms = 1 1\nVolume = 12.0\n"
            "@DistanceOfIon\n2.0 2.0\n2.0 2.0\nPopSize = 5\nMaxStep = 2\nICode = 9\nVSC = T\nMaxNumAtom = 9\n"
            "@CtrlRange\n0 3\n0 3\nVSCEnergy = -5.31 -4.12\nCommand = lmp -in lammps.in -screen none\n");
  dir.write("oracle.py", kCountsOracle);
  // This seed draws members of Fe alone in generation 1.
  const auto r = testing_support::run_veltris_seeded(dir.path(), 9101);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto o = run_command("cd " + sh_quote(dir.path()) + " && /usr/bin/python3 oracle.py 5 2 2>&1");
  EXPECT_EQ(o.out, "OK\n");
}

namespace {

// results/pso_opt_<g> of LAMMPS (POSCAR form) with every count line written
// as runs did before every block counted every species: the zeros left out.
std::string without_zero_counts(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::string out;
  size_t i = 0;
  int dropped = 0;
  while (i + 8 <= lines.size()) {
    for (size_t k = i; k < i + 6; ++k) out += lines[k] + "\n";
    std::istringstream counts(lines[i + 6]);
    std::string line;
    int n = 0;
    for (int c; counts >> c; n += c) {
      if (c == 0) ++dropped;
      else line += (line.empty() ? "" : "  ") + std::to_string(c);
    }
    out += line + "\n" + lines[i + 7] + "\n";
    for (size_t k = i + 8; k < i + 8 + n && k < lines.size(); ++k) out += lines[k] + "\n";
    i += 8 + n;
  }
  return dropped > 0 ? out : std::string();
}

}  // namespace

// A pick-up of an Al-Cu run whose optimised blocks were written in the older
// layout (a pure-Cu cell's count line "2", not "0  2") goes on exactly as the
// pick-up of the same run in the present layout: the same draws (one seed)
// give the same next generation, member by member.
TEST(VscSearch, AlCuPickUpOfBlocksWithoutTheirZeroCountsGoesOnAsThePresentLayout) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  ASSERT_EQ(std::system("command -v qconvex >/dev/null"), 0) << "qconvex (qhull-bin) is not installed";
  const auto input = [](int max_step, const std::string& extra) {
    return std::regex_replace(example_input(max_step, extra), std::regex("@CtrlRange\n1 3\n1 3\n"),
                              "@CtrlRange\n0 3\n0 3\n");
  };
  TempDir present, older;
  for (const TempDir* d : {&present, &older}) fs::copy_file(kVscExample + "/lammps.in", d->path() / "lammps.in");
  present.write("input.dat", input(1, ""));
  auto r = testing_support::run_veltris_seeded(present.path(), 5);
  ASSERT_EQ(r.status, 0) << r.out;
  fs::copy(present.path() / "results", older.path() / "results", fs::copy_options::recursive);
  const std::string rewritten = without_zero_counts(present.read("results/pso_opt_1"));
  ASSERT_NE(rewritten, "") << "the seed draws no member without one species:\n" << present.read("results/pso_opt_1");
  older.write("results/pso_opt_1", rewritten);

  for (const TempDir* d : {&present, &older}) {
    d->write("input.dat", input(2, "PickUp = T\nPickStep = 1\n"));
    r = testing_support::run_veltris_seeded(d->path(), 777);
    ASSERT_EQ(r.status, 0) << r.out;
  }
  for (const char* f : {"results/pso_ini_2", "results/pso_opt_2", "results/struct.dat", "results/test_qconvex.in"})
    EXPECT_EQ(older.read(f), present.read(f)) << f;
}
