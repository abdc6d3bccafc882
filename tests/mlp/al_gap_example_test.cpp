// The bundled GAP example (examples/Al_gap: a LAMMPS-made training set of the
// Jacobsen-Norskov-Puska aluminium EAM) through veltris.x: the fit without a
// jitter stops instead of writing a model that is eV per atom off; with the
// example's settings the held-out errors are small and the model relaxes
// cubic, sheared and rattled 32-atom cells to its own fcc minimum, which
// LAMMPS's box/relax tri on the same EAM confirms.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/result_text.h"
#include "support/run_program.h"
#include "support/tempdir.h"

using testing_support::sh_quote;
using testing_support::veltris_word;

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::TempDir;

namespace {

using testing_support::slurp;

const fs::path kAlGapExample = VELTRIS_SOURCE_DIR "/examples/Al_gap";
const double kA0 = 3.9876;  // the EAM's fcc lattice constant, for the starts

testing_support::RunResult veltris(const fs::path& dir) {
  return run_command("cd " + sh_quote(dir) + " && PATH=/usr/bin:/bin OMP_NUM_THREADS=2 " + veltris_word() + " 2>&1");
}

double printed(const std::string& out, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(label + "\\s*(\\S+)"))) return -1;
  return std::stod(m[1]);
}

// The example's fit in dir (files copied), run to the end; its output.
std::string fit(const fs::path& dir) {
  for (const char* f : {"config", "test", "neural.in", "input.dat"}) fs::copy_file(kAlGapExample / f, dir / f);
  const auto r = veltris(dir);
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

// 32 fcc atoms in a 2x2x2 cell of edge 2 a, gamma in degrees, coordinates moved
// by up to `rattle` A (a fixed pattern).
std::string gulpinput(double a, double gamma, double rattle, const std::string& keys) {
  const double g = gamma * M_PI / 180.0, e = 2 * a;
  const double lat[3][3] = {{e, 0, 0}, {e * std::cos(g), e * std::sin(g), 0}, {0, 0, e}};
  const double fcc[4][3] = {{0, 0, 0}, {0, .5, .5}, {.5, 0, .5}, {.5, .5, 0}};
  std::ostringstream o;
  o.precision(12);
  o << "opti conj\ntitle\n";
  for (const auto& r : lat) o << r[0] << ' ' << r[1] << ' ' << r[2] << '\n';
  o << "cartesian\n";
  int k = 0;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int l = 0; l < 2; ++l)
        for (const auto& f : fcc) {
          const double u[3] = {(f[0] + i) / 2, (f[1] + j) / 2, (f[2] + l) / 2};
          o << "Al core";
          for (int c = 0; c < 3; ++c)
            o << ' ' << u[0] * lat[0][c] + u[1] * lat[1][c] + u[2] * lat[2][c] + rattle * std::sin(2.3 * k++);
          o << '\n';
        }
  o << "space\n1\n" << keys;
  return o.str();
}

struct GapCell {
  double len[3] = {0, 0, 0}, ang[3] = {0, 0, 0}, e = 0;  // lengths sorted, degrees, eV/atom
  std::string out;
};

// Relaxes `gulp` in dir on the model there; the cell of CONTCAR read by ASE.
GapCell relax_cell(const fs::path& dir, const std::string& gulp) {
  std::ofstream(dir / "gulpinput") << gulp;
  GapCell c;
  const auto r = veltris(dir);
  c.out = r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  const auto p = run_command("cd " + sh_quote(dir) +
                             " && /usr/bin/python3 -c \"import ase.io; a = ase.io.read('CONTCAR', format='vasp'); "
                             "print(*sorted(a.cell.lengths()), *a.cell.angles())\"");
  std::istringstream in(p.out);
  in >> c.len[0] >> c.len[1] >> c.len[2] >> c.ang[0] >> c.ang[1] >> c.ang[2];
  std::smatch m;
  const std::string outcar = slurp(dir / "OUTCAR");
  if (std::regex_search(outcar, m, std::regex("energy  without entropy=\\s*\\S+\\s+(\\S+)"))) c.e = std::stod(m[1]);
  return c;
}

void expect_same_minimum(const GapCell& got, const GapCell& ref, const std::string& what) {
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(got.len[k], ref.len[k], 0.005 * ref.len[k]) << what << got.out;
    EXPECT_NEAR(got.ang[k], 90.0, 0.1) << what << got.out;
  }
  EXPECT_NEAR(got.e, ref.e, 0.002) << what << got.out;
  EXPECT_TRUE(got.out.find("** Energy convergence**") != std::string::npos ||
              got.out.find("**Gtol satisfied**") != std::string::npos)
      << what << got.out;
  EXPECT_EQ(got.out.find("NOT CONVERGED"), std::string::npos) << what << got.out;
}

}  // namespace

TEST(AlGapExample, FitWithoutJitterStopsAndLeavesNoUsableModel) {
  TempDir t;
  for (const char* f : {"config", "test", "neural.in"}) fs::copy_file(kAlGapExample / f, t.path() / f);
  std::string input = slurp(kAlGapExample / "input.dat");
  input = std::regex_replace(input, std::regex("sigma_jitter = 1e-3\n"), "");
  ASSERT_EQ(input.find("sigma_jitter"), std::string::npos);
  std::ofstream(t.path() / "input.dat") << input;
  std::ofstream(t.path() / "gap_parameters") << "an earlier model\n";
  const auto r = veltris(t.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("THERE IS AN UNEXPECTED ERROR IN MATRIX INVERSION"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("+---"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sigma_jitter"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("RMSE"), std::string::npos) << r.out;  // no prediction with that model
  EXPECT_FALSE(fs::exists(t.path() / "gap_parameters"));
  EXPECT_EQ(slurp(t.path() / "gap_parameters.old1"), "an earlier model\n");
}

TEST(AlGapExample, FitPredictsTheHeldOutSetAndRelaxesTheBundledStart) {
  TempDir t;
  const std::string out = fit(t.path());
  // Held-out errors: about 1.2 meV/atom and 0.04 eV/A.
  EXPECT_GE(printed(out, "RMSE ENERGY:"), 0.0) << out;
  EXPECT_LE(printed(out, "RMSE ENERGY:"), 0.003) << out;
  EXPECT_LE(printed(out, "RMSE FORCE:"), 0.1) << out;
  ASSERT_TRUE(fs::exists(t.path() / "gap_parameters"));

  // The bundled relaxation, with its own input and the model just fitted, at
  // the default tolerances; LAMMPS relaxes the same start on the EAM.
  const fs::path rel = t.path() / "relax";
  fs::create_directories(rel);
  fs::copy_file(kAlGapExample / "relax" / "input.dat", rel / "input.dat");
  fs::copy_file(t.path() / "gap_parameters", rel / "gap_parameters");
  const GapCell got = relax_cell(rel, slurp(kAlGapExample / "relax" / "gulpinput"));

  // LAMMPS: the start converted to a data file by ASE, box/relax tri.
  std::ofstream(rel / "conv.py") << "import ase.io, numpy as np\nfrom ase import Atoms\n"
                                    "l = open('gulpinput').read().split('\\n')\n"
                                    "cell = np.array([[float(x) for x in l[k].split()] for k in (2, 3, 4)])\n"
                                    "pos = [[float(x) for x in s.split()[2:5]] for s in l[6:] if s.startswith('Al ')]\n"
                                    "ase.io.write('start.lmp', Atoms('Al%d' % len(pos), positions=pos, cell=cell, "
                                    "pbc=True), format='lammps-data')\n";
  std::ofstream(rel / "in.lmp")
      << "units metal\natom_style atomic\nbox tilt large\nread_data start.lmp\nmass 1 26.982\n"
         "pair_style eam\npair_coeff 1 1 /usr/share/lammps/potentials/Al_jnp.eam\n"
         "fix 1 all box/relax tri 0.0 vmax 0.001\nmin_style cg\nminimize 0 1e-10 10000 100000\n"
         "print \"RESULT $(lx:%.8f) $(ly:%.8f) $(lz:%.8f) $(xy:%.8f) $(xz:%.8f) $(yz:%.8f) $(pe/atoms:%.8f)\"\n";
  const auto lmp = run_command("cd " + sh_quote(rel) +
                               " && PATH=/usr/bin:/bin /usr/bin/python3 conv.py && lmp -in in.lmp -log none -echo "
                               "none 2>&1 | grep '^RESULT'");
  std::istringstream in(lmp.out.substr(lmp.out.find(' ') + 1));
  double lx = 0, ly = 0, lz = 0, xy = 1, xz = 1, yz = 1, e_lmp = 0;
  ASSERT_TRUE(in >> lx >> ly >> lz >> xy >> xz >> yz >> e_lmp) << lmp.out;
  // LAMMPS keeps the cell in its frame: an fcc cell at rest is cubic there.
  for (double tilt : {xy, xz, yz}) EXPECT_NEAR(tilt, 0.0, 2e-3) << lmp.out;
  for (double edge : {lx, ly, lz}) EXPECT_NEAR(edge, 2 * kA0, 2e-3) << lmp.out;
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(got.len[k], lx, 0.005 * lx) << got.out;
    EXPECT_NEAR(got.ang[k], 90.0, 0.1) << got.out;
  }
  // The model's error on this set is about 1 meV/atom RMS.
  EXPECT_NEAR(got.e, e_lmp, 0.005) << got.out;
  EXPECT_EQ(got.out.find("NOT CONVERGED"), std::string::npos) << got.out;
}

TEST(AlGapExample, CubicShearedAndRattledStartsReachTheModelsOwnMinimum) {
  TempDir t;
  fit(t.path());
  std::string input = slurp(t.path() / "input.dat");
  std::ofstream(t.path() / "input.dat") << std::regex_replace(input, std::regex("MLP_IMODE = 2"), "MLP_IMODE = 1");
  // The model's own minimum: the cubic cell relaxed to tight tolerances.
  const GapCell ref = relax_cell(t.path(), gulpinput(kA0 * 1.01, 90.0, 0.0, "maxcycle 300\ngtol 0.0002\nftol 0.0000001\n"));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(ref.len[k], 2 * kA0, 0.005 * 2 * kA0) << ref.out;
  // At the default settings: a sheared cell (gamma 86.56) once stopped at once
  // on the gradient norm, its shear stress at 20 kB.
  expect_same_minimum(relax_cell(t.path(), gulpinput(kA0, 86.56, 0.0, "")), ref, "sheared");
  expect_same_minimum(relax_cell(t.path(), gulpinput(kA0, 86.56, 0.1, "")), ref, "sheared and rattled");
  expect_same_minimum(relax_cell(t.path(), gulpinput(kA0 * 0.99, 90.0, 0.1, "")), ref, "rattled cubic");
}
