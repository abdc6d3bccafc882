// The VASP result scripts (contcar.py, getenth.py) and the analysis scripts
// that read a VASP run (getenergy.py, getenthclu.py, getforce.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "relax/scripts_support.h"

using relax_testing::fixture;
using relax_testing::kFailure;
using relax_testing::replaced;
using relax_testing::ScriptDir;

namespace {

// Runs the Python scripts in scratch folders and compares what they print and leave behind with
// exact expected text. The inputs are fixture files or small CONTCAR and OUTCAR texts put together
// by the helpers below, mostly with one detail changed per case. A table case gets its own
// ScriptDir, so nothing carries over from the case before it. Checks after a table, and the force
// test, rewrite one file in the same folder and run again, so their order matters. A failure is
// told by the printed text or a missing file, since contcar.py is expected to exit with 0 even
// then.
const std::string kLattice =
    "   5.4 0.0 0.0\n   0.0 5.4 0.0\n   0.0 0.0 5.4\n";

struct PsoCase {
  const char* what;
  std::optional<std::string> contcar, poscar;
  std::optional<std::string> expected;  // CONTCAR_PSO afterwards; nullopt: absent
};

// A run of a 2-atom (or natom-atom) cell as OUTCAR reports it.
std::string outcar(const std::string& pulay, double dev, const std::string& pext,
                   const std::string& force, const std::string& enthalpy, int natom = 2) {
  char buf[256];
  // The Pulay value has to be text that std::stod can read, or it throws. The pressure, force and
  // enthalpy are pasted in as given, which lets a case put NaN or asterisks in their place.
  const double p = std::stod(pulay);
  // The first component lies furthest from the Pulay value, by exactly dev; the others are off by
  // dev/2 and dev/3. With pulay "0.5" and dev 59 the line holds 59.5, -29.0 and 20.16667, so dev
  // alone decides whether a deviation limit is met.
  std::snprintf(buf, sizeof buf, "  in kB  %12.5f %12.5f %12.5f  0.0 0.0 0.0\n", p + dev,
                p - dev / 2, p + dev / 3);
  std::string t = "  FORCE on cell =-STRESS in cart. coord.  units (eV):\n";
  t += buf;
  t += "  external pressure =  " + pext + " kB  Pullay stress =  " + pulay + " kB\n\n";
  t += " POSITION                                       TOTAL-FORCE (eV/Angst)\n";
  t += " " + std::string(83, '-') + "\n";
  for (int i = 0; i < natom; ++i) {
    // Only the last atom carries the force under test, as its second component; the atoms before
    // it get a harmless 0.02. A script that looked at just the first row or the first component
    // would miss it.
    t += "      0.00000      0.00000      0.00000         0.010000  " +
         (i == natom - 1 ? force : std::string("0.02")) + "      0.030000\n";
  }
  t += " " + std::string(83, '-') + "\n";
  t += "    total drift:     0.000000      0.000000      0.000000\n\n";
  t += "  enthalpy is  TOTEN    =  " + enthalpy + " eV   P V=        0.00000000\n";
  return t;
}

std::string cell_of(int natom) {
  return "c\n1.0\n" + kLattice + std::to_string(natom) + "\nDirect\n" +
         [&] {
           std::string rows;
           for (int i = 0; i < natom; ++i) rows += "0.1 0.2 0.3\n";
           return rows;
         }();
}

}  // namespace

// CONTCAR_PSO holds the structure of the run's CONTCAR, cleaned. A CONTCAR that
// is there but holds no whole structure (a run stopped while writing it) is no
// result: no CONTCAR_PSO is left, and standard error names CONTCAR and why, in
// the form that fails the member with a notice. Only without any CONTCAR does
// the starting structure of POSCAR stand in (that run's energy fails with it).
TEST(ContcarPy, MakesTheCleanedStructureOrFailsNamingContcarNeverAMadeUpOne) {
  // This text is already in the cleaned form, so the case without a CONTCAR can expect it back
  // unchanged as CONTCAR_PSO.
  const std::string poscar = "P\n1.0\n" + kLattice + "2\nDirect\n0.5 0.5 0.5\n0.0 0.0 0.0\n";
  const std::string head = "T\n1.0\n" + kLattice;
  const std::string vasp = fixture("vasp/CONTCAR");
  // Keeps the first half of the lines, rounded down: a text with 7 line ends keeps 3 lines. The
  // cut falls just after a line end, so the result looks like a whole file that lacks content,
  // unlike a cut in the middle of a line.
  auto half_lines = [](const std::string& t) {
    size_t at = 0;
    for (size_t n = std::count(t.begin(), t.end(), '\n') / 2; n > 0; --n) at = t.find('\n', at) + 1;
    return t.substr(0, at);
  };
  // The wording for a file whose last line has no line end, which is taken as a run stopped while
  // writing.
  auto lost = [](const std::string& why) {
    return "contcar.py: CONTCAR " + why +
           ": the run stopped while writing it, so its relaxed "
           "structure is lost; printing 610612509\n";
  };
  // a whole file (its last line ends): what was seen, never that the run was cut
  auto unusable = [](const std::string& why) {
    return "contcar.py: CONTCAR " + why + ": the run wrote no usable relaxed structure; printing 610612509\n";
  };
  auto nan = [](const std::string& where) {
    return "contcar.py: CONTCAR, " + where + " is not a finite number: the run wrote no usable relaxed structure; "
           "printing 610612509\n";
  };
  struct Case {
    const char* what;
    std::optional<std::string> contcar, poscar;
    std::optional<std::string> expected;  // CONTCAR_PSO afterwards; nullopt: absent
    std::string said;                     // standard error
  };
  const std::vector<Case> cases = {
      {"newer kind: the symbol line, flags and velocities go, -0.25 becomes 0.75", vasp, poscar,
       "Si2\n   1.00000000000000\n"
       "     5.4000000000000000    0.0000000000000000    0.0000000000000000\n"
       "     0.0000000000000000    5.4000000000000000    0.0000000000000000\n"
       "     0.0000000000000000    0.0000000000000000    5.4000000000000000\n"
       "     2\nDirect\n"
       "  0.0000000000000000  0.0000000000000000  0.0000000000000000         \n"
       "0.75 0.5 0.75\n",
       ""},
      {"a whole structure of eight lines (one atom, no symbol line) is the run's",
       head + "1\nDirect\n0.1 0.2 0.3\n", poscar, head + "1\nDirect\n0.1 0.2 0.3\n", ""},
      {"a Selective dynamics line goes with the flags", head + "1\nSelective dynamics\nDirect\n0.1 0.2 0.3 F F T\n",
       poscar, head + "1\nDirect\n0.1 0.2 0.3   \n", ""},
      {"cut to half its bytes, before the atom rows", vasp.substr(0, vasp.size() / 2), poscar, std::nullopt,
       lost("holds 0 whole atom rows of its 2 atoms")},
      {"half its lines, before the atom rows, whole lines", half_lines(vasp), poscar, std::nullopt,
       unusable("holds no atom counts")},
      {"cut inside the last row: the last line without its end is no row",
       head + "3\nDirect\n0.1 0.2 0.3\n0.4 0.5 0.6\n0.7 0.8 0.", poscar, std::nullopt,
       lost("holds 2 whole atom rows of its 3 atoms")},
      {"a row of two fields", head + "3\nDirect\n0.1 0.2 0.3\n0.1 0.2\n1.25 -1.25 0.5\n", poscar, std::nullopt,
       unusable("holds an atom row that does not read as three numbers (line 9: \"0.1 0.2\")")},
      {"a row whose numbers ran together (a diverged run)",
       head + "2\nDirect\n0.1 0.2 0.3\n0.1234567890123456E+05-0.9876543210987654E+05  0.5\n", poscar, std::nullopt,
       unusable("holds an atom row that does not read as three numbers (line 9: "
                "\"0.1234567890123456E+05-0.9876543210987654E+05 0.5\")")},
      {"the same row unfinished", head + "2\nDirect\n0.1 0.2 0.3\n0.1234567890123456E+05-0.98", poscar,
       std::nullopt, lost("holds 1 whole atom row of its 2 atoms")},
      {"a row with NaN: a whole file, not a cut one", head + "2\nDirect\nnan 0.2 0.3\n0.1 0.2 0.3\n", poscar,
       std::nullopt, nan("line 8 (atom 1): \"nan\"")},
      {"a lattice row with an infinity", "T\n1.0\n5.4 0 0\n0 -inf 0\n0 0 5.4\n1\nDirect\n0.1 0.2 0.3\n", poscar,
       std::nullopt, nan("line 4 (lattice row 2): \"-inf\"")},
      {"a row with flags short of three", head + "2\nDirect\n0.1 0.2 0.3 T T T\n0.1 0.2 0.3 T\n", poscar,
       std::nullopt, unusable("holds an atom row whose flags are not three T or F (line 9: \"0.1 0.2 0.3 T\")")},
      {"a lattice row of two numbers", "T\n1.0\n5.4 0.0\n0 5.4 0\n0 0 5.4\n1\nDirect\n0.1 0.2 0.3\n", poscar,
       std::nullopt, unusable("has no readable lattice (line 3: \"5.4 0.0\")")},
      {"an empty CONTCAR", std::string(), poscar, std::nullopt, unusable("is empty")},
      {"no counts line", head + "Si\nSi\nDirect\n0.1 0.2 0.3\n0 0 0\n", poscar, std::nullopt,
       unusable("holds no atom counts")},
      {"no CONTCAR: the structure comes from POSCAR", std::nullopt, poscar, poscar, ""},
      {"neither file: no CONTCAR_PSO at all", std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    // A stale result is planted first. Without it, a script that merely wrote nothing would pass
    // the cases that expect no CONTCAR_PSO; with it, the script has to remove the old structure.
    dir.write("CONTCAR_PSO", "stale\n1.0\n" + kLattice + "1\nDirect\n0.9 0.9 0.9\n");
    if (c.contcar) dir.write("CONTCAR", *c.contcar);
    if (c.poscar) dir.write("POSCAR", *c.poscar);
    const auto r = dir.run("python contcar.py");
    // The status is 0 and standard output is empty in the failing cases too, so only standard
    // error and the missing CONTCAR_PSO tell them from a success.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read(".stderr"), c.said);
    if (c.expected) {
      EXPECT_EQ(dir.read("CONTCAR_PSO"), *c.expected);
    } else {
      EXPECT_FALSE(dir.exists("CONTCAR_PSO"));
    }
  }
  // A CONTCAR that cannot be read (here a directory in its place) is named with the reason.
  ScriptDir dir;
  // A good POSCAR is present on purpose: it must not stand in for a CONTCAR that exists but cannot
  // be read.
  dir.write("POSCAR", poscar);
  std::filesystem::create_directory(dir.path() / "CONTCAR");
  EXPECT_EQ(dir.run("python contcar.py").status, 0);
  EXPECT_EQ(dir.read(".stderr"), "contcar.py: cannot read CONTCAR: Is a directory; printing 610612509\n");
  EXPECT_FALSE(dir.exists("CONTCAR_PSO"));
}

TEST(GetenthPy, AcceptsByForceAndStressLimitsAndPrintsEnthalpyPerAtom) {
  struct Case {
    const char* what;
    std::string outcar;
    std::string expected;
  };
  // The cases sit on both sides of the limits, and a value equal to a limit fails: at Pulay 0.5 a
  // deviation of 59 passes and 60 does not. The limits widen with the size of the Pulay value,
  // whose sign does not matter, as -5 uses the same row as 1.0. The expected value is the enthalpy
  // over the atom count, -10.2 / 2 = -5.1.
  const std::vector<Case> cases = {
      {"the fixture: last step counts", fixture("vasp/OUTCAR"), "-5.1\n"},
      {"Pulay 0.5: deviations 59, pressure 19 pass", outcar("0.5", 59, "19", "0.1", "-10.2"),
       "-5.1\n"},
      {"Pulay 0.5: deviation 60 fails", outcar("0.5", 60, "19", "0.1", "-10.2"), kFailure},
      {"Pulay 0.5: pressure 20 fails", outcar("0.5", 10, "20", "0.1", "-10.2"), kFailure},
      {"Pulay 1.0: the second row, 149 and 49 pass", outcar("1.0", 149, "49", "0.1", "-10.2"),
       "-5.1\n"},
      {"Pulay 1.0: deviation 150 fails", outcar("1.0", 150, "49", "0.1", "-10.2"), kFailure},
      {"Pulay -5: the second row", outcar("-5", 149, "-49", "0.1", "-10.2"), "-5.1\n"},
      {"Pulay 1000: the third row", outcar("1000", 299, "99", "0.1", "-10.2"), "-5.1\n"},
      {"Pulay 20000: the last row", outcar("20000", 1499, "499", "0.1", "-10.2"), "-5.1\n"},
      {"a force of exactly 0.3 fails", outcar("0", 1, "1", "0.3", "-10.2"), kFailure},
      {"a force of -0.2999 passes", outcar("0", 1, "1", "-0.2999", "-10.2"), "-5.1\n"},
      {"a NaN force fails", outcar("0", 1, "1", "NaN", "-10.2"), kFailure},
      {"a NaN enthalpy fails", outcar("0", 1, "1", "0.1", "NaN"), kFailure},
      {"an unreadable pressure fails", outcar("0", 1, "*******", "0.1", "-10.2"), kFailure},
      {"merged position fields stand for zero force",
       replaced(outcar("0", 1, "1", "0.1", "-10.2"),
                "      0.00000      0.00000      0.00000         0.010000",
                " -1234.56789-2345.67890 0.0 0.010000"),
       "-5.1\n"},
      {"no enthalpy line fails",
       replaced(outcar("0", 1, "1", "0.1", "-10.2"), "enthalpy is", "enthalpy was"), kFailure},
      {"a force block short of one atom fails",
       replaced(outcar("0", 1, "1", "0.1", "-10.2"),
                "      0.00000      0.00000      0.00000         0.010000  0.1      0.030000\n",
                ""),
       kFailure},
      {"an OUTCAR cut inside the force block fails",
       outcar("0", 1, "1", "0.1", "-10.2").substr(0, 400), kFailure},
      {"no OUTCAR fails", "", kFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    // The atom count used for the division comes from CONTCAR, so it must agree with the two atoms
    // that outcar() writes by default.
    dir.write("CONTCAR", fixture("vasp/CONTCAR"));
    // An empty string means that no OUTCAR is written at all, not that an empty one is.
    if (!c.outcar.empty()) dir.write("OUTCAR", c.outcar);
    EXPECT_EQ(dir.run("python getenth.py").out, c.expected);
  }
  {
    // -81.6 / 16 gives the same -5.1 as the two-atom cases. Both divisors are powers of two, so
    // the division adds no rounding error that could change the printed digits.
    SCOPED_TRACE("-81.6 eV for 16 atoms");
    ScriptDir dir;
    dir.write("CONTCAR", cell_of(16));
    dir.write("OUTCAR", outcar("0", 1, "1", "0.1", "-81.6", 16));
    EXPECT_EQ(dir.run("python getenth.py").out, "-5.1\n");
    // The good OUTCAR from the run before stays in place, so the failure can only come from the
    // CONTCAR without counts.
    dir.write("CONTCAR", "c\n1.0\n" + kLattice + "Si\nSi\n");
    EXPECT_EQ(dir.run("python getenth.py").out, kFailure) << "no counts line";
  }
}

TEST(GetenthPy, RecordOutcarKeepsNumberedCompressedCopiesAfterTheOneLine) {
  ScriptDir dir;
  // The copies expected below appear only if the last line takes effect: neither the commented
  // line nor the earlier F values may win, and a small t has to count as true.
  dir.write("input.dat", "# RecordOUTCAR = F\nRecordOUTCAR = F\nrecordoutcar = F\nRecordOUTCAR = t\n");
  dir.write("OUTCAR", fixture("vasp/OUTCAR"));
  dir.write("OSZICAR", "oszicar\n");
  dir.write("CONTCAR", fixture("vasp/CONTCAR"));
  dir.write("CONTCAR_PSO", "pso\n");
  // The shell appends standard output to energies, so the check that follows would show any extra
  // line, such as output from the compression, in the file of energies.
  EXPECT_EQ(dir.run("python getenth.py >> energies").out, "");
  EXPECT_EQ(dir.read("energies"), "-5.1\n");
  // The number is the count of files already there whose names start with the same word. OUTCAR
  // stands alone and gives 1, while CONTCAR and CONTCAR_PSO together give 2. OUTCAR and OSZICAR
  // must also remain under their own names.
  for (const char* name : {"OUTCAR_1.bz2", "OSZICAR_1.bz2", "CONTCAR_2.bz2", "OUTCAR", "OSZICAR"}) {
    EXPECT_TRUE(dir.exists(name)) << name;
  }
  EXPECT_EQ(dir.run("bzip2 -dc OSZICAR_1.bz2").out, "oszicar\n");
  // a second run counts the earlier copies
  dir.run("python getenth.py > /dev/null");
  // Now OUTCAR and OUTCAR_1.bz2 count 2, and CONTCAR, CONTCAR_PSO and CONTCAR_2.bz2 count 3.
  EXPECT_TRUE(dir.exists("OUTCAR_2.bz2"));
  EXPECT_TRUE(dir.exists("CONTCAR_3.bz2"));
  // RecordOUTCAR false: no copies
  ScriptDir off;
  off.write("input.dat", "RecordOUTCAR = F\n");
  off.write("OUTCAR", fixture("vasp/OUTCAR"));
  off.write("CONTCAR", fixture("vasp/CONTCAR"));
  EXPECT_EQ(off.run("python getenth.py").out, "-5.1\n");
  EXPECT_FALSE(off.exists("OUTCAR_1.bz2"));
}

// A name a copy would take that is already there, the user's file, a link to a
// file outside the run folder or a folder, stays as it was: the copy takes the
// next number at which nothing stands (neither <name>_<n> nor its .bz2).
TEST(GetenthPy, RecordOutcarCopiesTakeTheFirstFreeNameNeverOneThatStands) {
  namespace fs = std::filesystem;
  // A folder of its own, so that a write through a link would change something beyond the run
  // folder and be noticed.
  testing_support::TempDir outside;
  outside.write("kept", "a file outside the run\n");
  const std::string kept = (outside.path() / "kept").string();
  struct Case {
    const char* what;
    std::string setup;      // run in the folder before getenth.py
    const char* at;         // what stands in the way
    const char* copy;       // where OUTCAR's copy goes
  } cases[] = {
      // OUTCAR and what stands at OUTCAR_2 count 2: the copy would go there.
      {"a file of the user's", "echo mine > OUTCAR_2", "OUTCAR_2", "OUTCAR_3.bz2"},
      {"a link to a file outside", "ln -s " + testing_support::sh_quote(kept) + " OUTCAR_2", "OUTCAR_2",
       "OUTCAR_3.bz2"},
      {"a folder", "mkdir OUTCAR_2", "OUTCAR_2", "OUTCAR_3.bz2"},
      {"a dangling link", "ln -s nowhere OUTCAR_2", "OUTCAR_2", "OUTCAR_3.bz2"},
      // OUTCAR, an earlier copy and the link count 3; OUTCAR_3 is free, its
      // compressed name is not.
      {"a link at the compressed name",
       "echo x | bzip2 > OUTCAR_1.bz2 && ln -s " + testing_support::sh_quote(kept) + " OUTCAR_3.bz2",
       "OUTCAR_3.bz2", "OUTCAR_4.bz2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    dir.write("input.dat", "RecordOUTCAR = T\n");
    dir.write("OUTCAR", fixture("vasp/OUTCAR"));
    dir.write("CONTCAR", fixture("vasp/CONTCAR"));
    dir.run(c.setup);
    // symlink_status looks at the link itself. A call that follows links would report the dangling
    // one as not found, and could not tell a link from a copy that had replaced it.
    const auto before = fs::symlink_status(dir.path() / c.at).type();
    // Stays empty for anything but a link, which is what later skips the comparison of targets.
    const std::string target = fs::is_symlink(dir.path() / c.at) ? fs::read_symlink(dir.path() / c.at).string() : "";
    EXPECT_EQ(dir.run("python getenth.py").out, "-5.1\n");
    EXPECT_EQ(fs::symlink_status(dir.path() / c.at).type(), before) << c.at;
    if (!target.empty()) {
      EXPECT_EQ(fs::read_symlink(dir.path() / c.at).string(), target);
    }
    EXPECT_EQ(outside.read("kept"), "a file outside the run\n") << "written through the link";
    // The label doubles as a key here: if its wording changes in the table and not in this line,
    // the content check is silently skipped.
    if (std::string(c.what) == "a file of the user's") {
      EXPECT_EQ(dir.read("OUTCAR_2"), "mine\n");
    }
    // The link's relative target resolves inside the run folder, so a copy written through the
    // link would create this file there.
    EXPECT_FALSE(dir.exists("nowhere")) << "made through the dangling link";
    // True only for the folder case, as the other links and files do not lead to a directory.
    // Copying to an existing folder's name would put the file inside it and leave its type
    // unchanged, so the type check above is not enough.
    if (fs::is_directory(dir.path() / c.at)) {
      EXPECT_TRUE(fs::is_empty(dir.path() / c.at)) << "copied into it";
    }
    EXPECT_EQ(dir.run(std::string("bzip2 -dc ") + c.copy).out, fixture("vasp/OUTCAR")) << c.copy;
    EXPECT_EQ(dir.read(".stderr"), "");
  }
}

TEST(AnalysisScripts, EnergyWithoutEntropyTotalAndPerAtom) {
  struct Case {
    const char* what;
    std::string outcar;
    std::string getenergy, getenthclu;
  };
  const std::string good = fixture("vasp/OUTCAR");
  // getenergy.py passes the number on as it is written, while getenthclu.py divides it by the two
  // atoms of CONTCAR: -10.9 / 2 = -5.45 and -15 / 2 = -7.5. The label is part of the replaced text
  // so that the number before energy(sigma is the one changed.
  const std::vector<Case> cases = {
      {"the last energy line", good, "-10.90000000\n", "-5.45\n"},
      {"exponent form is printed unchanged",
       replaced(good, "-10.90000000  energy(sigma", "-1.5E+1  energy(sigma"), "-1.5E+1\n",
       "-7.5\n"},
      {"asterisks fail", replaced(good, "-10.90000000  energy(sigma", "************  energy(sigma"),
       kFailure, kFailure},
      {"NaN fails", replaced(good, "-10.90000000  energy(sigma", "NaN  energy(sigma"), kFailure,
       kFailure},
      {"no OUTCAR", "", kFailure, kFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    dir.write("CONTCAR", fixture("vasp/CONTCAR"));
    if (!c.outcar.empty()) dir.write("OUTCAR", c.outcar);
    EXPECT_EQ(dir.run("python getenergy.py").out, c.getenergy);
    EXPECT_EQ(dir.run("python getenthclu.py").out, c.getenthclu);
  }
  ScriptDir dir;
  // Two species of four atoms each: the counts must be added up, so -40.0 / 8 = -5.0. Taking only
  // the first count would give -10.0. No atom rows follow, so the total has to come from the
  // counts line.
  dir.write("CONTCAR", "c\n1.0\n" + kLattice + "Si O\n4 4\nDirect\n");
  dir.write("OUTCAR", replaced(good, "-10.90000000  energy(sigma", "-40.0  energy(sigma"));
  EXPECT_EQ(dir.run("python getenthclu.py").out, "-5.0\n");
  // The first line is the script's own print; the second shows that enthalpy() returns a number,
  // since doubling a string would give the text twice.
  EXPECT_EQ(dir.run("python -c 'import getenthclu; v = getenthclu.enthalpy(\".\"); print(v * 2)'").out,
            "-5.0\n-10.0\n");
}

TEST(AnalysisScripts, ForcesOfTheLastCompleteBlock) {
  const std::string good = fixture("vasp/OUTCAR");
  ScriptDir dir;
  dir.write("OUTCAR", good);
  EXPECT_EQ(dir.run("python getforce.py").out,
            "Forces2\n  0.012345  -0.020000   0.030000\n -0.012345   0.020000  -0.030000\n");
  // Cuts just before the last "total drift", so the force rows are still there but the text that
  // closes the block is gone; rows without that end must not be printed.
  dir.write("OUTCAR", good.substr(0, good.rfind("total drift")));
  EXPECT_EQ(dir.run("python getforce.py").out, "Forces2\n") << "block cut before its end";
  // One bad component drops the whole block, including the sound row of the first atom. Only the
  // heading is left, and its 2 is fixed text, not a count of the rows.
  dir.write("OUTCAR", replaced(good, "-0.012345", "nan"));
  EXPECT_EQ(dir.run("python getforce.py").out, "Forces2\n") << "NaN force";
  // With no OUTCAR the script still prints its heading, the same output as for a block it rejects.
  std::remove((dir.path() / "OUTCAR").c_str());
  EXPECT_EQ(dir.run("python getforce.py").out, "Forces2\n");
}
