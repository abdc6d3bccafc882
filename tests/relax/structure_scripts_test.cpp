// Structure conversion scripts (read_lammps.py, readcell.py, v2lammps.py) and
// the k-point file script writekp.py; ASE reads the results back.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "relax/relax.h"
#include "relax/scripts_support.h"

using relax_testing::fixture;
using relax_testing::replaced;
using relax_testing::ScriptDir;

namespace {
const std::string kPoscar = "start\n1.0\n5 0 0\n0 5 0\n0 0 5\n1\nDirect\n0 0 0\n";
}

TEST(ReadLammpsPy, FirstFrameBecomesContcarAsAseReadsTheDump) {
  ScriptDir dir;
  dir.write("relax.lammpstrj", fixture("lammps/relax.lammpstrj"));
  dir.write("CONTCAR", "stale\n");
  EXPECT_EQ(dir.run("./read_lammps.py").out, "");
  EXPECT_EQ(dir.read("CONTCAR"),
            "lammps\n1.0\n"
            "     9.00000      0.00000      0.00000\n"
            "     1.00000     10.00000      0.00000\n"
            "     0.00000      0.00000     10.00000\n"
            "1  3\nDirect\n"
            "  0.100000   0.200000   0.300000\n"
            "  0.000000   0.500000   0.500000\n"
            "  0.250000  -0.100000   0.000000\n"
            "  0.000000   0.000000   0.990000\n");
  // ASE's own reading of the dump: the same cell, and the same fractional
  // coordinates once those of 1 or more lose their whole part.
  const auto r = dir.run(
      "/usr/bin/python3 -c '\n"
      "import ase.io, numpy as np\n"
      "a = ase.io.read(\"relax.lammpstrj\", format=\"lammps-dump-text\", index=0)\n"
      "rows = [l.split() for l in open(\"CONTCAR\")]\n"
      "cell = np.array([[float(x) for x in r] for r in rows[2:5]])\n"
      "frac = np.array([[float(x) for x in r] for r in rows[7:11]])\n"
      "s = a.get_scaled_positions(wrap=False)\n"
      "s = np.where(s >= 1.0 - 1e-9, s - np.floor(s + 1e-9), s)\n"
      "print(np.allclose(cell, a.cell[:], atol=1e-5), np.allclose(frac, s, atol=1e-6))'");
  EXPECT_EQ(r.out, "True True\n");
  // an explicit dump path, as the surface mode passes it
  dir.write("sub/relax.lammpstrj", fixture("lammps/relax.lammpstrj"));
  std::remove((dir.path() / "relax.lammpstrj").c_str());
  dir.write("CONTCAR", "stale\n");
  dir.run("python read_lammps.py sub/relax.lammpstrj");
  EXPECT_EQ(dir.read("CONTCAR").substr(0, 7), "lammps\n");
}

// A member that holds none of a species keeps its zero count, in the place of
// that species: the counts line has one count per atom type of the starting
// POSCAR (or up to the largest type present without one), so that NameOfAtoms
// put before it names the atoms as ASE reads them.
TEST(ReadLammpsPy, EverySpeciesHasACountZerosIncluded) {
  const std::string dump = replaced(fixture("lammps/relax.lammpstrj"), "2 1 1.0000", "2 2 1.0000");
  const struct {
    const char* poscar_counts;  // nullptr: no POSCAR
    const char* names;
    const char* counts;
  } cases[] = {{"0 4", "V Fe", "0  4"}, {"0 4 0", "V Fe Co", "0  4  0"}, {nullptr, "V Fe", "0  4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names);
    ScriptDir dir;
    dir.write("relax.lammpstrj", dump);
    if (c.poscar_counts)
      dir.write("POSCAR", std::string("start\n1.0\n10 0 0\n1 10 0\n0 0 10\n") + c.poscar_counts +
                              "\nDirect\n0 0 0\n0 0.5 0.5\n0.5 0 0.5\n0.5 0.5 0\n");
    EXPECT_EQ(dir.run("./read_lammps.py").out, "");
    const std::string contcar = dir.read("CONTCAR");
    const auto at = contcar.find("\nDirect");
    ASSERT_NE(at, std::string::npos) << contcar;
    EXPECT_EQ(contcar.substr(contcar.rfind('\n', at - 1) + 1, at - contcar.rfind('\n', at - 1) - 1), c.counts);
    std::string with_names = contcar;
    with_names.insert(contcar.rfind('\n', at - 1) + 1, std::string(c.names) + "\n");
    dir.write("named.vasp", with_names);
    EXPECT_EQ(dir.run("/usr/bin/python3 -c 'import ase.io; print(*ase.io.read(\"named.vasp\", format=\"vasp\")"
                      ".get_chemical_symbols())'")
                  .out,
              "Fe Fe Fe Fe\n");
  }
}

TEST(ReadLammpsPy, AMissingOrBrokenDumpLeavesTheStartingStructure) {
  const std::string dump = fixture("lammps/relax.lammpstrj");
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no dump", ""},
      {"a dump cut inside the atoms", dump.substr(0, dump.find("3 2 1.25"))},
      {"a dump without tilt factors", replaced(dump, "0 10 1\n", "0 10\n")},
      {"a NaN coordinate", replaced(dump, "0.1 0.2 0.3", "nan 0.2 0.3")},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    ScriptDir dir;
    if (!text.empty()) dir.write("relax.lammpstrj", text);
    dir.write("POSCAR", kPoscar);
    dir.write("CONTCAR", "stale\n");
    EXPECT_EQ(dir.run("./read_lammps.py").out, "");
    EXPECT_EQ(dir.read("CONTCAR"), kPoscar);
  }
  ScriptDir dir;
  dir.write("CONTCAR", "stale\n");
  dir.run("./read_lammps.py");
  EXPECT_FALSE(dir.exists("CONTCAR")) << "no dump and no POSCAR: no stale structure";
}

TEST(ReadcellPy, CastepCellBecomesContcar) {
  ScriptDir dir;
  dir.write("castep-out.cell", fixture("castep/castep-out.cell"));
  EXPECT_EQ(dir.run("python readcell.py").out, "");
  EXPECT_EQ(dir.read("CONTCAR"),
            "POS\n1.0\n"
            "5.4300000000000000   0.0000000000000000   0.0000000000000000\n"
            "0.0000000000000000   5.4300000000000000   0.0000000000000000\n"
            "0.0000000000000000   0.0000000000000000   5.4300000000000000\n"
            "3  1\nDirect\n"
            "0.0000000000000000   0.0000000000000000   0.0000000000000000\n"
            "0.2500000000000000   0.2500000000000000   0.2500000000000000\n"
            "0.5000000000000000   0.5000000000000000   0.5000000000000000\n"
            "0.1 0.2 0.3\n");
  // the CASTEP energy script takes its atom count from this file
  dir.write("castep.castep",
            " LBFGS: finished iteration 3 with enthalpy= -2.0E+001 eV\n Total time          =      1.00 s\n");
  EXPECT_EQ(dir.run("python getes_castep.py").out, "-5.0\n");

  ScriptDir missing;
  missing.write("POSCAR", kPoscar);
  EXPECT_EQ(missing.run("python readcell.py").out, "dafdaf\n");
  EXPECT_EQ(missing.read("CONTCAR"), kPoscar);

  ScriptDir broken;
  broken.write("POSCAR", kPoscar);
  broken.write("CONTCAR", "stale\n");
  broken.write("castep-out.cell",
               replaced(fixture("castep/castep-out.cell"), "%ENDBLOCK POSITIONS_FRAC", ""));
  EXPECT_EQ(broken.run("python readcell.py").out, "");
  // An unreadable output cell gives no structure: the stale one is gone and the
  // starting one is not passed off as relaxed.
  EXPECT_FALSE(broken.exists("CONTCAR"));
}

TEST(V2lammpsPy, PoscarBecomesLammpsDataAsAseReadsBoth) {
  const std::string lattice = "4.0 0.0 0.0\n1.0 5.0 0.0\n0.5 0.7 6.0\n";
  const std::string rows = "0.1 0.2 0.3 T T T\n0.5 0.5 0.5 F F F\n0.9 0.1 0.6 T T T\n";
  ScriptDir dir;
  dir.write("POSCAR",
            "Si O\n1.0\n" + lattice + "Si O\n2 1\nSelective dynamics\nDirect\n" + rows);
  EXPECT_EQ(dir.run("python v2lammps.py POSCAR").out, "[2, 1]\n");
  const std::string data = dir.read("data.lammps");
  const auto lines = relax_testing::lines_of(data);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "lammps");
  EXPECT_EQ(lines[1], "3  atoms");
  EXPECT_EQ(lines[2], "2 atom types");
  EXPECT_EQ(lines[3], "    0.000000     4.000000  xlo xhi");
  EXPECT_EQ(lines[6], "    1.000000     0.500000     0.700000 xy xz yz");
  EXPECT_EQ(lines[7], "Atoms");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "     1      1      0.75000000      1.21000000      1.80000000 ");
  const auto r = dir.run(
      "/usr/bin/python3 -c '\n"
      "import ase.io, numpy as np\n"
      "a = ase.io.read(\"data.lammps\", format=\"lammps-data\", style=\"atomic\")\n"
      "p = ase.io.read(\"POSCAR\", format=\"vasp\")\n"
      "print(np.allclose(a.cell[:], p.cell[:], atol=1e-6), "
      "np.allclose(a.positions, p.positions, atol=1e-6), list(a.get_array(\"type\")))'");
  EXPECT_EQ(r.out, "True True [1, 1, 2]\n");

  // without the symbol and selective lines, and in Cartesian form: the same file
  ScriptDir plain;
  plain.write("CONTCAR", "Si O\n1.0\n" + lattice + "2 1\nDirect\n" + rows);
  EXPECT_EQ(plain.run("python v2lammps.py").out, "[2, 1]\n");
  EXPECT_EQ(plain.read("data.lammps"), data);
  std::string cart;
  for (size_t i = 9; i < 12; ++i) cart += lines[i].substr(14) + "\n";
  plain.write("cart", "Si O\n1.0\n" + lattice + "2 1\nCartesian\n" + cart);
  plain.run("python v2lammps.py cart");
  EXPECT_EQ(plain.read("data.lammps"), data);

  // no input: the message, and no data file of an earlier structure left
  EXPECT_EQ(plain.run("python v2lammps.py nofile").out, "Open nofileerror\n");
  EXPECT_FALSE(plain.exists("data.lammps"));
}

TEST(WritekpPy, GammaGridForTheSpacing) {
  struct Case {
    std::string lattice, args, counts;
  };
  const std::string cubic = "5 0 0\n0 5 0\n0 0 5\n";
  const std::vector<Case> cases = {
      {cubic, "0.05", " 4  4  4"},
      {cubic, "0.06", " 4  4  4"},
      {cubic, "10", " 1  1  1"},
      {cubic, "", " 2  2  2"},
      {cubic, "abc", " 2  2  2"},
      {cubic, "0", " 2  2  2"},
      {"5 0 0\n0 5 0\n0 0 1.7\n", "0.05", " 4  4 12"},
      {"3 0 0\n-1.5 2.598076 0\n0 0 4.5\n", "0.05", " 8  8  5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lattice + c.args);
    ScriptDir dir;
    dir.write("POSCAR", "c\n1.0\n" + c.lattice + "1\nDirect\n0 0 0\n");
    dir.run("python writekp.py " + c.args);
    EXPECT_EQ(dir.read("KPOINTS"), "A\n0\nG\n" + c.counts + "\n 0  0  0\n");
  }
  ScriptDir dir;
  dir.write("job/POSCAR", "c\n1.0\n" + cubic + "1\nDirect\n0 0 0\n");
  dir.run("python -c 'from writekp import writekp; writekp(0.06, \"job\")'");
  EXPECT_EQ(dir.read("job/KPOINTS"), "A\n0\nG\n 4  4  4\n 0  0  0\n");
}

// The division counts of writekp.py are the program's own rule
// (relax::kgrid_divisions) on plain, skewed and collapsed cells, so that the
// bound on them is one bound on every road: a cell within it gets its counts
// in KPOINTS, one past it (a collapsed cell a code printed) gets no KPOINTS
// and the reason, naming the first vector past the bound.
TEST(WritekpPy, CountsAreTheProgramsRuleOnPlainSkewedAndCollapsedCells) {
  const std::vector<base::Mat3> cells = {
      {{{5, 0, 0}, {0, 5, 0}, {0, 0, 5}}},
      {{{3, 0, 0}, {-1.5, 2.598076, 0}, {0, 0, 4.5}}},
      {{{4.1, 0, 0}, {3.9, 0.6, 0}, {1.2, -0.9, 0.35}}},           // skewed
      {{{4.1, 0, 0}, {3.9, 0.6, 0}, {1.2e-6, -0.9e-6, 0.35e-6}}},  // its third row times 1e-6
      {{{4.2, 0, 0}, {0, 4.2, 0}, {0, 0, 4.2e-6}}},                // the same of a cube
      {{{5, 0, 0}, {0, 5, 0}, {0, 0, 5e-300}}},                    // past 10^9 divisions
  };
  const double spacings[] = {0.06, 0.02, 0.1};
  auto text = [](double x) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", x);
    return std::string(b);
  };
  for (const auto& cell : cells) {
    std::string rows;
    for (const auto& r : cell) rows += text(r[0]) + " " + text(r[1]) + " " + text(r[2]) + "\n";
    SCOPED_TRACE(rows);
    ScriptDir dir;
    dir.write("POSCAR", "c\n1.0\n" + rows + "1\nDirect\n0 0 0\n");
    const auto r = dir.run(
        "python3 -c 'from writekp import divisions, lattice; a = lattice(open(\"POSCAR\").readlines()); "
        "print(*[n for s in (0.06, 0.02, 0.1) for n in divisions(a, s)])'");
    std::istringstream script(r.out);
    for (double s : spacings) {
      const auto expected = relax::kgrid_divisions(cell, s);
      for (int i = 0; i < 3; ++i) {
        long long n = 0;
        script >> n;
        EXPECT_EQ(n, expected[i]) << "spacing " << s << ", vector " << i + 1;
      }
    }
    const auto counts = relax::kgrid_divisions(cell, 0.06);
    dir.run("python3 writekp.py 0.06");
    int past = 0;
    while (past < 3 && counts[past] <= relax::kMostKgridDivisions) ++past;
    if (past == 3) {
      char line[64];
      std::snprintf(line, sizeof line, "%2d %2d %2d\n", counts[0], counts[1], counts[2]);
      EXPECT_EQ(dir.read("KPOINTS"), std::string("A\n0\nG\n") + line + " 0  0  0\n");
    } else {
      EXPECT_FALSE(dir.exists("KPOINTS"));
      const std::string n = counts[past] >= 1000000000 ? "more than 10^9" : std::to_string(counts[past]);
      EXPECT_EQ(dir.read(".stderr"), "writekp.py: no KPOINTS: the cell of POSCAR gives " + n +
                                         " k-point divisions along reciprocal vector " + std::to_string(past + 1) +
                                         " for the spacing 0.06; no code can run more than 1000\n");
    }
  }
}

// The temporary a script writes a file into before it takes the file's name
// is a new file of its own, owner-only: a name that stands (a user's file, a
// link, even one to nothing) is passed over for the next draw, never written
// through, and when every draw is taken the write stops with its one line
// instead of trying for ever.
TEST(HelperScripts, AFilesTemporaryIsANewFileNeverOneThatStands) {
  ScriptDir dir;
  dir.write("check.py", R"(import os
import stat
os.umask(0o022)
ns = {"__name__": "check", "__file__": "contcar.py"}
exec(open("contcar.py").read(), ns)
os.symlink("elsewhere", ".x.aaaaaaaa")
with open(".x.bbbbbbbb", "w") as f:
    f.write("the user's\n")
draws = [bytes(8), bytes([1] * 8), bytes(range(8))]
urandom = os.urandom
os.urandom = lambda n: draws.pop(0)
fd, path = ns["temporary"](".", ".x.")
os.urandom = urandom
os.write(fd, b"written")
print(os.path.relpath(path), oct(stat.S_IMODE(os.fstat(fd).st_mode)), os.path.lexists("elsewhere"),
      open(".x.bbbbbbbb").read().strip())
os.close(fd)
os.urandom = lambda n: bytes(8)
ns["writewhole"]("x", "text")
)");
  const auto ran = dir.run("python3 check.py");
  EXPECT_EQ(ran.out, ".x.abcdefgh 0o600 False the user's\n");
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(dir.read(".stderr"), "check.py: cannot write x: No usable temporary file name found\n");
  EXPECT_EQ(dir.read(".x.abcdefgh"), "written");
  EXPECT_FALSE(dir.exists("x"));
}

// A helper script that cannot write its file (a full disk, here a file-size
// limit that every file the script writes exceeds and its one line of
// standard error does not) says so in one line naming the file, ends with
// status 1 and leaves no half file: never a Python traceback.
TEST(HelperScripts, AFileThatCannotBeWrittenIsOneLineNamingItNotATraceback) {
  const std::string three = "start\n1.0\n5 0 0\n0 5 0\n0 0 5\n3\nDirect\n0 0 0\n0.5 0.5 0.5\n0.25 0.25 0.25\n";
  struct Case {
    const char* script;
    std::vector<std::pair<std::string, std::string>> files;
    std::string command;
    std::string message;
    std::string left;  // the file that must not be left half written
  };
  const std::vector<Case> cases = {
      {"v2lammps.py", {{"POSCAR", three}}, "python v2lammps.py POSCAR",
       "v2lammps.py: cannot write data.lammps: File too large\n", "data.lammps"},
      {"read_lammps.py", {{"relax.lammpstrj", fixture("lammps/relax.lammpstrj")}}, "python read_lammps.py",
       "read_lammps.py: cannot write CONTCAR: File too large\n", "CONTCAR"},
      {"read_lammps.py (a broken dump: the starting structure)", {{"relax.lammpstrj", "ITEM: TIMESTEP\n"},
                                                                  {"POSCAR", three}},
       "python read_lammps.py", "read_lammps.py: cannot write CONTCAR: File too large\n", "CONTCAR"},
      {"getforce.py", {{"OUTCAR", fixture("vasp/OUTCAR")}}, "python getforce.py > forces.txt",
       "getforce.py: cannot write its output: File too large\n", ""},
      // An earlier CONTCAR_PSO is gone before the program runs contcar.py;
      // here it stands for any file the script replaces: it stays whole.
      {"contcar.py", {{"CONTCAR", fixture("vasp/CONTCAR")}, {"CONTCAR_PSO", "earlier\n"}}, "python contcar.py",
       "contcar.py: cannot write ./CONTCAR_PSO: File too large\n", "CONTCAR_PSO"},
      {"readcell.py", {{"castep-out.cell", fixture("castep/castep-out.cell")}}, "python readcell.py",
       "readcell.py: cannot write CONTCAR: File too large\n", "CONTCAR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ScriptDir dir;
    for (const auto& [name, text] : c.files) dir.write(name, text);
    std::map<std::string, std::string> before;
    for (const auto& [name, text] : c.files) before[name] = text;
    const auto r = dir.run("prlimit --fsize=60 " + c.command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read(".stderr"), c.message);
    if (!c.left.empty()) {
      // What stood there before stays as it was; nothing half written.
      if (before.count(c.left))
        EXPECT_EQ(dir.read(c.left), before[c.left]);
      else
        EXPECT_FALSE(dir.exists(c.left));
    }
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      EXPECT_TRUE(e.path().filename() == ".stderr" || e.path().filename().string()[0] != '.')
          << "a temporary is left: " << e.path();
  }
}
