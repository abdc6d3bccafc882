// Split mode with real PWscf: the user's loop runs pw.x on a header, the
// member's pwscf_<i> and a k-point card; ASE reads each kept output.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "support/pseudo.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/tempdir.h"

using testing_support::sh_quote;

namespace fs = std::filesystem;
using testing_support::lines_of;
using testing_support::run_command;
using testing_support::run_veltris;
using testing_support::TempDir;

namespace {

// Energies per atom (Ry) of the two members of one split generation: as the
// program collected them, and as ASE reads the kept outputs, the final energy
// plus the pressure times the final volume (610612509 for a run pw.x could not
// finish, or one that stopped on PWscf's own error or before its relaxation
// converged: its last energy belongs to a structure the relaxation did not
// finish). `press` is the vc-relax's target pressure in kbar.
struct Collected {
  std::vector<double> recorded, oracle;
};

void run_split_cycle(TempDir& dir, double press, Collected& c) {
  ASSERT_EQ(std::system("command -v pw.x >/dev/null"), 0) << "pw.x is not installed";
  ASSERT_TRUE(testing_support::put_si_pseudo(dir.path()));
  std::ostringstream cell;
  cell << "&CELL\n  press_conv_thr = 10.0\n";
  if (press != 0.0) cell << "  press = " << press << "\n";
  cell << "/\n";
  // High verbosity prints every k-point's bands (ASE's reader expects them);
  // smearing and gentle mixing let the SCF of a metallic random cell converge.
  dir.write("pw_input",
            "&CONTROL\n  calculation = 'vc-relax'\n  verbosity = 'high'\n  prefix = 'si'\n  outdir = './tmp'\n  pseudo_dir = './'\n"
            "  nstep = 30\n  etot_conv_thr = 1e-3\n  forc_conv_thr = 1e-2\n/\n&SYSTEM\n  ibrav = 0\n  nat = 2\n"
            "  ntyp = 1\n  ecutwfc = 12\n  occupations = 'smearing'\n  smearing = 'mv'\n  degauss = 0.02\n/\n"
            "&ELECTRONS\n  conv_thr = 1e-7\n  mixing_beta = 0.3\n  electron_maxstep = 200\n/\n&IONS\n/\n" +
                cell.str() + "ATOMIC_SPECIES\n Si 28.086 Si.pz-vbc.UPF\n");
  dir.write("input.dat",
            "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nNumberOfFormula = 1 1\n"
            "Volume = 40.0\n@DistanceOfIon\n2.0\nPopSize = 2\nMaxStep = 1\nNumberOfLbest = 2\nICode = 4\n"
            "Split = T\nCommand = true\n");
  auto r = testing_support::run_veltris_seeded(dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  // The user's jobs; each output is kept aside for the oracle.
  r = run_command("cd " + sh_quote(dir.path()) +
                  " && mkdir kept && for i in 1 2; do cat pw_input pwscf_$i > in_$i; "
                  "printf 'K_POINTS automatic\\n 2 2 2 0 0 0\\n' >> in_$i; "
                  "OMP_NUM_THREADS=1 pw.x -in in_$i > out.pw_$i 2>&1; cp out.pw_$i kept/; done");
  ASSERT_EQ(r.status, 0) << r.out;
  r = testing_support::run_veltris_seeded(dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.out;

  const std::string text = dir.read("results/struct.dat");
  for (size_t p = text.find("Energy="); p != std::string::npos; p = text.find("Energy=", p + 1))
    c.recorded.push_back(std::stod(text.substr(p + 7)));
  std::ostringstream pressure;
  pressure << press;
  const auto o = run_command("cd " + sh_quote(dir.path()) +
                             " && /usr/bin/python3 -c \"import ase.io, ase.units as u\n"
                             "p = " + pressure.str() + " * 0.1 * u.GPa\n"
                             "for i in (1,2):\n try:\n  out = open('kept/out.pw_%d'%i).read()\n"
                             "  assert not any(s in out for s in ('Error in routine', 'The maximum number of steps "
                             "has been reached', 'iterations: stopping'))\n"
                             "  a=ase.io.read('kept/out.pw_%d'%i,format='espresso-out')\n"
                             "  print('%.10f'%((a.get_potential_energy()+p*a.get_volume())/u.Ry/len(a)))\n"
                             " except Exception:\n  print(610612509)\" 2>/dev/null");
  std::istringstream in(o.out);
  for (double x; in >> x;) c.oracle.push_back(x);
  ASSERT_EQ(c.oracle.size(), 2u) << o.out;
  ASSERT_EQ(c.recorded.size(), 2u) << text;
}

}  // namespace

TEST(SplitPwscf, EachMembersEnergyIsItsOwnOutputPerAtom) {
  TempDir dir;
  Collected c;
  run_split_cycle(dir, 0.0, c);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(fs::exists(dir.path() / "out.pw_1"));
  EXPECT_TRUE(fs::exists(dir.path() / "in_1"));  // the user's own files stay
  // A run pw.x could not finish is recorded as failed.
  for (int m = 0; m < 2; ++m) EXPECT_NEAR(c.recorded[m], c.oracle[m], 1e-5) << m;
}

// Under a pressure each member's enthalpy per atom is collected.
TEST(SplitPwscf, UnderPressureEachMembersEnthalpyIsCollected) {
  TempDir dir;
  Collected c;
  run_split_cycle(dir, 100.0, c);
  if (HasFatalFailure()) return;
  for (int m = 0; m < 2; ++m) EXPECT_NEAR(c.recorded[m], c.oracle[m], 1e-6) << m;
  EXPECT_TRUE(c.oracle[0] < 1e5 || c.oracle[1] < 1e5) << "no run pw.x finished";
}

namespace {

const std::string kPwFixtures = std::string(VELTRIS_SOURCE_DIR) + "/tests/fixtures/relax/pwscf/";

base::Vec3 row_of(const std::string& line) {
  base::Vec3 v{};
  std::istringstream(line) >> v[0] >> v[1] >> v[2];
  return v;
}

}  // namespace

// Member 2's pw.x run is no result: its output was cut before PWscf's closing
// "JOB DONE", or its relaxed structure holds fewer atoms than the member (a
// template whose nat is 2 for a member of four: pw.x relaxes the first two and
// closes as usual). On the direct road (one stage, or two, where the first's
// output is judged before the second would go on from it, and no second runs)
// and on the split road alike, the member fails with one NOTICE naming it, the
// file the program read (out.pw_2 where the split collector read the job's own
// file, "out.pw after stage 1" before a second stage) and, for the atoms, both
// counts; its optimised block holds the structure handed to pw.x in the
// block's own unit, the Angstrom of every other block (the starting block's
// Bohr rows times 0.529177), and its struct.dat record the volume it started
// from. Hand-made outputs: a copy of one relaxed Si2 cell stands in for pw.x.
TEST(SplitPwscf, AFailedMemberIsNamedWithItsFileAndRecordedInAngstromOnEveryRoad) {
  // The fixture's relaxed SiO cell as one of Si2.
  const std::string full = "si2.pw";
  struct Case {
    const char* what;
    int formula;         // formula units of Si2: 1 is the two atoms out.pw holds
    std::string member2;  // shell lines leaving member 2's out.pw (as "$o") from the fixture
    std::string notice;   // what the NOTICE says of member 2, "%" standing for its file
    std::string carried;  // what it says of stage 1's output before a stage 2, where that differs
    int status;           // member 1 relaxes unless the member has four atoms
  } cases[] = {
      {"an output cut before JOB DONE", 1, "sed '/JOB DONE/,$d' " + full + " > \"$o\"\n",
       "% never reached PWscf's closing \"JOB DONE\": the run did not finish (pwscf.py)", "", 0},
      {"fewer atoms than the member", 2, "cp " + full + " \"$o\"\n",
       "the relaxed structure in % counts the atoms '2' where the member has '4' (Si) (pwscf.py)",
       // the one rule of a carried structure's atoms, in its words
       "out.pw of stage 1, which stage 2 would go on from, counts the atoms '2' where the member has '4' (Si) "
       "(pwscf.py)",
       1},
  };
  const struct {
    const char* name;
    bool split;
    int stages;
  } roads[] = {{"direct", false, 1}, {"direct, two stages", false, 2}, {"split", true, 1}};
  for (const auto& c : cases)
    for (const auto& road : roads) {
      SCOPED_TRACE(std::string(c.what) + ", " + road.name);
      TempDir dir;
      ASSERT_EQ(run_command("sed 's/^O  /Si /' " + sh_quote(kPwFixtures + "out.pw") + " > " + sh_quote((dir.path() / full).string())).status, 0);
      dir.write("pw_input_1", "&CONTROL\n/\n");
      dir.write("pw_input_2", "&CONTROL\n/\n");
      // Each run counts itself in runs.log; member 1's runs (its stages on
      // the direct road) get the relaxed cell, member 2's the spoiled output.
      const int member1_runs = road.split ? 1 : road.stages;
      dir.write("job.sh", "o=${1:-out.pw}\necho >> runs.log\nif [ $(wc -l < runs.log) -le " +
                              std::to_string(member1_runs) + " ]; then cp " + full + " \"$o\"; else\n" + c.member2 +
                              "fi\n");
      dir.write("input.dat",
                "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nNumberOfFormula = " +
                    std::to_string(c.formula) + " " + std::to_string(c.formula) +
                    "\nVolume = 40.0\n@DistanceOfIon\n1.0\nPopSize = 2\nMaxStep = 1\nNumberOfLbest = 2\nICode = 4\n"
                    "NumberOfLocalOptim = " + std::to_string(road.stages) + "\nKgrid = 0.3 0.25\nCommand = sh job.sh\n" +
                    (road.split ? "Split = T\n" : ""));
      auto r = run_veltris(dir.path());
      if (road.split) {
        ASSERT_EQ(r.status, 0) << r.out;
        r = run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin sh job.sh out.pw_1 && sh job.sh out.pw_2");
        ASSERT_EQ(r.status, 0) << r.out;
        r = run_veltris(dir.path());
      }
      EXPECT_EQ(r.status, c.status) << r.out;
      std::string notice = road.stages > 1 && !c.carried.empty() ? c.carried : c.notice;
      if (const size_t file = notice.find('%'); file != std::string::npos)
        notice.replace(file, 1, road.split ? "out.pw_2" : road.stages > 1 ? "out.pw after stage 1" : "out.pw");
      notice = " NOTICE: generation 1, member 2: " + notice + "; it counts as a failed run (610612509)\n";
      const size_t at = r.out.find(notice);
      EXPECT_NE(at, std::string::npos) << r.out;
      EXPECT_EQ(r.out.find(" NOTICE: generation 1, member 2:", at + 1), std::string::npos) << "one NOTICE\n" << r.out;
      // No stage runs from an output that is no result: member 2 runs its
      // first stage alone (a structure of other atoms fails every member).
      if (!road.split) {
        EXPECT_EQ(lines_of(dir.read("runs.log")).size(), c.formula == 1 ? road.stages + 1u : 2u);
      }

      // The blocks of member 2: natom + 7 lines in pso_ini (Bohr), natom + 8 in pso_opt.
      const int natom = 2 * c.formula;
      const auto ini = lines_of(dir.read("results/pso_ini_1"));
      const auto opt = lines_of(dir.read("results/pso_opt_1"));
      ASSERT_EQ(ini.size(), 2u * (natom + 7)) << dir.read("results/pso_ini_1");
      ASSERT_EQ(opt.size(), 2u * (natom + 8)) << dir.read("results/pso_opt_1");
      const size_t i0 = natom + 7, o0 = natom + 8;
      EXPECT_EQ(opt[o0], "610612509");
      base::Mat3 bohr{}, angstrom{};
      for (int k = 0; k < 3; ++k) {
        bohr[k] = row_of(ini[i0 + 1 + k]);
        angstrom[k] = row_of(opt[o0 + 3 + k]);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(angstrom[k][j], bohr[k][j] * 0.529177, 1e-5) << opt[o0 + 3 + k];
      }
      const double volume_bohr = std::abs(base::dot(bohr[0], base::cross(bohr[1], bohr[2])));
      const double volume = std::abs(base::dot(angstrom[0], base::cross(angstrom[1], angstrom[2])));
      EXPECT_NEAR(volume, volume_bohr * std::pow(0.529177, 3), 1e-4);
      if (c.status != 0) continue;  // the generation failed whole: no record is written
      // struct.dat: each member's initial record, then its optimised one.
      const std::string archive = dir.read("results/struct.dat");
      std::vector<double> volumes;
      for (size_t p = archive.find(" Volume="); p != std::string::npos; p = archive.find(" Volume=", p + 1))
        volumes.push_back(std::stod(archive.substr(p + 8)));
      ASSERT_EQ(volumes.size(), 4u) << archive;
      EXPECT_NEAR(volumes[3], volumes[2], 1e-4) << archive;
      EXPECT_NEAR(volumes[3], volume, 1e-3) << archive;
    }
}
