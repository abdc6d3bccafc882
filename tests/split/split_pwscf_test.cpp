// Split mode with real PWscf: the user's loop runs pw.x on a header, the
// member's pwscf_<i> and a k-point card; ASE reads each kept output.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/pseudo.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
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
  auto r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  // The user's jobs; each output is kept aside for the oracle.
  r = run_command("cd '" + dir.path().string() +
                  "' && mkdir kept && for i in 1 2; do cat pw_input pwscf_$i > in_$i; "
                  "printf 'K_POINTS automatic\\n 2 2 2 0 0 0\\n' >> in_$i; "
                  "OMP_NUM_THREADS=1 pw.x -in in_$i > out.pw_$i 2>&1; cp out.pw_$i kept/; done");
  ASSERT_EQ(r.status, 0) << r.out;
  r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;

  const std::string text = dir.read("results/struct.dat");
  for (size_t p = text.find("Energy="); p != std::string::npos; p = text.find("Energy=", p + 1))
    c.recorded.push_back(std::stod(text.substr(p + 7)));
  std::ostringstream pressure;
  pressure << press;
  const auto o = run_command("cd '" + dir.path().string() +
                             "' && /usr/bin/python3 -c \"import ase.io, ase.units as u\n"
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
