// Energy readers: the fixture outputs of codes that cannot run here, and real
// LAMMPS, CP2K and PWscf runs. A read after a failed run never returns the
// energy of an earlier candidate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/services.h"
#include "base/textio.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "surface/toolkit/xtools.h"

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::TempDir;
using namespace xtools;

namespace {

const std::string kFixtures = VELTRIS_SOURCE_DIR "/tests/fixtures/surface/";

// The last value of a tagged line, read independently of the readers.
double last_field(const std::string& file, const std::string& word, size_t item) {
  std::ifstream in(file);
  std::string line, found;
  while (std::getline(in, line))
    if (line.find(word) != std::string::npos) found = line;
  std::istringstream s(found);
  std::string w;
  for (size_t k = 0; k < item; ++k) s >> w;
  return std::stod(w);
}

}  // namespace

TEST(SurfaceEnergy, TaggedLineReadersOnFixtures) {
  TempDir dir;
  double e = 1.5;
  bool ok = false;
  read_energy_vasp(e, kFixtures + "OUTCAR", ok);
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(e, -42.33);  // the last of either tag, lookalike lines ignored
  EXPECT_DOUBLE_EQ(get_fitness_vasp(kFixtures + "OUTCAR"), -42.33);
  e = 1.5;
  read_energy_vasp(e, "absent/OUTCAR", ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(e, 1.5);
  EXPECT_EQ(get_fitness_vasp("absent/OUTCAR"), kFailure);

  read_energy_dftb(e, kFixtures + "detailed.out", ok);
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(e, -95.2);
  read_energy_gulp(e, kFixtures + "gulp.grs", ok);
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(e, -34.7012);

  testing::internal::CaptureStdout();
  read_energy_dftb(e, " absent.out ", ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(e, kFailure);
  read_energy_gulp(e, "absent.grs", ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(get_fitness_dftb("absent.out"), kFailure);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "FILE:absent.out does not exist\nFILE:absent.grs does not exist\nFILE:absent.out does not exist\n");

  // a short or non-numeric tagged line is no energy
  for (const char* text : {"  energy  without entropy=\n", "  enthalpy is TOTEN\n",
                           "  enthalpy is TOTEN = abc eV\n", "  energy  without entropy= NaN x\n"}) {
    dir.write("OUTCAR", text);
    read_energy_vasp(e, "OUTCAR", ok);
    EXPECT_FALSE(ok) << text;
  }
  // an existing file without a tagged line reads to its end: no failure, no energy
  dir.write("OUTCAR", "nothing here\n");
  read_energy_vasp(e, "OUTCAR", ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(e, kFailure);
}

// A code stopped while writing (a time limit, a full disk) leaves its last
// line without the newline: a number there may be cut short, so it is no
// value, and the reader keeps the last whole line's.
TEST(SurfaceEnergy, ALastLineWithoutItsNewlineIsNoValue) {
  TempDir dir;
  struct Case {
    const char* what;
    void (*read)(double&, const std::string&, bool&);
    std::string text;
    double value;
  } cases[] = {
      {"VASP", read_energy_vasp,
       "  energy  without entropy=      -3.50000000  energy(sigma->0) =      -3.40000000\n"
       "  energy  without entropy=      -1",
       -3.5},
      {"GULP", read_energy_gulp, "totalenergy          -8.5000 eV\ntotalenergy          -1", -8.5},
      {"DFTB+", read_energy_dftb, "Total energy:   -1.0000 H  -27.2114 eV\nTotal energy:   -2.0000 H   -5", -27.2114},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("out", c.text);
    double e = 0.0;
    bool ok = false;
    c.read(e, "out", ok);
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(e, c.value);
  }
  dir.write("OUTCAR", "  energy  without entropy=      -1");
  EXPECT_EQ(get_fitness_vasp("OUTCAR"), kFailure);
}

TEST(SurfaceEnergy, DftbEnergyPerAtomAndShells) {
  TempDir dir;
  dir.write("geom.out.gen", "8 S\nSi\n");
  fs::copy_file(kFixtures + "detailed.out", "detailed.out");
  EXPECT_DOUBLE_EQ(get_fitness_dftb("detailed.out"), -95.2 / 8);
  dir.write("detailed.out", "SCC is NOT converged\n");
  EXPECT_EQ(get_fitness_dftb("detailed.out"), kFailure) << "a failed run is not 610612509/n";
  fs::copy_file(kFixtures + "detailed.out", "detailed.out", fs::copy_options::overwrite_existing);
  dir.write("geom.out.gen", "x F\n");
  EXPECT_EQ(get_fitness_dftb("detailed.out"), kFailure);
  fs::remove("geom.out.gen");
  EXPECT_EQ(get_fitness_dftb("detailed.out"), kFailure);

  // a template directory whose name needs quoting in a shell
  const std::string odd = "skf dir 'x'";
  fs::create_directories(odd);
  for (const char* f : {"Si-Si.skf", "O-O.skf", "Ce-Ce.skf"}) fs::copy_file(kFixtures + f, odd + "/" + f);
  EXPECT_EQ(dftb_maxangularm("Si      ", odd), 'd');
  EXPECT_EQ(dftb_maxangularm("O", odd), 's');
  EXPECT_EQ(dftb_maxangularm("Ce", odd), 'f');
  EXPECT_EQ(dftb_maxangularm("Fe", odd), 'X');
  std::string here;
  get_current_dir(here);
  EXPECT_EQ(fs::path(here), fs::current_path());
}

TEST(SurfaceEnergy, RealLammpsCp2kAndPwscf) {
  TempDir dir;
  writepytools();
  const std::string cand = "results/Generation_1/Indv_1 'q'";
  fs::create_directories(cand);
  // LAMMPS: silicon with Stillinger-Weber, no steps
  dir.write(cand + "/in.sw",
            "units metal\nboundary p p p\nlattice diamond 5.431\nregion box block 0 1 0 1 0 1\n"
            "create_box 1 box\ncreate_atoms 1 box\nmass 1 28.086\npair_style sw\n"
            "pair_coeff * * /usr/share/lammps/potentials/Si.sw Si\n"
            "displace_atoms all random 0.05 0.05 0.05 12345\nthermo_style custom step pe press\n"
            "dump d all custom 1 relax.lammpstrj id type x y z\nrun 0\nvariable e equal pe\n"
            "variable p equal press\nprint \"Pressure = ${p}\"\nprint \"Enthalpy = ${e}\"\n");
  // CP2K: H2 single point
  dir.write(cand + "/h2.inp",
            "&GLOBAL\n PROJECT h2\n RUN_TYPE ENERGY\n PRINT_LEVEL LOW\n&END GLOBAL\n&FORCE_EVAL\n METHOD Quickstep\n"
            " &DFT\n  BASIS_SET_FILE_NAME BASIS_SET\n  POTENTIAL_FILE_NAME GTH_POTENTIALS\n"
            "  &MGRID\n   CUTOFF 100\n  &END MGRID\n  &SCF\n   EPS_SCF 1.0E-5\n   MAX_SCF 30\n  &END SCF\n"
            "  &XC\n   &XC_FUNCTIONAL PADE\n   &END XC_FUNCTIONAL\n  &END XC\n &END DFT\n &SUBSYS\n"
            "  &CELL\n   ABC 4.0 4.0 4.0\n  &END CELL\n  &COORD\n   H 0.0 0.0 0.0\n   H 0.74 0.0 0.0\n  &END COORD\n"
            "  &KIND H\n   BASIS_SET SZV-GTH-PADE\n   POTENTIAL GTH-PADE-q1\n  &END KIND\n &END SUBSYS\n&END FORCE_EVAL\n");
  // PWscf: two-atom silicon, relaxed (already at rest), with its structure
  // file as the surface writer leaves it (the composition the script reads)
  dir.write(cand + "/si.in",
            "&control\n calculation = 'relax'\n pseudo_dir = '/usr/share/espresso/pseudo'\n outdir = './tmp'\n/\n"
            "&system\n ibrav = 2, celldm(1) = 10.2, nat = 2, ntyp = 1, ecutwfc = 12.0\n/\n&electrons\n/\n&ions\n/\n"
            "ATOMIC_SPECIES\n Si 28.086 Si.pz-vbc.UPF\nATOMIC_POSITIONS alat\n Si 0.00 0.00 0.00\n"
            " Si 0.25 0.25 0.25\nK_POINTS automatic\n 2 2 2 0 0 0\n");
  dir.write(cand + "/AtomNumInfo.dat", " NumberOfAtoms =           2\n NameOfAtoms =Si      \n NumberOfFormula = 1\n");
  dir.write(cand + "/pwscf", " CELL_PARAMETERS\n -5.1 0.0 5.1\n 0.0 5.1 5.1\n -5.1 5.1 0.0\n ATOMIC_POSITIONS crystal\n"
                             "Si     0.000000    0.000000    0.000000\nSi     0.250000    0.250000    0.250000\n");
  const auto r = run_command("cd \"" + cand + "\" && lmp -in in.sw -log log.lammps >/dev/null 2>&1 && "
                             "OMP_NUM_THREADS=1 cp2k -i h2.inp -o out.cp2k >/dev/null 2>&1 && "
                             "OMP_NUM_THREADS=1 pw.x -in si.in > out.pw 2>&1; echo $?");
  ASSERT_EQ(r.out, "0\n");
  const std::string c = cand + "/";
  double e = 0.0;
  bool ok = false;
  read_energy_lammps(e, cand, ok);
  ASSERT_TRUE(ok);
  EXPECT_NEAR(e, last_field(c + "log.lammps", "Enthalpy =", 3) / 8, 1e-9);
  // the thermo pe of the same run, per atom
  {
    std::ifstream in(c + "log.lammps");
    std::string line;
    double pe = 0;
    while (std::getline(in, line))
      if (textio::trim(line).rfind("0 ", 0) == 0 && line.find("Loop") == std::string::npos) pe = std::stod(line.substr(line.find_first_not_of(' ') + 1));
    EXPECT_NEAR(e, pe / 8, 1e-5);
  }
  read_energy_cp2k(e, cand, ok);
  ASSERT_TRUE(ok);
  EXPECT_NEAR(e, last_field(c + "out.cp2k", "ENERGY|", 9) * 27.2113845, 1e-9);
  read_energy_pwscf(e, cand, ok);
  ASSERT_TRUE(ok) << dir.read(c + "enth.tmp");
  EXPECT_NEAR(e, last_field(c + "out.pw", "!    total energy", 5), 1e-12);

  // the next candidate's runs failed: no energy, and nothing of the previous one
  const std::string failed = "results/Generation_1/Indv_2";
  fs::create_directories(failed);
  e = 7.0;
  read_energy_lammps(e, failed, ok);
  EXPECT_FALSE(ok);
  read_energy_cp2k(e, failed, ok);
  EXPECT_FALSE(ok);
  read_energy_pwscf(e, failed, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(e, 7.0);
  dir.write(failed + "/out.cp2k", " ENERGY| Total FORCE_EVAL ( QS ) energy [a.u.]:   NaN\n");
  dir.write(failed + "/out.pw", "!    total energy              =     -1.0 Ry\n");
  read_energy_cp2k(e, failed, ok);
  EXPECT_FALSE(ok);
  read_energy_pwscf(e, failed, ok);
  EXPECT_FALSE(ok);
  // the earlier candidate's copies went before the failed reads
  for (const char* scratch : {"num_tmp", "log.lammps", "relax.lammpstrj"}) EXPECT_FALSE(fs::exists(scratch)) << scratch;
}
