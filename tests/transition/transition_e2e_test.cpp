// Whole transition-state searches of veltris.x: an Al vacancy hop whose paths
// run through real LAMMPS NEB (Zhou EAM) behind a VASP-shaped job script, and
// a search whose job script fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "support/run_program.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::TempDir;

namespace {

const std::string kExample = std::string(VELTRIS_SOURCE_DIR) + "/examples/Al_vacancy_neb";
const std::string kFakes = std::string(VELTRIS_SOURCE_DIR) + "/tests/fakes";

const char* const kInput =
    "SystemName = Al\nNumberOfSpecies = 1\nNameOfAtoms = Al\nNumberOfAtoms = 31\n"
    "Command = sh submit.sh\nLTranState = T\nNumberOfImages = 3\nPopSize = 2\nMaxStep = 2\n"
    "NumberOfLbest = 1\n";

// A 2x2x2 fcc Al cell (a = 4.05) without the atom at the origin; in the final
// state its neighbour at (1/4, 1/4, 0) has moved into the vacancy.
std::string al_vacancy(bool final_state) {
  std::string t = "Al vacancy\n1.0\n 8.1 0 0\n 0 8.1 0\n 0 0 8.1\n31\nDirect\n";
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

testing_support::RunResult run_veltris_with_fakes(const fs::path& dir) {
  return run_command("cd '" + dir.string() + "' && PATH='" + kFakes + "':/usr/bin:/bin '" VELTRIS_EXE "' 2>&1");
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
if len(barriers) != 2: problems.append("barriers %s" % barriers)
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

}  // namespace

// The example examples/Al_vacancy_neb as shipped (end states, job script and
// all); its job script also keeps every path's LAMMPS log for the check.
TEST(TransitionSearch, AlVacancyHopThroughLammpsNeb) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null && command -v mpirun >/dev/null"), 0)
      << "LAMMPS (lmp) and mpirun are needed";
  std::ifstream job(kExample + "/submit.sh");
  std::stringstream s;
  s << job.rdbuf();
  // The second pass draws new atom mappings at random; when both of its paths
  // pass atoms through each other, every path of the pass fails and the run
  // stops there by design (status 1). That draw is repeated in a fresh
  // directory, at most twice; the answer is checked on a run that went through.
  std::optional<TempDir> kept;
  testing_support::RunResult r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    kept.reset();
    kept.emplace();
    TempDir& d = *kept;
    for (const auto& e : fs::directory_iterator(kExample)) fs::copy_file(e.path(), d.path() / e.path().filename());
    d.write("submit.sh", s.str() +
                             "mkdir -p ../neblogs\nk=1\nwhile [ -e ../neblogs/log.$k ]; do k=$((k + 1)); done\n"
                             "if [ -e log.lammps ]; then cp log.lammps ../neblogs/log.$k; else : > ../neblogs/log.$k; fi\n");
    r = run_veltris_with_fakes(d.path());
    if (r.status != 1 || r.out.find("ERROR: every member of pass 2 failed") == std::string::npos) break;
  }
  TempDir& dir = *kept;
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
  EXPECT_TRUE(fs::exists(dir.path() / "results/g_1"));
  dir.write("check.py", kBarrierCheck);
  const auto o = run_command("cd '" + dir.path().string() + "' && /usr/bin/python3 check.py 2>&1");
  EXPECT_EQ(o.out, "OK\n");
}

TEST(TransitionSearch, FailingJobScoresEveryPathAsFailedKeepsEarlierResultsAndStops) {
  TempDir dir;
  dir.write("IF_struct.dat", al_vacancy(false) + al_vacancy(true));
  dir.write("input.dat", kInput);
  dir.write("POTCAR", "Al\n");
  dir.write("INCAR_1", "IMAGES = 3\n");
  dir.write("submit.sh", "exit 1\n");
  const std::string outcar =
      " POSITION                                       TOTAL-FORCE (eV/Angst)\n"
      " -----------\n"
      "  energy  without entropy= -110.5  energy(sigma->0) = -110.5\n";
  dir.write("OUTCAR_m1", outcar);
  dir.write("OUTCAR_m2", outcar);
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
