// surface_run.py (the relaxation stages of one surface candidate), pos2find.py
// (findsym input, with a stand-in findsym) and poscar.py.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "relax/scripts_support.h"
#include "support/quoting.h"

using testing_support::sh_quote;

namespace fs = std::filesystem;
using relax_testing::lines_of;
using relax_testing::ScriptDir;

namespace {

// A job script that keeps the inputs it saw per stage and plays a relaxation
// that moves the first atom.
const char* const kSubmit =
    "stage=$(cat INCAR)\n"
    "cp POSCAR POSCAR.seen.$stage\n"
    "cat KPOINTS >> kpoints.seen\n"
    "sed 's/^0.1 /0.15 /' POSCAR > CONTCAR\n"
    "echo \"energy  without entropy = -1.0  energy(sigma->0) = -1.0\" > OUTCAR\n";

const std::string kHead = "slab\n1.0\n10 0 0\n0 10 0\n0 0 20\n5\nSelective dynamics\n";
// The same of one atom: a stage's structure must hold every atom its input
// counts for the next stage to go on from it.
const std::string kHead1 = "slab\n1.0\n10 0 0\n0 10 0\n0 0 20\n1\nSelective dynamics\n";
// A gen file of one atom, as a DFTB+ stage leaves it.
const char* const kGen = "1 F\n Si\n 1 1 0.1 0.2 0.3\n 0.0 0.0 0.0\n 5.0 0.0 0.0\n 0.0 5.0 0.0\n 0.0 0.0 5.0\n";

void candidate(const ScriptDir& dir, const std::string& d, const std::string& poscar,
               const std::string& sd1, const std::string& sd2) {
  fs::create_directories(dir.path() / d);
  dir.run("cp surface_run.py " + sh_quote(d + "/"));
  dir.write(d + "/POSCAR", poscar);
  dir.write(d + "/SD-1", sd1);
  if (!sd2.empty()) dir.write(d + "/SD-2", sd2);
  dir.write(d + "/INCAR-1", "one\n");
  dir.write(d + "/INCAR-2", "two\n");
  dir.write(d + "/KPOINTS-1", "k1\n");
  dir.write(d + "/KPOINTS-2", "k2\n");
  dir.write(d + "/submit.sh", kSubmit);
}

}  // namespace

TEST(SurfaceRunPy, VaspStagesCarryTheFlagsOfEachStage) {
  ScriptDir dir;
  const std::string rows =
      "0.1 0.2 0.3 F F F\n0.4 0.5 0.6\n0.7 0.8 0.9\n0.11 0.12 0.13\n0.14 0.15 0.16\n";
  candidate(dir, "Indv_1", kHead + "Direct\n" + rows, "T T T\nT T F\nF F F\n",
            "F F T\nF F T\nF F T\nF F T\nF F T");
  const auto r = dir.run("python Indv_1/surface_run.py ' vasp '");
  EXPECT_EQ(r.out, "vasp run\n");
  EXPECT_EQ(dir.read("Indv_1/POSCAR.seen.one"),
            kHead + "Direct\n"
                    "0.1    0.2    0.3   T T T\n"
                    "0.4    0.5    0.6   T T F\n"
                    "0.7    0.8    0.9   F F F\n"
                    "0.11 0.12 0.13\n0.14 0.15 0.16\n");
  // stage 2 starts from the structure stage 1 left, with the flags of SD-2
  EXPECT_EQ(dir.read("Indv_1/POSCAR.seen.two"),
            kHead + "Direct\n"
                    "0.15    0.2    0.3   F F T\n"
                    "0.4    0.5    0.6   F F T\n"
                    "0.7    0.8    0.9   F F T\n"
                    "0.11    0.12    0.13   F F T\n"
                    "0.14    0.15    0.16   F F T\n");
  EXPECT_EQ(dir.read("Indv_1/kpoints.seen"), "k1\nk2\n");
  EXPECT_TRUE(dir.exists("Indv_1/.done."));
  EXPECT_FALSE(dir.exists(".done.")) << "the caller's directory is untouched";
}

TEST(SurfaceRunPy, NamesAndRoads) {
  // lower-case coordinate kind: the structure is passed on unchanged
  {
    ScriptDir dir;
    candidate(dir, "c", kHead + "direct\n0.1 0.2 0.3\n", "T T T\n", "T T T\n");
    dir.run("python c/surface_run.py VASP");
    EXPECT_EQ(dir.read("c/POSCAR.seen.one"), kHead + "direct\n0.1 0.2 0.3\n");
  }
  // the single-stage VASP road of the second code
  {
    ScriptDir dir;
    candidate(dir, "c", kHead + "Direct\n0.1 0.2 0.3\n", "T T T\n", "");
    EXPECT_EQ(dir.run("python c/surface_run.py VASP1").out, "vasp run\n");
    EXPECT_TRUE(dir.exists("c/POSCAR.seen.one"));
    EXPECT_FALSE(dir.exists("c/POSCAR.seen.two"));
    EXPECT_TRUE(dir.exists("c/.done."));
  }
  // a missing flag file: the message, the stage still runs, .done. at the end
  {
    ScriptDir dir;
    candidate(dir, "c", kHead1 + "Direct\n0.1 0.2 0.3\n", "T T T\n", "");
    const auto r = dir.run("python c/surface_run.py vasp");
    EXPECT_NE(r.out.find("vasp run\nFile error: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SD-2"), std::string::npos);
    EXPECT_TRUE(dir.exists("c/POSCAR.seen.two"));
    EXPECT_TRUE(dir.exists("c/.done."));
  }
  // stage 1 stopped while writing CONTCAR, inside the last number of its last
  // row: no stage goes on from it (never the cut number as a whole one), and
  // the cut file is left for the read-back, which names it with stage 1
  {
    ScriptDir dir;
    candidate(dir, "c", kHead + "Direct\n0.1 0.2 0.3\n0.4 0.5 0.6\n", "T T T\nT T T\n", "T T T\nT T T\n");
    dir.write("c/submit.sh", "stage=$(cat INCAR)\ncp POSCAR POSCAR.seen.$stage\necho e > OUTCAR\n"
                             "[ $stage = one ] && printf 'slab\\n1.0\\n10 0 0\\n0 10 0\\n0 0 20\\n2\\nDirect\\n"
                             "0.1 0.2 0.3\\n0.4 0.5 0.' > CONTCAR\ntrue\n");
    const auto r = dir.run("python c/surface_run.py vasp");
    EXPECT_EQ(r.out, "vasp run\n");
    EXPECT_FALSE(dir.exists("c/POSCAR.seen.two"));
    EXPECT_TRUE(dir.exists("c/CONTCAR"));
    EXPECT_EQ(dir.read("c/.ended"), "0 1 2\n");
    EXPECT_TRUE(dir.exists("c/.done."));
  }
  // DFTB+: each stage's outputs are cleared before it and judged after it. A
  // stage 1 that leaves no geom.out.gen ends the stages (stage 2 never runs on
  // the unrelaxed dftb.gen); a stage 2 whose job writes nothing leaves no
  // output of stage 1 behind to be scored.
  const auto dftb_candidate = [](const ScriptDir& dir, const std::string& job) {
    fs::create_directories(dir.path() / "c");
    dir.run("cp surface_run.py c/");
    dir.write("c/dftb_in.hsd-1", "one\n");
    dir.write("c/dftb_in.hsd-2", "two\n");
    dir.write("c/dftb.gen", "start\n");
    dir.write("c/relaxed.gen", kGen);
    dir.write("c/submit.sh", job);
  };
  {
    ScriptDir dir;
    dftb_candidate(dir, "echo \"$(cat dftb_in.hsd) $(cat dftb.gen)\" >> seen\n"
                        "[ \"$(cat dftb_in.hsd)\" = two ] && echo relaxed > geom.out.gen\ntrue\n");
    EXPECT_EQ(dir.run("python c/surface_run.py dftb+").out, "");
    EXPECT_EQ(dir.read("c/seen"), "one start\n");
    EXPECT_EQ(dir.read("c/dftb.gen"), "start\n");
    EXPECT_EQ(dir.read("c/.ended"), "0 1 2\n");
    EXPECT_TRUE(dir.exists("c/.done."));
  }
  {
    ScriptDir dir;
    dftb_candidate(dir, "[ \"$(cat dftb_in.hsd)\" = two ] && exit 1\n"
                        "echo \"$(cat dftb.gen)\" > seen; cp relaxed.gen geom.out.gen; echo e > detailed.out\n");
    dir.run("python c/surface_run.py dftb+");
    EXPECT_EQ(dir.read("c/seen"), "start\n");
    EXPECT_EQ(dir.read("c/dftb.gen"), kGen);
    EXPECT_FALSE(dir.exists("c/geom.out.gen"));
    EXPECT_FALSE(dir.exists("c/detailed.out"));
    EXPECT_EQ(dir.read("c/.ended"), "1 2 2\n");
  }
  // GULP for the substrate, started from the working directory
  {
    ScriptDir dir;
    fs::create_directories(dir.path() / "results/SUBS");
    dir.run("cp surface_run.py results/SUBS/");
    dir.write("results/SUBS/submit.sh", "pwd > ran_in\n");
    dir.run("python results/SUBS/surface_run.py GULP");
    EXPECT_EQ(dir.read("results/SUBS/ran_in"), (fs::canonical(dir.path()) / "results/SUBS").string() + "\n");
    EXPECT_TRUE(dir.exists("results/SUBS/.done."));
  }
  // no name, or one not known
  for (const std::string name : {"", "NWCHEM"}) {
    ScriptDir dir;
    fs::create_directories(dir.path() / "c");
    dir.run("cp surface_run.py c/");
    dir.write("c/submit.sh", "echo ran > ran\n");
    EXPECT_EQ(dir.run("python c/surface_run.py " + name).out, "Do nothing.\n");
    EXPECT_FALSE(dir.exists("c/ran"));
    EXPECT_TRUE(dir.exists("c/.done."));
  }
}

// A stage input that cannot be copied (its template missing, or a directory
// in the copy's place) ends the script with status 1 naming the file, before
// the stage runs on the input of the stage before: the caller fails the
// candidate. The copy goes through the one writer shared by every script.
TEST(SurfaceRunPy, AStageInputThatCannotBeCopiedEndsTheScriptNamingIt) {
  const struct {
    const char* what;
    const char* code;
    std::function<void(const ScriptDir&)> spoil;
    const char* said;
    const char* ran;  // what the job script saw before the script ended
  } cases[] = {
      {"no INCAR-2", "VASP", [](const ScriptDir& d) { fs::remove(d.path() / "c/INCAR-2"); },
       "surface_run.py: cannot copy INCAR-2 to INCAR: No such file or directory", "one"},
      {"no KPOINTS-1", "VASP", [](const ScriptDir& d) { fs::remove(d.path() / "c/KPOINTS-1"); },
       "surface_run.py: cannot copy KPOINTS-1 to KPOINTS: No such file or directory", ""},
      {"a directory named INCAR", "VASP", [](const ScriptDir& d) { fs::create_directory(d.path() / "c/INCAR"); },
       "surface_run.py: cannot write INCAR: Is a directory", ""},
      {"no dftb_in.hsd-2", "DFTB+",
       [](const ScriptDir& d) {
         d.write("c/dftb_in.hsd-1", "one\n");
         d.write("c/relaxed.gen", kGen);
         d.write("c/submit.sh", "cat dftb_in.hsd >> seen; cp relaxed.gen geom.out.gen; echo e > detailed.out\n");
       },
       "surface_run.py: cannot copy dftb_in.hsd-2 to dftb_in.hsd: No such file or directory", "one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    candidate(dir, "c", kHead1 + "Direct\n0.1 0.2 0.3\n", "T T T\n", "T T T\n");
    dir.write("c/submit.sh", "cat INCAR >> seen\n" + std::string(kSubmit));
    c.spoil(dir);
    const auto r = dir.run(std::string("python c/surface_run.py ") + c.code);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read(".stderr"), std::string(c.said) + "\n");
    EXPECT_EQ(dir.exists("c/seen") ? dir.read("c/seen") : "", *c.ran ? std::string(c.ran) + "\n" : "");
  }
}

TEST(Pos2findPy, WritesTheFindsymInputAndRunsFindsym) {
  const std::string poscar =
      "t\n1.0\n 4.0 0.0 0.0\n 0.0 4.0 0.0\n 0.0 0.0 4.0\n2 1\nDirect\n"
      "0.0 0.0 0.0\n0.5 0.5 0.0\n0.5 0.0 0.5\n";
  auto input = [](const std::string& tolerance) {
    return "pos2findsym\n" + tolerance + "\n1\n 4.0 0.0 0.0\n  0.0 4.0 0.0\n  0.0 0.0 4.0\n 1\n"
           "1 0 0\n0 1 0\n0 0 1\n3\n1 1 2 \n0.0 0.0 0.0\n 0.5 0.5 0.0\n 0.5 0.0 0.5\n ";
  };
  struct Case {
    std::string args, tolerance;
  };
  for (const auto& c : std::vector<Case>{{"", "1.0e-05"}, {"3", "1.0e-03"}, {"CONTCAR", "1.0e-05"},
                                         {"CONTCAR 9", "1.0e-05"}, {"CONTCAR 1", "1.0e-01"}}) {
    SCOPED_TRACE(c.args);
    ScriptDir dir;
    dir.write("POSCAR", poscar);
    dir.write("CONTCAR", poscar);
    dir.write("bin/findsym", "cat > findsym.in\necho findsym output\n");
    fs::permissions(dir.path() / "bin/findsym", fs::perms::owner_all);
    const auto r = dir.run("PATH=\"$PWD/bin:$PATH\" python pos2find.py " + c.args);
    EXPECT_EQ(r.out, "findsym output\n");
    EXPECT_EQ(dir.read("findsym.in"), input(c.tolerance));
    EXPECT_FALSE(dir.exists("abc.tmp"));
  }
  ScriptDir dir;
  dir.write("bin/findsym", "cat > findsym.in\n");
  fs::permissions(dir.path() / "bin/findsym", fs::perms::owner_all);
  dir.write("CONTCAR", poscar);
  EXPECT_NE(dir.run("PATH=\"$PWD/bin:$PATH\" python pos2find.py CONTCAR x").status, 0);
  EXPECT_NE(dir.run("PATH=\"$PWD/bin:$PATH\" python pos2find.py").status, 0) << "no POSCAR";
  EXPECT_FALSE(dir.exists("findsym.in"));
}

TEST(PoscarPy, CleansNearZeroLatticeComponentsOrRestoresTheBackup) {
  ScriptDir dir;
  dir.write("POSCAR", "t\n1.0\n5.0 0.001 -0.0015\n0.0 5.0 0.0\n-0.002 0.0 5.0\n1\nDirect\n0 0 0\n");
  dir.run("python poscar.py");
  EXPECT_EQ(dir.read("POSCAR"),
            "t\n1.0\n"
            "     5.00000000      0.00000000      0.00000000\n"
            "     0.00000000      5.00000000      0.00000000\n"
            "    -0.00200000      0.00000000      5.00000000\n"
            "1\nDirect\n0 0 0\n");
  EXPECT_EQ(dir.read("optstate"), "T\n");
  for (const std::string bad : {"5.0 abc 0.0", "5.0 0.0", "nan 0 0"}) {
    SCOPED_TRACE(bad);
    dir.write("POSCAR.bak", "backup\n");
    dir.write("POSCAR", "t\n1.0\n" + bad + "\n0 5 0\n0 0 5\n1\nDirect\n0 0 0\n");
    dir.run("python poscar.py");
    EXPECT_EQ(dir.read("POSCAR"), "backup\n");
    EXPECT_EQ(dir.read("optstate"), "F\n");
  }
  dir.write("sub/POSCAR", "t\n1.0\n5 0 0\n0 5 0\n0 0 5\n");
  EXPECT_EQ(dir.run("python -c 'import poscar; print(poscar.normPOSCAR(\"sub\"))'").out, "True\n");
}
