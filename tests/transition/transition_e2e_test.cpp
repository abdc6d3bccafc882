// Whole transition-state searches of veltris.x: an Al vacancy hop whose paths
// run through real LAMMPS NEB (Zhou EAM) behind a VASP-shaped job script, that
// job on its own (it reports a path only when its NEB converged), and searches
// whose jobs fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/earlier_release.h"
#include "support/fifo_release.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

using testing_support::sh_quote;
using testing_support::veltris_word;

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::TempDir;

namespace {

const std::string kExample = std::string(VELTRIS_SOURCE_DIR) + "/examples/Al_vacancy_neb";
using testing_support::kFakes;
using testing_support::count_in;
// The NEB example's own image maker serves every NEB test.
const std::string kNebTools = std::string(VELTRIS_SOURCE_DIR) + "/examples/Al_vacancy_neb/bin";
const std::string kPath = kFakes + ":" + kNebTools;

const char* const kInput =
    "SystemName = Al\nNumberOfSpecies = 1\nNameOfAtoms = Al\nNumberOfAtoms = 31\n"
    "Command = sh submit.sh\nLTranState = T\nNumberOfImages = 3\nPopSize = 2\nMaxStep = 2\n"
    "NumberOfLbest = 1\n";

// A 2x2x2 fcc cell (Al: a = 4.05) without the atom at the origin; in the final
// state its neighbour at (1/4, 1/4, 0) has moved into the vacancy.
std::string al_vacancy(bool final_state, double a = 4.05) {
  char cell[128];
  std::snprintf(cell, sizeof cell, " %.6f 0 0\n 0 %.6f 0\n 0 0 %.6f\n", 2 * a, 2 * a, 2 * a);
  std::string t = std::string("Al vacancy\n1.0\n") + cell + "31\nDirect\n";
  const double basis[4][3] = {{0, 0, 0}, {0.5, 0.5, 0}, {0.5, 0, 0.5}, {0, 0.5, 0.5}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k)
        for (const auto& b : basis) {
          double x = (i + b[0]) / 2, y = (j + b[1]) / 2, z = (k + b[2]) / 2;
          if (x == 0 && y == 0 && z == 0) continue;
          if (final_state && x == 0.25 && y == 0.25 && z == 0) x = y = 0;
          char line[80];
          std::snprintf(line, sizeof line, " %.6f %.6f %.6f\n", x, y, z);
          t += line;
        }
  return t;
}

// A path job in VASP's NEB clothing that needs no code: every image keeps its
// start structure and gets the energy -110 - 0.01 n eV, n the job's running
// number in the run (so each path is lower than the one before), above the end
// states' -110.5. Jobs whose numbers stand in ../fail_jobs write only job.err
// and take away the initial state's 00/POSCAR; those in ../flat_jobs converge
// with every image 5 micro-eV above the end states (relaxed into a minimum);
// those in ../quit_jobs exit 1 and those in ../kill_jobs are killed by SIGKILL,
// both before writing anything; those in ../empty_jobs leave every CONTCAR
// empty and exit 0; those in ../spoil_jobs run ../spoil.sh after the rest.
// Its Python, the standard library's alone, runs as every stand-in does
// (testing_support::kStandInPython).
const char* const kStandInJob = R"SH(echo job >> ../jobs.log
n=$(wc -l < ../jobs.log)
case " $(cat ../quit_jobs 2>/dev/null) " in *" $n "*) exit 1;; esac
case " $(cat ../kill_jobs 2>/dev/null) " in *" $n "*) kill -9 $$;; esac
case " $(cat ../fail_jobs 2>/dev/null) " in *" $n "*) echo "job $n failed" > job.err; rm -f 00/POSCAR; exit 1;; esac
flat=0
case " $(cat ../flat_jobs 2>/dev/null) " in *" $n "*) flat=1;; esac
/usr/bin/python3 -S - $n $flat <<'PY'
import os, sys
n = int(sys.argv[1])
for d in sorted(x for x in os.listdir(".") if x.isdigit())[1:-1]:
    lines = open(d + "/POSCAR").read().split("\n")
    open(d + "/CONTCAR", "w").write("\n".join(lines))
    natom = sum(int(c) for c in lines[5].split())
    e = -110.499995 if sys.argv[2] == "1" else -110.0 - 0.01 * n
    with open(d + "/OUTCAR", "w") as f:
        f.write(" POSITION                                       TOTAL-FORCE (eV/Angst)\n -----------\n")
        for a in range(natom):
            f.write("  0.0 0.0 0.0   0.010000 0.000000 0.000000\n")
        f.write(" -----------\n    total drift: 0.0 0.0 0.0\n")
        f.write("  energy  without entropy= %.6f  energy(sigma->0) = %.6f\n" % (e, e))
PY
case " $(cat ../empty_jobs 2>/dev/null) " in *" $n "*) for c in [0-9]*/CONTCAR; do : > "$c"; done;; esac
case " $(cat ../spoil_jobs 2>/dev/null) " in *" $n "*) sh ../spoil.sh;; esac
)SH";

// The VASP output of either end state: energy -110.5 eV, no force on its 31 atoms.
std::string end_state_outcar() {
  std::string outcar = " POSITION                                       TOTAL-FORCE (eV/Angst)\n -----------\n";
  for (int a = 0; a < 31; ++a) outcar += "  0.0 0.0 0.0   0.000000 0.000000 0.000000\n";
  return outcar + " -----------\n    total drift: 0.0 0.0 0.0\n  energy  without entropy= -110.5  energy(sigma->0) = -110.5\n";
}

// A search of two paths per pass through the stand-in job, failing the jobs
// named and letting those named in flat_jobs relax into a minimum.
void stand_in_search(TempDir& dir, int max_step, const std::string& fail_jobs, const std::string& flat_jobs = "") {
  dir.write("IF_struct.dat", al_vacancy(false) + al_vacancy(true));
  std::string input = kInput;
  input.replace(input.find("MaxStep = 2"), 11, "MaxStep = " + std::to_string(max_step));
  dir.write("input.dat", input);
  dir.write("POTCAR", "Al\n");
  dir.write("INCAR_1", "IMAGES = 3\n");
  dir.write("submit.sh", kStandInJob);
  dir.write("fail_jobs", fail_jobs + "\n");
  dir.write("flat_jobs", flat_jobs + "\n");
  dir.write("OUTCAR_m1", end_state_outcar());
  dir.write("OUTCAR_m2", end_state_outcar());
}

std::vector<double> numbers_after(const std::string& text, const std::string& key) {
  std::vector<double> v;
  const std::regex re(key + R"(\s*(\S+))");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) v.push_back(std::stod((*it)[1]));
  return v;
}

// TS.dat of a two-pass search whose path 2 alone failed: the paths after it
// have their own barriers.
void expect_path_2_alone_failed(const TempDir& dir) {
  const auto barriers = numbers_after(dir.read("results/TS.dat"), "Potential Barrier=");
  ASSERT_EQ(barriers.size(), 4u) << dir.read("results/TS.dat");
  EXPECT_NEAR(barriers[0], -110.01, 1e-9);
  EXPECT_EQ(barriers[1], 610612509.0);
  EXPECT_NEAR(barriers[2], -110.03, 1e-9);
  EXPECT_NEAR(barriers[3], -110.04, 1e-9);
}

// `seed`: the run's paths are drawn alike each time (0: from the clock).
testing_support::RunResult run_veltris_with_fakes(const fs::path& dir, unsigned seed = 0) {
  return run_command("cd " + sh_quote(dir) + " && " + (seed ? testing_support::seed_setting(seed) + " " : "") +
                     "PATH=" + sh_quote(kPath) + ":/usr/bin:/bin " + veltris_word() + " 2>&1");
}

// The barrier of the identity path (the vacancy hop), less the initial state's
// energy, is the forward barrier (EBF) LAMMPS reports at the end of its NEB.
// Every other path that did not fail has the highest interior replica energy of
// its log as its barrier (printed to 8 significant digits there). EBF is not used for those:
// on a path whose atoms pass through each other LAMMPS's springs pull its end
// replicas off their minima, so EBF no longer starts from OUTCAR_m1's energy.
const char* const kBarrierCheck = R"PY(
import re
ts = open("results/TS.dat").read()
barriers = [float(v) for v in re.findall(r"Potential Barrier=\s*(\S+)", ts)]
e1 = float(re.search(r"energy  without entropy=\s*(\S+)", open("OUTCAR_m1").read()).group(1))
problems = []
if len(barriers) != 4: problems.append("barriers %s" % barriers)
numbers = [int(v) for v in re.findall(r"NTranState = (\d+)", ts)]
if numbers != [1, 2, 3, 4]: problems.append("paths %s" % numbers)
best = [float(v) for v in re.findall(r"nebenergy\s*(\S+)", ts)]
if len(best) != 2 or best[0] != min(barriers[:2]) or best[1] != min(barriers):
    problems.append("nebenergy %s for barriers %s" % (best, barriers))
if barriers[0] >= 6e8: problems.append("the identity path failed")
for k, b in enumerate(barriers):
    if b >= 6e8: continue
    lines = [l for l in open("neblogs/log.%d" % (k + 1)) if re.match(r"^\s*\d+\s", l)]
    last = lines[-1].split()
    ebf = float(last[6])
    top = max(float(last[i]) for i in (12, 14, 16))
    if k == 0 and abs(b - e1 - ebf) > 1e-6: problems.append("path 1: %.9f vs EBF %.9f" % (b - e1, ebf))
    # The direct hop in this cell with the Zhou EAM: 0.352 eV.
    if k == 0 and abs(b - e1 - 0.352) > 0.005: problems.append("path 1: barrier %.4f eV, not 0.352" % (b - e1))
    if abs(b - top) > 1e-5: problems.append("path %d: %.9f vs %.9f" % (k + 1, b, top))
print("\n".join(problems) if problems else "OK")
)PY";

// The example's files, its bin/ too, into dir.
void copy_example(const fs::path& dir) {
  fs::copy(kExample, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::string example_file(const std::string& name) {
  std::ifstream in(kExample + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The example's job script with the NEB's step budget (plain and climbing
// stage) set to `steps` steps each.
std::string job_with_budget(int steps) {
  std::string job = example_file("submit.sh");
  const std::string prepare = "lammps_neb.py prepare\n";
  const size_t at = job.find(prepare);
  if (at == std::string::npos) return "exit 99\n";  // the checks below then fail
  const std::string n = std::to_string(steps);
  return job.replace(at, prepare.size(), "lammps_neb.py prepare " + n + " " + n + "\n");
}

double outcar_energy(const std::string& text) {
  std::smatch m;
  const std::regex energy(R"(energy  without entropy=\s*(\S+))");
  return std::regex_search(text, m, energy) ? std::stod(m[1]) : std::nan("");
}

}  // namespace

// The example's job on the direct vacancy hop (the end states of its
// IF_struct.dat, images made by nebmake.pl), run as veltris.x runs it in
// nebcal/. A NEB stopped by its step budget far from the path leaves no image
// files and a status of 1. With the shipped budget it converges and the images
// give the hop's barrier, 0.352 eV above the initial state (the example's known
// answer). The job takes the number of images from the structures nebmake.pl
// made, so NumberOfImages alone sets it: with four images it runs six replicas
// and reports the same saddle from four image directories (with a larger
// budget: four images converge more slowly).
TEST(TransitionSearch, LammpsNebJobReportsAPathOnlyWhenItsNebConverged) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null && command -v mpirun >/dev/null"), 0)
      << "LAMMPS (lmp) and mpirun are needed";
  const std::string states = example_file("IF_struct.dat");
  const size_t second = states.find("state 2\n");
  ASSERT_NE(second, std::string::npos);
  const double e_initial = outcar_energy(example_file("OUTCAR_m1"));
  struct Case {
    const char* what;
    std::string job;
    int images;
    bool converges;
  };
  for (const Case& c : {Case{"three images, 10 steps per stage", job_with_budget(10), 3, false},
                        Case{"three images, the shipped budget", example_file("submit.sh"), 3, true},
                        Case{"four images, 300 steps per stage", job_with_budget(300), 4, true}}) {
    SCOPED_TRACE(c.what);
    TempDir d;
    fs::copy_file(kExample + "/lammps_neb.py", d.path() / "lammps_neb.py");
    d.write("nebcal/IS", states.substr(0, second));
    d.write("nebcal/FS", states.substr(second));
    d.write("nebcal/submit.sh", c.job);
    const std::string in_nebcal = "cd " + sh_quote(d.path() / "nebcal") + " && PATH=" + sh_quote(kPath) + ":/usr/bin:/bin ";
    ASSERT_EQ(run_command(in_nebcal + "nebmake.pl IS FS " + std::to_string(c.images) + " 2>&1").status, 0);
    const auto r = run_command(in_nebcal + "sh submit.sh 2>&1");
    std::vector<std::string> images;
    for (int k = 1; k <= c.images; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "%02d", k);
      images.emplace_back(name);
    }
    if (!c.converges) {
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("lammps_neb.py: the NEB did not reach its force tolerance 0.01 eV/A (largest "
                           "replica force "),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find(" at step 20); no image is written, so the path is scored failed\n"), std::string::npos)
          << r.out;
      for (const auto& image : images)
        for (const char* f : {"/OUTCAR", "/CONTCAR"}) EXPECT_FALSE(fs::exists(d.path() / "nebcal" / (image + f))) << image + f;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out;
    std::string replicas = "variable u world 00";
    for (const auto& image : images) replicas += " " + image;
    const std::string last = (c.images + 1 < 10 ? "0" : "") + std::to_string(c.images + 1);
    EXPECT_NE(d.read("nebcal/in.neb").find(replicas + " " + last + "\n"), std::string::npos) << d.read("nebcal/in.neb");
    double top = -1e300;
    for (const auto& image : images) {
      EXPECT_TRUE(fs::exists(d.path() / "nebcal" / image / "CONTCAR")) << image;
      top = std::max(top, outcar_energy(d.read("nebcal/" + image + "/OUTCAR")));
    }
    EXPECT_FALSE(fs::exists(d.path() / "nebcal" / last / "OUTCAR"));
    EXPECT_NEAR(top - e_initial, 0.352, 0.005);
  }
}

// A search whose NEB jobs cannot converge in their budget: no path of the
// first pass is reported, so every one is scored failed and the run stops
// there, saying why each job failed.
TEST(TransitionSearch, PathsWhoseNebRanOutOfStepsAreScoredFailed) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null && command -v mpirun >/dev/null"), 0)
      << "LAMMPS (lmp) and mpirun are needed";
  TempDir d;
  copy_example(d.path());
  d.write("submit.sh", job_with_budget(10));
  const auto r = run_veltris_with_fakes(d.path());
  ASSERT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: every member of pass 1 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("lammps_neb.py: the NEB did not reach its force tolerance"), std::string::npos) << r.out;
  const std::string ts = d.read("results/TS.dat");
  const std::regex barrier(R"(Potential Barrier=\s*(\S+))");
  int n = 0;
  for (std::sregex_iterator it(ts.begin(), ts.end(), barrier), end; it != end; ++it, ++n)
    EXPECT_EQ(std::stod((*it)[1]), 610612509.0);
  EXPECT_EQ(n, 2) << ts;
}

// The example examples/Al_vacancy_neb as shipped (end states, job script, its
// own nebmake.pl in bin/ and all), on the PATH that ./run.sh gives it: no
// nebmake.pl but the example's own. Its job script also keeps every path's
// LAMMPS log for the check.
TEST(TransitionSearch, AlVacancyHopThroughLammpsNeb) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null && command -v mpirun >/dev/null"), 0)
      << "LAMMPS (lmp) and mpirun are needed";
  // The second pass draws new atom mappings from the clock-seeded generator,
  // which nothing outside the program can seed. Whatever it draws the run goes
  // through: the first pass holds the direct hop, so a second pass whose paths
  // all fail (a mapping that sends atoms through each other leaves a NEB that
  // does not converge) is passed over with a notice. Every check below holds
  // for any draw.
  TempDir dir;
  copy_example(dir.path());
  // The job script keeps a copy of its LAMMPS log whatever its NEB's outcome.
  dir.write("submit.sh", example_file("submit.sh") +
                             "\nstatus=$?\nmkdir -p ../neblogs\nk=1\nwhile [ -e ../neblogs/log.$k ]; do k=$((k + 1)); done\n"
                             "if [ -e log.lammps ]; then cp log.lammps ../neblogs/log.$k; else : > ../neblogs/log.$k; fi\n"
                             "exit $status\n");
  const auto r = run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin:" + sh_quote(dir.path() / "bin") +
                             " " + veltris_word() + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  int nstruct = 0;
  for (size_t at = 0; (at = r.out.find("nstruct", at)) != std::string::npos; ++at) ++nstruct;
  EXPECT_EQ(nstruct, 10);
  EXPECT_NE(r.out.find("           1 nstruct\n"), std::string::npos);
  for (const char* f : {"results/pso_opt_1", "results/pso_opt_2"}) {
    const std::string t = dir.read(f);
    int blocks = 0;
    for (size_t at = 0; (at = t.find("Forces2", at)) != std::string::npos; ++at) ++blocks;
    EXPECT_EQ(blocks, 10) << f;
  }
  // Both passes are scored, the last one too.
  for (const char* f : {"results/g_1", "results/g_2"}) EXPECT_EQ(count_in(dir.read(f), "\n"), 10) << f;
  EXPECT_FALSE(fs::exists(dir.path() / "results/pso_opt_3"));
  dir.write("check.py", kBarrierCheck);
  const auto o = run_command("cd " + sh_quote(dir.path()) + " && /usr/bin/python3 check.py 2>&1");
  EXPECT_EQ(o.out, "OK\n");
}

// The example's lammps_neb.py with its four settings (ELEMENT, MASS,
// PAIR_STYLE, POTENTIAL) set for another of Debian's EAM files relaxes the end
// states, whatever the file's form: a funcfl file (pair_style eam) names no
// element on its pair_coeff line, a setfl one does. ASE's EAM calculator on the
// same file judges what it wrote: both structures at rest and their energies
// ASE's (LAMMPS re-tabulates a funcfl file on a grid of its own, which moves
// the energy by a few meV per atom). A pair style that is no EAM form is
// refused in one line naming it, before anything runs.
TEST(TransitionSearch, TheNebScriptsFourSettingsHoldForEveryEamForm) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is needed";
  const std::string potentials = "/usr/share/lammps/potentials/";
  struct Case {
    const char* element;
    const char* mass;
    const char* style;
    const char* file;
    double a;                  // fcc lattice parameter of the end states
    double energy_per_atom;    // ASE against the OUTCARs, eV
  };
  const Case cases[] = {{"Au", "196.96657", "eam", "Au_u3.eam", 4.08, 5e-3},
                        {"Al", "26.9815", "eam/fs", "Al_mm.eam.fs", 4.05, 1e-6},
                        {"Au", "196.96657", "meam", "Au_u3.eam", 4.08, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    TempDir d;
    std::string script = example_file("lammps_neb.py");
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"ELEMENT = \"Al\"\n", std::string("ELEMENT = \"") + c.element + "\"\n"},
          {"MASS = 26.9815\n", std::string("MASS = ") + c.mass + "\n"},
          {"PAIR_STYLE = \"eam/alloy\"\n", std::string("PAIR_STYLE = \"") + c.style + "\"\n"},
          {"POTENTIAL = \"" + potentials + "Al_zhou.eam.alloy\"\n", "POTENTIAL = \"" + potentials + c.file + "\"\n"}}) {
      const size_t at = script.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      script.replace(at, from.size(), to);
    }
    d.write("lammps_neb.py", script);
    d.write("IS", al_vacancy(false, c.a));
    d.write("FS", al_vacancy(true, c.a));
    const auto r = run_command("cd " + sh_quote(d.path()) + " && PATH=/usr/bin:/bin python3 lammps_neb.py endstates IS FS 2>&1");
    EXPECT_EQ(r.out.find("Traceback"), std::string::npos) << r.out;
    if (std::string(c.style) == "meam") {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "lammps_neb.py: PAIR_STYLE = 'meam' is not one of the EAM styles this script writes: eam (a "
                       "funcfl file, no element on its pair_coeff line) or eam/alloy, eam/fs or eam/he (ELEMENT "
                       "named there), each also with an accelerator suffix (/opt, /omp, /gpu, /intel, "
                       "/kk, /kk/host or /kk/device)\n");
      EXPECT_FALSE(fs::exists(d.path() / "in.endstates"));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out;
    d.write("check.py", std::string(R"PY(
import re, sys
from ase import Atoms
from ase.calculators.eam import EAM
element, potential, tolerance = sys.argv[1], sys.argv[2], float(sys.argv[3])
lines = open("IF_struct.dat").read().split("\n")
problems = []
if len(lines) < 2 * 38: problems.append("IF_struct.dat holds %d lines" % len(lines))
for s in range(2):
    at = 38 * s
    lat = [[float(x) for x in lines[at + i].split()] for i in (2, 3, 4)]
    pos = [[float(x) for x in lines[at + 7 + k].split()] for k in range(31)]
    atoms = Atoms(element + "31", cell=lat, scaled_positions=pos, pbc=True)
    atoms.calc = EAM(potential=potential, elements=[element])
    e = float(re.findall(r"energy  without entropy=\s*(\S+)", open("OUTCAR_m%d" % (s + 1)).read())[-1])
    if abs(atoms.get_potential_energy() - e) > 31 * tolerance:
        problems.append("state %d: ASE %.6f, OUTCAR %.6f" % (s + 1, atoms.get_potential_energy(), e))
    if abs(atoms.get_forces()).max() > 5e-3:
        problems.append("state %d: ASE's largest force %.6f" % (s + 1, abs(atoms.get_forces()).max()))
print("\n".join(problems) if problems else "OK")
)PY"));
    const auto o = run_command("cd " + sh_quote(d.path()) + " && /usr/bin/python3 check.py " + c.element + " " +
                               potentials + c.file + " " + std::to_string(c.energy_per_atom) + " 2>&1");
    EXPECT_EQ(o.out, "OK\n");
  }
}

// The example started in a copy without ./run.sh, its bin/ not on PATH: the
// start stops once, naming the copy's own bin/nebmake.pl and the line that puts
// it on PATH, before any path runs.
TEST(TransitionSearch, TheExampleWithoutItsBinOnPathSaysWhereNebmakeIs) {
  TempDir dir;
  copy_example(dir.path());
  const auto r = run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin " + veltris_word() + " 2>&1");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(count_in(r.out, "'nebmake.pl' is not on PATH"), 1) << r.out;
  EXPECT_NE(r.out.find("This directory has its own 'bin/nebmake.pl': put it on PATH with  export "
                       "PATH=\"$PATH:$PWD/bin\"  and start again"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "nebcal"));
}

TEST(TransitionSearch, FailingJobScoresEveryPathAsFailedKeepsEarlierResultsAndStops) {
  TempDir dir;
  dir.write("IF_struct.dat", al_vacancy(false) + al_vacancy(true));
  dir.write("input.dat", kInput);
  dir.write("POTCAR", "Al\n");
  dir.write("INCAR_1", "IMAGES = 3\n");
  dir.write("submit.sh", "exit 1\n");
  dir.write("OUTCAR_m1", end_state_outcar());
  dir.write("OUTCAR_m2", end_state_outcar());
  // Results of an earlier run (without its log, so they stay in results/).
  for (const char* f : {"results/TS.dat", "results/g_1", "results/pso_ini_1", "results/pso_opt_2"})
    dir.write(f, std::string("earlier ") + f + "\n");

  // The first pass fails whole: it is scored and recorded, and the run stops
  // before the second pass.
  const auto r = run_veltris_with_fakes(dir.path());
  ASSERT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: every member of pass 1 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Command: 'sh submit.sh' in '"), std::string::npos) << r.out;
  for (const char* f : {"results/TS.dat", "results/g_1", "results/pso_ini_1"})
    EXPECT_EQ(dir.read(std::string(f) + ".old1"), std::string("earlier ") + f + "\n") << f;
  EXPECT_EQ(dir.read("results/pso_opt_2"), "earlier results/pso_opt_2\n");
  const std::string ts = dir.read("results/TS.dat");
  const std::regex barrier(R"(Potential Barrier=\s*(\S+))");
  int n = 0;
  for (std::sregex_iterator it(ts.begin(), ts.end(), barrier), end; it != end; ++it, ++n)
    EXPECT_EQ(std::stod((*it)[1]), 610612509.0);
  EXPECT_EQ(n, 2);
  EXPECT_NE(ts.find("nebenergy   610612509.00000000"), std::string::npos) << ts;
}

// A job script saved with CRLF line ends fails every path of the first pass:
// the stop names it as the likely cause (the same script with LF line ends
// scores every path, see above).
TEST(TransitionSearch, AJobScriptWithWindowsLineEndsIsNamedAsTheLikelyCause) {
  TempDir dir;
  stand_in_search(dir, 2, "");
  std::string job;
  for (const char ch : std::string(kStandInJob)) job += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  dir.write("submit.sh", job);
  const auto r = run_veltris_with_fakes(dir.path());
  ASSERT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: every member of pass 1 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n Likely cause: 'submit.sh' has CRLF (Windows) line ends"), std::string::npos) << r.out;
}

// nebcal/ is emptied whole for every path, so a folder of that name that the
// search did not make (the user's, or a link) refuses the start, naming it,
// before anything is written; the folder an earlier search made, of this
// version or of one from before the mark, is emptied and used again.
TEST(TransitionSearch, ANebcalTheSearchDidNotMakeRefusesTheStartAndAnEarlierSearchsIsUsedAgain) {
  {
    TempDir dir;
    stand_in_search(dir, 2, "");
    dir.write("nebcal/notes", "mine\n");
    const auto r = run_veltris_with_fakes(dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("+----------------------------------------------------------+"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("'nebcal'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("it is a folder the search did not make"), std::string::npos) << r.out;
    EXPECT_EQ(dir.read("nebcal/notes"), "mine\n");
    EXPECT_FALSE(fs::exists(dir.path() / "results")) << r.out;
  }
  {
    TempDir dir;
    stand_in_search(dir, 2, "");
    dir.write("elsewhere/notes", "mine\n");
    fs::create_symlink("elsewhere", dir.path() / "nebcal");
    const auto r = run_veltris_with_fakes(dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("it is a link"), std::string::npos) << r.out;
    EXPECT_EQ(dir.read("elsewhere/notes"), "mine\n");
  }
  {
    // one an earlier release made holds no mark, but its end states first and
    // what it and its NEB job left: a file it never left there is the user's
    TempDir dir;
    stand_in_search(dir, 2, "");
    testing_support::write_earlier_neb_folder(dir, 3);
    dir.write("nebcal/KPOINTS", "mine\n");
    const auto r = run_veltris_with_fakes(dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("it is a folder the search did not make (it holds no .veltris-nebcal), nor one an earlier "
                         "version made (it holds KPOINTS, which no earlier version left there): move it away"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(dir.read("nebcal/KPOINTS"), "mine\n");
    EXPECT_EQ(dir.read("nebcal/02/OUTCAR"), "earlier OUTCAR\n");
  }
  // A folder an earlier release's search ran in, with its scripts and its
  // nebcal, goes on; so does the folder this run leaves.
  TempDir dir;
  stand_in_search(dir, 2, "");
  testing_support::write_earlier_scripts(dir);
  testing_support::write_earlier_neb_folder(dir, 3);
  const auto first = run_veltris_with_fakes(dir.path());
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "nebcal/.veltris-nebcal")) << first.out;
  const auto again = run_veltris_with_fakes(dir.path());
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_TRUE(fs::exists(dir.path() / "results1" / "TS.dat"));
}

class ScoredPasses : public testing::TestWithParam<int> {};

// Every pass is scored when its images are back, the last one too: TS.dat
// numbers the paths on, closes every pass with its nebenergy line (the last
// one the lowest highest-image energy of the whole run, here the last
// path's), and each pass has its g_<i>.
TEST_P(ScoredPasses, EveryPassIsScoredTheLastOneToo) {
  const int max_step = GetParam();
  const int passes = max_step;
  TempDir dir;
  stand_in_search(dir, max_step, "");
  const auto r = run_veltris_with_fakes(dir.path());
  ASSERT_EQ(r.status, 0) << "MaxStep " << max_step << "\n" << r.out;
  const std::string ts = dir.read("results/TS.dat");
  std::vector<double> paths = numbers_after(ts, "NTranState ="), want_paths, want_barriers, want_best;
  for (int n = 1; n <= 2 * passes; ++n) {
    want_paths.push_back(n);
    want_barriers.push_back(-110.0 - 0.01 * n);
    if (n % 2 == 0) want_best.push_back(-110.0 - 0.01 * n);
  }
  EXPECT_EQ(paths, want_paths) << "MaxStep " << max_step;
  const auto barriers = numbers_after(ts, "Potential Barrier=");
  ASSERT_EQ(barriers.size(), want_barriers.size()) << ts;
  for (size_t k = 0; k < barriers.size(); ++k) EXPECT_NEAR(barriers[k], want_barriers[k], 1e-9) << k;
  const auto best = numbers_after(ts, "nebenergy");
  ASSERT_EQ(best.size(), want_best.size()) << ts;
  for (size_t k = 0; k < best.size(); ++k) EXPECT_NEAR(best[k], want_best[k], 1e-9) << k;
  for (int i = 1; i <= passes; ++i) {
    // Images carry a force of 0.01 eV/angstrom on every atom, end states none.
    std::istringstream g(dir.read("results/g_" + std::to_string(i)));
    int j = 0, rows = 0;
    double mean = 0;
    while (g >> j >> mean) {
      ++rows;
      EXPECT_NEAR(mean, j % 5 == 1 || j % 5 == 0 ? 0.0 : 0.01, 1e-9) << "g_" << i << " slot " << j;
    }
    EXPECT_EQ(rows, 10) << "g_" << i;
  }
  EXPECT_FALSE(fs::exists(dir.path() / ("results/g_" + std::to_string(passes + 1))));
  EXPECT_FALSE(fs::exists(dir.path() / ("results/pso_opt_" + std::to_string(passes + 1))));
  // The run's last words say what it found: the lowest saddle is the last
  // path's, its highest image's total energy, and the barrier, that energy
  // less the end states' -110.5 above the initial state.
  char closing[256];
  const int last = 2 * passes;
  std::snprintf(closing, sizeof closing,
                " The search ends after pass %d: the lowest saddle of the run is path %d of results/TS.dat (pass "
                "%d), its highest image at %.6f eV (total energy), a barrier of %.6f eV above the initial state.\n",
                passes, last, passes, -110.0 - 0.01 * last, 0.5 - 0.01 * last);
  EXPECT_GE(r.out.size(), std::strlen(closing));
  EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), std::strlen(closing))), closing) << r.out;
  EXPECT_NE(dir.read("results/VELTRIS.log").find(closing), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(TransitionSearch, ScoredPasses, testing::Values(2, 3),
                         [](const auto& info) { return "MaxStep" + std::to_string(info.param); });

namespace {

// A transition search in which whole passes fail, and what it says of them.
struct FailedPasses {
  const char* label;
  int max_step;
  const char* fail_jobs;
  const char* flat_jobs;
  int status;
  int passes_scored;
  std::vector<std::string> notices;  // the whole-pass NOTICEs, in order
  const char* stop;                  // the framed stop, or none
  std::string closing;               // the run's best, named by its last line (when it ends normally)
};

void PrintTo(const FailedPasses& c, std::ostream* os) { *os << c.label; }

// Job n of the stand-in gives the barrier -110 - 0.01 n; the initial state is at -110.5.
const std::string kPath2 = "path 2 of results/TS.dat (pass 1), its highest image at -110.020000 eV (total energy), a "
                           "barrier of 0.480000 eV above the initial state";
const std::string kBest2 = "the lowest saddle so far is " + kPath2 + "; ";

const FailedPasses kFailedPasses[] = {
    {"APassBetweenTwoThatScore", 3, "3 4", "", 0, 3,
     {"pass 2 failed", "no barrier from pass 2; " + kBest2 + "the search goes on"}, nullptr,
     "path 6 of results/TS.dat (pass 3), its highest image at -110.060000 eV (total energy), a barrier of "
     "0.440000 eV above the initial state"},
    {"TheLastPass", 2, "3 4", "", 0, 2, {"pass 2 failed", "no barrier from pass 2; " + kBest2 + "the search ends with it"},
     nullptr, kPath2},
    // Every path after the first two fails, MaxStep 4.
    {"EveryPassAfterTheFirst", 4, "3 4 5 6 7 8", "", 0, 4,
     {"pass 2 failed", "no barrier from pass 2; " + kBest2 + "the search goes on", "pass 3 failed",
      "no barrier from passes 2 and 3; " + kBest2 + "the search goes on", "pass 4 failed",
      "no barrier from passes 2, 3 and 4; " + kBest2 + "the search ends with it"},
     nullptr, kPath2},
    {"TheFirstPass", 3, "1 2", "", 1, 1, {}, "ERROR: every member of pass 1 failed", ""},
    {"TheLastPassRelaxedFlat", 2, "", "3 4", 0, 2, {"pass 2 failed (", "no barrier from pass 2; " + kBest2}, nullptr,
     kPath2},
    {"TheFirstPassRelaxedFlat", 2, "", "1 2", 1, 1, {}, "ERROR: every member of pass 1 failed", ""},
};

class WholePassesFail : public testing::TestWithParam<FailedPasses> {};

}  // namespace

// Passes in which every path failed (both jobs of a pass fail, leaving only
// job.err and without 00/POSCAR, or both relax into a minimum). Once a path of
// the run has a barrier, each such pass is scored and passed over with a
// NOTICE naming the failed passes and the lowest saddle so far (above the
// initial state of that path, not of the failed pass), however many follow,
// and the run ends normally with a line naming the lowest saddle and where it
// is; a search whose first pass scores nothing stops. Both the NOTICE and the
// stop send the user to nebcal/ and say what the last job left there.
TEST_P(WholePassesFail, AfterABarrierTheSearchGoesOnOnlyAFirstPassWithoutOneStops) {
  const FailedPasses& c = GetParam();
  const char* const failed_job = "the job left job.err there, and its image folder 01 holds POSCAR only)";
  const char* const flat_job = "the job left no file of its own there, and its image folder 01 holds CONTCAR, OUTCAR and POSCAR)";
  TempDir dir;
  stand_in_search(dir, c.max_step, c.fail_jobs, c.flat_jobs);
  const auto r = run_veltris_with_fakes(dir.path());
  const std::string at = std::string("failing jobs ") + c.fail_jobs + ", flat jobs " + c.flat_jobs + "\n" + r.out;
  EXPECT_EQ(r.status, c.status) << at;
  const std::string where = fs::canonical(dir.path()).string();
  const std::string log = dir.read("results/VELTRIS.log");
  size_t from = 0;
  for (const auto& n : c.notices) {
    const size_t found = r.out.find(n, from);
    EXPECT_NE(found, std::string::npos) << n << "\n" << at;
    if (found != std::string::npos) from = found;
    EXPECT_NE(log.find(n), std::string::npos) << n << "\n" << log;
  }
  const int whole = count_in(r.out, " NOTICE: every member of pass");
  int want = 0;
  for (const auto& n : c.notices) want += n.find("no barrier from") != std::string::npos;
  EXPECT_EQ(whole, want) << at;
  const std::string nebcal = "'" + where + "/nebcal', where the last path's job ran (its own messages went to the "
                             "screen; " + (*c.fail_jobs ? failed_job : flat_job);
  if (whole > 0) {
    EXPECT_NE(r.out.find(" NOTICE: every member of pass 2 failed (the NEB job; look at " + nebcal + ")"),
              std::string::npos)
        << at;
  }
  if (c.stop) {
    EXPECT_NE(r.out.find(c.stop), std::string::npos) << at;
    EXPECT_NE(r.out.find("\n Code: the NEB job\n"), std::string::npos) << at;
    EXPECT_NE(r.out.find("\n Look at: " + nebcal + "\n"), std::string::npos) << at;
    EXPECT_EQ(r.out.find("The search ends"), std::string::npos) << at;
  } else {
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << at;
    const std::string closing = " The search ends after pass " + std::to_string(c.max_step) +
                                ": the lowest saddle of the run is " + c.closing + ".\n";
    EXPECT_EQ(r.out.size() >= closing.size() ? r.out.substr(r.out.size() - closing.size()) : r.out, closing) << at;
    EXPECT_NE(log.find(closing), std::string::npos) << log;
  }
  const std::string ts = dir.read("results/TS.dat");
  EXPECT_EQ(count_in(ts, "nebenergy"), c.passes_scored) << at;
  EXPECT_EQ(count_in(ts, "NTranState ="), 2 * c.passes_scored) << at;
  EXPECT_FALSE(fs::exists(dir.path() / ("results/pso_opt_" + std::to_string(c.passes_scored + 1)))) << at;
}

INSTANTIATE_TEST_SUITE_P(TransitionSearch, WholePassesFail, testing::ValuesIn(kFailedPasses),
                         [](const auto& info) { return std::string(info.param.label); });

// A path whose job left its images' files missing or empty fails with a
// NOTICE naming the path (its number in TS.dat), the files and how the job
// ended, whether or not the other paths of its pass failed too; a path whose
// job worked says nothing. Jobs 2 (exits 1), 3 (killed), 4 (exits 1 without
// 00/POSCAR) and 5 (exits 0 with every CONTCAR empty).
TEST(TransitionSearch, APathWhoseJobLeftFilesMissingIsNamed) {
  TempDir dir;
  stand_in_search(dir, 3, "4");
  dir.write("quit_jobs", "2\n");
  dir.write("kill_jobs", "3\n");
  dir.write("empty_jobs", "5\n");
  const auto r = run_veltris_with_fakes(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string images = "OUTCAR and CONTCAR of nebcal/01, nebcal/02 and nebcal/03";
  const std::string notices[] = {
      " NOTICE: pass 1, path 2 of results/TS.dat: " + images +
          " are missing after its NEB job: the run ended with exit status 1 without writing them; it counts as a "
          "failed run (610612509)\n",
      " NOTICE: pass 2, path 3 of results/TS.dat: " + images +
          " are missing after its NEB job: the run was ended by signal 9 (SIGKILL) before writing them; it counts as "
          "a failed run (610612509)\n",
      " NOTICE: pass 2, path 4 of results/TS.dat: nebcal/00/POSCAR; " + images +
          " are missing after its NEB job: the run ended with exit status 1 without writing them; it counts as a "
          "failed run (610612509)\n",
      " NOTICE: pass 3, path 5 of results/TS.dat: CONTCAR of nebcal/01, nebcal/02 and nebcal/03 are empty after its "
      "NEB job: the run ended with exit status 0; it counts as a failed run (610612509)\n"};
  const std::string log = dir.read("results/VELTRIS.log");
  for (const auto& n : notices) {
    EXPECT_EQ(count_in(r.out, n), 1) << n << r.out;
    EXPECT_EQ(count_in(log, n), 1) << n;
  }
  EXPECT_EQ(count_in(r.out, " NOTICE: pass 1, path"), 1) << r.out;
  EXPECT_EQ(count_in(r.out, " NOTICE: every member of pass 2 failed"), 1) << r.out;
  const auto barriers = numbers_after(dir.read("results/TS.dat"), "Potential Barrier=");
  ASSERT_EQ(barriers.size(), 6u);
  EXPECT_NEAR(barriers[0], -110.01, 1e-9);
  for (size_t k = 1; k < 5; ++k) EXPECT_EQ(barriers[k], 610612509.0) << k;
  EXPECT_NEAR(barriers[5], -110.06, 1e-9);
}

// INCAR_1 with a byte-order mark: the path job's nebcal/INCAR holds its text
// without the mark, which VASP would take as part of the first tag and drop.
TEST(TransitionSearch, AByteOrderMarkOfIncarNeverReachesThePathJob) {
  TempDir dir;
  stand_in_search(dir, 2, "");
  dir.write("INCAR_1", "\xEF\xBB\xBFIMAGES = 3\n");
  const auto r = run_veltris_with_fakes(dir.path());
  ASSERT_TRUE(fs::exists(dir.path() / "nebcal/INCAR")) << r.out;
  EXPECT_EQ(dir.read("nebcal/INCAR"), "IMAGES = 3\n") << r.out;
}

// Paths whose NEB converged with every image level with the end states (a
// minimum, 5 micro-eV above them) are scored failed with a NOTICE that says
// why; the path that rose over a saddle is the barrier of the run.
TEST(TransitionSearch, AnImageThatRelaxedIntoAMinimumIsNoBarrier) {
  TempDir dir;
  stand_in_search(dir, 2, "", "1");
  const auto r = run_veltris_with_fakes(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" NOTICE: pass 1: path 1 of results/TS.dat came back with no image above both end states by "
                       "more than 0.0001 eV (EDIFF): an image relaxed into a minimum, which bounds no barrier; "
                       "scored 610612509"),
            std::string::npos)
      << r.out;
  const std::string ts = dir.read("results/TS.dat");
  const auto barriers = numbers_after(ts, "Potential Barrier=");
  ASSERT_EQ(barriers.size(), 4u) << ts;
  EXPECT_EQ(barriers[0], 610612509.0);
  EXPECT_NEAR(barriers[1], -110.02, 1e-9);
  EXPECT_NEAR(numbers_after(ts, "nebenergy")[0], -110.02, 1e-9);
  EXPECT_NEAR(numbers_after(ts, "structure_2 =")[0], -110.499995, 1e-9);  // the image energy itself is kept
}

// An end state whose VASP output is empty, not a file or gives no energy stops
// the run with a framed error naming it before any path is run.
TEST(TransitionSearch, AnUnusableEndStateStopsBeforeAnyPath) {
  const struct {
    const char* file;
    std::string text;  // "fifo": a named pipe
    const char* headline;
    const char* says;
  } cases[] = {
      {"OUTCAR_m1", "", "ERROR: unusable end state 'OUTCAR_m1'",
       "'OUTCAR_m1' (the VASP output of the initial state) is empty"},
      // A named pipe is refused, without waiting on it, where the input files are first examined.
      {"OUTCAR_m2", "fifo", "ERROR: cannot read 'OUTCAR_m2'", "it is a FIFO (named pipe), not a regular file"},
      {"OUTCAR_m2", "  energy  without entropy= -110.5\n", "ERROR: unusable end state 'OUTCAR_m2'",
       "'OUTCAR_m2' (the VASP output of the final state) gives no force block for the 31 atoms"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    stand_in_search(dir, 2, "");
    if (c.text == "fifo") {
      fs::remove(dir.path() / c.file);
      ASSERT_EQ(std::system(("mkfifo " + sh_quote((dir.path() / c.file).string())).c_str()), 0);
    } else {
      dir.write(c.file, c.text);
    }
    const auto r = run_command("cd " + sh_quote(dir.path()) + " && PATH=" + sh_quote(kPath) +
                               ":/usr/bin:/bin timeout 60 " + veltris_word() + " 2>&1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.headline), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "jobs.log")) << c.says;
    EXPECT_FALSE(fs::exists(dir.path() / "nebcal")) << c.says;
    EXPECT_FALSE(fs::exists(dir.path() / "results/TS.dat")) << c.says;
  }
}

// The example with MaxStep 4 and a job that fails every path after the first
// two (renewed paths whose NEB does not converge): the first pass found the
// vacancy hop, so the run ends normally, every later pass named in a NOTICE
// with the lowest saddle, and TS.dat keeps the hop's barrier.
TEST(TransitionSearch, AlVacancyHopKeepsItsBarrierWhenLaterPassesFail) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null && command -v mpirun >/dev/null"), 0)
      << "LAMMPS (lmp) and mpirun are needed";
  TempDir dir;
  copy_example(dir.path());
  std::string input = example_file("input.dat");
  input.replace(input.find("MaxStep = 2"), 11, "MaxStep = 4");
  dir.write("input.dat", input);
  dir.write("submit.sh", "echo job >> ../jobs.log\n[ \"$(wc -l < ../jobs.log)\" -gt 2 ] && exit 1\n" +
                             example_file("submit.sh"));
  const auto r = run_veltris_with_fakes(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  EXPECT_EQ(count_in(r.out, " NOTICE: every member of pass"), 3) << r.out;
  EXPECT_NE(r.out.find("no barrier from passes 2, 3 and 4; the lowest saddle so far is path "), std::string::npos)
      << r.out;
  const std::string ts = dir.read("results/TS.dat");
  const auto barriers = numbers_after(ts, "Potential Barrier=");
  ASSERT_EQ(barriers.size(), 8u) << ts;
  for (size_t k = 2; k < 8; ++k) EXPECT_EQ(barriers[k], 610612509.0) << k;
  const double e_initial = outcar_energy(example_file("OUTCAR_m1"));
  // The direct hop in this cell with the Zhou EAM: 0.352 eV.
  EXPECT_NEAR(barriers[0] - e_initial, 0.352, 0.005) << ts;
  const double best = std::min(barriers[0], barriers[1]);
  for (double b : numbers_after(ts, "nebenergy")) EXPECT_EQ(b, best);
  char above[160];
  std::snprintf(above, sizeof above, "its highest image at %.6f eV (total energy), a barrier of %.6f eV above",
                best, best - e_initial);
  // Each of the three notices names it, and so does the closing line.
  EXPECT_EQ(count_in(r.out, above), 4) << above << "\n" << r.out;
  EXPECT_NE(r.out.find(" The search ends after pass 4: the lowest saddle of the run is path "), std::string::npos)
      << r.out;
}

// Under a file-size limit the path record outgrows first: the pass whose
// blocks do not fit stops the run with the framed error naming it, and the
// record keeps the whole passes before it, each closed by its nebenergy line.
TEST(TransitionSearch, AFileSizeLimitStopsTheRunNamingThePathRecordNeverCutMidPass) {
  TempDir dir;
  stand_in_search(dir, 8, "");
  const auto r = run_command("cd " + sh_quote(dir.path()) + " && PATH=" + sh_quote(kPath) +
                             ":/usr/bin:/bin prlimit --fsize=100000 " + veltris_word() + " 2>&1");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("+-----"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR: cannot write results/TS.dat: File too large"), std::string::npos) << r.out;
  const std::string ts = dir.read("results/TS.dat");
  ASSERT_FALSE(ts.empty());
  EXPECT_LT(ts.size(), 100000u);
  const auto paths = numbers_after(ts, "NTranState =");
  EXPECT_EQ(paths.size() % 2, 0u) << ts.size();
  EXPECT_EQ(numbers_after(ts, "nebenergy").size() * 2, paths.size());
  const size_t last = ts.rfind('\n', ts.size() - 2);
  EXPECT_EQ(ts.compare(last + 1, 10, " nebenergy"), 0) << ts.substr(last + 1);
}

// Lines after an image's structure (an empty line and a remark, after both
// its POSCAR and its CONTCAR) reach no record: path 2's blocks in pso_ini_1
// and pso_opt_1, and TS.dat, are those of the same search without them.
TEST(TransitionSearch, LinesAfterAnImagesStructureReachNoRecord) {
  std::map<std::string, std::string> want;
  {
    TempDir plain;
    stand_in_search(plain, 2, "");
    const auto r = run_veltris_with_fakes(plain.path(), 7);
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* f : {"results/pso_ini_1", "results/pso_opt_1", "results/TS.dat"}) want[f] = plain.read(f);
  }
  TempDir dir;
  stand_in_search(dir, 2, "");
  dir.write("spoil_jobs", "2\n");
  dir.write("spoil.sh", "for f in 02/POSCAR 02/CONTCAR; do printf '\\n! written after the structure\\n' >> $f; done\n");
  const auto r = run_veltris_with_fakes(dir.path(), 7);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("NOTICE"), std::string::npos) << r.out;
  for (const auto& [f, text] : want) EXPECT_EQ(dir.read(f), text) << f;
}

// What a path's job left at one image's output, spoiled: that path alone
// fails, with one NOTICE naming it, the file and what is there (or how the job
// ended), and the search goes on to record the next paths. Path 2's job
// spoils nebcal/02's file; two passes of two paths.
struct ImageSpoil {
  const char* label;
  const char* file;
  const char* spoil;  // run in nebcal/ after the job
  const char* says;
};

// ctest lists a row by what it spoils, not by its bytes.
void PrintTo(const ImageSpoil& s, std::ostream* os) { *os << s.label; }

class SpoiledImageOutput : public testing::TestWithParam<ImageSpoil> {};

TEST_P(SpoiledImageOutput, FailsThatPathAloneWithOneNoticeNamingTheFileAndWhy) {
  const ImageSpoil c = GetParam();
  TempDir dir;
  stand_in_search(dir, 2, "");
  dir.write("spoil_jobs", "2\n");
  const std::string file = std::string("02/") + c.file;
  std::string spoil = c.spoil;
  for (size_t at = spoil.find('@'); at != std::string::npos; at = spoil.find('@', at)) spoil.replace(at, 1, file);
  dir.write("spoil.sh", spoil + "\n");
  const testing_support::FifoRelease release((dir.path() / "nebcal" / file).string());
  const auto r = run_veltris_with_fakes(dir.path());
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  std::vector<std::string> notices;
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);)
    if (l.find(" NOTICE: pass") != std::string::npos) notices.push_back(l);
  ASSERT_EQ(notices.size(), 1u) << r.out;
  const std::string& n = notices[0];
  EXPECT_EQ(n.rfind(" NOTICE: pass 1, path 2 of results/TS.dat: ", 0), 0u) << n;
  EXPECT_NE(n.find("nebcal/" + file), std::string::npos) << n;
  EXPECT_NE(n.find(c.says), std::string::npos) << n;
  const std::string tail = "; it counts as a failed run (610612509)";
  EXPECT_TRUE(n.size() > tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0) << n;
  // Path 2 failed in TS.dat and in its image's block; the paths after it are recorded.
  expect_path_2_alone_failed(dir);
  EXPECT_NE(dir.read("results/pso_opt_1").find("610612509"), std::string::npos);
  EXPECT_EQ(dir.read("results/pso_opt_2").find("610612509"), std::string::npos);
}

namespace {

// What a path's job does to one of the helper scripts beside its folder.
struct ScriptSpoil {
  const char* label;
  const char* script;
  const char* spoil;
  const char* says;
};

void PrintTo(const ScriptSpoil& c, std::ostream* os) { *os << c.label; }

class HelperScriptSpoiled : public testing::TestWithParam<ScriptSpoil> {};

}  // namespace

// A helper script of the working directory that a path's job spoiled
// (emptied, overwritten, a FIFO in its place) fails that path alone: one
// NOTICE names it by its pass and its number in results/TS.dat, as every
// NOTICE of a path does, and the script; the program's script is back for the
// paths after it. Path 2's job spoils ../<script> (the job runs in nebcal/).
TEST_P(HelperScriptSpoiled, ByAPathsJobFailsThatPathNamedByItsPass) {
  const ScriptSpoil& c = GetParam();
  TempDir dir;
  stand_in_search(dir, 2, "");
  dir.write("spoil_jobs", "2\n");
  dir.write("spoil.sh", std::string(c.spoil) + "\n");
  const testing_support::FifoRelease release((dir.path() / c.script).string());
  const auto r = run_veltris_with_fakes(dir.path());
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> notices;
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);)
    if (l.find(" NOTICE: ") != std::string::npos) notices.push_back(l);
  ASSERT_EQ(notices.size(), 1u) << r.out;
  EXPECT_EQ(notices[0].rfind(" NOTICE: pass 1, path 2 of results/TS.dat: its run", 0), 0u) << notices[0];
  EXPECT_NE(notices[0].find(c.says), std::string::npos) << notices[0];
  expect_path_2_alone_failed(dir);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / c.script)));
}

INSTANTIATE_TEST_SUITE_P(
    TransitionSearch, HelperScriptSpoiled,
    testing::Values(ScriptSpoil{"Emptied", "getenergy.py", ": > ../getenergy.py",
                                "changed the text of the helper script getenergy.py (it is empty)"},
                    ScriptSpoil{"OtherText", "getforce.py", "echo 'print(0)' > ../getforce.py",
                                "changed the text of the helper script getforce.py (it holds other text)"},
                    ScriptSpoil{"AFifo", "contcar.py", "rm -f ../contcar.py; mkfifo ../contcar.py",
                                "left something else at the helper script contcar.py: it is a FIFO"}),
    [](const auto& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Table, SpoiledImageOutput,
    testing::Values(ImageSpoil{"ContcarDirectory", "CONTCAR", "rm -rf @; mkdir @; echo x > @/left", "Is a directory"},
                    ImageSpoil{"ContcarFifo", "CONTCAR", "rm -f @; mkfifo @", "FIFO"},
                    ImageSpoil{"ContcarMissing", "CONTCAR", "rm -f @", "is missing after its NEB job"},
                    ImageSpoil{"ContcarEmpty", "CONTCAR", ": > @", "is empty after its NEB job"},
                    ImageSpoil{"OutcarDirectory", "OUTCAR", "rm -rf @; mkdir @; echo x > @/left", "Is a directory"},
                    ImageSpoil{"OutcarFifo", "OUTCAR", "rm -f @; mkfifo @", "FIFO"},
                    ImageSpoil{"OutcarMissing", "OUTCAR", "rm -f @", "is missing after its NEB job"},
                    ImageSpoil{"OutcarEmpty", "OUTCAR", ": > @", "is empty after its NEB job"},
                    // Cut to half its bytes, as a job killed at a batch time limit leaves it.
                    ImageSpoil{"ContcarCutInHalf", "CONTCAR", "head -c $(( $(wc -c < @) / 2 )) @ > half; mv half @",
                               "CONTCAR holds no whole structure: it ends inside a line"},
                    ImageSpoil{"ContcarHoldsTheOutcarsText", "CONTCAR", "cp 02/OUTCAR @",
                               "CONTCAR holds no whole structure: what it holds does not read as the structure"},
                    ImageSpoil{"OutcarCutInHalf", "OUTCAR", "head -c $(( $(wc -c < @) / 2 )) @ > half; mv half @",
                               "OUTCAR is cut: it ends inside a line"}),
    [](const auto& info) { return std::string(info.param.label); });
