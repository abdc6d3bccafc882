// VASP (ICode 1), GULP (ICode 3) and Gaussian (ICode 7) end to end through
// their stand-ins in tests/fakes: writer, stages run through Command, result
// blocks appended, generation read back. The energy recorded for each member
// is checked against ASE's Lennard-Jones calculator (the stand-ins' potential)
// evaluated on the relaxed structure that was read back.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "base/basemath.h"
#include "base/runlog.h"
#include "base/textio.h"
#include "relax/resultfiles.h"
#include "relax_support.h"
#include "support/stand_in.h"
#include "support/tempdir.h"
#include "support/quoting.h"

using testing_support::sh_quote;
using testing_support::stand_in;

using namespace relax_test;
namespace fs = std::filesystem;

namespace {


// ASE's energy per atom of a structure (lattice rows, fractional positions).
double ase_energy_per_atom(const base::Mat3& lat, const std::vector<base::Vec3>& pos, bool periodic) {
  std::ostringstream py;
  py.precision(17);
  py << "import ase\nfrom ase.calculators.lj import LennardJones\n"
     << "cell = [";
  for (const auto& r : lat) py << "[" << r[0] << "," << r[1] << "," << r[2] << "],";
  py << "]\nfrac = [";
  for (const auto& p : pos) py << "[" << p[0] << "," << p[1] << "," << p[2] << "],";
  py << "]\na = ase.Atoms('Si%d' % len(frac), scaled_positions=frac, cell=cell, pbc="
     << (periodic ? "True" : "False") << ")\n"
     << "a.calc = LennardJones(sigma=2.0, epsilon=0.01, rc=6.0)\n"
     << "print(repr(a.get_potential_energy() / len(a)))\n";
  std::ofstream("ase_lj.py") << py.str();
  const std::string out = capture("/usr/bin/python3 ase_lj.py");
  return out.empty() ? NAN : std::stod(out);
}

double moved(const struct_type& a, const struct_type& b) {
  double m = 0.0;
  for (size_t k = 0; k < a.pos.size() && k < b.pos.size(); ++k)
    for (int c = 0; c < 3; ++c) m = std::max(m, std::fabs(a.pos[k][c] - b.pos[k][c]));
  return m;
}

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory("results");
    install_scripts();
  }
  void TearDown() override { runlog::close(); }
  testing_support::TempDir dir_;
};

void si8_population(int pop) {
  set_member(0, cubic(5.43), {8}, diamond(0.04, 5));
  if (pop > 1) set_member(1, base::Mat3{{{5.5, 0, 0}, {0.4, 5.3, 0}, {-0.3, 0.2, 5.6}}}, {8}, diamond(0.05, 9));
}

}  // namespace

TEST_F(StandIn, VaspTwoStagesRoundTrip) {
  set_run(code_vasp, stand_in("fake_vasp.py"), 2, {"Si"}, {14}, {8});
  inputmodule::t_input_paras.number_of_local_optim = 2;
  std::ofstream("INCAR_1") << "SYSTEM = stage one\nFAKE = ok\n";
  std::ofstream("INCAR_2") << "SYSTEM = stage two\nFAKE = ok\n";
  si8_population(2);
  const auto trial = structmodule::t_gstruct;
  runmode(1);
  readoptdata(1, code_vasp);
  writedata(1);
  EXPECT_EQ(slurp("INCAR"), slurp("INCAR_2"));
  EXPECT_EQ(count_of(slurp("results/struct.dat"), "nstruct="), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("member " + std::to_string(i + 1));
    const auto& g = structmodule::t_gstruct[i];
    const auto& o = structmodule::t_pstruct[i];
    EXPECT_LT(moved(g, trial[i]), 1e-12);  // POSCAR keeps the full precision
    EXPECT_GT(moved(o, g), 1e-4);           // the stand-in moved the atoms
    ASSERT_NE(o.energy, failure_value);
    EXPECT_NEAR(o.energy, ase_energy_per_atom(o.lat_matrix, o.pos, true), 1e-7);
  }
}

TEST_F(StandIn, VaspFailuresMarkTheMemberFailed) {
  ASSERT_TRUE(runlog::open("results/VELTRIS.log"));
  // A run that ends by itself is never waited on to MaxTime: with MaxTime at
  // 600 s such a wait would be far past the bound below, which in turn is far
  // above the normal time, however loaded the machine. The hang is cut after
  // 1 s of its 120: the kill is logged and stage 2 never starts.
  struct Case {
    const char* mode;
    int max_time;
  } cases[] = {{"hang", 1}, {"crash", 600}, {"bigforce", 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    set_run(code_vasp, stand_in("fake_vasp.py"), 1, {"Si"}, {14}, {8});
    inputmodule::t_input_paras.max_time = c.max_time;
    inputmodule::t_input_paras.number_of_local_optim = 2;
    std::ofstream("INCAR_1") << "FAKE = " << c.mode << "\n";
    // A run that hangs or crashes never reaches stage 2; the other fails in both.
    std::ofstream("INCAR_2") << "FAKE = " << (std::string(c.mode) == "hang" ? "ok" : c.mode) << "\n";
    si8_population(1);
    const auto t0 = std::chrono::steady_clock::now();
    runmode(1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(120));
    readoptdata(1, code_vasp);
    EXPECT_EQ(structmodule::t_pstruct[0].energy, failure_value);
    EXPECT_EQ(structmodule::t_pstruct[0].natom, 8);
    // A killed stage, or one that wrote nothing, ends the stages: stage 2 never starts.
    EXPECT_EQ(slurp("INCAR"), std::string(c.mode) == "bigforce" ? slurp("INCAR_2") : slurp("INCAR_1"));
    EXPECT_EQ(count_of(slurp("results/VELTRIS.log"), "      vasp is killed by veltris.x\n"), 1);
  }
}

// Stage 1 succeeds and leaves OUTCAR and CONTCAR; stage 2 crashes. Its member
// must fail, not carry stage 1's energy and structure; a member whose stages
// all run is unaffected by the one before it.
TEST_F(StandIn, VaspALaterStageThatWritesNothingFailsItsMember) {
  set_run(code_vasp, "", 2, {"Si"}, {14}, {8});
  inputmodule::t_input_paras.number_of_local_optim = 2;
  std::ofstream("INCAR_1") << "FAKE = ok\n";
  // The second stage crashes for the first member only.
  std::ofstream("INCAR_2") << "FAKE = crash\n";
  inputmodule::t_input_paras.command =
      "if [ -e second ]; then sed -i s/crash/ok/ INCAR; fi; " + stand_in("fake_vasp.py") +
      "; if grep -q crash INCAR; then touch second; fi";
  si8_population(2);
  runmode(1);
  readoptdata(1, code_vasp);
  const auto opt = relax::read_lines("results/pso_opt_1");
  ASSERT_TRUE(opt);
  EXPECT_EQ(textio::trim((*opt)[0]), "610612509");
  EXPECT_EQ(structmodule::t_pstruct[0].energy, failure_value);
  EXPECT_EQ(structmodule::t_pstruct[0].lat_matrix, structmodule::t_gstruct[0].lat_matrix);
  const auto& o = structmodule::t_pstruct[1];
  ASSERT_NE(o.energy, failure_value);
  EXPECT_NEAR(o.energy, ase_energy_per_atom(o.lat_matrix, o.pos, true), 1e-7);
}

// A relaxation cut at MaxTime is judged by what it left, like any other run:
// a complete ionic step keeps its energy and structure, also when the kill
// came in the middle of the next line, and a run cut inside its force block
// fails. Either way the cut is logged and the later stages are
// skipped. The cut runs copy what the stand-in wrote for the same member in an
// uncut run, then sleep far past the limit (and past the bound on the time).
TEST_F(StandIn, VaspStageCutAtMaxTimeIsJudgedByWhatItLeft) {
  ASSERT_TRUE(runlog::open("results/VELTRIS.log"));
  set_run(code_vasp, stand_in("fake_vasp.py"), 1, {"Si"}, {14}, {8});
  std::ofstream("INCAR_1") << "FAKE = ok\n";
  std::ofstream("INCAR_2") << "FAKE = ok\n";
  si8_population(1);
  runmode(1);
  readoptdata(1, code_vasp);
  const struct_type whole = structmodule::t_pstruct[0];
  ASSERT_NE(whole.energy, failure_value);
  fs::create_directory("prepared");
  for (const char* f : {"OUTCAR", "CONTCAR", "OSZICAR"}) fs::copy_file(f, fs::path("prepared") / f);
  // The stand-in's OUTCAR up to the fourth of its eight force rows.
  const std::string outcar = slurp("OUTCAR");
  size_t at = outcar.find("TOTAL-FORCE");
  ASSERT_NE(at, std::string::npos);
  for (int line = 0; line < 6; ++line) at = outcar.find('\n', at) + 1;
  std::ofstream("prepared/OUTCAR.half") << outcar.substr(0, at);
  // The whole step, then the start of the next one's first line.
  std::ofstream("prepared/OUTCAR.cut") << outcar << "  FORCE on cell =-STRESS in cart. coord.  un";

  struct Case {
    const char* what;
    const char* outcar;
    bool kept;
  } cases[] = {{"a complete ionic step, cut inside the next line", "OUTCAR.cut", true},
                 {"half a force block", "OUTCAR.half", false}};
  int step = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_run(code_vasp,
            std::string("cp prepared/") + c.outcar + " OUTCAR; cp prepared/CONTCAR prepared/OSZICAR .; sleep 600", 1,
            {"Si"}, {14}, {8});
    // Ample time for the copies before the hang, on a busy machine too.
    inputmodule::t_input_paras.max_time = 10;
    inputmodule::t_input_paras.number_of_local_optim = 2;
    si8_population(1);
    const int kills = count_of(slurp("results/VELTRIS.log"), "      vasp is killed by veltris.x\n");
    const auto t0 = std::chrono::steady_clock::now();
    runmode(step);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(120));
    readoptdata(step, code_vasp);
    EXPECT_EQ(count_of(slurp("results/VELTRIS.log"), "      vasp is killed by veltris.x\n"), kills + 1);
    EXPECT_EQ(slurp("INCAR"), slurp("INCAR_1")) << "stage 2 never starts";
    const auto& o = structmodule::t_pstruct[0];
    if (c.kept) {
      EXPECT_EQ(o.energy, whole.energy);
      EXPECT_EQ(o.lat_matrix, whole.lat_matrix);
      EXPECT_EQ(o.pos, whole.pos);
      EXPECT_NEAR(o.energy, ase_energy_per_atom(o.lat_matrix, o.pos, true), 1e-7);
    } else {
      EXPECT_EQ(o.energy, failure_value);
      EXPECT_EQ(o.lat_matrix, structmodule::t_gstruct[0].lat_matrix);
    }
    ++step;
  }
}

TEST_F(StandIn, GulpRoundTrip) {
  set_run(code_gulp, stand_in("fake_gulp.py"), 2, {"Si"}, {14}, {8});
  std::ofstream("ginput_1") << "species\nSi core 0.0\ndump gulpopt\n";
  si8_population(2);
  const auto trial = structmodule::t_gstruct;
  runmode(1);
  readoptdata(1, code_gulp);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("member " + std::to_string(i + 1));
    const auto& g = structmodule::t_gstruct[i];
    const auto& o = structmodule::t_pstruct[i];
    // The cell comes back in the standard orientation, with the same lengths and angles.
    const auto want = base::cal_vect(trial[i].lat_matrix);
    const auto got = base::cal_vect(g.lat_matrix);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], 1e-4);
    EXPECT_NEAR(g.lat_matrix[0][1], 0.0, 1e-12);
    EXPECT_GT(moved(o, g), 1e-4);
    ASSERT_NE(o.energy, failure_value);
    // Cell parameters and coordinates pass through fixed-point text: 1e-5 relative.
    EXPECT_NEAR(o.energy, ase_energy_per_atom(o.lat_matrix, o.pos, true), 1e-5);
  }
  // Two members, one block each in both files, and a stage that leaves no dump fails
  // its member instead of reusing the dump of the member before.
  std::ofstream("ginput_1") << "fake crash\n";
  si8_population(2);
  runmode(2);
  readoptdata(2, code_gulp);
  EXPECT_EQ(structmodule::t_pstruct[0].energy, failure_value);
  EXPECT_EQ(structmodule::t_pstruct[1].energy, failure_value);
  EXPECT_EQ(count_of(slurp("results/pso_opt_2"), "cell"), 2);

  // A second stage that fails: the start it repeats is the first stage's
  // dump, and the failed blocks read back whole (a pick-up counts them).
  std::ofstream("ginput_1") << "species\nSi core 0.0\ndump gulpopt\n";
  std::ofstream("ginput_2") << "fake crash\n";
  inputmodule::t_input_paras.number_of_local_optim = 2;
  si8_population(2);
  runmode(3);
  EXPECT_EQ(relax::whole_blocks("results/pso_ini_3", false, code_gulp), 2) << slurp("results/pso_ini_3");
  EXPECT_EQ(relax::whole_blocks("results/pso_opt_3", true, code_gulp), 2) << slurp("results/pso_opt_3");
}

TEST_F(StandIn, GaussianRoundTrip) {
  set_run(code_gaussian, stand_in("fake_gaussian.py"), 2, {"Si"}, {14}, {4});
  inputmodule::t_input_paras.vacancy = {10.0, 10.0, 10.0};
  std::ofstream("gsinput_1") << "%chk=veltris.chk\n# opt b3lyp\n\ntitle\n\n0 1\n";
  std::ofstream("gen_1") << "\n";
  const std::vector<base::Vec3> tetra = {{0.40, 0.40, 0.40}, {0.60, 0.60, 0.40}, {0.60, 0.40, 0.60}, {0.40, 0.61, 0.60}};
  set_member(0, cubic(12.0), {4}, tetra);
  set_member(1, cubic(13.0), {4}, tetra);
  runmode(1);
  const std::string input = slurp("gsinput");
  EXPECT_EQ(input.rfind("%chk=veltris.chk\n# opt b3lyp\n\ntitle\n\n0 1\n Si", 0), 0u);
  readoptdata(1, code_gaussian);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("member " + std::to_string(i + 1));
    const auto& o = structmodule::t_pstruct[i];
    ASSERT_NE(o.energy, failure_value);
    EXPECT_EQ(o.natom, 4);
    // The listing holds the total energy in hartree; the record holds eV per atom.
    EXPECT_NEAR(o.energy, ase_energy_per_atom(o.lat_matrix, o.pos, false), 1e-6);
    EXPECT_LT(o.energy, 0.0);
  }
  // No SCF line, or no listing at all: the member fails.
  for (const char* flag : {"fake noscf\n", "fake crash\n"}) {
    SCOPED_TRACE(flag);
    std::ofstream("gen_1") << flag;
    runmode(2);
    readoptdata(2, code_gaussian);
    EXPECT_EQ(structmodule::t_pstruct[0].energy, failure_value);
    EXPECT_EQ(structmodule::t_pstruct[1].energy, failure_value);
  }
  EXPECT_TRUE(fs::exists("results/pso_opt_2.old1"));
}

// A Gaussian stage cut at MaxTime still leads to the next one, and the member
// is judged by the listing the stages leave: here the second stage's, which
// is the stand-in's listing of the same member in an uncut run.
TEST_F(StandIn, GaussianStageCutAtMaxTimeStillLeadsToTheNext) {
  ASSERT_TRUE(runlog::open("results/VELTRIS.log"));
  auto setup = [](const std::string& command) {
    set_run(code_gaussian, command, 1, {"Si"}, {14}, {4});
    inputmodule::t_input_paras.vacancy = {10.0, 10.0, 10.0};
    const std::vector<base::Vec3> tetra = {{0.40, 0.40, 0.40}, {0.60, 0.60, 0.40}, {0.60, 0.40, 0.60}, {0.40, 0.61, 0.60}};
    set_member(0, cubic(12.0), {4}, tetra);
  };
  std::ofstream("gsinput_1") << "%chk=veltris.chk\n# opt b3lyp\n\ntitle\n\n0 1\n";
  std::ofstream("gen_1") << "\n";
  setup(stand_in("fake_gaussian.py"));
  runmode(1);
  readoptdata(1, code_gaussian);
  const struct_type whole = structmodule::t_pstruct[0];
  ASSERT_NE(whole.energy, failure_value);
  fs::create_directory("prepared");
  fs::copy_file("gsoutput", "prepared/gsoutput");

  std::ofstream("gsinput_2") << "second stage\n";
  setup("if grep -q second gsinput; then cp prepared/gsoutput .; echo 2 >> stages; else echo 1 >> stages; sleep 60; fi");
  // Ample time for the second stage's copy, on a busy machine too.
  inputmodule::t_input_paras.max_time = 10;
  inputmodule::t_input_paras.number_of_local_optim = 2;
  runmode(2);
  readoptdata(2, code_gaussian);
  EXPECT_EQ(count_of(slurp("results/VELTRIS.log"), "      gaus is killed by veltris.x\n"), 1);
  EXPECT_EQ(slurp("stages"), "1\n2\n");
  const auto& o = structmodule::t_pstruct[0];
  EXPECT_EQ(o.energy, whole.energy);
  EXPECT_EQ(o.pos, whole.pos);
}
