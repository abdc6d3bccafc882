// Whole Tco and BandGapDesign searches through the program's entry point (the
// code of veltris.x) with the VASP and BoltzTraP stand-ins, the pauses between
// VASP stages switched off. The stand-in keeps every stage run's files under
// fake_runs/, so the values read back are checked against numpy's own reading
// of those files, and the energies against ASE's Lennard-Jones calculator (the
// stand-in's potential) on the structures read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/veltris.h"
#include "base/runlog.h"
#include "input/readfile.h"
#include "property/vasp_workflow.h"
#include "property/workflow_templates.h"
#include "relax/relax_support.h"
#include "relax/resultfiles.h"
#include "support/fifo_release.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

using testing_support::sh_quote;

using namespace relax_test;
using testing_support::lines_of;
using testing_support::stand_in;
namespace fs = std::filesystem;

namespace {

// MaxTime is far above any stand-in run, however loaded the machine: only the
// tests of a hanging stage rely on a kill, with kShortMaxTime.
std::string input(const std::string& mode, const std::string& command, int pop, int steps, int max_time = 600) {
  return "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 8\n"
         "Volume = 160.0\n@DistanceOfIon\n2.0\nPopSize = " + std::to_string(pop) +
         "\nMaxStep = " + std::to_string(steps) +
         "\nNumberOfLbest = 2\nICode = 1\nNumberOfLocalOptim = 1\nMaxTime = " + std::to_string(max_time) +
         "\nCommand = " + command + "\n" +
         mode;
}

const std::string kVasp = stand_in("fake_vasp.py");

// The MaxTime of the tests that cut a hanging stage: well above a stand-in
// stage that copies a prepared result or runs a static stage, even on a busy
// machine, and far below the hang the cut guards against (600 s).
constexpr int kShortMaxTime = 10;

// Scratch files that the analyses must never leave behind.
void expect_no_scratch() {
  for (const char* f : {"linesdos.dat", "EIG_lines", "ne.dat", "lines.dat", "Efermi.dat", "E-fermi.dat",
                        "DOS_line.dat", "energy.dat", "tmp.dat", "zancun.dat", "DOS_fermi"})
    EXPECT_FALSE(fs::exists(f)) << f;
}

struct Outcome {
  int status;
  std::string out;
};

Outcome run_program() {
  // A fresh process reads input.dat into a fresh record: so does each run here,
  // whatever an earlier test of this process read.
  inputmodule::reset_input_state();
  use_system_python();
  relax::set_pauses(false);
  testing_support::CoutCapture cap;
  char name[] = "veltris.x";
  char* argv[] = {name, nullptr};
  const int status = veltris_main(1, argv);
  return {status, cap.text()};
}

std::vector<double> workflow_numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

struct Block {
  std::vector<double> values;
  relax::PoscarBlock s;
};

// The blocks of a pso_opt file: a value line, then a structure.
std::vector<Block> opt_blocks(const std::string& path) {
  std::vector<Block> out;
  const auto lines = relax::read_lines(path);
  if (!lines) return out;
  size_t at = 0;
  while (at < lines->size()) {
    Block b;
    b.values = workflow_numbers((*lines)[at++]);
    // The reader of these files expects the atom counts on the sixth line of a
    // block: VASP's species line must not come through.
    EXPECT_TRUE(at + 5 < lines->size() && workflow_numbers((*lines)[at + 5]).size() == 1) << path;
    auto s = relax::parse_poscar(*lines, at);
    if (!s) break;
    b.s = *s;
    out.push_back(b);
  }
  return out;
}

int blocks_in(const std::string& path) { return count_of(slurp(path), "Direct"); }

// One python run: ASE's LJ energy per atom of each block, then the lines of `extra`.
std::vector<double> oracle(const std::vector<Block>& blocks, const std::string& extra) {
  std::ostringstream py;
  py.precision(17);
  py << "import numpy as np, ase\nfrom ase.calculators.lj import LennardJones\n";
  for (const auto& b : blocks) {
    py << "a = ase.Atoms('Si%d' % " << b.s.natom() << ", cell=[";
    for (const auto& r : b.s.lat) py << "[" << r[0] << "," << r[1] << "," << r[2] << "],";
    py << "], scaled_positions=[";
    for (const auto& p : b.s.pos) py << "[" << p[0] << "," << p[1] << "," << p[2] << "],";
    py << "], pbc=True)\na.calc = LennardJones(sigma=2.0, epsilon=0.01, rc=6.0)\n"
       << "print(repr(a.get_potential_energy() / len(a)))\n";
  }
  py << extra;
  std::ofstream("oracle.py") << py.str();
  return workflow_numbers(capture("/usr/bin/python3 oracle.py"));
}

// numpy's band gap of a DOSCAR: lowest non-zero level above the Fermi energy
// minus the highest non-zero level at or below it.
const char* kDosGap =
    "def dosgap(p):\n"
    "  l = open(p).read().splitlines()\n  ef = float(l[5].split()[3])\n"
    "  d = np.array([[float(x) for x in s.split()[:2]] for s in l[6:]])\n"
    "  occ = d[(d[:, 0] <= ef) & (d[:, 1] != 0), 0].max()\n"
    "  emp = d[(d[:, 0] > ef) & (d[:, 1] != 0), 0].min()\n"
    "  return emp - occ\n";

// The absorption sum over the first two dielectric tables of an OUTCAR.
const char* kAbsorption =
    "def alfa(p):\n"
    "  l = open(p).read().splitlines()\n"
    "  h = [i for i, s in enumerate(l) if s.split()[:1] == ['frequency']]\n"
    "  t = lambda i: np.array([[float(x) for x in s.split()[:4]] for s in l[i + 3:i + 124]])\n"
    "  im, re = t(h[0]), t(h[1])\n  m = re[:, 0] <= np.float32(3.2)\n"
    "  e1 = re[m, 1:4].mean(axis=1)\n  e2 = im[m, 1:4].mean(axis=1)\n"
    "  return im[1, 0] * np.sum(1.1775667667388916 * re[m, 0] * np.sqrt(np.hypot(e1, e2) - e1))\n";

void expect_sorted_file(const std::string& path, std::vector<double> want) {
  std::sort(want.begin(), want.end());
  const auto got = workflow_numbers(slurp(path));
  ASSERT_EQ(got.size(), want.size()) << path;
  for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-6 * (1 + std::fabs(want[k]))) << path;
}

}  // namespace

TEST(PropertyWorkflow, TcoSearchRunsEveryStageAndRanksByEnergy) {
  testing_support::TempDir dir;
  dir.write("input.dat", input("Tco = T\nTcoType = 2\n", kVasp, 3, 2));
  dir.write("INCAR_1", "FAKE = ok\n");
  // Member 1's first structure is metallic four times (three restarts), then
  // replaced; the optical stage of the new one crashes once, which must restart
  // it rather than pass on the hybrid stage's files; member 2's hybrid stage
  // is cut short once (restart).
  dir.write("INCAR_scf", "STAGE = scf\nGAP = 2.0\nPLAN = metal metal metal metal ok\n");
  dir.write("INCAR_low", "STAGE = low\n");
  dir.write("INCAR_HSE", "STAGE = HSE\nPLAN = ok ok short ok\n");
  dir.write("INCAR_pro", "STAGE = pro\nSYMBOLS = Si\nPLAN = crash 1.5 2.5 2.0 1.0 3.0 2.2\n");
  dir.write("BoltzTrap_vasp.def", "MASS = 0.35\n");
  fs::copy_file(kFakes + "/fake_boltztrap.py", "Boltz_vasp");
  const Outcome r = run_program();
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  EXPECT_EQ(count_of(r.out, " run istruct="), 9 + 3);
  EXPECT_EQ(count_of(r.out, " run istruct=           1\n"), 6);
  // The cut hybrid stage is named, never read as a gap to discard.
  EXPECT_EQ(count_of(r.out, " HSE gap_discard:"), 0);
  EXPECT_EQ(count_of(r.out, " NOTICE: generation 1, member 2: DOSCAR holds 14 of the 301 rows its line 6 declares "
                            "(NEDOS): it ends after line 20; the structure is run again (restart 1 of 3)\n"),
            1)
      << r.out;
  // Restarts keep the structure, the replacement brings a new one.
  EXPECT_EQ(slurp("fake_runs/scf_1/POSCAR"), slurp("fake_runs/scf_4/POSCAR"));
  EXPECT_NE(slurp("fake_runs/scf_4/POSCAR"), slurp("fake_runs/scf_5/POSCAR"));

  std::vector<Block> all;
  for (int gen = 1; gen <= 2; ++gen) {
    const std::string n = std::to_string(gen);
    EXPECT_EQ(blocks_in("results/pso_ini_" + n), 3);
    const auto b = opt_blocks("results/pso_opt_" + n);
    ASSERT_EQ(b.size(), 3u) << "generation " << gen;
    all.insert(all.end(), b.begin(), b.end());
  }
  // Accepted member k (in order) is optical run k + 1.
  std::string extra = std::string(kAbsorption);
  for (int k = 2; k <= 7; ++k) extra += "print(alfa('fake_runs/pro_" + std::to_string(k) + "/OUTCAR'))\n";
  const auto want = oracle(all, extra);
  ASSERT_EQ(want.size(), 12u);
  const double pro_gap[] = {1.5, 2.5, 2.0, 1.0, 3.0, 2.2};
  for (size_t k = 0; k < 6; ++k) {
    SCOPED_TRACE("accepted member " + std::to_string(k + 1));
    ASSERT_EQ(all[k].values.size(), 5u);
    EXPECT_NEAR(all[k].values[0], want[k], 6e-5);          // energy per atom
    EXPECT_NEAR(all[k].values[1], want[6 + k], 6e-5);      // absorption
    EXPECT_GT(all[k].values[1], 0.0);
    EXPECT_NEAR(all[k].values[2], 0.35, 6e-5);             // the trace's mass
    EXPECT_NEAR(all[k].values[3], pro_gap[k] + 0.3, 6e-5);  // smallest direct gap
  }
  EXPECT_EQ(count_of(slurp("results/struct.dat"), "TCO(Alpha,Mass*,Gap)"), 6);
  expect_no_scratch();
  for (int gen = 1; gen <= 2; ++gen)
    expect_sorted_file("results/pso_sor_" + std::to_string(gen),
                       {all[3 * gen - 3].values[0], all[3 * gen - 2].values[0], all[3 * gen - 1].values[0]});
}

TEST(PropertyWorkflow, BandGapDesignRanksByDistanceFromTheTarget) {
  testing_support::TempDir dir;
  dir.write("input.dat", input("BandGapDesign = T\nTarBandGap = 1.5\nTco = T\nTcoType = 2\n", kVasp, 3, 2));
  dir.write("INCAR_1", "FAKE = ok\n");
  // Run 1 is a metal (replaced), run 3 crashes and leaves nothing: it must not
  // be judged on the relaxation's files (replaced). BandGapDesign wins over
  // Tco, whose stage files are absent.
  dir.write("INCAR_META", "STAGE = META\nPLAN = metal 1.0 crash 2.5 1.8 1.2 1.4 2.0\n");
  const Outcome r = run_program();
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  EXPECT_EQ(count_of(r.out, " run istruct="), 5 + 3);
  std::vector<Block> all;
  for (int gen = 1; gen <= 2; ++gen) {
    const std::string n = std::to_string(gen);
    EXPECT_EQ(blocks_in("results/pso_ini_" + n), 3);
    const auto b = opt_blocks("results/pso_opt_" + n);
    ASSERT_EQ(b.size(), 3u) << "generation " << gen;
    all.insert(all.end(), b.begin(), b.end());
  }
  SCOPED_TRACE(slurp("fake_runs.log"));
  const int run_of[] = {2, 4, 5, 6, 7, 8};
  std::string extra = kDosGap;
  for (int k : run_of) extra += "print(dosgap('fake_runs/META_" + std::to_string(k) + "/DOSCAR'))\n";
  const auto want = oracle(all, extra);
  ASSERT_EQ(want.size(), 12u);
  std::vector<double> design;
  for (size_t k = 0; k < 6; ++k) {
    SCOPED_TRACE("accepted member " + std::to_string(k + 1));
    ASSERT_EQ(all[k].values.size(), 3u);
    EXPECT_NEAR(all[k].values[0], std::fabs(want[6 + k] - 1.5), 1e-4);
    EXPECT_NEAR(all[k].values[1], want[k], 6e-5);
    EXPECT_NEAR(all[k].values[2], 610.1, 1e-4);
    design.push_back(all[k].values[0]);
  }
  EXPECT_EQ(count_of(slurp("results/struct.dat"), "DiffGap="), 6);
  expect_no_scratch();
  for (int gen = 1; gen <= 2; ++gen)
    expect_sorted_file("results/pso_sor_" + std::to_string(gen),
                       {design[3 * gen - 3], design[3 * gen - 2], design[3 * gen - 1]});
}

namespace {

// VASP that never writes anything: every relaxation fails, every structure is
// replaced up to the bound, and the member is recorded failed. Returns what the
// run printed.
std::string bounded(const std::string& mode, int passes, const std::string& values) {
  testing_support::TempDir dir;
  dir.write("input.dat", input(mode, "true", 1, 1));
  for (const char* f : {"INCAR_1", "INCAR_scf", "INCAR_low", "INCAR_HSE", "INCAR_pro", "INCAR_META", "Boltz_vasp",
                        "BoltzTrap_vasp.def"})
    dir.write(f, "\n");
  const Outcome r = run_program();
  // The only member failed: the run stops after that generation with status 1.
  EXPECT_EQ(r.status, 1) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  EXPECT_NE(r.out.find("ERROR: every member of generation 1 failed"), std::string::npos);
  EXPECT_EQ(count_of(r.out, " run istruct="), passes);
  EXPECT_EQ(opt_blocks("results/pso_opt_1").size(), 1u);
  const auto lines = relax::read_lines("results/pso_opt_1");
  EXPECT_EQ(lines && !lines->empty() ? lines->at(0) : "", values);
  EXPECT_EQ(blocks_in("results/pso_ini_1"), 1);
  EXPECT_EQ(count_of(slurp("results/VELTRIS.log"), "failed: no structure passed the limits"), 1);
  EXPECT_FALSE(std::filesystem::exists("results/pso_ini_2")) << "no second generation is run";
  return r.out;
}

// A relaxation's result made once by the stand-in in prepared/ (an 8-atom
// silicon cell, one atom off its site), for job scripts that copy it instead
// of relaxing.
void prepare_result() {
  fs::create_directory("prepared");
  fs::current_path("prepared");
  std::ofstream("POSCAR") << " t\n1.0\n 5.43 0 0\n 0 5.43 0\n 0 0 5.43\n 8\nDirect\n"
                             " 0 0 0\n 0 0.5 0.5\n 0.5 0 0.5\n 0.5 0.5 0\n 0.26 0.25 0.25\n"
                             " 0.25 0.75 0.75\n 0.75 0.25 0.75\n 0.75 0.75 0.25\n";
  std::ofstream("INCAR") << "FAKE = ok\n";
  ASSERT_EQ(std::system(kVasp.c_str()), 0);
  fs::current_path("..");
}

// A one-generation search of `pop` members whose Command runs `spoil` in the
// run directory after the `run`-th run of the VASP stage `stage` (its INCAR's
// STAGE), every stage file in place for either workflow.
void spoiling_search(const std::string& mode, const std::string& stage, int run, const std::string& spoil, int pop) {
  std::ofstream("vasp.sh") << kVasp + " || exit\nif grep -q 'STAGE = " + stage + "' INCAR; then\n"
                              "  echo run >> .spoil_runs\n"
                              "  if [ $(wc -l < .spoil_runs) -eq " + std::to_string(run) + " ]; then " + spoil +
                                  "; fi\nfi\n";
  std::ofstream("input.dat") << input(mode, "sh vasp.sh", pop, 1);
  workflow_test::write_workflow_templates(kFakes);
}

std::vector<std::string> notices(const std::string& out) {
  std::vector<std::string> v;
  for (const auto& l : lines_of(out))
    if (l.find(" NOTICE: ") != std::string::npos) v.push_back(l);
  return v;
}

}  // namespace

// What a band-edge run or a TCO stage left spoiled (a directory holding a
// file or a FIFO in an output's place) fails that structure's pass alone:
// exactly one NOTICE names the member, the file and why, and says what
// follows (the structure replaced, or run again); what was left is taken
// away, said, before the next run; the search goes on and ends with status
// 0, every member recorded with a value of its own. The Command spoils the
// file after the stage's n-th run: member 2's band-edge run, or member 1's
// first self-consistent TCO stage.
TEST(PropertyWorkflow, ASpoiledStageOutputFailsThatRunAloneNamingTheFile) {
  struct Case {
    const char* what;
    std::string mode;
    const char* stage;   // the INCAR's STAGE of the run spoiled
    int run;             // its run number of that stage
    const char* file;
    bool fifo;
    const char* says;    // the reason after "cannot read <file>: "
    const char* member;  // " NOTICE: generation 1, member <k>: "
    const char* then;    // what the NOTICE says follows
    int pop, passes;
  } cases[] = {
      {"band edge: DOSCAR a directory", "BandGapDesign = T\nTarBandGap = 1.5\n", "META", 2, "DOSCAR", false,
       "Is a directory", "2", "the structure is replaced by a new one (replacement 1 of 20)", 3, 4},
      {"band edge: DOSCAR a FIFO", "BandGapDesign = T\nTarBandGap = 1.5\n", "META", 2, "DOSCAR", true, "FIFO", "2",
       "the structure is replaced by a new one (replacement 1 of 20)", 3, 4},
      {"band edge: OUTCAR a directory", "BandGapDesign = T\nTarBandGap = 1.5\n", "META", 2, "OUTCAR", false,
       "Is a directory", "2", "the structure is replaced by a new one (replacement 1 of 20)", 3, 4},
      {"band edge: EIGENVAL a directory", "BandGapDesign = T\nTarBandGap = 1.5\n", "META", 2, "EIGENVAL", false,
       "Is a directory", "2", "the structure is replaced by a new one (replacement 1 of 20)", 3, 4},
      {"TCO: EIGENVAL of the scf stage a directory", "Tco = T\nTcoType = 2\nBandGapDesign = F\n", "scf", 1,
       "EIGENVAL", false, "Is a directory", "1", "the structure is run again (restart 1 of 3)", 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    setenv("VELTRIS_SEED", "11", 1);
    const std::string f = c.file;
    const std::string spoil = c.fifo ? "rm -f " + f + "; mkfifo " + f : "rm -f " + f + "; mkdir " + f + "; echo x > " + f + "/left";
    spoiling_search(c.mode, c.stage, c.run, spoil, c.pop);
    // Should the FIFO be waited on after all, the run ends and fails here.
    const testing_support::FifoRelease release((dir.path() / f).string());
    const Outcome r = run_program();
    // Every row is run and reported, whatever an earlier one gave.
    EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    const auto said = notices(r.out);
    EXPECT_EQ(said.size(), 1u) << r.out;
    if (r.status != 0 || said.size() != 1) continue;
    const std::string head = " NOTICE: generation 1, member " + std::string(c.member) + ": cannot read " + f + ": ";
    EXPECT_EQ(said[0].rfind(head, 0), 0u) << said[0];
    EXPECT_NE(said[0].find(c.says), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("; " + std::string(c.then)), std::string::npos) << said[0];
    // Taken away, said, before the next run meets it.
    EXPECT_NE(r.out.find("      " + f + ", left by generation 1, member " + c.member + "'s "), std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::is_directory(f) || fs::is_fifo(f));
    EXPECT_EQ(count_of(r.out, " run istruct="), c.passes) << r.out;
    const auto b = opt_blocks("results/pso_opt_1");
    EXPECT_EQ(b.size(), static_cast<size_t>(c.pop));
    for (const auto& k : b) EXPECT_LT(k.values.at(0), 100.0) << "every member recorded with its own value";
  }
}

// What a band-edge run or a TCO stage left cut short or holding other text
// than its rows (the readers' files judged against what they declare) fails
// that structure's pass alone, in one NOTICE naming the member, the file, the
// line and why, and what follows; the search goes on and every member is
// recorded with a value of its own. Member 2's band-edge DOSCAR cut to 148 of
// its 301 rows would otherwise give it the gap of the rows left.
TEST(PropertyWorkflow, AStageOutputCutOrOfOtherTextFailsThatRunNamingTheRow) {
  const std::string band = "BandGapDesign = T\nTarBandGap = 1.5\n", tco = "Tco = T\nTcoType = 2\nBandGapDesign = F\n";
  const std::string replaced = "; the structure is replaced by a new one (replacement 1 of 20)";
  const std::string again = "; the structure is run again (restart 1 of 3)";
  struct Case {
    const char* what;
    std::string mode;
    const char* stage;
    int run;
    std::string spoil, member, says, then;
    int pop, passes;
  } cases[] = {
      {"band edge: DOSCAR cut to 148 lines", band, "META", 2, "head -n 148 DOSCAR > cut && mv cut DOSCAR", "2",
       "DOSCAR holds 142 of the 301 rows its line 6 declares (NEDOS): it ends after line 148", replaced, 3, 4},
      {"band edge: a nan in DOSCAR", band, "META", 2, "sed -i '130s/.*/   1.2000   nan   9.0/' DOSCAR", "2",
       "DOSCAR, line 130 (DOS row 124): \"nan\" is not a finite number", replaced, 3, 4},
      {"band edge: OUTCAR's E-fermi of other text", band, "META", 1, "sed -i 's/E-fermi :.*/E-fermi : ********/' OUTCAR",
       "1", "OUTCAR, line 3 (E-fermi): \"********\" is not a finite number", replaced, 1, 2},
      {"TCO: scf EIGENVAL cut inside k-point 2", tco, "scf", 1, "head -n 20 EIGENVAL > cut && mv cut EIGENVAL", "1",
       "EIGENVAL holds 1 of the 4 k-points of 8 bands its line 6 declares: it ends after line 20, inside k-point 2",
       again, 1, 2},
      {"TCO: scf DOSCAR of other text", tco, "scf", 1, "sed -i '200s/.*/ forrtl: severe (24)/' DOSCAR", "1",
       "DOSCAR, line 200 (DOS row 194): \"forrtl:\" is not a finite number", again, 1, 2},
      {"TCO: pro OUTCAR cut inside its first table", tco, "pro", 1, "head -n 60 OUTCAR > cut && mv cut OUTCAR", "1",
       "OUTCAR ends inside the dielectric table of line 8, after 50 rows, so the run stopped while writing it", again, 1,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    setenv("VELTRIS_SEED", "11", 1);
    spoiling_search(c.mode, c.stage, c.run, c.spoil, c.pop);
    const Outcome r = run_program();
    EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    const auto said = notices(r.out);
    EXPECT_EQ(said.size(), 1u) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    if (said.size() != 1) continue;
    EXPECT_EQ(said[0], " NOTICE: generation 1, member " + c.member + ": " + c.says + c.then);
    EXPECT_EQ(count_of(r.out, " run istruct="), c.passes) << r.out;
    const auto b = opt_blocks("results/pso_opt_1");
    EXPECT_EQ(b.size(), static_cast<size_t>(c.pop));
    for (const auto& k : b) EXPECT_LT(k.values.at(0), 100.0) << "every member recorded with its own value";
  }
}

namespace {

// A stage file of the TCO workflow's low or transport run and how it is spoiled.
struct StageFileSpoil {
  const char* file;
  const char* kind;
  std::string spoil;  // F stands for the file
  std::string says;   // the NOTICE's reason, at its start
};

void PrintTo(const StageFileSpoil& c, std::ostream* os) { *os << c.file << " " << c.kind; }

const std::string kDirAt = "rm -f F; mkdir F; echo x > F/left", kFifoAt = "rm -f F; mkfifo F", kEmpty = ": > F";
const std::string kLeftSpoiled = "cannot write BAND.DAT, which its run left behind: ";

const StageFileSpoil kStageFileSpoils[] = {
    {"BAND.DAT", "a directory", kDirAt, kLeftSpoiled + "it is a directory"},
    {"BAND.DAT", "a FIFO", kFifoAt, kLeftSpoiled + "it is a FIFO (named pipe), not a regular file"},
    {"BAND.DAT", "empty", kEmpty,
     "BAND.DAT holds 0 lines where it holds 2 (the k-points of the valence-band maximum and the conduction-band "
     "minimum)"},
    {"BAND.DAT", "cut", "head -c -4 F > cut && mv cut F", "BAND.DAT ends inside a line"},
    {"BAND.DAT", "other text", "printf ' no band edges\\n written by another job\\n' > F",
     "BAND.DAT, line 1 (the k-point of the valence-band maximum): \"no\" is not a finite number"},
    // Gone, the band edges kept from the structure before would serve.
    {"BAND.DAT", "removed", "rm F", "BAND.DAT, written before the INCAR_low stage, is gone after it"},
    {"IBZKPT", "a directory", kDirAt, "cannot read IBZKPT: Is a directory"},
    {"IBZKPT", "a FIFO", kFifoAt, "cannot read IBZKPT: it is a FIFO (named pipe), not a regular file"},
    {"IBZKPT", "empty", kEmpty, "IBZKPT is empty after the INCAR_low stage"},
    {"IBZKPT", "cut", "head -n 5 F > cut && mv cut F",
     "IBZKPT holds 2 of the 4 k-points its line 2 declares: it ends after line 5"},
    {"IBZKPT", "other text", "sed -i '5s/.*/ forrtl: severe (24)/' F",
     "IBZKPT, line 5 (k-point 2) holds 3 words where it holds at least 4 numbers: \"forrtl: severe (24)\""},
    {"IBZKPT", "removed", "rm F",
     "IBZKPT is missing after the INCAR_low stage: the run ended with exit status 0 without writing it"},
    // Names the program writes after the run, or wrote before it and reads again.
    {"KPOINTS", "a directory", kDirAt, "cannot write KPOINTS, which its run left behind: it is a directory"},
    {"tco.dat", "a FIFO", kFifoAt,
     "cannot write tco.dat, which its run left behind: it is a FIFO (named pipe), not a regular file"},
    {"SCF.trace", "a directory", kDirAt, "cannot read SCF.trace: Is a directory"},
    {"SCF.trace", "a FIFO", kFifoAt, "cannot read SCF.trace: it is a FIFO (named pipe), not a regular file"},
    {"SCF.trace", "empty", kEmpty, "SCF.trace is empty after the BoltzTraP run"},
    {"SCF.trace", "cut", "head -c 3000 F > cut && mv cut F",
     "SCF.trace ends inside a line, so the run stopped while writing it"},
    // Line 62 is the row of Ef = 0 that TcoType 2 takes.
    {"SCF.trace", "other text", "sed -i '62s/.*/ forrtl: severe (24): end-of-file during read, unit 5/' F",
     "SCF.trace, line 62 (row 61: Ef T N DOS(Ef) S sigma/tau): \"forrtl:\" is not a finite number"},
};

class SpoiledStageFile : public testing::TestWithParam<StageFileSpoil> {};

}  // namespace

// What the TCO workflow's second run and its BoltzTraP run leave for the
// k-points of the hybrid stage and for the mass (BAND.DAT and IBZKPT after
// the INCAR_low stage, SCF.trace after the transport run) is judged before it
// is read: spoiled in member 1's first pass (no file, empty, cut or of other
// text), it fails that pass alone in one NOTICE naming the member, the file
// and why; the structure is run again, member 2 still runs, and every hybrid
// stage is handed its own mesh (the stand-in's four points, on which both
// band edges lie), never the band edges alone.
TEST_P(SpoiledStageFile, OfTheLowOrTransportRunFailsThatMemberAlone) {
  const std::string tco = "Tco = T\nTcoType = 2\nBandGapDesign = F\n";
  const StageFileSpoil& c = GetParam();
  const std::string f = c.file;
  testing_support::TempDir dir;
  setenv("VELTRIS_SEED", "11", 1);
  std::string spoil;
  for (char ch : c.spoil) spoil += ch == 'F' ? f : std::string(1, ch);
  const bool trace = f == "SCF.trace";
  spoiling_search(tco, trace ? "none" : "low", 1, spoil, 2);
  if (trace) {
    // BoltzTraP's stand-in, whose first run's trace is spoiled.
    fs::remove("Boltz_vasp");
    std::ofstream("Boltz_vasp") << "#!/bin/sh\n" << stand_in("fake_boltztrap.py")
                                << " \"$@\" || exit\necho run >> .trace_runs\n"
                                   "if [ $(wc -l < .trace_runs) -eq 1 ]; then " << spoil << "; fi\n";
    fs::permissions("Boltz_vasp", fs::perms::owner_all);
  }
  const testing_support::FifoRelease release((dir.path() / f).string());
  const Outcome r = run_program();
  EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  const auto said = notices(r.out);
  EXPECT_EQ(said.size(), 1u) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  if (said.size() != 1) return;
  const std::string head = " NOTICE: generation 1, member 1: " + c.says;
  EXPECT_EQ(said[0].rfind(head, 0), 0u) << said[0];
  EXPECT_NE(said[0].find("; the structure is run again (restart 1 of 3)"), std::string::npos) << said[0];
  EXPECT_FALSE(fs::is_directory(f) || fs::is_fifo(f)) << "taken away before the next run";
  EXPECT_EQ(count_of(r.out, " run istruct="), 3) << r.out;
  const auto b = opt_blocks("results/pso_opt_1");
  EXPECT_EQ(b.size(), 2u);
  for (const auto& k : b) {
    EXPECT_LT(k.values.at(0), 100.0) << "every member recorded with its own value";
    EXPECT_NEAR(k.values.at(2), 0.35, 6e-5) << "the mass of its own trace";
  }
  // Every hybrid stage run (its files kept by the stand-in) had the mesh.
  int hybrid = 0;
  for (int n = 1; fs::exists("fake_runs/HSE_" + std::to_string(n)); ++n, ++hybrid) {
    const auto k = relax::read_lines("fake_runs/HSE_" + std::to_string(n) + "/KPOINTS");
    EXPECT_TRUE(k && k->size() == 7u && workflow_numbers((*k)[1]) == std::vector<double>{4.0})
        << "hybrid run " << n << " was handed: " << slurp("fake_runs/HSE_" + std::to_string(n) + "/KPOINTS");
  }
  EXPECT_EQ(hybrid, trace ? 3 : 2);
  // The optical stage never meets the hybrid stage's KPOINTS.
  for (int n = 1; fs::exists("fake_runs/pro_" + std::to_string(n)); ++n)
    EXPECT_FALSE(fs::exists("fake_runs/pro_" + std::to_string(n) + "/KPOINTS")) << "optical run " << n;
}

INSTANTIATE_TEST_SUITE_P(PropertyWorkflow, SpoiledStageFile, testing::ValuesIn(kStageFileSpoils), [](const auto& info) {
  std::string name;
  for (const char* part : {info.param.file, " ", info.param.kind}) {
    for (const char* ch = part; *ch; ++ch) {
      if (std::isalnum(static_cast<unsigned char>(*ch))) name += *ch;
      else if (*ch == ' ' && (name.empty() || name.back() != '_')) name += '_';
    }
  }
  return name;
});

namespace {

// A Command that notes, for each VASP run, its stage ("relax" for a
// relaxation) and the first line of the KPOINTS it finds ("none" without one)
// in seen_kpoints, writes the job's log ("log of <stage> run <n>"), runs
// `hook` (with the Command's $1, veltris.x's process number, as $1) and then
// the stand-in.
void kpoints_noting_vasp(const std::string& hook = "") {
  std::ofstream("vasp.sh") << "stage=$(sed -n 's/^STAGE = //p' INCAR); [ -n \"$stage\" ] || stage=relax\n"
                              "if [ -e KPOINTS ]; then echo \"$stage $(head -n 1 KPOINTS)\"; "
                              "else echo \"$stage none\"; fi >> seen_kpoints\n"
                              "echo \"$stage\" >> .runs\n"
                              "echo \"log of $stage run $(grep -c \"^$stage\\$\" .runs)\" > log\n"
                           << hook << "exec " << kVasp << "\n";
}

const std::string kUsersKpoints = "user mesh\n0\nGamma\n 2 2 2\n 0 0 0\n";
const std::string kHseMesh = " Automatically generated mesh";
// Where the user's KPOINTS is kept aside while the TCO stages run.
const std::string kKept = "KPOINTS.kept-by-veltris";

}  // namespace

// Every relaxation reads the user's KPOINTS (or none, as the user left it);
// the self-consistent, second and optical stages find none, and the hybrid
// stage the program's own mesh alone. The user's file is never changed, and
// the program's mesh does not outlive its stage: member 1's first hybrid run
// is cut (restart), and its relaxation run again reads the user's file. Each
// hybrid run's log is kept in hse.data, a link there to a file outside the run
// is replaced, never written through.
TEST(PropertyWorkflow, TcoRelaxationsReadTheUsersKpointsAndEachStageItsOwn) {
  for (const bool users : {true, false}) {
    SCOPED_TRACE(users ? "the user's KPOINTS" : "no KPOINTS");
    testing_support::TempDir outside;
    outside.write("shared.data", "the user's own hse.data\n");
    testing_support::TempDir dir;
    kpoints_noting_vasp();
    std::ofstream("input.dat") << input("Tco = T\nTcoType = 2\nBandGapDesign = F\n", "sh vasp.sh", 2, 1);
    workflow_test::write_workflow_templates(kFakes);
    dir.write("INCAR_HSE", "STAGE = HSE\nPLAN = short ok\n");
    if (users) dir.write("KPOINTS", kUsersKpoints);
    fs::create_symlink(outside.path() / "shared.data", "hse.data");
    const Outcome r = run_program();
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    const std::string relax = users ? "relax user mesh\n" : "relax none\n";
    const std::string stages = "scf none\nlow none\nHSE " + kHseMesh + "\n";
    EXPECT_EQ(slurp("seen_kpoints"),
              relax + stages + relax + stages + "pro none\n" + relax + stages + "pro none\n");
    if (users) {
      EXPECT_EQ(slurp("KPOINTS"), kUsersKpoints);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status("KPOINTS")));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(kKept)));
    EXPECT_EQ(outside.read("shared.data"), "the user's own hse.data\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("hse.data")));
    EXPECT_EQ(slurp("hse.data"), "log of HSE run 2\nlog of HSE run 3\n");
  }
}

// A log the hybrid stage does not write (this Command writes none) is the
// user's: it is neither taken away nor read into hse.data.
TEST(PropertyWorkflow, TcoLeavesALogItsHybridStageDidNotWrite) {
  testing_support::TempDir dir;
  std::ofstream("input.dat") << input("Tco = T\nTcoType = 2\nBandGapDesign = F\n", kVasp, 1, 1);
  workflow_test::write_workflow_templates(kFakes);
  dir.write("log", "my own notes\n");
  const Outcome r = run_program();
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  EXPECT_EQ(opt_blocks("results/pso_opt_1").size(), 1u);
  EXPECT_EQ(slurp("log"), "my own notes\n");
  EXPECT_FALSE(fs::exists("hse.data"));
}

// veltris.x stopped (SIGTERM) or killed (SIGKILL) while its hybrid stage runs:
// the user's KPOINTS is never lost. A stop puts it back as the program ends;
// after a kill it stands kept aside, and the next start puts it back before
// any run, keeping what stood at KPOINTS (the killed run's mesh) aside.
TEST(PropertyWorkflow, TcoStoppedOrKilledInItsStagesKeepsTheUsersKpoints) {
  for (const char* sig : {"TERM", "KILL"}) {
    SCOPED_TRACE(sig);
    testing_support::TempDir dir;
    const bool term = std::string(sig) == "TERM";
    // A stopped program ends the Command's group; a killed one cannot.
    kpoints_noting_vasp(std::string("if [ $stage = HSE ] && [ ! -e .stopped ]; then touch .stopped; kill -") + sig +
                        " $1; " + (term ? "sleep 20; " : "") + "exit 1; fi\n");
    std::ofstream("input.dat") << input("Tco = T\nTcoType = 2\nBandGapDesign = F\n", "sh vasp.sh $PPID", 1, 1);
    workflow_test::write_workflow_templates(kFakes);
    dir.write("KPOINTS", kUsersKpoints);
    const auto first = testing_support::run_veltris(dir.path());
    if (term) {
      EXPECT_EQ(first.status, 128 + 15) << first.out;
      EXPECT_EQ(slurp("KPOINTS"), kUsersKpoints) << first.out;
      EXPECT_FALSE(fs::exists(fs::symlink_status(kKept)));
      continue;
    }
    EXPECT_TRUE(first.status == 128 + 9 || first.status == -1) << first.status << first.out;
    EXPECT_EQ(slurp(kKept), kUsersKpoints) << first.out;
    const auto again = testing_support::run_veltris(dir.path());
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find(" NOTE: KPOINTS.kept-by-veltris, the KPOINTS a run kept aside while its TCO stages "
                             "ran, is put back as KPOINTS (that run was stopped before it could put it back); "
                             "what stood at KPOINTS (the k-points of that run's hybrid stage, or a file made "
                             "since) is kept as KPOINTS.old1\n"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(slurp("KPOINTS"), kUsersKpoints);
    EXPECT_EQ(slurp("KPOINTS.old1").rfind(kHseMesh + "\n", 0), 0u) << slurp("KPOINTS.old1");
    EXPECT_FALSE(fs::exists(fs::symlink_status(kKept)));
    // The second start's relaxation read the user's file.
    const auto seen = lines_of(slurp("seen_kpoints"));
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen[4], "relax user mesh");
  }
}

// The band-edge run's BAND.DAT (the user's job writes one here) is appended to
// 11.dat; a link there to a file outside the run is replaced by the run's own
// file, never written through.
TEST(PropertyWorkflow, BandGapDesignKeepsBandEdgesIn11DatNeverThroughALink) {
  testing_support::TempDir outside;
  outside.write("shared.dat", "the user's own 11.dat\n");
  testing_support::TempDir dir;
  std::ofstream("vasp.sh") << kVasp + " || exit\nif grep -q 'STAGE = META' INCAR; then "
                              "printf ' 0.0 0.0 0.0\\n 0.5 0.0 0.0\\n' > BAND.DAT; fi\n";
  std::ofstream("input.dat") << input("BandGapDesign = T\nTarBandGap = 1.5\n", "sh vasp.sh", 1, 1);
  workflow_test::write_workflow_templates(kFakes);
  fs::create_symlink(outside.path() / "shared.dat", "11.dat");
  const Outcome r = run_program();
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  EXPECT_EQ(outside.read("shared.dat"), "the user's own 11.dat\n");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("11.dat")));
  EXPECT_EQ(slurp("11.dat"), " 0.0 0.0 0.0\n 0.5 0.0 0.0\n");
}

// The member loop itself: a structure restarted three times is replaced on its
// next failure, and a member whose twentieth replacement fails too is recorded
// failed and left.
TEST(PropertyWorkflow, MemberLoopBounds) {
  using vasp_workflow::Pass;
  struct Case {
    const char* what;
    std::vector<Pass> outcomes;  // the last one repeats
    int passes, replacements;
    bool failed;
  } cases[] = {
      {"restarts for ever", {Pass::restart}, 4 * 21, 20, true},
      {"rejected for ever", {Pass::replace}, 21, 20, true},
      {"three restarts, then accepted", {Pass::restart, Pass::restart, Pass::restart, Pass::accepted}, 4, 0, false},
      {"four restarts: replaced, then accepted",
       {Pass::restart, Pass::restart, Pass::restart, Pass::restart, Pass::accepted}, 5, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    fs::create_directory("results");
    ASSERT_TRUE(runlog::open("results/VELTRIS.log"));
    set_run(1, "true", 1, {"Si"}, {14}, {8});
    set_member(0, cubic(5.43), {8}, diamond());
    int passes = 0, replacements = 0;
    vasp_workflow::run_member(
        1, 1, [&] { return c.outcomes[std::min<size_t>(passes++, c.outcomes.size() - 1)]; },
        [&] { ++replacements; }, "610612509.0 610612509.0");
    runlog::close();
    EXPECT_EQ(passes, c.passes);
    EXPECT_EQ(replacements, c.replacements);
    EXPECT_EQ(blocks_in("results/pso_opt_1"), c.failed ? 1 : 0);
    EXPECT_EQ(blocks_in("results/pso_ini_1"), c.failed ? 1 : 0);
    if (c.failed) {
      EXPECT_EQ(relax::read_lines("results/pso_opt_1")->at(0), "610612509.0 610612509.0");
    }
  }
}

// Each failed relaxation is said in a NOTICE that tells what follows: the
// structure is replaced while replacements are left; the last one counts as
// the failed run that the member's record then shows.
TEST(PropertyWorkflow, BandGapBoundEndsInAFailedMemberNotAHang) {
  const std::string out = bounded("BandGapDesign = T\nTarBandGap = 1.5\n", 21,
                                  "      610612509.0000      610612509.0000      610612509.0000");
  const std::string notice = " NOTICE: generation 1, member 1: OUTCAR and CONTCAR are missing after stage 1: the run "
                             "ended with exit status 0 without writing them; ";
  EXPECT_EQ(count_of(out, notice), 21) << out;
  for (int k = 1; k <= 20; ++k)
    EXPECT_EQ(count_of(out, notice + "the structure is replaced by a new one (replacement " + std::to_string(k) +
                                " of 20)\n"),
              1)
        << k;
  EXPECT_EQ(count_of(out, notice + "it counts as a failed run (610612509)\n"), 1) << out;
}

// A relaxation that left nothing is not followed by the final run on the
// unrelaxed start: the NOTICE says the structure is replaced, and the final
// run (META) measures the relaxed replacement. The job keeps each relaxation's
// CONTCAR, so what META was given is compared with what the relaxation made.
TEST(PropertyWorkflow, BandGapFailedRelaxationIsReplacedNotMeasured) {
  testing_support::TempDir dir;
  dir.write("vasp.sh", "if ! grep -q STAGE INCAR; then\n"
                       "  if [ ! -f crashed ]; then touch crashed; exit 1; fi\n"
                       "  " + kVasp + " && cp CONTCAR relaxed_CONTCAR; exit\nfi\n"
                       "exec " + kVasp + "\n");
  dir.write("input.dat", input("BandGapDesign = T\nTarBandGap = 1.5\n", "sh vasp.sh", 1, 1));
  dir.write("INCAR_1", "FAKE = ok\n");
  dir.write("INCAR_META", "STAGE = META\nGAP = 2.0\n");
  const Outcome r = run_program();
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  EXPECT_NE(r.out.find(" NOTICE: generation 1, member 1: OUTCAR and CONTCAR are missing after stage 1: the run ended "
                       "with exit status 1 without writing them; the structure is replaced by a new one (replacement "
                       "1 of 20)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("counts as a failed run"), std::string::npos) << r.out;
  EXPECT_EQ(count_of(r.out, " run istruct="), 2) << r.out;
  EXPECT_EQ(slurp("fake_runs.log").substr(0, 7), "META 1 ") << slurp("fake_runs.log");
  EXPECT_EQ(count_of(slurp("fake_runs.log"), "\n"), 1) << slurp("fake_runs.log");
  const auto measured = relax::read_poscar("fake_runs/META_1/POSCAR");
  const auto relaxed = relax::read_poscar("relaxed_CONTCAR");
  ASSERT_TRUE(measured && relaxed);
  ASSERT_EQ(measured->natom(), relaxed->natom());
  for (int a = 0; a < relaxed->natom(); ++a)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(measured->pos[a][c], relaxed->pos[a][c], 1e-6) << a;
  const auto b = opt_blocks("results/pso_opt_1");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_NEAR(b[0].values.at(0), 0.5, 1e-4);
}

// A TCO relaxation that failed is run again on the same structure (a pass
// that restarts): its NOTICE says so, and never that the member counts as
// failed when its values are recorded after all.
TEST(PropertyWorkflow, TcoFailedRelaxationSaysItIsRunAgain) {
  testing_support::TempDir dir;
  dir.write("vasp.sh", "if ! grep -q STAGE INCAR && [ ! -f crashed ]; then touch crashed; exit 1; fi\n"
                       "exec " + kVasp + "\n");
  // BandGapDesign, which wins over Tco, is said off: a run before in this process may have left it on.
  dir.write("input.dat", input("Tco = T\nTcoType = 2\nBandGapDesign = F\n", "sh vasp.sh", 1, 1));
  dir.write("INCAR_1", "FAKE = ok\n");
  dir.write("INCAR_scf", "STAGE = scf\nGAP = 2.0\n");
  dir.write("INCAR_low", "STAGE = low\n");
  dir.write("INCAR_HSE", "STAGE = HSE\n");
  dir.write("INCAR_pro", "STAGE = pro\nSYMBOLS = Si\nPLAN = 1.5\n");
  dir.write("BoltzTrap_vasp.def", "MASS = 0.35\n");
  fs::copy_file(kFakes + "/fake_boltztrap.py", "Boltz_vasp");
  const Outcome r = run_program();
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  EXPECT_NE(r.out.find(" NOTICE: generation 1, member 1: OUTCAR and CONTCAR are missing after stage 1: the run ended "
                       "with exit status 1 without writing them; the structure is run again (restart 1 of 3)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("counts as a failed run"), std::string::npos) << r.out;
  EXPECT_EQ(count_of(r.out, " run istruct="), 2) << r.out;
  const auto b = opt_blocks("results/pso_opt_1");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_LT(b[0].values.at(0), 100.0);
}

// A final stage that hangs is killed at MaxTime and logged, and the member is
// replaced. The relaxation here only copies a prepared result, so that no
// ordinary run comes near the short time limit. A stage left to hang would
// take 600 s, far past the bound on the time.
TEST(PropertyWorkflow, HangingStageIsKilledAndLogged) {
  testing_support::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(prepare_result());
  dir.write("vasp.sh", "if grep -q STAGE INCAR; then\n"
                       "  if [ ! -f hung ]; then touch hung; sleep 600; fi\n"
                       "  exec " + kVasp + "\nfi\n"
                       "cp prepared/OUTCAR prepared/CONTCAR prepared/OSZICAR .\n");
  dir.write("input.dat", input("BandGapDesign = T\nTarBandGap = 1.5\n", "sh vasp.sh", 1, 1, kShortMaxTime));
  dir.write("INCAR_1", "FAKE = ok\n");
  dir.write("INCAR_META", "STAGE = META\nGAP = 2.0\n");
  const auto t0 = std::chrono::steady_clock::now();
  const Outcome r = run_program();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(120));
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  EXPECT_EQ(count_of(slurp("results/VELTRIS.log"), "      vasp is killed by veltris.x\n"), 1);
  EXPECT_EQ(count_of(r.out, " run istruct="), 2);
  const auto b = opt_blocks("results/pso_opt_1");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_NEAR(b[0].values.at(0), 0.5, 1e-4);
}

// A stage cut at MaxTime after it wrote its output is judged by that output
// like any other run, so the member passes with its first structure: the
// relaxation (a prepared result copied, then a sleep) keeps its enthalpy, and
// a final stage (the stand-in writes its files, then hangs) its gap.
TEST(PropertyWorkflow, AStageCutAfterWritingItsOutputIsJudgedByIt) {
  struct Case {
    const char* what;
    const char* relaxation_sleeps;
    const char* final_plan;
  } cases[] = {{"the relaxation", "if [ ! -f slept ]; then touch slept; sleep 600; fi\n", "ok"},
               {"the final stage", "", "late ok"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(prepare_result());
    const std::string outcar = slurp("prepared/OUTCAR");
    const size_t at = outcar.rfind("enthalpy is  TOTEN    =");
    ASSERT_NE(at, std::string::npos);
    const double enthalpy = std::stod(outcar.substr(at + 23)) / 8;
    dir.write("vasp.sh", "if grep -q STAGE INCAR; then exec " + kVasp + "; fi\n"
                         "cp prepared/OUTCAR prepared/CONTCAR prepared/OSZICAR .\n" + c.relaxation_sleeps);
    dir.write("input.dat", input("BandGapDesign = T\nTarBandGap = 1.5\n", "sh vasp.sh", 1, 1, kShortMaxTime));
    dir.write("INCAR_1", "FAKE = ok\n");
    dir.write("INCAR_META", std::string("STAGE = META\nGAP = 2.0\nPLAN = ") + c.final_plan + "\n");
    const Outcome r = run_program();
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    EXPECT_EQ(count_of(slurp("results/VELTRIS.log"), "      vasp is killed by veltris.x\n"), 1);
    EXPECT_EQ(count_of(r.out, " run istruct="), 1) << "the member's first structure passes";
    const auto b = opt_blocks("results/pso_opt_1");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NEAR(b[0].values.at(0), 0.5, 1e-4);
    EXPECT_NEAR(b[0].values.at(1), enthalpy, 1e-4);
  }
}

TEST(PropertyWorkflow, MissingStageFilesStopAtStart) {
  struct Case {
    const char* mode;
    const char* absent;
  } cases[] = {
      {"Tco = T\nTcoType = 2\n", "INCAR_HSE"},
      {"Tco = T\nTcoType = 2\n", "Boltz_vasp"},
      {"Tco = T\nTcoType = 2\n", "INCAR_1"},
      {"BandGapDesign = T\nTarBandGap = 1.0\n", "INCAR_META"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.absent);
    testing_support::TempDir dir;
    dir.write("input.dat", input(c.mode, "touch ran", 1, 1));
    for (const char* f : {"INCAR_1", "INCAR_scf", "INCAR_low", "INCAR_HSE", "INCAR_pro", "INCAR_META",
                          "Boltz_vasp", "BoltzTrap_vasp.def"})
      if (std::string(f) != c.absent) dir.write(f, "\n");
    const auto r = testing_support::run_veltris(dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("'" + std::string(c.absent) + "'"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "ran"));
  }
}

// A generation written again starts its result files afresh: the earlier
// blocks are moved aside before the first new one is appended.
TEST(PropertyWorkflow, RerunGenerationKeepsEarlierBlocksAside) {
  for (const bool tco : {true, false}) {
    SCOPED_TRACE(tco ? "Tco" : "BandGapDesign");
    testing_support::TempDir dir;
    fs::create_directory("results");
    install_scripts();
    set_run(1, kVasp, 1, {"Si"}, {14}, {8});
    auto& p = inputmodule::t_input_paras;
    p.tco = tco;
    p.tco_type = 2;
    p.band_gap_design = !tco;
    p.tar_band_gap = 1.5;
    set_member(0, cubic(5.43), {8}, diamond(0.04, 5));
    dir.write("INCAR_1", "FAKE = ok\n");
    for (const char* s : {"scf", "low", "HSE", "pro", "META"}) dir.write(std::string("INCAR_") + s, std::string("STAGE = ") + s + "\n");
    dir.write("BoltzTrap_vasp.def", "MASS = 0.35\n");
    fs::copy_file(kFakes + "/fake_boltztrap.py", "Boltz_vasp");
    dir.write("results/pso_ini_1", "earlier\n");
    dir.write("results/pso_opt_1", "earlier\n");
    runmode(1, app_generation_runs());
    EXPECT_EQ(slurp("results/pso_ini_1.old1"), "earlier\n");
    EXPECT_EQ(slurp("results/pso_opt_1.old1"), "earlier\n");
    EXPECT_EQ(blocks_in("results/pso_ini_1"), 1);
    const auto b = opt_blocks("results/pso_opt_1");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].values.size(), tco ? 5u : 3u);
  }
}

// The acceptance reads: a value that is not a number never passes.
TEST(PropertyWorkflow, AcceptanceReadRefusesWhatIsNotANumber) {
  testing_support::TempDir dir;
  struct Case {
    const char* line;
    bool ok;
  } cases[] = {{"      0.5000    -3.2000   610.1000\n", true},
               {"         NaN    -3.2000   610.1000\n", false},
               {"      0.5000        nan\n", false},
               {"      0.5000\n", false},
               {"***********      1.0\n", false},
               {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    dir.write("band-edge", c.line);
    std::vector<double> v;
    EXPECT_EQ(vasp_workflow::read_values("band-edge", v, 2), c.ok);
  }
}

// A band-gap member whose line cannot be used fails with the failure value as
// its design value too, so it ranks last instead of on a value from its broken
// line or an earlier generation.
TEST(PropertyWorkflow, FailedBandGapMemberGetsTheFailureDesignValue) {
  testing_support::TempDir dir;
  fs::create_directory("results");
  set_run(1, "true", 2, {"Si"}, {14}, {8});
  inputmodule::t_input_paras.band_gap_design = true;
  for (int i = 0; i < 2; ++i) set_member(i, cubic(5.43), {8}, diamond(0.04, 5));
  const std::string block = " t\n1.0\n 5.43 0 0\n 0 5.43 0\n 0 0 5.43\n 8\nDirect\n"
                            " 0 0 0\n 0 0.5 0.5\n 0.5 0 0.5\n 0.5 0.5 0\n 0.25 0.25 0.25\n"
                            " 0.25 0.75 0.75\n 0.75 0.25 0.75\n 0.75 0.75 0.25\n";
  dir.write("results/pso_ini_1", block + block);
  dir.write("results/pso_opt_1", "      0.1000            nan       610.1000\n" + block +
                                     "      0.7000        -0.0300       610.1000\n" + block);
  structmodule::t_pstruct[0].diff_gap = 0.05;
  readoptdata(1, 1);
  EXPECT_EQ(structmodule::t_pstruct[0].energy, failure_value);
  EXPECT_EQ(structmodule::t_pstruct[0].diff_gap, failure_value);
  EXPECT_NEAR(structmodule::t_pstruct[1].diff_gap, 0.7, 1e-12);
  EXPECT_NEAR(structmodule::t_pstruct[1].energy, -0.03, 1e-12);
}

// Limits at their edges: a direct gap of exactly 4.0 is accepted; a hybrid DOS
// gap of 0.1 lies below the single-precision bound and restarts the structure.
TEST(PropertyWorkflow, TcoLimitsAtTheirEdges) {
  struct Case {
    const char* what;
    const char* hse_plan;
    const char* pro_plan;
    int passes;
    double gap_direct;
  } cases[] = {
      {"direct gap 4.0", "2.0", "3.7", 1, 4.0},
      {"hybrid gap 0.1", "0.1 2.0", "2.0", 2, 2.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    fs::create_directory("results");
    install_scripts();
    set_run(1, kVasp, 1, {"Si"}, {14}, {8});
    inputmodule::t_input_paras.tco = true;
    inputmodule::t_input_paras.tco_type = 2;
    set_member(0, cubic(5.43), {8}, diamond(0.04, 5));
    dir.write("INCAR_1", "FAKE = ok\n");
    dir.write("INCAR_scf", "STAGE = scf\n");
    dir.write("INCAR_low", "STAGE = low\n");
    dir.write("INCAR_HSE", std::string("STAGE = HSE\nPLAN = ") + c.hse_plan + "\n");
    dir.write("INCAR_pro", std::string("STAGE = pro\nPLAN = ") + c.pro_plan + "\n");
    dir.write("BoltzTrap_vasp.def", "MASS = 0.35\n");
    fs::copy_file(kFakes + "/fake_boltztrap.py", "Boltz_vasp");
    testing_support::CoutCapture out;
    runmode(1, app_generation_runs());
    EXPECT_EQ(count_of(out.text(), " run istruct="), c.passes);
    const auto b = opt_blocks("results/pso_opt_1");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NEAR(b[0].values.at(3), c.gap_direct, 1e-9);
  }
}

// A band-gap search's start blocks are the structures the program handed
// VASP, never the text of its start files: a job that inserts a line of
// species symbols in POSCAR and POSCAR.bak (as a user of a VASP that wants
// one might script) leaves pso_ini_1 as the plain run's, and so every record.
TEST(PropertyWorkflow, StartBlocksAreTheHandedStructuresWhateverTheJobDidToTheStartFiles) {
  const auto run = [](const testing_support::TempDir& dir, const std::string& command) {
    dir.write("input.dat", input("BandGapDesign = T\nTarBandGap = 1.5\n", command, 2, 1));
    dir.write("INCAR_1", "FAKE = ok\n");
    dir.write("INCAR_META", "STAGE = META\nPLAN = 1.0 1.2 1.4 1.6\n");
    dir.write("job.sh", "for f in POSCAR POSCAR.bak; do sed -n 6p \"$f\" | grep -q Si || sed -i '6i Si' \"$f\"; done\n" +
                            kVasp + "\n");
    const auto r = testing_support::run_veltris_seeded(dir.path(), 5);
    EXPECT_EQ(r.status, 0) << r.out;
  };
  const testing_support::TempDir plain;
  run(plain, kVasp);
  const testing_support::TempDir dir;
  run(dir, "sh job.sh");
  EXPECT_EQ(blocks_in((plain.path() / "results/pso_ini_1").string()), 2);
  for (const char* f : {"results/pso_ini_1", "results/pso_opt_1", "results/struct.dat"})
    EXPECT_EQ(dir.read(f), plain.read(f)) << f;
}
