// A whole search with real PWscf (pw.x): Si2, two members, two generations,
// two stages each. ASE reads every kept out.pw independently.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/cellmeasure.h"
#include "input/inputmodule.h"
#include "relax/relax.h"
#include "support/pseudo.h"
#include "support/run_program.h"
#include "support/tempdir.h"

using testing_support::sh_quote;

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::run_veltris;
using testing_support::TempDir;

namespace {

// High verbosity prints the bands of every k-point grid, which ASE's reader of
// the output expects (it fails on the short form pw.x prints from 100 k-points on).
const char* kHeader =
    "&CONTROL\n  calculation = 'vc-relax'\n  verbosity = 'high'\n  prefix = 'si'\n  outdir = './tmp'\n  pseudo_dir = './'\n"
    "  nstep = 60\n  etot_conv_thr = 1e-3\n  forc_conv_thr = 1e-2\n/\n&SYSTEM\n  ibrav = 0\n  nat = 2\n  ntyp = 1\n  ecutwfc = 12\n"
    // Random Si2 cells are often metallic: smearing and gentle mixing let every SCF converge.
    "  occupations = 'smearing'\n  smearing = 'mv'\n  degauss = 0.02\n/\n&ELECTRONS\n"
    "  conv_thr = 1e-7\n  mixing_beta = 0.3\n  electron_maxstep = 200\n/\n&IONS\n/\n&CELL\n  press_conv_thr = 10.0\n/\nATOMIC_SPECIES\n Si 28.086 Si.pz-vbc.UPF\n";

// The three rows after every " lat_matrix" line of struct.dat (initial, then
// optimised, record by record), and every "Energy=" value.
std::vector<base::Mat3> lattices(const std::string& text) {
  std::vector<base::Mat3> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line == " lat_matrix") {
      base::Mat3 m{};
      for (auto& row : m) {
        std::getline(in, line);
        std::istringstream r(line);
        r >> row[0] >> row[1] >> row[2];
      }
      out.push_back(m);
    }
  return out;
}

std::vector<double> energies(const std::string& text) {
  std::vector<double> v;
  for (size_t p = text.find("Energy="); p != std::string::npos; p = text.find("Energy=", p + 1))
    v.push_back(std::stod(text.substr(p + 7)));
  return v;
}

}  // namespace

TEST(PwscfSearch, RecordsMatchPwOutputsPerAtomAndFirstGridsFollowTheMembersCell) {
  ASSERT_EQ(std::system("command -v pw.x >/dev/null"), 0) << "pw.x is not installed";
  TempDir dir;
  ASSERT_TRUE(testing_support::put_si_pseudo(dir.path()));
  dir.write("pw_input_1", kHeader);
  dir.write("pw_input_2", kHeader);
  fs::create_directory(dir.path() / "runs");
  dir.write("go.sh",
            "OMP_NUM_THREADS=1 pw.x -in pw_input > out.pw 2>&1\nn=$(ls runs | wc -l)\n"
            "cp out.pw runs/$((n / 2)).pw\ncp pw_input runs/$((n / 2)).in\n");
  dir.write("input.dat",
            "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nNumberOfFormula = 1 1\n"
            "Volume = 40.0\n@DistanceOfIon\n2.0\nPopSize = 2\nMaxStep = 2\nNumberOfLbest = 2\nICode = 4\n"
            "NumberOfLocalOptim = 2\nKgrid = 0.3 0.25\nCommand = sh go.sh\n");
  const auto r = testing_support::run_veltris_seeded(dir.path(), 1234);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(fs::exists(dir.path() / "runs/7.pw"), true) << "8 stage runs";

  // Oracle: ASE's reader of PWscf output, energy in eV and cell in angstrom.
  dir.write("oracle.py",
            "import ase.io, ase.units\n"
            "stops = ('Error in routine', 'The maximum number of steps has been reached', 'iterations: stopping')\n"
            "for k in range(8):\n"
            "    if any(s in open('runs/%d.pw' % k).read() for s in stops):\n"
            // stopped on PWscf's own error, or before the relaxation converged: the member fails
            "        print(610612509, *[0] * 9)\n"
            "        continue\n"
            "    try:\n"
            "        a = ase.io.read('runs/%d.pw' % k, format='espresso-out', index=-1)\n"
            "    except Exception:\n"
            "        if k % 2 == 1: raise\n"
            "        print(*[0] * 10)\n"  // a first stage's values are not compared
            "        continue\n"
            "    print(a.get_potential_energy() / ase.units.Ry / len(a), *a.cell.array.flatten())\n");
  const auto o = run_command("cd " + sh_quote(dir.path()) + " && /usr/bin/python3 oracle.py 2>&1");
  ASSERT_EQ(o.status, 0) << o.out;
  std::istringstream oracle(o.out);
  const std::string archive = dir.read("results/struct.dat");
  const auto e = energies(archive);
  const auto lat = lattices(archive);
  ASSERT_EQ(e.size(), 4u);
  ASSERT_EQ(lat.size(), 8u);
  auto& p = inputmodule::t_input_paras;
  p.kgrid = {0.3, 0.25};
  p.fix_cell = p.debug = false;
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE("member record " + std::to_string(m + 1));
    // Each member ran stages 2m (first) and 2m + 1 (second); its record is the second's.
    for (int stage = 0; stage < 2; ++stage) {
      double epa;
      base::Mat3 cell{};
      oracle >> epa >> cell[0][0] >> cell[0][1] >> cell[0][2] >> cell[1][0] >> cell[1][1] >> cell[1][2] >>
          cell[2][0] >> cell[2][1] >> cell[2][2];
      if (stage == 0) continue;
      EXPECT_NEAR(e[m], epa, 1e-5);
      if (epa == 610612509.0) continue;  // a failed member has no relaxed cell to compare
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(lat[2 * m + 1][i][j], cell[i][j], 1e-5);
    }
    // The first stage's grid is that of the member's own starting cell.
    int k1, k2, k3;
    getkpoints(lat[2 * m], k1, k2, k3, 2);
    std::ostringstream grid;
    grid << std::setw(3) << k1 << std::setw(3) << k2 << std::setw(3) << k3 << " 1 1 1";
    const std::string in = dir.read("runs/" + std::to_string(2 * m) + ".in");
    EXPECT_NE(in.find("K_POINTS automatic\n" + grid.str() + "\n"), std::string::npos) << in;
  }
}

// Under a pressure the members are recorded (and so ranked) by enthalpy per
// atom. Oracle: ASE's reading of each kept output, the final energy plus the
// pressure times the final volume.
TEST(PwscfSearch, UnderPressureEachMemberIsRecordedByItsEnthalpy) {
  ASSERT_EQ(std::system("command -v pw.x >/dev/null"), 0) << "pw.x is not installed";
  TempDir dir;
  ASSERT_TRUE(testing_support::put_si_pseudo(dir.path()));
  std::string header = kHeader;
  const std::string cell = "  press_conv_thr = 10.0\n";
  header.replace(header.find(cell), cell.size(), cell + "  press = 100.0\n");
  dir.write("pw_input_1", header);
  fs::create_directory(dir.path() / "runs");
  dir.write("go.sh", "OMP_NUM_THREADS=1 pw.x -in pw_input > out.pw 2>&1\ncp out.pw runs/$(ls runs | wc -l).pw\n");
  dir.write("input.dat",
            "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nNumberOfFormula = 1 1\n"
            "Volume = 40.0\n@DistanceOfIon\n2.0\nPopSize = 2\nMaxStep = 1\nNumberOfLbest = 2\nICode = 4\n"
            "NumberOfLocalOptim = 1\nKgrid = 0.3 0.25\nCommand = sh go.sh\n");
  const auto r = testing_support::run_veltris_seeded(dir.path(), 1234);
  ASSERT_EQ(r.status, 0) << r.out;
  dir.write("oracle.py",
            "import sys, ase.io, ase.units as u\n"
            "p = 100.0 * 0.1 * u.GPa\n"  // 100 kbar
            "for k in range(2):\n"
            "    try:\n"
            "        out = open('runs/%d.pw' % k).read()\n"
            "        assert not any(s in out for s in ('Error in routine', 'The maximum number of steps has been reached',\n"
            "                                          'iterations: stopping'))\n"
            "        a = ase.io.read('runs/%d.pw' % k, format='espresso-out', index=-1)\n"
            "        print('%.10f' % ((a.get_potential_energy() + p * a.get_volume()) / u.Ry / len(a)))\n"
            "    except Exception:\n"
            "        print(610612509)\n");
  const auto o = run_command("cd " + sh_quote(dir.path()) + " && /usr/bin/python3 oracle.py 2>&1");
  ASSERT_EQ(o.status, 0) << o.out;
  std::istringstream oracle(o.out);
  const auto e = energies(dir.read("results/struct.dat"));
  ASSERT_EQ(e.size(), 2u);
  bool finished = false;
  for (int m = 0; m < 2; ++m) {
    double want = 0.0;
    ASSERT_TRUE(oracle >> want) << o.out;
    EXPECT_NEAR(e[m], want, 1e-6) << "member " << m + 1;
    finished = finished || want < 1e5;
  }
  EXPECT_TRUE(finished) << "no run pw.x finished";
}

// A pw.x run that died (killed at a wall-time limit, out of memory, on a full
// disk) and left its output cut at the end of a line, after its second ionic
// step and before PWscf's closing "JOB DONE", with exit status 1: its member
// fails with a notice naming it and the file, and a generation of nothing else
// stops the run; such a member is never recorded as relaxed.
TEST(PwscfSearch, ARunCutBeforeJobDoneFailsItsMemberByName) {
  ASSERT_EQ(std::system("command -v pw.x >/dev/null"), 0) << "pw.x is not installed";
  TempDir dir;
  ASSERT_TRUE(testing_support::put_si_pseudo(dir.path()));
  std::string header = kHeader;
  header.replace(header.find("nstep = 60"), 10, "nstep = 10");
  dir.write("pw_input_1", header);
  dir.write("go.sh",
            "OMP_NUM_THREADS=1 pw.x -in pw_input > full.pw 2>&1\n"
            "awk '{print} /^!/{n++} n==2{exit}' full.pw | sed '/JOB DONE/,$d' > out.pw\nexit 1\n");
  dir.write("input.dat",
            "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nNumberOfFormula = 1 1\n"
            "Volume = 40.0\n@DistanceOfIon\n2.0\nPopSize = 1\nMaxStep = 1\nNumberOfLbest = 1\nICode = 4\n"
            "NumberOfLocalOptim = 1\nKgrid = 0.3 0.25\nCommand = sh go.sh\n");
  const auto r = testing_support::run_veltris_seeded(dir.path(), 1234);
  ASSERT_NE(dir.read("full.pw").find("!    total energy"), std::string::npos) << dir.read("full.pw");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" NOTICE: generation 1, member 1: out.pw never reached PWscf's closing \"JOB DONE\": the run did not finish"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(std::stod(dir.read("results/pso_opt_1")), 610612509.0);
}

// pw.x ends a vc-relax that ran out of steps as one that converged ("JOB
// DONE"), with the last energy of a cell that is not relaxed. Both members
// start from the same slightly distorted diamond cell (the job puts it in
// place of the drawn one), which the relaxation settles in two steps: with
// nstep = 1 the first member fails, with a notice naming it, the cause and
// the key to raise; the second, with nstep = 60, is recorded by its energy.
TEST(PwscfSearch, ARelaxationOutOfStepsFailsItsMemberWithANoticeNamingNstep) {
  ASSERT_EQ(std::system("command -v pw.x >/dev/null"), 0) << "pw.x is not installed";
  TempDir dir;
  ASSERT_TRUE(testing_support::put_si_pseudo(dir.path()));
  dir.write("pw_input_1", kHeader);
  dir.write("cell",
            "CELL_PARAMETERS angstrom\n 0.0 2.70 2.70\n 2.70 0.0 2.70\n 2.70 2.70 0.0\n"
            "ATOMIC_POSITIONS crystal\nSi 0.0 0.0 0.0\nSi 0.26 0.25 0.25\nK_POINTS automatic\n 3 3 3 1 1 1\n");
  dir.write("go.sh",
            "if [ -e ran ]; then s=60; else s=1; touch ran; fi\n"
            "sed -e \"s/nstep = 60/nstep = $s/\" -e '/CELL_PARAMETERS/,$d' pw_input > run.in\ncat cell >> run.in\n"
            "OMP_NUM_THREADS=1 pw.x -in run.in > out.pw 2>&1\ncp out.pw out_$s.pw\n");
  dir.write("input.dat",
            "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nNumberOfFormula = 1 1\n"
            "Volume = 40.0\n@DistanceOfIon\n2.0\nPopSize = 2\nMaxStep = 1\nNumberOfLbest = 2\nICode = 4\n"
            "NumberOfLocalOptim = 1\nKgrid = 0.3 0.25\nCommand = sh go.sh\n");
  const auto r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_NE(dir.read("out_1.pw").find("The maximum number of steps has been reached."), std::string::npos);
  ASSERT_NE(dir.read("out_60.pw").find("bfgs converged"), std::string::npos);
  EXPECT_NE(r.out.find(" NOTICE: generation 1, member 1: out.pw says \"The maximum number of steps has been "
                       "reached.\": PWscf stopped before it converged; raise nstep in &CONTROL of the pw.x input"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("member 2:"), std::string::npos) << r.out;
  const auto recorded = energies(dir.read("results/struct.dat"));
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0], 610612509.0);
  // The last total energy of the converged run (its final scf), per atom.
  const std::string out = dir.read("out_60.pw");
  const auto last = out.rfind("!    total energy");
  EXPECT_NEAR(recorded[1], std::stod(out.substr(out.find('=', last) + 1)) / 2, 1e-7);
}

// The program reads input.dat by its own rules (the first line of a key
// counts); the result script reads none of its keys, so a second NameOfAtoms
// line that names the species the other way round changes nothing: both
// members of AlAs2 relax with real pw.x and are recorded by their energies.
TEST(PwscfSearch, AlAs2IsRecordedWhateverASecondNameOfAtomsLineSays) {
  ASSERT_EQ(std::system("command -v pw.x >/dev/null"), 0) << "pw.x is not installed";
  TempDir dir;
  for (const char* pseudo : {"Al.pz-vbc.UPF", "As.pz-bhs.UPF"})
    fs::copy_file(std::string("/usr/share/espresso/pseudo/") + pseudo, dir.path() / pseudo);
  std::string header = kHeader;
  header.replace(header.find("'vc-relax'"), 10, "'relax'");
  header.replace(header.find("prefix = 'si'"), 13, "prefix = 'alas'");
  header.replace(header.find("nat = 2\n  ntyp = 1"), 18, "nat = 3\n  ntyp = 2");
  header.replace(header.find("&CELL\n  press_conv_thr = 10.0\n/\n"), 32, "");
  header.replace(header.find(" Si 28.086 Si.pz-vbc.UPF"), 24, " Al 26.98 Al.pz-vbc.UPF\n As 74.92 As.pz-bhs.UPF");
  dir.write("pw_input_1", header);
  dir.write("input.dat",
            "SystemName = AlAs2\nNumberOfSpecies = 2\nNameOfAtoms = Al As\nNumberOfAtoms = 1 2\n"
            "NumberOfFormula = 1 1\nVolume = 60.0\n@DistanceOfIon\n2.0 2.0\n2.0 2.0\nPopSize = 2\nMaxStep = 1\n"
            "NumberOfLbest = 2\nICode = 4\nNumberOfLocalOptim = 1\nKgrid = 0.3 0.25\n"
            "Command = OMP_NUM_THREADS=1 pw.x -in pw_input > out.pw 2>&1\n  NameOfAtoms = As Al\n"
            "NameOfAtoms = As Al\n");
  const auto r = testing_support::run_veltris_seeded(dir.path(), 1234);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("NOTICE"), std::string::npos) << r.out;
  const std::string archive = dir.read("results/struct.dat");
  const auto e = energies(archive);
  ASSERT_EQ(e.size(), 2u);
  for (double v : e) EXPECT_LT(v, 0.0) << archive;
  // Each relaxed block counts Al and As in the order of the first NameOfAtoms line.
  const std::string opt = dir.read("results/pso_opt_1");
  size_t blocks = 0;
  for (size_t p = opt.find("\n1 2\n"); p != std::string::npos; p = opt.find("\n1 2\n", p + 1)) ++blocks;
  EXPECT_EQ(blocks, 2u) << opt;
}

// examples/Si2_pwscf with a quoted functional of four words (as pw.x takes
// it) in its &SYSTEM: before celldm(1) = 1.1 the start is refused naming the
// key, before nat = 5 pw.x gets the member's 2 atoms and its cell, the volume
// of pso_ini_1's CELL_PARAMETERS (Bohr) as pw.x prints it at the start.
TEST(PwscfSearch, AQuotedValueWithBlanksInTheExamplesSystemHidesNoKeyAfterIt) {
  ASSERT_EQ(std::system("command -v pw.x >/dev/null"), 0) << "pw.x is not installed";
  const std::string example = std::string(VELTRIS_SOURCE_DIR) + "/examples/Si2_pwscf/";
  const auto given = [&example](const char* name) {
    std::ifstream in(example + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string dft = "  input_dft = 'sla pw pbx pbc'\n";
  std::string header = given("pw_input_1");
  const size_t nat = header.find("  nat = 2\n");
  ASSERT_NE(nat, std::string::npos) << header;
  // One member of one generation (the first line of a key is the one read).
  std::string input = given("input.dat");
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"PopSize = 6", "PopSize = 1"},
                                 {"MaxStep = 2", "MaxStep = 1"}, {"Kgrid = 0.08 0.08", "Kgrid = 0.3 0.3"}}) {
    ASSERT_NE(input.find(from), std::string::npos) << input;
    input.replace(input.find(from), from.size(), to);
  }
  input += "NumberOfLbest = 1\nSpeSpaceGroup = 227 227\n";
  {
    TempDir dir;
    dir.write("pw_input_1", std::string(header).insert(nat, dft + "  celldm(1) = 1.1\n"));
    dir.write("input.dat", input);
    const auto r = run_veltris(dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("ERROR: 'celldm(1) = 1.1' in &SYSTEM of 'pw_input_1' makes pw.x read another cell than the "
                         "member's"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "results/pso_ini_1"));
  }
  TempDir dir;
  dir.write("pw_input_1", std::string(header).replace(nat, 10, dft + "  nat = 5\n"));
  dir.write("input.dat", input);
  const auto r = testing_support::run_veltris_seeded(dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string out = dir.read("out.pw");
  EXPECT_NE(out.find("Exchange-correlation= SLA PW PBX PBC"), std::string::npos) << out;
  EXPECT_NE(out.find("number of atoms/cell      =            2"), std::string::npos) << out;
  std::istringstream start(dir.read("results/pso_ini_1"));
  std::string line;
  std::getline(start, line);
  ASSERT_EQ(line, " CELL_PARAMETERS");
  base::Mat3 m{};
  for (auto& row : m) start >> row[0] >> row[1] >> row[2];
  const double volume = std::abs(base::cell_volume(m));
  const size_t at = out.find("unit-cell volume          =");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NEAR(std::stod(out.substr(at + 27)), volume, 1e-3) << out;
  EXPECT_LT(std::stod(dir.read("results/pso_opt_1")), 0.0);
}
