// The surface search end to end: Si(001) with real LAMMPS (Stillinger-Weber)
// finds the 2x1 dimer that an independent LAMMPS run of the ASE-built dimer
// slab gives; a ".kill" stop and a Pickup start resume the generation without
// relaxing a finished member again; a split run with the VASP stand-in numbers
// its directories and log blocks alike over two starts; bad input ends with
// its message, the closing lines and status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "relax/pytools.h"
#include "support/background.h"
#include "support/fifo_release.h"
#include "support/pseudo.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/si001_substrate.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

using testing_support::sh_quote;
using testing_support::stand_in;
using testing_support::veltris_word;

namespace fs = std::filesystem;
using testing_support::lines_of;
using testing_support::run_command;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::count_in;

namespace {


const char* const kSubstratePy = testing_support::kSi001SubstratePy;

// A fixed-cell relaxation whose "Enthalpy = " line prints the potential energy.
const char* kInLammps =
    "units metal\nboundary p p p\natom_style atomic\nread_data data.lammps\nmass 1 28.086\n"
    "pair_style sw\npair_coeff * * /usr/share/lammps/potentials/Si.sw Si\ninclude fixed.lammps\n"
    "thermo_style custom step pe press\nmin_style cg\nminimize 1.0e-12 1.0e-8 5000 50000\n"
    "variable e equal pe\nvariable p equal press\nprint \"Pressure = ${p}\"\nprint \"Enthalpy = ${e}\"\n"
    "write_dump all custom relax.lammpstrj id type xs ys zs modify sort id\n";

// The oracle: the bulk-terminated 1x1 and the dimer slab built with ASE on the
// same substrate, relaxed by one LAMMPS run with the same potential and fixed
// atoms; then the search's best member from the log and ASE's distance of the
// two highest atoms of its relaxed slab. Prints: dimer, 1x1 (eV/atom), best
// fitness, pair distance, members per opt block.
const char* kOraclePy = R"(
import re, subprocess, numpy as np, ase.io
sub = ase.io.read('SUBSTRATE.surf', format='vasp')
z = sub.positions[:, 2]
lv = np.unique(np.round(z, 3))
new = sub.positions[np.abs(z - lv[-4]) < 0.01].copy()
new[:, 2] += lv[-1] - lv[-5]
bulk = sub.copy()
for p in new:
    bulk.append('Si'); bulk.positions[-1] = p
c = new.mean(axis=0)
dimer = sub.copy()
for s in (-1, 1):
    dimer.append('Si'); dimer.positions[-1] = [new[0, 0], c[1] + s * 1.2, new[0, 2] - 0.3]
fixed = [i + 1 for i in range(len(sub)) if z[i] < z.min() + 1.5]
inp = ''
for k, at in enumerate((dimer, bulk)):
    ase.io.write('o%d.data' % k, at, format='lammps-data')
    inp += ('clear\nunits metal\nboundary p p p\natom_style atomic\nread_data o%d.data\nmass 1 28.086\n'
            'pair_style sw\npair_coeff * * /usr/share/lammps/potentials/Si.sw Si\n'
            'group fixed id %s\nfix f fixed setforce 0.0 0.0 0.0\n'
            'min_style cg\nminimize 1.0e-12 1.0e-8 5000 50000\nvariable e equal pe\nprint "E%d = ${e}"\n'
            ) % (k, ' '.join(map(str, fixed)), k)
open('oracle.in', 'w').write(inp)
subprocess.run(['lmp', '-in', 'oracle.in', '-log', 'none', '-screen', 'oracle.out'])
e = {}
for line in open('oracle.out'):
    for k in (0, 1):
        if line.startswith('E%d = ' % k):
            e[k] = float(line.split('=')[1]) / len(dimer)
best, where, counts = None, None, []
log = open('results/VELTRIS.log').read()
for g, body in re.findall(r'<Generation-(\d+)-opt>(.*?)</Generation-\d+-opt>', log, re.S):
    members = re.findall(r'<Indv-(\d+)>.*?Fitness\s+(\S+)', body, re.S)
    counts.append(len(members))
    for i, f in members:
        if best is None or float(f) < best:
            best, where = float(f), (g, i)
a = ase.io.read('results/Generation_%s/Indv_%s/relax.lammpstrj' % where, format='lammps-dump-text', index=-1)
a.pbc = (True, True, False)
top = np.argsort(a.positions[:, 2])[-2:]
d = a.get_distance(int(top[0]), int(top[1]), mic=True)
print('%.6f %.6f %.6f %.4f %s' % (e[0], e[1], best, d, ','.join(map(str, counts))))
)";

RunResult python(const TempDir& dir, const std::string& script) {
  dir.write("oracle_script.py", script);
  return run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin:\"$PATH\" /usr/bin/python3 oracle_script.py 2>&1");
}

RunResult veltris(const TempDir& dir, const std::string& args = "") {
  return run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin:\"$PATH\" " + veltris_word() + " " + args +
                     " 2>&1");
}

// A Si(001) search with LAMMPS: substrate, templates in the working directory
// and input.dat with the given keys.
void lammps_case(const TempDir& dir, const std::string& keys, const std::string& submit_extra = "") {
  ASSERT_EQ(python(dir, kSubstratePy).status, 0);
  dir.write("in.lammps", kInLammps);
  dir.write("potential", "Si.sw\n");
  dir.write("submit.sh", "lmp -in in.lammps -log log.lammps > lmp.out 2>&1\n" + submit_extra);
  dir.write("input.dat", "LSURFACE = T\nSYSTEM_NAME = Si001\nRELAX_CODE = LAMMPS\n" + keys +
                             "@SURFACE_ATOMS\nSi 2\n@END\n");
}

class SurfaceSi001 : public testing::TestWithParam<int> {};

}  // namespace

TEST_P(SurfaceSi001, LammpsSearchFindsTheDimer) {
  TempDir dir;
  lammps_case(dir, "POP_SIZE = 8\nMAX_ITERATION = 3\nRAND_SCHEME = " + std::to_string(GetParam()) + "\n");
  const RunResult r = veltris(dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Run mode: New + LAMMPS"), std::string::npos);
  EXPECT_NE(r.out.find("DONE."), std::string::npos);
  for (int g = 1; g <= 3; ++g) EXPECT_TRUE(fs::exists(dir.path() / ("results/Generation_" + std::to_string(g))));
  EXPECT_FALSE(fs::exists(dir.path() / "results/Generation_4"));
  EXPECT_TRUE(fs::exists(dir.path() / "results/VELTRIS_input.dat"));
  const RunResult o = python(dir, kOraclePy);
  ASSERT_EQ(o.status, 0) << o.out;
  std::istringstream w(o.out);
  double dimer = 0, bulk = 0, best = 0, pair = 0;
  std::string counts;
  w >> dimer >> bulk >> best >> pair >> counts;
  EXPECT_NEAR(dimer, -3.8998, 0.001) << o.out;
  EXPECT_NEAR(bulk, -3.7945, 0.001) << o.out;
  EXPECT_EQ(counts, "8,8,8");
  EXPECT_NEAR(best, dimer, 0.002) << o.out;
  EXPECT_LT(best, bulk - 0.08) << o.out;
  EXPECT_NEAR(pair, 2.40, 0.05) << o.out;
}

INSTANTIATE_TEST_SUITE_P(RandScheme, SurfaceSi001, testing::Values(1, 4));

TEST(SurfaceSearchRuns, KillThenPickupResumesWithoutRelaxingAFinishedMember) {
  TempDir dir;
  // the first relaxation leaves a kill request behind it; every job notes its directory
  lammps_case(dir, "POP_SIZE = 3\nMAX_ITERATION = 1\nRAND_SCHEME = 4\n",
              "pwd >> ../../../runs.txt\n[ -e ../../../killed ] || touch ../../../killed ../../../.kill\n");
  // an earlier tree without a log, and a results1/ already there
  dir.write("results/Generation_1/Indv_1/.done.", "");
  dir.write("results1/keep", "x");
  const RunResult first = veltris(dir);
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("Optimization killed by signal .kill"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("DONE."), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / ".kill"));
  EXPECT_EQ(dir.read("results1/keep"), "x");
  EXPECT_TRUE(fs::exists(dir.path() / "results2/Generation_1/Indv_1/.done."));
  EXPECT_EQ(lines_of(dir.read("runs.txt")).size(), 1u);
  const std::string log1 = dir.read("results/VELTRIS.log");
  EXPECT_EQ(count_in(log1, "<Generation-1-ini>"), 1);
  EXPECT_EQ(count_in(log1, "<Generation-1-opt>"), 0);

  dir.write("input.dat", "PICKUP = T\n" + dir.read("input.dat"));
  const RunResult second = veltris(dir);
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("Run mode: Pickup + LAMMPS"), std::string::npos);
  EXPECT_NE(second.out.find("Individual 1 done."), std::string::npos) << second.out;
  const auto runs = lines_of(dir.read("runs.txt"));
  ASSERT_EQ(runs.size(), 3u);
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(std::count_if(runs.begin(), runs.end(),
                            [&](const std::string& l) {
                              return l.size() >= 7 && l.substr(l.size() - 7) == "/Indv_" + std::to_string(i);
                            }),
              1)
        << i;
  const std::string log2 = dir.read("results/VELTRIS.log");
  EXPECT_EQ(count_in(log2, "<Generation-1-ini>"), 1);
  EXPECT_EQ(count_in(log2, "<Generation-1-opt>"), 1);
  EXPECT_EQ(count_in(log2, "Fitness 610612509"), 0) << log2;

  // every block reads back: a third start finds generation 1 complete and the limit reached
  const RunResult third = veltris(dir);
  EXPECT_EQ(third.status, 0) << third.out;
  EXPECT_NE(third.out.find("Generation-1 done."), std::string::npos) << third.out;
  EXPECT_EQ(third.out.find("Enter directory"), std::string::npos) << third.out;
  EXPECT_EQ(lines_of(dir.read("runs.txt")).size(), 3u);
}

TEST(SurfaceSearchRuns, SplitStartsNumberDirectoriesAndLogBlocksAlike) {
  TempDir dir;
  ASSERT_EQ(python(dir, kSubstratePy).status, 0);
  dir.write("submit.sh", stand_in("fake_vasp.py") + "\n");
  dir.write("INCAR-1", "ISIF = 2\n");
  dir.write("INCAR-2", "ISIF = 2\n");
  dir.write("POTCAR-Si", "Si\n");
  dir.write("input.dat", "LSURFACE = T\nSPLIT = T\nRELAX_CODE = VASP\nPOP_SIZE = 2\nMAX_ITERATION = 3\n"
                         "RAND_SCHEME = 4\n@SURFACE_ATOMS\nSi 2\n@END\n");
  const auto listed = [&](const std::string& out) {
    std::vector<std::string> dirs;
    for (const auto& l : lines_of(out))
      if (l.find("/results/Generation_") != std::string::npos && l.find("exist") == std::string::npos &&
          l.find("Enter") == std::string::npos)
        dirs.push_back(l);
    return dirs;
  };
  const RunResult first = veltris(dir);
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("Run mode: Split + VASP"), std::string::npos);
  const auto dirs1 = listed(first.out);
  ASSERT_EQ(dirs1.size(), 2u) << first.out;
  EXPECT_EQ(dirs1[0], (dir.path() / "results/Generation_1/Indv_1").string());
  EXPECT_EQ(dirs1[1], (dir.path() / "results/Generation_1/Indv_2").string());
  for (const auto& d : dirs1)
    run_command("cd " + sh_quote(d) + " && PATH=/usr/bin:/bin:\"$PATH\" python surface_run.py VASP >/dev/null 2>&1");

  const RunResult second = veltris(dir);
  EXPECT_EQ(second.status, 0) << second.out;
  const auto dirs2 = listed(second.out);
  ASSERT_EQ(dirs2.size(), 2u) << second.out;
  EXPECT_EQ(dirs2[0], (dir.path() / "results/Generation_2/Indv_1").string());
  EXPECT_EQ(dirs2[1], (dir.path() / "results/Generation_2/Indv_2").string());
  const std::string log = dir.read("results/VELTRIS.log");
  for (const char* tag : {"<Generation-1-ini>", "<Generation-1-opt>", "<Generation-2-ini>"})
    EXPECT_EQ(count_in(log, tag), 1) << tag << "\n" << log;
  EXPECT_EQ(count_in(log, "<Generation-2-opt>"), 0);
  EXPECT_EQ(count_in(log, "Fitness 610612509"), 0) << log;
  EXPECT_TRUE(fs::exists(dir.path() / "results/Generation_2/Indv_2/.start."));
  EXPECT_FALSE(fs::exists(dir.path() / "results/Generation_3"));
}

TEST(SurfaceSearchRuns, BadInputEndsWithItsMessageAndStatusOne) {
  const std::string substrate =
      "Si\n1.0\n5.43 0 0\n0 5.43 0\n0 0 25\nSi\n2\nSelective dynamics\nDirect\n"
      "0 0 0.4 F F F\n0.5 0.5 0.45 T T T\n";
  const std::string atoms = "@SURFACE_ATOMS\nSi 2\n@END\n";
  struct Case {
    const char* name;
    std::string input;
    std::string args;
    const char* expect;
    bool framed;
    std::string substrate = {};  // "-": no SUBSTRATE.surf
    std::string earlier = {};    // a file of an earlier start, written before this one
    bool earlier_is_fifo = false;  // that file is a named pipe
    std::string folder = {};       // a directory made at this name
  };
  const std::string lammps = "LSURFACE = T\nRELAX_CODE = LAMMPS\n" + atoms;
  const std::vector<Case> cases = {
      {"no surface atoms", "LSURFACE = T\nRELAX_CODE = LAMMPS\n", "", "SURFACE_ATOMS", true},
      {"unknown code", "LSURFACE = T\nRELAX_CODE = FOO\n" + atoms, "", "RELAX_CODE", true},
      {"pop size", "LSURFACE = T\nPOP_SIZE = 0\n" + atoms, "", "POP_SIZE", true},
      {"vary with plane groups", "LSURFACE = T\nVARY_STOICHIOMETRY = T\nRAND_SCHEME = 1\n" + atoms, "",
       "VARY_STOICHIOMETRY", true},
      // a substrate file that cannot be read names the file, why, and the key
      {"missing substrate", "LSURFACE = T\nSUBSTRATE = nothere.surf\n" + atoms, "",
       "'nothere.surf' named by 'SUBSTRATE' does not exist", true},
      {"no substrate key and no SUBSTRATE.surf", lammps, "",
       "'SUBSTRATE.surf' named by 'SUBSTRATE' (its value when the key is not given) does not exist", true, "-"},
      {"pickup without log", "LSURFACE = T\nPICKUP = T\nRELAX_CODE = LAMMPS\n" + atoms, "",
       "VELTRIS.log', which does not exist (no search has run in this directory); set PICKUP = F", true},
      // a first start stopped (a full disk) before its log was written
      {"pickup after a start that wrote no log", "LSURFACE = T\nPICKUP = T\nRELAX_CODE = LAMMPS\n" + atoms, "",
       "VELTRIS.log', which does not exist (an earlier start ended before it wrote the log)", true, {},
       "results/VELTRIS_input.dat"},
      // a named pipe in the log's place is refused, never waited on
      {"pickup with a FIFO for its log", "LSURFACE = T\nPICKUP = T\nRELAX_CODE = LAMMPS\n" + atoms, "",
       "VELTRIS.log': it is a FIFO (named pipe), not a regular file", true, {}, "results/VELTRIS.log", true},
      {"missing input file", "LSURFACE = T\n" + atoms, "other.in", "Cannot find input file, STOP.", false},
      {"no template directory", lammps + "LOCOPT_INPUT_DIR = 'tpl'\n", "", "LOCOPT_INPUT_DIR = 'tpl' does not exist", true},
      {"template missing", "LSURFACE = T\nRELAX_CODE = VASP\n" + atoms, "", "LOCOPT_INPUT_DIR lacks 'INCAR-1'", true},
      // the fitting branch's scripts are the user's, looked for with the
      // templates, before any candidate is made
      {"fitting scripts missing", lammps + "FIT = T\n", "",
       "FIT = T lacks your scripts 'vasp.py' and 'fit.py'", true},
      {"fitting script a folder", lammps + "FIT = T\nDFTPOPSIZE = 1\n", "",
       "FIT = T lacks your script 'vasp.py'", true, {}, "fit.py", false, "vasp.py"},
      {"fitting script a folder, said why", lammps + "FIT = T\n", "",
       "the program does not write them. Here 'vasp.py' is no file: it is a directory.\n", true, {}, "fit.py", false,
       "vasp.py"},
      // after each ranking the fitting branch reads the best candidates from
      // their LAMMPS dumps, which no other code writes: refused at the start;
      // with DFTPOPSIZE = POP_SIZE it reads none, and any code may relax
      {"fitting with another code",
       "LSURFACE = T\nRELAX_CODE = VASP\nFIT = T\nPOP_SIZE = 3\nDFTPOPSIZE = 1\n" + atoms, "",
       "FIT = T with RELAX_CODE = VASP and DFTPOPSIZE = 1 < POP_SIZE = 3: after each generation is ranked", true},
      {"fitting with another code, no candidate after a ranking",
       "LSURFACE = T\nRELAX_CODE = GULP\nFIT = T\nPOP_SIZE = 2\nDFTPOPSIZE = 2\n" + atoms, "",
       "LOCOPT_INPUT_DIR lacks 'gulp.gin'", true},
      {"repeated atom line", lammps, "", "line 11 and line 12: two atoms closer", true,
       "Si\n1.0\n5.43 0 0\n0 5.43 0\n0 0 25\nSi\n3\nSelective dynamics\nDirect\n0 0 0.4 F F F\n"
       "0.5 0.5 0.45 T T T\n0.5 0.5 0.45 T T T\n"},
      {"flag read as a number", lammps, "", "line 11: relax flag '0x1f' is neither T nor F", true,
       "Si\n1.0\n5.43 0 0\n0 5.43 0\n0 0 25\nSi\n2\nSelective dynamics\nDirect\n0 0 0.4 F F F\n"
       "1,2 -2147483649 0x1f T T\n"},
      {"species with a command", lammps, "", "line 6: 'Si$(touch${IFS}x)' is no element symbol", true,
       "Si\n1.0\n5.43 0 0\n0 5.43 0\n0 0 25\nSi$(touch${IFS}x)\n2\nDirect\n0 0 0.4\n0.5 0.5 0.45\n"},
      {"flat cell", lammps, "", "lines 3-5: the three cell vectors span no volume", true,
       "Si\n1.0\n5.43 0 0\n2 0 7\n0 0 25\nSi\n2\nDirect\n0 0 0.4\n0.5 0.5 0.45\n"},
      {"too many slab atoms", "LSURFACE = T\nRELAX_CODE = LAMMPS\n@SURFACE_ATOMS\nSi 100000\n@END\n", "",
       "'@SURFACE_ATOMS' makes a cell of too many atoms", true},
      {"share above 1", lammps + "RANDOM_RATIO = 1.5\n", "", "'RANDOM_RATIO' must lie between 0 and 1", true},
      // the header line that is not read is named, and the stop it causes follows
      {"header with a blank after '@'", "LSURFACE = T\nRELAX_CODE = LAMMPS\n@ SURFACE_ATOMS\nSi 2\n@END\n", "",
       " NOTE: line 3 of input.dat ('@ SURFACE_ATOMS') is not read as the block '@SURFACE_ATOMS' (a block starts "
       "with a line holding '@SURFACE_ATOMS' alone, in any case, blanks before it allowed, or followed by a remark "
       "from '#' or '!', and ends at a line '@END'); '@SURFACE_ATOMS' counts as not given\nInput file was read "
       "suceessfully.\n",
       true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.substrate != "-") dir.write("SUBSTRATE.surf", c.substrate.empty() ? substrate : c.substrate);
    if (c.earlier_is_fifo) {
      fs::create_directories((dir.path() / c.earlier).parent_path());
      ASSERT_EQ(mkfifo((dir.path() / c.earlier).c_str(), 0644), 0) << c.name;
    } else if (!c.earlier.empty()) {
      dir.write(c.earlier, "\n");
    }
    if (!c.folder.empty()) fs::create_directories(dir.path() / c.folder);
    for (const char* f : {"in.lammps", "potential", "submit.sh"}) dir.write(f, "\n");
    dir.write("input.dat", c.input);
    const RunResult r = veltris(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.name << "\n" << r.out;
    if (c.framed) {
      EXPECT_NE(r.out.find("+------"), std::string::npos) << c.name << "\n" << r.out;
    }
    // the orderly end follows the message
    EXPECT_NE(r.out.find("DONE.\nJob ended at "), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "results/Generation_1")) << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "x")) << c.name;
    // a refused start leaves no lock and no new results directory behind
    EXPECT_FALSE(fs::exists(dir.path() / "results/veltris.lock")) << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "results1")) << c.name;
    if (c.earlier.empty()) {
      EXPECT_FALSE(fs::exists(dir.path() / "results/VELTRIS.log")) << c.name;
    }
  }
}

// A second start in the directory of a working search stops at once, framed,
// and neither moves nor writes the first run's results/ nor its helper scripts.
// The Si(001) 2x1 cell is rectangular: p1 and p2 alone leave the plane-group
// generator nothing to draw, and the stop says which groups such a cell takes.
// An unreadable value names the settings echo the run has written.
TEST(SurfaceSearchRuns, PlaneGroupsTheCellDoesNotTakeStopTheRunNamingThoseItDoes) {
  TempDir dir;
  lammps_case(dir, "POP_SIZE = 2\nMAX_ITERATION = abc\nSPECIFY_GROUP_2D = 1 2\n");
  const RunResult r = veltris(dir);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("There is zero allowed space group."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("The surface cell is rectangular, and only plane groups 3-9 are drawn in such a cell; "
                       "SPECIFY_GROUP_2D keeps none of them."),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Unrecognized MAX_ITERATION value, will use its default value (see "
                       "results/VELTRIS_input.dat)"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "results/VELTRIS_input.dat"));
  EXPECT_FALSE(fs::exists(dir.path() / "results/Generation_1/Indv_1/log.lammps"));
}

// A LAMMPS search hands its candidates to LAMMPS through v2lammps.py, which
// needs numpy: an interpreter without it stops the run at its start, named,
// before any candidate is built or results/ is made.
TEST(SurfaceSearchRuns, ALammpsSearchWhosePythonLacksNumpyStopsAtOnceNamingIt) {
  TempDir dir;
  lammps_case(dir, "POP_SIZE = 2\nMAX_ITERATION = 1\nRAND_SCHEME = 4\n");
  dir.write("nonumpy", "#!/bin/sh\ncase \"$*\" in *numpy*) exit 1;; esac\nexec /usr/bin/python3 \"$@\"\n");
  fs::permissions(dir.path() / "nonumpy", fs::perms::owner_all, fs::perm_options::add);
  const RunResult r = run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin VELTRIS_PYTHON=" +
                                  sh_quote(dir.path() / "nonumpy") + " " + veltris_word() + " 2>&1");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("+------"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(sh_quote(dir.path() / "nonumpy") + " (from VELTRIS_PYTHON), does not start or cannot import numpy"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "results")) << r.out;
}

TEST(SurfaceSearchRuns, OneRunAtATimeInADirectory) {
  TempDir dir;
  lammps_case(dir, "POP_SIZE = 2\nMAX_ITERATION = 1\nRAND_SCHEME = 4\n");
  // The first run's job holds it far longer than the second starts take on a
  // busy machine; the stop below ends it.
  dir.write("submit.sh", "echo $$ > ../../../job.pid; exec sleep 600\n");
  testing_support::Background first(dir.path());
  ASSERT_TRUE(testing_support::wait_for_text(dir.path() / "job.pid", "\n", 240)) << dir.read("out.txt");
  const auto listing = [&]() {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir.path() / "results"))
      names.push_back(e.path().string() + " " + std::to_string(e.is_regular_file() ? e.file_size() : 0));
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing();
  const std::string log = dir.read("results/VELTRIS.log");
  for (const std::string& extra : {std::string(), std::string("PICKUP = T\n")}) {
    dir.write("input.dat", extra + dir.read("input.dat"));
    // the helper scripts of the working directory are the first run's (a
    // copy of the program's, by its last line): the second start does not
    // write them
    const std::string firsts = "# the first run's\n" + std::string(kScriptMark) + "\n";
    dir.write("gpid.py", firsts);
    const RunResult second = veltris(dir);
    EXPECT_EQ(second.status, 1) << second.out;
    EXPECT_NE(second.out.find("ERROR: another run is working in this directory"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("+------"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("process " + std::to_string(first.pid) + " holds results/veltris.lock"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(second.out.find("Run mode"), std::string::npos) << second.out;
    EXPECT_FALSE(fs::exists(dir.path() / "results1")) << extra;
    EXPECT_EQ(listing(), before) << extra;
    EXPECT_EQ(dir.read("results/VELTRIS.log"), log) << extra;
    EXPECT_EQ(dir.read("gpid.py"), firsts) << extra;
  }
  // the first run goes on holding its lock, and drops it when it ends
  EXPECT_EQ(dir.read("results/veltris.lock"), std::to_string(first.pid) + "\n");
  EXPECT_NE(first.stop(SIGTERM, 120).status, -1);
  EXPECT_FALSE(fs::exists(dir.path() / "results/veltris.lock"));
}

// A search stopped by a signal says what goes on from where it stopped: the
// pick-up from its population log, which then finishes the search.
TEST(SurfaceSearchRuns, AStoppedSearchNamesThePickUpThatGoesOn) {
  TempDir dir;
  lammps_case(dir, "POP_SIZE = 2\nMAX_ITERATION = 1\nRAND_SCHEME = 4\n");
  // a crystal search's stage templates in the same directory, which a
  // LAMMPS search never reads, stay under their names through the stop
  dir.write("INCAR_1", "SYSTEM = crystal1\n");
  dir.write("INCAR_2", "SYSTEM = crystal2\n");
  const std::string submit = dir.read("submit.sh");
  dir.write("submit.sh", "echo $$ > ../../../job.pid; exec sleep 600\n");
  testing_support::Background first(dir.path());
  ASSERT_TRUE(testing_support::wait_for_text(dir.path() / "job.pid", "\n", 240)) << dir.read("out.txt");
  EXPECT_EQ(first.stop(SIGTERM, 120).status, 128 + SIGTERM);
  EXPECT_EQ(dir.read("INCAR_1"), "SYSTEM = crystal1\n");
  EXPECT_EQ(dir.read("INCAR_2"), "SYSTEM = crystal2\n");
  EXPECT_FALSE(fs::exists(dir.path() / "INCAR-1") || fs::exists(dir.path() / "INCAR-2"));
  const std::string out = dir.read("out.txt");
  EXPECT_NE(out.find(" Stopped by SIGTERM in generation 1"), std::string::npos) << out;
  EXPECT_NE(out.find("to go on, set PICKUP = T in input.dat and start again"), std::string::npos) << out;
  EXPECT_EQ(out.find("start the run again"), std::string::npos) << out;
  dir.write("submit.sh", submit);
  dir.write("input.dat", "PICKUP = T\n" + dir.read("input.dat"));
  const RunResult r = veltris(dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count_in(dir.read("results/VELTRIS.log"), "<Generation-1-opt>"), 1);
}

TEST(SurfaceSearchRuns, TemplatesComeFromLocoptInputDirAndHelperScriptsFromTheWorkingDirectory) {
  TempDir dir;
  lammps_case(dir, "POP_SIZE = 2\nMAX_ITERATION = 1\nRAND_SCHEME = 4\nLOCOPT_INPUT_DIR = 'tpl'\n");
  for (const char* f : {"in.lammps", "potential", "submit.sh"}) {
    dir.write(std::string("tpl/") + f, dir.read(f));
    fs::remove(dir.path() / f);
  }
  const RunResult r = veltris(dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("cannot stat"), std::string::npos) << r.out;
  const std::string log = dir.read("results/VELTRIS.log");
  EXPECT_EQ(count_in(log, "<Generation-1-opt>"), 1);
  EXPECT_EQ(count_in(log, "Fitness 610612509"), 0) << log;
  for (const char* f : {"surface_run.py", "getes_lammps.py", "in.lammps"})
    EXPECT_TRUE(fs::exists(dir.path() / "results/Generation_1/Indv_1" / f)) << f;
}

// The program runs its helper scripts by the candidates' full paths (cd into
// a candidate, the relaxation script by its path): a working directory whose
// path holds a blank, a quote and a dollar sign stays one path in each.
TEST(SurfaceSearchRuns, ARunFromADirectoryWhosePathHoldsBlankQuoteAndDollarRelaxesEveryCandidate) {
  TempDir outer;
  fs::create_directory(outer.path() / "a b'c$d");
  TempDir dir(outer.path() / "a b'c$d");
  lammps_case(dir, "POP_SIZE = 2\nMAX_ITERATION = 1\nRAND_SCHEME = 4\n");
  const RunResult r = veltris(dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("NOTICE"), std::string::npos) << r.out;
  const std::string log = dir.read("results/VELTRIS.log");
  EXPECT_EQ(count_in(log, "<Generation-1-opt>"), 1) << log;
  EXPECT_EQ(count_in(log, "Fitness 610612509"), 0) << log;
  for (const char* i : {"Indv_1", "Indv_2"})
    EXPECT_TRUE(fs::exists(dir.path() / "results/Generation_1" / i / "relax.lammpstrj")) << i;
}

TEST(SurfaceSearchRuns, SubstrateOnlyStopLeavesTheStageTemplatesAsTheyWere) {
  TempDir dir;
  dir.write("Auto", "Si\n1.0\n5.43 0 0\n0 5.43 0\n0 0 25\nSi\n2\nSelective dynamics\nDirect\n"
                    "0 0 0.4 F F F\n0.5 0.5 0.45 T T T\n");
  dir.write("INCAR_1", "ISIF = 2\n");
  dir.write("INCAR_2", "ISIF = 3\n");
  dir.write("input.dat", "LSURFACE = T\nSUBSTRATE = Auto\nGEN_SUBSTRATE = T\n@SURFACE_ATOMS\nSi 2\n@END\n");
  const RunResult r = veltris(dir);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" generating SUBSRTATE done\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("DONE."), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("INCAR_1"), "ISIF = 2\n");
  EXPECT_EQ(dir.read("INCAR_2"), "ISIF = 3\n");
  EXPECT_FALSE(fs::exists(dir.path() / "INCAR-1") || fs::exists(dir.path() / "INCAR-2"));
  EXPECT_FALSE(fs::exists(dir.path() / "results"));
}

namespace {

// A VASP search with the stand-in: every job notes the INCAR of each stage it
// ran in seen.txt of the working directory.
void vasp_case(const TempDir& dir, const std::string& keys = "") {
  ASSERT_EQ(python(dir, kSubstratePy).status, 0);
  dir.write("submit.sh", "cat INCAR >> ../../../seen.txt\n" + stand_in("fake_vasp.py") + "\n");
  dir.write("POTCAR-Si", "Si\n");
  dir.write("input.dat", "LSURFACE = T\nRELAX_CODE = VASP\nPOP_SIZE = 2\nMAX_ITERATION = 1\nRAND_SCHEME = 4\n" + keys +
                             "@SURFACE_ATOMS\nSi 2\n@END\n");
}

// The settings each job ran with, stage after stage, since the last call.
std::vector<std::string> seen(const TempDir& dir) {
  const auto lines = lines_of(dir.read("seen.txt"));
  fs::remove(dir.path() / "seen.txt");
  return lines;
}

std::vector<std::string> two_candidates(const std::string& one, const std::string& two) {
  return {one, two, one, two};
}

}  // namespace

// The stage templates are read where they stand and never renamed: README's
// INCAR-1 and INCAR-2 are there after the search, a later search runs the
// settings they then hold, and INCAR_1, INCAR_2 alone are read under those names.
TEST(SurfaceSearchRuns, StageTemplatesAreReadWhereTheyStandAndLeftAsTheyWere) {
  {
    TempDir dir;
    vasp_case(dir);
    dir.write("INCAR-1", "SYSTEM = first1\n");
    dir.write("INCAR-2", "SYSTEM = first2\n");
    const RunResult first = veltris(dir);
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(seen(dir), two_candidates("SYSTEM = first1", "SYSTEM = first2"));
    EXPECT_EQ(dir.read("INCAR-1"), "SYSTEM = first1\n");
    EXPECT_EQ(dir.read("INCAR-2"), "SYSTEM = first2\n");
    EXPECT_FALSE(fs::exists(dir.path() / "INCAR_1") || fs::exists(dir.path() / "INCAR_2"));

    dir.write("INCAR-1", "SYSTEM = second1\n");
    dir.write("INCAR-2", "SYSTEM = second2\n");
    const RunResult second = veltris(dir);
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(seen(dir), two_candidates("SYSTEM = second1", "SYSTEM = second2"));
    EXPECT_EQ(dir.read("INCAR-1"), "SYSTEM = second1\n");
    EXPECT_EQ(dir.read("results/Generation_1/Indv_2/INCAR-2"), "SYSTEM = second2\n");
  }
  {
    TempDir dir;
    vasp_case(dir);
    dir.write("INCAR_1", "SYSTEM = under1\n");
    dir.write("INCAR_2", "SYSTEM = under2\n");
    const RunResult r = veltris(dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(seen(dir), two_candidates("SYSTEM = under1", "SYSTEM = under2"));
    EXPECT_EQ(dir.read("INCAR_1"), "SYSTEM = under1\n");
    EXPECT_EQ(dir.read("INCAR_2"), "SYSTEM = under2\n");
    EXPECT_FALSE(fs::exists(dir.path() / "INCAR-1") || fs::exists(dir.path() / "INCAR-2"));
    // each candidate's copies carry the candidate's names
    EXPECT_EQ(dir.read("results/Generation_1/Indv_1/INCAR-1"), "SYSTEM = under1\n");
  }
}

// Beside a crystal search's INCAR_1 and INCAR_2 the surface search cannot tell
// which template of a stage is its own: the start is refused, naming both of
// every such stage, and no candidate runs either.
TEST(SurfaceSearchRuns, AStageTemplateUnderBothNamesIsRefusedNamingBoth) {
  struct Case {
    std::vector<std::string> crystal;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {{"INCAR_1", "INCAR_2"}, "'INCAR-1' and 'INCAR_1', and 'INCAR-2' and 'INCAR_2' both stand in LOCOPT_INPUT_DIR"},
      {{"INCAR_1"}, "'INCAR-1' and 'INCAR_1' both stand in LOCOPT_INPUT_DIR = './'"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    vasp_case(dir);
    dir.write("INCAR-1", "SYSTEM = surface1\n");
    dir.write("INCAR-2", "SYSTEM = surface2\n");
    for (const auto& f : c.crystal) dir.write(f, "SYSTEM = crystal\n");
    const RunResult r = veltris(dir);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("ERROR: two INCAR templates for one stage"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "seen.txt")) << c.expect;
    EXPECT_FALSE(fs::exists(dir.path() / "results/Generation_1")) << c.expect;
    EXPECT_EQ(dir.read("INCAR-1"), "SYSTEM = surface1\n");
    EXPECT_EQ(dir.read("INCAR-2"), "SYSTEM = surface2\n");
    for (const auto& f : c.crystal) EXPECT_EQ(dir.read(f), "SYSTEM = crystal\n") << f;
  }
}

// A start refused over its input leaves the stage templates under their names
// and a folder SUBS of the working directory as they were; with SUBSTRATE =
// AUTO the builder writes nothing before the start's checks pass, and a
// substrate-only build leaves SUBS alone too.
TEST(SurfaceSearchRuns, ARefusedStartLeavesTheStageTemplatesAndSubsAsTheyWere) {
  const std::string builder =
      "SUBSTRATE = AUTO\nSPACE_GROUP = 227\nLATTICE_PARAMETERS = 5.431 5.431 5.431 90 90 90\n"
      "@IRREDUCIBLE_ATOMS\nSi 0 0 0\n@END\nMILLER_INDEX = 0 0 1\n@MATRIX_NOTATION\n2 0\n0 1\n@END\n"
      "SLAB_NUM_LAYERS = 4\nNUM_RELAXED_LAYERS = 2\nSLAB_VACUUM_THICK = 12\n";
  struct Case {
    const char* name;
    std::string keys;
    bool submit;
    int status;
    const char* expect;
    bool built;  // the builder ran: the substrate file AUTO is there
  };
  const std::vector<Case> cases = {
      {"no submit.sh", "", false, 1, "LOCOPT_INPUT_DIR lacks 'submit.sh'", false},
      {"no submit.sh, substrate built", builder, false, 1, "LOCOPT_INPUT_DIR lacks 'submit.sh'", false},
      {"pick-up without a log, substrate built", "PICKUP = T\n" + builder, true, 1,
       "VELTRIS.log', which does not exist (no search has run in this directory); set PICKUP = F", false},
      {"substrate only", builder + "GEN_SUBSTRATE = T\n", false, 0, " generating SUBSRTATE done\n", true},
      // known only once the substrate is cut: its element's POTCAR
      {"no POTCAR of the built substrate's element", std::regex_replace(builder, std::regex("Si 0 0 0"), "Ge 0 0 0"),
       true, 1, "LOCOPT_INPUT_DIR lacks 'POTCAR-Ge'", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    vasp_case(dir, c.keys);
    if (!c.submit) fs::remove(dir.path() / "submit.sh");
    dir.write("INCAR_1", "SYSTEM = one\n");
    dir.write("INCAR_2", "SYSTEM = two\n");
    dir.write("SUBS/notes.txt", "the user's\n");
    const RunResult r = veltris(dir);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(dir.read("INCAR_1"), "SYSTEM = one\n") << c.name;
    EXPECT_EQ(dir.read("INCAR_2"), "SYSTEM = two\n") << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "INCAR-1") || fs::exists(dir.path() / "INCAR-2")) << c.name;
    EXPECT_EQ(dir.read("SUBS/notes.txt"), "the user's\n") << c.name;
    EXPECT_EQ(fs::exists(dir.path() / "AUTO"), c.built) << c.name;
    if (!c.built) {
      for (const char* f : {"wb-surfgin.dat", "bulk-p1.cif", "uv.dat"})
        EXPECT_FALSE(fs::exists(dir.path() / f)) << c.name << " " << f;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "results/Generation_1")) << c.name;
  }
}

// The bare substrate's job that an earlier start left unfinished (cut at
// MaxTime) runs again in its directory: the outputs of that job are cleared,
// and nothing else there is removed.
TEST(SurfaceSearchRuns, AnUnfinishedBareSubstrateJobRunsAgainInPlaceRemovingOnlyItsOutputs) {
  TempDir dir;
  const std::string keys = "POP_SIZE = 2\nMAX_ITERATION = 1\nRAND_SCHEME = 4\nCAL_SUBSTRATE = T\n";
  lammps_case(dir, keys + "MaxTime = 3\n");
  dir.write("submit.sh", "exec sleep 60\n");
  const RunResult first = veltris(dir);
  EXPECT_EQ(first.status, 1) << first.out;
  EXPECT_NE(first.out.find("ran past MaxTime"), std::string::npos) << first.out;
  ASSERT_FALSE(fs::exists(dir.path() / "results/SUBS/.done.")) << first.out;
  dir.write("results/SUBS/notes.txt", "the user's\n");
  dir.write("results/SUBS/relax.lammpstrj", "half a frame");
  lammps_case(dir, "PICKUP = T\n" + keys);  // its job script relaxes
  const RunResult second = veltris(dir);
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("Calculating total energy of the substrate..."), std::string::npos) << second.out;
  EXPECT_TRUE(fs::exists(dir.path() / "results/SUBS/.done."));
  EXPECT_EQ(dir.read("results/SUBS/notes.txt"), "the user's\n");
  EXPECT_NE(dir.read("results/SUBS/relax.lammpstrj"), "half a frame");
}

TEST(SurfaceSearchRuns, DisconnectedSlabIsRepairedAndRelaxedAgainFromFreshOutputs) {
  TempDir dir;
  ASSERT_EQ(python(dir, kSubstratePy).status, 0);
  // the first job of each member lifts its first slab atom 7 A above
  // everything, so the read-back slab falls apart; later jobs leave it
  dir.write("lift.py",
            "l = open('CONTCAR').read().splitlines()\nk = [i for i, x in enumerate(l) if x.strip() == 'Direct'][0] + 1\n"
            "f = l[k].split()\nf[2] = str(float(f[2]) + 0.3)\nl[k] = '  '.join(f)\n"
            "open('CONTCAR', 'w').write('\\n'.join(l) + '\\n')\n");
  dir.write("submit.sh", stand_in("fake_vasp.py") + "\n[ -e lifted ] || { /usr/bin/python3 " +
                             sh_quote(dir.path() / "lift.py") + "; touch lifted; }\npwd >> ../../../runs.txt\n");
  dir.write("INCAR-1", "ISIF = 2\n");
  dir.write("INCAR-2", "ISIF = 2\n");
  dir.write("POTCAR-Si", "Si\n");
  dir.write("input.dat", "LSURFACE = T\nRELAX_CODE = VASP\nCONNECTIVITY = T\nPOP_SIZE = 2\nMAX_ITERATION = 1\n"
                         "RAND_SCHEME = 4\n@SURFACE_ATOMS\nSi 2\n@END\n");
  const RunResult r = veltris(dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_GE(count_in(r.out, "There is at least one disconnected"), 2) << r.out;
  EXPECT_NE(r.out.find(">>>Relax the patched structures"), std::string::npos) << r.out;
  const auto runs = lines_of(dir.read("runs.txt"));
  // each member: its first relaxation and the one after the repair, two VASP stages each
  ASSERT_EQ(runs.size(), 8u) << dir.read("runs.txt");
  EXPECT_EQ(std::count(runs.begin(), runs.end(), runs[0]), 4);
  const std::string log = dir.read("results/VELTRIS.log");
  EXPECT_EQ(count_in(log, "Fitness 610612509"), 0) << log;
  EXPECT_EQ(count_in(log, "<Generation-1-opt>"), 1);
  // the scored structure is the one relaxed after the repair: no atom is left
  // where the lift put it (7 A above the others)
  const RunResult o = python(dir,
                             "import ase.io\n"
                             "top = ase.io.read('SUBSTRATE.surf', format='vasp').positions[:, 2].max()\n"
                             "for i in (1, 2):\n"
                             "    a = ase.io.read('results/Generation_1/Indv_%d/CONTCAR' % i, format='vasp')\n"
                             "    print(a.positions[:, 2].max() < top + 6.0)\n");
  EXPECT_EQ(o.out, "True\nTrue\n") << o.out;
}

// A Si(001) search with CP2K (FIST with a Tersoff silicon potential, fixed
// cell) of `pop` candidates and one generation; each job runs stage 1 and
// then `submit_extra`.
void cp2k_case(const TempDir& dir, int pop, const std::string& submit_extra = "") {
  ASSERT_EQ(python(dir, kSubstratePy).status, 0);
  const std::string input =
      "&GLOBAL\n  PROJECT cp2k\n  RUN_TYPE GEO_OPT\n  PRINT_LEVEL LOW\n&END GLOBAL\n&MOTION\n  &GEO_OPT\n"
      "    MAX_ITER 200\n    OPTIMIZER BFGS\n  &END GEO_OPT\n  &CONSTRAINT\n    &FIXED_ATOMS\n    &END FIXED_ATOMS\n"
      "  &END CONSTRAINT\n&END MOTION\n&FORCE_EVAL\n  METHOD FIST\n  &MM\n    &FORCEFIELD\n      &CHARGE\n"
      "        ATOM Si\n        CHARGE 0.0\n      &END CHARGE\n      &NONBONDED\n        &TERSOFF\n          ATOMS Si Si\n"
      "          A 1.8308E3\n          B 471.18\n          lambda1 2.4799\n          lambda2 1.7322\n          alpha 0.0\n"
      "          beta 1.1E-6\n          n 7.8734E-1\n          c 1.0039E5\n          d 16.217\n          h -0.59825\n"
      "          lambda3 0.0\n          bigR 2.85\n          bigD 0.15\n        &END TERSOFF\n      &END NONBONDED\n"
      "    &END FORCEFIELD\n    &POISSON\n      &EWALD\n        EWALD_TYPE none\n      &END EWALD\n    &END POISSON\n"
      "  &END MM\n  &SUBSYS\n    &CELL\n    &END CELL\n    &COORD\n    &END COORD\n  &END SUBSYS\n&END FORCE_EVAL\n";
  dir.write("cp2k.inp_1", input);
  dir.write("cp2k.inp_2", input);
  dir.write("submit.sh", "cp cp2k.inp-1 cp2k.inp\nOMP_NUM_THREADS=1 cp2k -i cp2k.inp -o out.cp2k > /dev/null 2>&1\n" + submit_extra);
  dir.write("POTENTIAL", "");
  dir.write("EMSL_BASIS_SETS", "");
  dir.write("input.dat", "LSURFACE = T\nRELAX_CODE = CP2K\nPOP_SIZE = " + std::to_string(pop) + "\nMAX_ITERATION = 1\nRAND_SCHEME = 4\n"
                         "@SURFACE_ATOMS\nSi 2\n@END\n");
}

TEST(SurfaceSearchRuns, Cp2kGenerationScoresEveryMemberWithTheCodesOwnEnergy) {
  TempDir dir;
  cp2k_case(dir, 2);
  const RunResult r = veltris(dir);
  ASSERT_EQ(r.status, 0) << r.out;
  // the fitness of each member is CP2K's last total energy in eV, and a real
  // result (a random placement may end in a local minimum well above the best
  // one, so the bound only says "bound, not the failure value")
  const RunResult o = python(dir,
                             "import re\n"
                             "log = open('results/VELTRIS.log').read()\n"
                             "body = re.search(r'<Generation-1-opt>(.*?)</Generation-1-opt>', log, re.S).group(1)\n"
                             "for i, f in re.findall(r'<Indv-(\\d+)>.*?Fitness\\s+(\\S+)', body, re.S):\n"
                             "    e = [l for l in open('results/Generation_1/Indv_%s/out.cp2k' % i) if 'ENERGY|' in l]\n"
                             "    ref = float(e[-1].split()[-1]) * 27.2113845\n"
                             "    print(i, abs(float(f) - ref) < 1e-6, ref < 0)\n");
  EXPECT_EQ(o.out, "1 True True\n2 True True\n") << o.out << r.out;
}

// A substrate file may hold its slab in any orientation, of either hand: the
// same Si(001) slab with its cell vectors turned (fractions as they are)
// relaxes every seeded candidate with real CP2K to the unturned run's
// fitness and atoms, digit for digit, and the record keeps the file's cell.
TEST(SurfaceSearchRuns, Cp2kRelaxesASubstrateTurnedInSpaceAsTheUnturnedOne) {
  // The opt block of the log without its Lattice_Matrix rows, then those rows.
  const char* const kBlock = R"(import re
log = open('results/VELTRIS.log').read()
body = re.search(r'<Generation-1-opt>(.*?)</Generation-1-opt>', log, re.S).group(1).split('\n')
cells = [i + k for i, l in enumerate(body) if l.strip() == 'Lattice_Matrix' for k in (1, 2, 3)]
print('\n'.join(l for i, l in enumerate(body) if i not in cells))
print('cell', ' '.join(body[i] for i in cells[:3]))
)";
  // A run on the substrate whose lines 3-5 are turned by the matrix `turn`
  // (atom lines unchanged): the log's opt block and the file's cell.
  const auto run = [&](const std::string& turn) {
    TempDir dir;
    cp2k_case(dir, 2);
    const RunResult t = python(dir, "import numpy as np\nR = np.array(" + turn + ", float)\n"
                                    "l = open('SUBSTRATE.surf').read().split('\\n')\n"
                                    "for k in (2, 3, 4):\n"
                                    "    l[k] = ' '.join('%.16f' % x for x in R @ [float(x) for x in l[k].split()])\n"
                                    "open('SUBSTRATE.surf', 'w').write('\\n'.join(l))\n"
                                    "print('cell', ' '.join(l[k] for k in (2, 3, 4)))\n");
    EXPECT_EQ(t.status, 0) << t.out;
    const RunResult r = testing_support::run_veltris_seeded(dir.path(), 5);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("NOTICE"), std::string::npos) << r.out;
    return std::pair{python(dir, kBlock).out, t.out};
  };
  const auto [plain, plain_cell] = run("np.eye(3)");
  ASSERT_NE(plain.find("Fitness -"), std::string::npos) << plain;
  ASSERT_EQ(plain.find("Fitness 610612509"), std::string::npos) << plain;
  // An oblique turn: 0.9 radians about the axis u (Rodrigues).
  const std::string oblique =
      "(lambda u, t: np.cos(t) * np.eye(3) + (1 - np.cos(t)) * np.outer(u, u) + np.sin(t) * np.array("
      "[[0, -u[2], u[1]], [u[2], 0, -u[0]], [-u[1], u[0], 0]]))(np.array([0.3, -0.5, 0.7]) / np.sqrt(0.83), 0.9)";
  const std::vector<std::pair<const char*, std::string>> turns = {
      {"turned 90 degrees about z", "[[0, -1, 0], [1, 0, 0], [0, 0, 1]]"},
      {"turned about an oblique axis (a off x, b off the xy plane)", oblique},
      {"mirrored (a left-handed cell)", "[[1, 0, 0], [0, -1, 0], [0, 0, 1]]"},
  };
  for (const auto& [what, turn] : turns) {
    SCOPED_TRACE(what);
    const auto [block, cell] = run(turn);
    const size_t at = block.rfind("cell ");
    ASSERT_NE(at, std::string::npos) << block;
    EXPECT_EQ(block.substr(0, at), plain.substr(0, plain.rfind("cell "))) << "fitness and atoms";
    // Lattice_Matrix prints the file's cell vectors, four decimals each
    std::istringstream got(block.substr(at + 5)), file(cell.substr(5));
    double g = 0.0, f = 0.0;
    int n = 0;
    for (; (got >> g) && (file >> f); ++n) EXPECT_NEAR(g, f, 5.1e-5) << "component " << n;
    EXPECT_EQ(n, 9) << block << cell;
  }
}

// Every candidate runs before any is read back: candidate 2's job, which
// appends a line to the run's cp2k.py (the script that reads every
// candidate's energy), fails candidate 2, named with the script; the
// program's script is put back before any read-back, so candidates 1 and 3
// keep CP2K's own energies.
TEST(SurfaceSearchRuns, AScriptChangedByACandidatesJobFailsThatCandidateAlone) {
  TempDir dir;
  cp2k_case(dir, 3, "case \"$PWD\" in */Indv_2) echo '# a line of the job' >> ../../../cp2k.py;; esac\n");
  const RunResult r = testing_support::run_veltris_seeded(dir.path(), 5);
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> notices;
  for (const auto& l : lines_of(r.out))
    if (l.find(" NOTICE: candidate") != std::string::npos) notices.push_back(l);
  ASSERT_EQ(notices.size(), 1u) << r.out;
  EXPECT_NE(notices[0].find("/Generation_1/Indv_2: its run, or an edit by hand while it ran, changed the text of "
                            "the helper script "),
            std::string::npos)
      << notices[0];
  EXPECT_NE(notices[0].find("/cp2k.py (it holds other text); the program's own scripts must not be edited"),
            std::string::npos)
      << notices[0];
  EXPECT_NE(notices[0].find("the program's script is put back"), std::string::npos) << notices[0];
  EXPECT_EQ(dir.read("cp2k.py").find("# a line of the job"), std::string::npos);
  const RunResult o = python(dir,
                             "import re\n"
                             "log = open('results/VELTRIS.log').read()\n"
                             "body = re.search(r'<Generation-1-opt>(.*?)</Generation-1-opt>', log, re.S).group(1)\n"
                             "for i, f in re.findall(r'<Indv-(\\d+)>.*?Fitness\\s+(\\S+)', body, re.S):\n"
                             "    if i == '2':\n"
                             "        print(i, float(f) == 610612509)\n"
                             "        continue\n"
                             "    e = [l for l in open('results/Generation_1/Indv_%s/out.cp2k' % i) if 'ENERGY|' in l]\n"
                             "    print(i, abs(float(f) - float(e[-1].split()[-1]) * 27.2113845) < 1e-6)\n");
  EXPECT_EQ(o.out, "1 True\n2 True\n3 True\n") << o.out << r.out;
}

// README's CP2K candidate: its example submit.sh runs both stages and starts
// stage 2 from stage 1's last frame, and the candidate is scored with stage
// 2's energy; SUBSTRATE_RELAX and PRE_SURF_RELAX, which README says CP2K
// does not read, leave both stage inputs holding still exactly the atoms the
// substrate file fixes (ASE's reading of its constraints).
std::string readme_text() {
  std::ifstream in(std::string(VELTRIS_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// README's example submit.sh of a CP2K surface candidate (both stages).
std::string readmes_cp2k_job() {
  const std::string readme = readme_text();
  const size_t bullet = readme.find("- CP2K: `cp2k.inp_1`, `cp2k.inp_2`");
  EXPECT_NE(bullet, std::string::npos);
  const size_t example = readme.find("for example:\n\n", bullet);
  EXPECT_NE(example, std::string::npos);
  std::string job;
  std::istringstream lines(readme.substr(example + 14));
  for (std::string l; std::getline(lines, l) && l.rfind("      ", 0) == 0;) job += l.substr(6) + "\n";
  EXPECT_NE(job.find("cp2k.inp-2"), std::string::npos) << job;
  return job;
}

// The lines of a test's Python that print "scored True" when candidate 1 of
// generation 1 (directory d) is scored with the last energy of its out.cp2k
// (Ha, as eV).
constexpr const char* kScoredByCp2k = R"(log = open('results/VELTRIS.log').read()
f = float(re.search(r'Fitness\s+(\S+)', log.split('<Generation-1-opt>')[1]).group(1))
e = [l for l in open(d + 'out.cp2k') if 'ENERGY|' in l]
print('scored', abs(f - float(e[-1].split()[-1]) * 27.2113845) < 1e-6)
)";

TEST(SurfaceSearchRuns, ReadmesCp2kJobScriptRunsBothStagesFromStageOnesLastFrame) {
  const std::string readme = readme_text();
  const std::string job = readmes_cp2k_job();
  ASSERT_NE(job.find("cp2k.inp-2"), std::string::npos) << job;
  const size_t row = readme.find("| `PRE_SURF_RELAX`, `SUBSTRATE_RELAX` |");
  ASSERT_NE(row, std::string::npos);
  EXPECT_NE(readme.substr(row, readme.find('\n', row) - row).find("CP2K and PWscf read neither key"), std::string::npos);

  TempDir dir;
  cp2k_case(dir, 1);
  // the stage-1 frames are kept aside to compare
  dir.write("submit.sh", std::regex_replace(job, std::regex("rm -f cp2k-pos-1.xyz"), "mv cp2k-pos-1.xyz stage1.xyz"));
  dir.write("input.dat", dir.read("input.dat") + "SUBSTRATE_RELAX = F\nPRE_SURF_RELAX = T\n");
  const RunResult r = testing_support::run_veltris_seeded(dir.path(), 3);
  ASSERT_EQ(r.status, 0) << r.out;
  const RunResult o = python(dir, R"(import re, ase.io
d = 'results/Generation_1/Indv_1/'
sub = ase.io.read('SUBSTRATE.surf', format='vasp')
fixed = sorted(2 + i + 1 for i in sub.constraints[0].index)
for name in ('cp2k.inp-1', 'cp2k.inp-2'):
    got = []
    for a, b in re.findall(r'LIST (\d+)(?:\.\.(\d+))?', open(d + name).read()):
        got += list(range(int(a), int(b or a) + 1))
    print(name, got == fixed)
def energies(name):
    return [float(l.split('E =')[1]) for l in open(d + name) if 'E =' in l]
one, two = energies('stage1.xyz'), energies('cp2k-pos-1.xyz')
print('carried', abs(two[0] - one[-1]) < 0.01 * (one[0] - one[-1]), one[0] - one[-1] > 1e-3)
)" + std::string(kScoredByCp2k) + R"(print('energies (Ha):', one[0], one[-1], two[0])
)");
  // stage 2's first step (CP2K's trajectory starts after it) has the energy
  // stage 1 ended with, far below stage 1's first
  const std::string expected = "cp2k.inp-1 True\ncp2k.inp-2 True\ncarried True True\nscored True\n";
  EXPECT_EQ(o.out.substr(0, expected.size()), expected) << o.out << r.out;
}

// CP2K reads section names in any case, with tabs and with a comment after
// them: templates whose &FIXED_ATOMS is written so hold still every atom the
// substrate file fixes (its place in in.xyz and in CP2K's last frame, ASE's
// reading of the file's constraints the oracle), and a lower-case &cell and
// &coord take the candidate's cell and atoms; each candidate is scored with
// CP2K's own energy and no NOTICE.
TEST(SurfaceSearchRuns, Cp2kTemplateSectionsInTheFormsCp2kReadsTakeTheCandidate) {
  const std::string fixed = "    &FIXED_ATOMS\n    &END FIXED_ATOMS\n";
  const std::string cell = "    &CELL\n    &END CELL\n    &COORD\n    &END COORD\n";
  const std::vector<std::pair<std::string, std::string>> forms = {
      {fixed, "    &fixed_atoms\n    &end fixed_atoms\n"},
      {fixed, "    &FIXED_ATOMS ! the program lists the held atoms\n    &END FIXED_ATOMS\n"},
      {fixed, "\t&FIXED_ATOMS\n    &END FIXED_ATOMS\n"},
      {cell, "    &cell\n    &end cell\n    &coord # in.xyz\n    &end\n"},
  };
  for (const auto& [from, to] : forms) {
    SCOPED_TRACE(to);
    TempDir dir;
    cp2k_case(dir, 1);
    for (const char* name : {"cp2k.inp_1", "cp2k.inp_2"}) {
      std::string t = dir.read(name);
      t.replace(t.find(from), from.size(), to);
      dir.write(name, t);
    }
    const RunResult r = testing_support::run_veltris_seeded(dir.path(), 5);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("NOTICE"), std::string::npos) << r.out;
    const RunResult o = python(dir, R"(import re, ase.io
import numpy as np
d = 'results/Generation_1/Indv_1/'
sub = ase.io.read('SUBSTRATE.surf', format='vasp')
fixed = [2 + i for i in sub.constraints[0].index]
start = np.array([[float(x) for x in l.split()[1:4]] for l in open(d + 'in.xyz') if l.strip()])
frames = open(d + 'cp2k-pos-1.xyz').read().split('\n')
n = len(start)
last = np.array([[float(x) for x in l.split()[1:4]] for l in frames[-n - 1:-1]])
moved = np.linalg.norm(last - start, axis=1)
print('held', len(fixed) > 0 and moved[fixed].max() < 1e-6, 'relaxed', moved.max() > 1e-3)
)" + std::string(kScoredByCp2k) + R"()");
    EXPECT_EQ(o.out, "held True relaxed True\nscored True\n") << o.out << r.out;
  }
}

// cp2k appends its listing to an out.cp2k that is there, so README's job,
// which runs both stages with "-o out.cp2k", leaves both stages' listings in
// it: a stage 1 that stops at its MAX_ITER (as a stage before the last may)
// goes on to stage 2, and the candidate is scored with stage 2's energy.
TEST(SurfaceSearchRuns, ReadmesCp2kJobGoesOnToStageTwoWhenStageOneStopsAtItsStepLimit) {
  const std::string job = readmes_cp2k_job();
  TempDir dir;
  cp2k_case(dir, 1);
  dir.write("submit.sh", job);
  std::string one = dir.read("cp2k.inp_1");
  one.replace(one.find("MAX_ITER 200"), 12, "MAX_ITER 4");
  dir.write("cp2k.inp_1", one);
  const RunResult r = testing_support::run_veltris_seeded(dir.path(), 3);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("NOTICE"), std::string::npos) << r.out;
  const RunResult o = python(dir, R"(import re
d = 'results/Generation_1/Indv_1/'
listing = open(d + 'out.cp2k').read()
print(listing.count('PROGRAM STARTED AT'), listing.count('MAXIMUM NUMBER OF OPTIMIZATION STEPS REACHED'),
      listing.count('GEOMETRY OPTIMIZATION COMPLETED'))
)" + std::string(kScoredByCp2k) + R"()");
  EXPECT_EQ(o.out, "2 1 1\nscored True\n") << o.out << r.out;
}

TEST(SurfaceSearchRuns, PwscfGenerationScoresItsMemberWithPwscfsOwnEnergy) {
  TempDir dir;
  // a 4-atom Si(001) cell: two substrate atoms (the lower fixed) and two slab atoms
  dir.write("SUBSTRATE.surf", "Si\n1.0\n3.83958982 0 0\n0 3.83958982 0\n0 0 12.0725\nSi\n2\nSelective dynamics\n"
                              "Direct\n0.5 0.5 0.331332 F F F\n0.0 0.5 0.443777 T T T\n");
  ASSERT_TRUE(testing_support::put_si_pseudo(dir.path()));
  dir.write("pw_input_1",
            "&CONTROL\n  calculation = 'relax'\n  verbosity = 'high'\n  prefix = 'si'\n  outdir = './tmp'\n"
            "  pseudo_dir = './'\n  nstep = 200\n  etot_conv_thr = 1e-3\n  forc_conv_thr = 2e-2\n/\n&SYSTEM\n"
            "  ibrav = 0\n  nat = 4\n  ntyp = 1\n  ecutwfc = 10\n  nosym = .true.\n  occupations = 'smearing'\n"
            "  smearing = 'mv'\n  degauss = 0.02\n/\n&ELECTRONS\n  conv_thr = 1e-6\n  mixing_beta = 0.3\n/\n&IONS\n/\n"
            "ATOMIC_SPECIES\n Si 28.086 Si.pz-vbc.UPF\n");
  dir.write("submit.sh", "cat pw_input_1 pwscf KPOINTS-1 > pw.in\nOMP_NUM_THREADS=1 pw.x -in pw.in > out.pw 2>&1\n");
  dir.write("input.dat", "LSURFACE = T\nRELAX_CODE = PWSCF\nPOP_SIZE = 1\nMAX_ITERATION = 1\nRAND_SCHEME = 4\n"
                         "KSPACING = 0.8\n@SURFACE_ATOMS\nSi 2\n@END\n");
  // A random placement may need many BFGS steps, and one that runs out of
  // them fails its member: the draw is fixed and nstep leaves ample room.
  const RunResult r = testing_support::run_veltris_seeded(dir.path(), 7);
  ASSERT_EQ(r.status, 0) << r.out;
  // the member's fitness is PWscf's total energy (Ry) of its own relaxation:
  // the last "!" line of its output (ASE's reader of whole relaxations fails
  // on some random placements, so the line is read as PWscf marks it)
  const RunResult o = python(dir,
                             "import re\n"
                             "log = open('results/VELTRIS.log').read()\n"
                             "body = re.search(r'<Generation-1-opt>(.*?)</Generation-1-opt>', log, re.S).group(1)\n"
                             "f = float(re.search(r'Fitness\\s+(\\S+)', body).group(1))\n"
                             "e = [l for l in open('results/Generation_1/Indv_1/out.pw') if l.startswith('!')]\n"
                             "print(abs(f - float(e[-1].split('=')[1].split()[0])) < 1e-5)\n");
  EXPECT_EQ(o.out, "True\n") << o.out << r.out;
}

// The surface search reads its PWscf templates as a search's own stages do:
// on the Si(001) substrate a pw_input_* whose &SYSTEM would make pw.x read
// another cell than the candidate's (celldm(1) or A, also after a quoted value
// with blanks) or that carries a card the program writes itself stops the
// start, framed, naming the key or the line and the file, before any
// candidate is made (no pw.x runs).
TEST(SurfaceSearchRuns, PwscfTemplatesThatWouldChangeTheCandidatesCellAreRefusedAtStart) {
  const struct {
    const char* system;  // &SYSTEM lines after ibrav's
    const char* cards;   // after ATOMIC_SPECIES (from line 15)
    const char* named;
  } cases[] = {
      {"  celldm(1) = 1.1\n", "", "ERROR: 'celldm(1) = 1.1' in &SYSTEM of 'tpl/pw_input_2' makes pw.x read another cell than the candidate's"},
      {"  input_dft = 'sla pw pbx pbc'\n  A = 5.43\n", "",
       "ERROR: 'a = 5.43' in &SYSTEM of 'tpl/pw_input_2' makes pw.x read another cell than the candidate's"},
      {"", "K_POINTS automatic\n 2 2 1 0 0 0\n",
       "ERROR: line 15 of 'tpl/pw_input_2', 'K_POINTS automatic', opens a K_POINTS card, and the program writes that "
       "card itself for every candidate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    TempDir dir;
    ASSERT_EQ(python(dir, kSubstratePy).status, 0);
    fs::create_directory(dir.path() / "tpl");
    const std::string header = "&CONTROL\n  calculation = 'relax'\n  pseudo_dir = './'\n/\n&SYSTEM\n  ibrav = 0\n";
    const std::string rest = "  ecutwfc = 10\n/\n&ELECTRONS\n/\n&IONS\n/\nATOMIC_SPECIES\n Si 28.086 Si.pz-vbc.UPF\n";
    dir.write("tpl/pw_input_1", header + rest);
    dir.write("tpl/pw_input_2", header + c.system + rest + c.cards);
    dir.write("tpl/Si.pz-vbc.UPF", "");
    dir.write("tpl/submit.sh", "cat pw_input_1 pwscf KPOINTS-1 > pw.in\npw.x -in pw.in > out.pw\n");
    dir.write("input.dat", "LSURFACE = T\nRELAX_CODE = PWSCF\nLOCOPT_INPUT_DIR = tpl\nPOP_SIZE = 1\nMAX_ITERATION = 1\n"
                           "@SURFACE_ATOMS\nSi 2\n@END\n");
    const RunResult r = testing_support::run_veltris_seeded(dir.path(), 7);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.named), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "results/Generation_1")) << r.out;
  }
}

// A submit.sh saved with CRLF line ends fails every candidate (the shell takes
// "2>&1\r" for a redirection it cannot make): the stop names the candidate's
// copy as the likely cause.
TEST(SurfaceSearchRuns, AJobScriptWithWindowsLineEndsIsNamedAsTheLikelyCause) {
  TempDir dir;
  lammps_case(dir, "POP_SIZE = 1\nMAX_ITERATION = 1\nRAND_SCHEME = 4\n");
  std::string job;
  for (const char ch : dir.read("submit.sh")) job += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  dir.write("submit.sh", job);
  const RunResult r = veltris(dir);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: every member of generation 1 failed"), std::string::npos) << r.out;
  const std::string indv = fs::canonical(dir.path()).string() + "/results/Generation_1/Indv_1";
  EXPECT_NE(r.out.find("\n Likely cause: '" + indv + "/submit.sh' has CRLF (Windows) line ends"), std::string::npos)
      << r.out;
  // The command it names is the one that ran: pasted into a shell, it runs
  // the candidate's relaxation script again, to its marker of a finished run.
  const size_t at = r.out.find("\n Command: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const size_t from = at + std::string("\n Command: ").size();
  const std::string command = r.out.substr(from, r.out.find(", which runs submit.sh", from) - from);
  EXPECT_NE(command.find(" -P -S "), std::string::npos) << command;
  ASSERT_FALSE(fs::exists(indv + "/.done."));
  const RunResult again =
      run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin:\"$PATH\" " + command + " 2>&1");
  EXPECT_EQ(again.status, 0) << command << "\n" << again.out;
  EXPECT_TRUE(fs::exists(indv + "/.done.")) << command;
}

// An input that prints "Enthalpy = " but no "Pressure = " line gives the
// read-back no energy: the first generation fails whole, and the run stops
// there (status 1) naming the code, a candidate directory and the missing
// line. With the input mended, the pick-up runs that generation again.
TEST(SurfaceSearchRuns, AGenerationInWhichEveryCandidateFailedStopsTheRun) {
  TempDir dir;
  lammps_case(dir, "POP_SIZE = 2\nMAX_ITERATION = 2\nRAND_SCHEME = 4\n");
  std::string no_pressure = kInLammps;
  no_pressure.erase(no_pressure.find("print \"Pressure"), std::string("print \"Pressure = ${p}\"\n").size());
  dir.write("in.lammps", no_pressure);
  const RunResult first = veltris(dir);
  EXPECT_EQ(first.status, 1) << first.out;
  EXPECT_NE(first.out.find("ERROR: every member of generation 1 failed"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("Code: RELAX_CODE = LAMMPS"), std::string::npos) << first.out;
  const std::string indv = fs::canonical(dir.path()).string() + "/results/Generation_1/Indv_1";
  EXPECT_NE(first.out.find("Look at: '" + indv + "'"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("Missing: a line 'Pressure = <pressure>' in '" + indv + "/log.lammps'"),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("set PICKUP = T"), std::string::npos) << first.out;
  EXPECT_FALSE(fs::exists(dir.path() / "results/Generation_2"));
  EXPECT_FALSE(fs::exists(dir.path() / "results/Generation_1/Indv_1/.done."));
  EXPECT_TRUE(fs::exists(dir.path() / "results/Generation_1/Indv_1/log.lammps"));

  dir.write("in.lammps", kInLammps);
  dir.write("input.dat", "PICKUP = T\n" + dir.read("input.dat"));
  const RunResult second = veltris(dir);
  EXPECT_EQ(second.status, 0) << second.out;
  const std::string log = dir.read("results/VELTRIS.log");
  EXPECT_EQ(count_in(log, "<Generation-1-ini>"), 1);
  EXPECT_EQ(count_in(log, "<Generation-1-opt>"), 1);
  EXPECT_EQ(count_in(log, "<Generation-2-opt>"), 1);
  EXPECT_EQ(count_in(log, "Fitness 610612509"), 0) << log;
}

// Every candidate's relaxation ran and was ended at MaxTime: the stop names
// the time limit and the key to raise, not a preparation that never failed.
TEST(SurfaceSearchRuns, AGenerationCutAtMaxTimeStopsNamingTheTimeLimit) {
  TempDir dir;
  lammps_case(dir, "POP_SIZE = 2\nMAX_ITERATION = 1\nRAND_SCHEME = 4\nMaxTime = 2\n");
  dir.write("submit.sh", "sleep 600\n");
  const RunResult r = veltris(dir);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: every member of generation 1 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n Likely cause: the relaxation of every candidate of generation 1 was ended at the time "
                       "limit, MaxTime = 2 s: raise 'MaxTime' in input.dat\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("could be prepared"), std::string::npos) << r.out;
}

// What a candidate's job left at its relaxed structure, spoiled: that
// candidate alone fails, with one NOTICE naming it, the file and what is there
// (or how its job ended), as a member of the other modes does; the next
// candidate is scored. Candidate 2's job spoils its relax.lammpstrj.
struct CandidateSpoil {
  const char* label;
  const char* spoil;  // run in the candidate directory after LAMMPS
  const char* says;
};

class SpoiledCandidateOutput : public testing::TestWithParam<CandidateSpoil> {};

namespace {

// The lines of a run's output that are a candidate's NOTICE.
std::vector<std::string> candidate_notices(const std::string& out) {
  std::vector<std::string> notices;
  for (const auto& l : lines_of(out))
    if (l.find(" NOTICE: candidate") != std::string::npos) notices.push_back(l);
  return notices;
}

// The opt block of generation 1: candidate 2 failed, candidates 1 and 3 scored.
void expect_only_candidate_2_failed(const TempDir& dir) {
  const std::string log = dir.read("results/VELTRIS.log");
  std::smatch block;
  ASSERT_TRUE(std::regex_search(log, block, std::regex(R"(<Generation-1-opt>([\s\S]*?)</Generation-1-opt>)"))) << log;
  const std::string body = block[1];
  std::vector<std::pair<int, double>> fitness;
  const std::regex member(R"(<Indv-(\d+)>[\s\S]*?Fitness\s+(\S+))");
  for (std::sregex_iterator it(body.begin(), body.end(), member), end; it != end; ++it)
    fitness.emplace_back(std::stoi((*it)[1]), std::stod((*it)[2]));
  ASSERT_EQ(fitness.size(), 3u) << body;
  for (const auto& [i, f] : fitness) {
    if (i == 2) {
      EXPECT_EQ(f, 610612509.0) << body;
    } else {
      EXPECT_LT(std::abs(f), 1e5) << i << ": " << body;
    }
  }
}

}  // namespace

TEST_P(SpoiledCandidateOutput, FailsThatCandidateAloneWithOneNoticeNamingTheFileAndWhy) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  const CandidateSpoil c = GetParam();
  TempDir dir;
  lammps_case(dir, "POP_SIZE = 3\nMAX_ITERATION = 1\nRAND_SCHEME = 4\n",
              std::string("case \"$PWD\" in */Indv_2) ") + c.spoil + ";; esac\n");
  const std::string spoiled = (dir.path() / "results/Generation_1/Indv_2/relax.lammpstrj").string();
  const testing_support::FifoRelease release(spoiled);
  const RunResult r = veltris(dir);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("FILE:"), std::string::npos) << r.out;
  const std::vector<std::string> notices = candidate_notices(r.out);
  ASSERT_EQ(notices.size(), 1u) << r.out;
  const std::string& n = notices[0];
  EXPECT_EQ(n.rfind(" NOTICE: candidate ", 0), 0u) << n;
  EXPECT_NE(n.find("Generation_1/Indv_2/relax.lammpstrj"), std::string::npos) << n;
  EXPECT_NE(n.find(c.says), std::string::npos) << n;
  const std::string tail = "; it counts as a failed run (610612509)";
  EXPECT_TRUE(n.size() > tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0) << n;
  expect_only_candidate_2_failed(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpoiledCandidateOutput,
    testing::Values(
        CandidateSpoil{"Directory", "rm -f relax.lammpstrj; mkdir relax.lammpstrj; echo x > relax.lammpstrj/left",
                       "Is a directory"},
        CandidateSpoil{"Fifo", "rm -f relax.lammpstrj; mkfifo relax.lammpstrj", "FIFO"},
        CandidateSpoil{"MissingAfterAFailedJob", "rm -f relax.lammpstrj; exit 3",
                       "relax.lammpstrj is missing after its run: the run ended with exit status 3 without writing it"},
        CandidateSpoil{"Empty", ": > relax.lammpstrj",
                       "relax.lammpstrj is empty after its run: the run ended with exit status 0"},
        // Cut to half its bytes, as a job killed at a batch time limit leaves it.
        CandidateSpoil{"CutInHalf",
                       "head -c $(( $(wc -c < relax.lammpstrj) / 2 )) relax.lammpstrj > half; mv half relax.lammpstrj",
                       "relax.lammpstrj holds no whole structure: "},
        CandidateSpoil{"HoldsTheInputsText", "cp in.lammps relax.lammpstrj",
                       "relax.lammpstrj holds no whole structure: what it holds does not read as the structure the "
                       "code prints"}),
    [](const auto& info) { return std::string(info.param.label); });

// The program's scripts in a candidate's directory are its own: candidate
// 2's job (submit.sh) replaces its getes_lammps.py with a link to a script of
// its own that prints -9.5, with a FIFO, or empties or overwrites it. That
// candidate alone fails, with one NOTICE naming the script and what stood
// there; no energy the program's script did not read is recorded, and the
// program's script is back in its place.
class SpoiledCandidateScript : public testing::TestWithParam<CandidateSpoil> {};

TEST_P(SpoiledCandidateScript, FailsThatCandidateAloneNamedAndRecordsNoEnergyItsScriptDidNotRead) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  const CandidateSpoil c = GetParam();
  TempDir dir;
  dir.write("outside.py", "print(-9.5)\n");
  lammps_case(dir, "POP_SIZE = 3\nMAX_ITERATION = 1\nRAND_SCHEME = 4\n",
              std::string("case \"$PWD\" in */Indv_2) ") + c.spoil + ";; esac\n");
  const fs::path script = dir.path() / "results/Generation_1/Indv_2/getes_lammps.py";
  const testing_support::FifoRelease release(script.string());
  const RunResult r = veltris(dir);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("-9.50000000"), std::string::npos) << r.out;
  const std::vector<std::string> notices = candidate_notices(r.out);
  ASSERT_EQ(notices.size(), 1u) << r.out;
  EXPECT_NE(notices[0].find("Generation_1/Indv_2/getes_lammps.py"), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find(c.says), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("the program's script is put back; it counts as a failed run (610612509)"),
            std::string::npos)
      << notices[0];
  expect_only_candidate_2_failed(dir);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(script)));
  EXPECT_EQ(dir.read("results/Generation_1/Indv_2/getes_lammps.py"), dir.read("getes_lammps.py"));
  EXPECT_EQ(dir.read("outside.py"), "print(-9.5)\n") << "never the link's target";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpoiledCandidateScript,
    testing::Values(CandidateSpoil{"LinkToAnOutsideScript", "rm -f getes_lammps.py; ln -s ../../../outside.py getes_lammps.py",
                                   "left something else at the helper script"},
                    CandidateSpoil{"Fifo", "rm -f getes_lammps.py; mkfifo getes_lammps.py", "FIFO"},
                    CandidateSpoil{"Emptied", ": > getes_lammps.py", "changed the text of the helper script"},
                    CandidateSpoil{"CutInHalf",
                                   "head -c $(( $(wc -c < getes_lammps.py) / 2 )) getes_lammps.py > half; "
                                   "mv half getes_lammps.py",
                                   "changed the text of the helper script"},
                    CandidateSpoil{"Overwritten", "cp ../../../outside.py getes_lammps.py",
                                   "changed the text of the helper script"}),
    [](const auto& info) { return std::string(info.param.label); });

// With RELAX_CODE = DFTB+ the relaxed structure geom.out.gen is judged with
// detailed.out before the read-back opens it: a directory that candidate 2's
// job left there (split mode: the user's jobs ran, the second start reads
// them back) fails that candidate alone, named, and the run goes on (the
// DFTB+ stand-in relaxes with a pair potential).
TEST(SurfaceSearchRuns, ADftbCandidateWithADirectoryAtItsStructureFailsAlone) {
  TempDir dir;
  ASSERT_EQ(python(dir, kSubstratePy).status, 0);
  for (const char* st : {"1", "2"})
    dir.write(std::string("dftb_in.hsd_PRE-") + st,
              "Geometry = GenFormat {\n  <<< \"dftb.gen\"\n}\nDriver = ConjugateGradient {\n  MovedAtoms\n}\n"
              "Hamiltonian = DFTB {\n  SCC = No\n  MaxAngularMomentum\n  KPointsAndWeights\n}\n");
  dir.write("Si-Si.skf", "<Shells>s p</Shells>\n");
  dir.write("submit.sh", stand_in("fake_dftb.py") + "\n");
  dir.write("input.dat", "LSURFACE = T\nSPLIT = T\nSYSTEM_NAME = Si001\nRELAX_CODE = DFTB+\nPOP_SIZE = 3\n"
                         "MAX_ITERATION = 1\nRAND_SCHEME = 4\n@SURFACE_ATOMS\nSi 2\n@END\n");
  const RunResult first = veltris(dir);
  ASSERT_EQ(first.status, 0) << first.out;
  for (const char* i : {"1", "2", "3"}) {
    const std::string d = (dir.path() / "results/Generation_1/Indv_").string() + i;
    const auto job = run_command("cd " + sh_quote(d) + " && PATH=/usr/bin:/bin:\"$PATH\" python surface_run.py DFTB+ 2>&1");
    ASSERT_EQ(job.status, 0) << job.out;
    ASSERT_TRUE(fs::is_regular_file(d + "/geom.out.gen")) << d;
  }
  const fs::path spoiled = dir.path() / "results/Generation_1/Indv_2/geom.out.gen";
  fs::remove(spoiled);
  fs::create_directory(spoiled);
  dir.write("results/Generation_1/Indv_2/geom.out.gen/left", "x\n");
  const RunResult r = veltris(dir);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  const std::vector<std::string> notices = candidate_notices(r.out);
  ASSERT_EQ(notices.size(), 1u) << r.out;
  EXPECT_NE(notices[0].find(": cannot read "), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("Generation_1/Indv_2/geom.out.gen: Is a directory"), std::string::npos) << notices[0];
  expect_only_candidate_2_failed(dir);
}


// Each stand-in relax code's candidates, spoiled in turn: candidate 2's
// relaxed structure cut to half its bytes and candidate 3's holding its
// input's text, as the last stage of its job left them, and a FIFO at
// candidate 4's after its first stage (its only stage for GULP). Each fails
// alone with one NOTICE naming it, the file and why; nothing waits on the
// FIFO, and candidate 1 is scored.
struct CodeSpoils {
  const char* code;
  const char* fake;       // the stand-in in tests/fakes
  const char* structure;  // the relaxed structure the read-back takes
  const char* input;      // the code's input in the candidate directory
  int stages;
  const char* other_text_says;  // of the structure holding its input's text
};

void PrintTo(const CodeSpoils& c, std::ostream* os) { *os << c.code; }

const char* const kNoStructure = "whole structure: what it holds does not read as the structure the code prints";

class SpoiledCandidateStructure : public testing::TestWithParam<CodeSpoils> {};

TEST_P(SpoiledCandidateStructure, FailsEachCandidateAloneNamedWithTheFileAndWhy) {
  const CodeSpoils c = GetParam();
  TempDir dir;
  ASSERT_EQ(python(dir, kSubstratePy).status, 0);
  testing_support::write_stand_in_stage_templates(dir);
  dir.write("gulp.gin", "opti conv\n");
  const std::string f = c.structure;
  const std::string last = std::to_string(c.stages);
  dir.write("submit.sh", stand_in(c.fake) +
                             "\n"
                             "n=$(( $(cat .stage 2>/dev/null || echo 0) + 1 )); echo $n > .stage\n"
                             "case \"$PWD:$n\" in\n"
                             "  */Indv_2:" + last + ") head -c $(( $(wc -c < " + f + ") / 2 )) " + f + " > half; mv half " + f + ";;\n"
                             "  */Indv_3:" + last + ") cp " + c.input + " " + f + ";;\n"
                             "  */Indv_4:1) rm -f " + f + "; mkfifo " + f + ";;\n"
                             "esac\n");
  dir.write("input.dat", "LSURFACE = T\nSYSTEM_NAME = Si001\nRELAX_CODE = " + std::string(c.code) +
                             "\nPOP_SIZE = 4\nMAX_ITERATION = 1\nRAND_SCHEME = 4\n@SURFACE_ATOMS\nSi 2\n@END\n");
  const testing_support::FifoRelease release((dir.path() / "results/Generation_1/Indv_4" / f).string());
  const RunResult r = veltris(dir);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  const std::vector<std::string> notices = candidate_notices(r.out);
  ASSERT_EQ(notices.size(), 3u) << r.out;
  const std::string says[] = {"/Indv_2/" + f + " holds no whole structure: ",
                              "/Indv_3/" + f + " holds no " + c.other_text_says,
                              "/Indv_4/" + f};
  for (size_t k = 0; k < 3; ++k) {
    const std::string who = "Generation_1/Indv_" + std::to_string(k + 2) + ": ";
    const auto n = std::find_if(notices.begin(), notices.end(),
                                [&](const std::string& l) { return l.find(who) != std::string::npos; });
    ASSERT_NE(n, notices.end()) << who << r.out;
    EXPECT_NE(n->find(says[k]), std::string::npos) << *n;
    if (k == 2) {
      EXPECT_NE(n->find("FIFO"), std::string::npos) << *n;
    }
    const std::string tail = "; it counts as a failed run (610612509)";
    EXPECT_TRUE(n->size() > tail.size() && n->compare(n->size() - tail.size(), tail.size(), tail) == 0) << *n;
  }
  const std::string log = dir.read("results/VELTRIS.log");
  std::smatch block;
  ASSERT_TRUE(std::regex_search(log, block, std::regex(R"(<Generation-1-opt>([\s\S]*?)</Generation-1-opt>)"))) << log;
  const std::string body = block[1];
  const std::regex member(R"(<Indv-(\d+)>[\s\S]*?Fitness\s+(\S+))");
  int scored = 0;
  for (std::sregex_iterator it(body.begin(), body.end(), member), end; it != end; ++it, ++scored) {
    const double fit = std::stod((*it)[2]);
    if ((*it)[1] == "1")
      EXPECT_LT(std::abs(fit), 1e5) << body;
    else
      EXPECT_EQ(fit, 610612509.0) << body;
  }
  EXPECT_EQ(scored, 4) << body;
}

INSTANTIATE_TEST_SUITE_P(Codes, SpoiledCandidateStructure,
                         testing::Values(CodeSpoils{"DFTB+", "fake_dftb.py", "geom.out.gen", "dftb_in.hsd", 2, kNoStructure},
                                         CodeSpoils{"VASP", "fake_vasp.py", "CONTCAR", "INCAR", 2, kNoStructure},
                                         // gulp.grs holds the structure where gulp.gin does: it lacks its energy
                                         CodeSpoils{"GULP", "fake_gulp.py", "gulp.grs", "gulp.gin", 1,
                                                    "energy that its reader takes"}),
                         [](const auto& info) {
                           return std::string(info.param.code) == "DFTB+" ? std::string("DFTB")
                                                                          : std::string(info.param.code);
                         });
