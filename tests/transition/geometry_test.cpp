// The mode's NEB step and geometry routines: brinv against numpy, dist against
// ASE's minimum-image distances, the NEB force and step, and the slot update.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "base/random.h"
#include "relax/relax_support.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "transition/ts_fixture.h"

using testing_support::sh_quote;

using namespace transtatemodule;
using testing_support::run_command;
using testing_support::TempDir;

namespace {

std::string numbers(const base::Mat3& m) {
  std::ostringstream s;
  s.precision(17);
  for (const auto& r : m)
    for (double v : r) s << v << " ";
  return s.str();
}

}  // namespace

TEST(Geometry, InverseAgreesWithNumpyAndRefusesSingularCells) {
  relax_test::use_system_python();
  const base::Mat3 cases[] = {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
                              {{{2, 0, 0}, {0, 4, 0}, {0, 0, 5}}},
                              {{{4.1, 0.3, -0.2}, {1.7, 3.9, 0.4}, {-0.6, 0.8, 6.3}}}};
  for (const auto& a : cases) {
    base::Mat3 b{};
    ASSERT_TRUE(brinv(a, b));
    const auto o = run_command("python3 -c 'import numpy, sys; a = numpy.array([float(x) for x in sys.argv[1:]])"
                               ".reshape(3, 3); print(\" \".join(\"%.17g\" % v for v in numpy.linalg.inv(a).ravel()))' " +
                               numbers(a));
    std::istringstream want(o.out);
    for (const auto& r : b)
      for (double v : r) {
        double w = 0;
        ASSERT_TRUE(want >> w) << o.out;
        EXPECT_NEAR(v, w, 1e-13);
      }
  }
  base::Mat3 b = base::identity3();
  EXPECT_FALSE(brinv({{{1, 2, 3}, {2, 4, 6}, {0, 0, 1}}}, b));
  EXPECT_EQ(b, base::identity3());  // untouched
}

TEST(Geometry, CloseAtomsAgreeWithAseMinimumImage) {
  relax_test::use_system_python();
  TempDir dir;
  ts_test::set_run({2, 2}, 3, 1);
  // A skewed cell (vectors as columns for dist); atom pairs close to 0.8 A across boundaries.
  const base::Mat3 rows{{{4.0, 0.0, 0.0}, {2.9, 3.1, 0.0}, {0.7, -0.5, 3.6}}};
  const base::Mat3 cols = base::transpose(rows);
  base::seed_random(5);
  // Random sets of four atoms, atom 4 placed 0.6 to 1.0 A from an image of atom 1.
  const int kSets = 40;
  std::vector<bool> flags;
  std::ostringstream sets;
  sets.precision(17);
  for (int t = 0; t < kSets; ++t) {
    std::vector<base::Vec3> f;
    for (int a = 0; a < 4; ++a) f.push_back({base::random_uniform(), base::random_uniform(), base::random_uniform()});
    const double r = 0.6 + 0.4 * base::random_uniform();
    for (int k = 0; k < 3; ++k) f[3][k] = f[0][k] + (k == 0 ? r / 4.0 : 0.0) + (t % 2 ? 1.0 : 0.0);
    for (int a = 0; a < 4; ++a) tau_ts(a / 2, a % 2) = f[a];
    bool ok = false;
    dist(cols, 4, ok);
    flags.push_back(ok);
    for (const auto& v : f) sets << v[0] << " " << v[1] << " " << v[2] << " ";
    sets << "\n";
  }
  dir.write("sets", sets.str());
  std::ostringstream py;
  py.precision(17);
  py << "python3 -c 'from ase import Atoms\nfor line in open(\"sets\"):\n v = [float(x) for x in line.split()]\n"
        " a = Atoms(\"Al4\", cell=[";
  for (const auto& row : rows) py << "[" << row[0] << "," << row[1] << "," << row[2] << "],";
  py << "], scaled_positions=[v[0:3], v[3:6], v[6:9], v[9:12]], pbc=True)\n"
        " d = a.get_all_distances(mic=True)\n"
        " print(int(min(d[i][j] for i in range(4) for j in range(i + 1, 4)) >= 0.8))'";
  const auto o = run_command("cd " + sh_quote(dir.path()) + " && " + py.str());
  std::istringstream want(o.out);
  int close = 0, far = 0;
  for (int t = 0; t < kSets; ++t) {
    int w = -1;
    ASSERT_TRUE(want >> w) << o.out;
    EXPECT_EQ(flags[t], w == 1) << t;
    (w == 1 ? far : close) += 1;
  }
  EXPECT_GT(close, 0);
  EXPECT_GT(far, 0);
  // No atoms leaves the flag as it was.
  bool flag = false;
  dist(cols, 0, flag);
  EXPECT_FALSE(flag);
  // Atoms (1,1,1) A apart no longer fail: only true distances count.
  ts_test::set_run({2}, 3, 1);
  tau_ts(0, 0) = {0.1, 0.1, 0.1};
  tau_ts(0, 1) = {0.35, 0.35, 0.35};
  dist(base::Mat3{{{4, 0, 0}, {0, 4, 0}, {0, 0, 4}}}, 2, flag);
  EXPECT_TRUE(flag);
}

TEST(Geometry, CoordinateHelpers) {
  ts_test::set_run({1}, 3, 1);
  std::vector<base::Vec3> x{{2, 2.5, 3}}, old;
  car2cry(x, {{{4, 0, 0}, {0, 5, 0}, {0, 0, 6}}}, old, 1);
  EXPECT_EQ(x[0], (base::Vec3{0.5, 0.5, 0.5}));
  EXPECT_EQ(old, x);
  std::vector<base::Vec3> c;
  cry2car({{0.5, 0.5, 0.5}}, {{{4, 0, 0}, {1, 5, 0}, {0, 0, 6}}}, c, 1);
  EXPECT_EQ(c[0], (base::Vec3{2.5, 2.5, 3}));
  std::vector<base::Vec3> u;
  return_unit({{3, 4, 0}}, 1, u);
  EXPECT_NEAR(u[0][0], 0.6, 1e-15);
  return_unit({{0, 0, 0}}, 1, u);
  EXPECT_EQ(u[0], (base::Vec3{}));
}

TEST(Geometry, NebStepMovesInAngstromAlongTheNebForce) {
  // One atom, three structures per path: the image is the climbing image and
  // its force is F - 2 (F.t) t; the step is 0.005 F angstrom in a non-cubic cell.
  ts_test::set_run({1}, 3, 1);
  auto& pop = structmodule::t_pstruct;
  const base::Mat3 lat{{{5, 0, 0}, {1, 4, 0}, {0, 0, 8}}};
  for (int j = 0; j < 3; ++j) {
    pop[j].lat_matrix = lat;
    pop[j].pos = {{0.2 + 0.1 * j, 0.3, 0.5}};
  }
  pop[1].energy = -3.0;
  force_scf2(1, 0) = {2.0, 1.0, -1.0};
  base::Mat3 out{};
  std::vector<base::Vec3> tau;
  neb(2, 1, out, tau);
  // The tangent runs along a: t = (1, 0, 0); the NEB force is (-2, 1, -1).
  const base::Vec3 moved = base::frac_to_cart_rows(tau[0], lat);
  const base::Vec3 start = base::frac_to_cart_rows(pop[1].pos[0], lat);
  const double want[3] = {-2.0, 1.0, -1.0};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(moved[k] - start[k], 0.004999999888241291 * want[k], 1e-12);
  EXPECT_EQ(out, lat);
  EXPECT_EQ(tau_ts(0, 0), tau[0]);

  // A zero energy gives no tangent: the force is the external one, not NaN.
  pop[1].energy = 0.0;
  neb(2, 1, out, tau);
  const base::Vec3 m2 = base::frac_to_cart_rows(tau[0], lat);
  EXPECT_NEAR(m2[0] - start[0], 0.004999999888241291 * 2.0, 1e-12);
  // An end state comes back as it is.
  neb(1, 1, out, tau);
  EXPECT_EQ(tau[0], pop[0].pos[0]);
}

TEST(Geometry, SlotUpdateKeepsAndRestoresTheEndStates) {
  relax_test::use_system_python();
  TempDir dir;
  relax_test::install_scripts();
  ts_test::set_run({1}, 2, 2);
  const auto outcar = [](double e) {
    return " POSITION                                       TOTAL-FORCE (eV/Angst)\n ------------------\n"
           "  0.0 0.0 0.0   0.1 0.2 0.3\n ------------------\n    total drift:  0 0 0\n"
           "  energy  without entropy= " + std::to_string(e) + "  energy(sigma->0) = 0.0\n";
  };
  dir.write("CONTCAR_PSO", "s\n1.0\n4 0 0\n0 4 0\n0 0 4\n1\nDirect\n0.25 0.5 0.75\n");
  dir.write("OUTCAR", outcar(-1.5));
  updatets(1, 1);  // first pass, first slot: kept as OUTCAR_m1
  EXPECT_EQ(structmodule::t_pstruct[0].energy, -1.5);
  EXPECT_NEAR(force_scf2(0, 0)[2], 0.3, 1e-12);
  dir.write("OUTCAR", outcar(-2.5));
  updatets(1, 2);  // the final state of the first path: kept as OUTCAR_m2
  dir.write("OUTCAR", outcar(-7.0));
  updatets(2, 3);  // an initial state later on takes OUTCAR_m1's result back
  EXPECT_EQ(structmodule::t_pstruct[2].energy, -1.5);
  updatets(2, 4);
  EXPECT_EQ(structmodule::t_pstruct[3].energy, -2.5);
  EXPECT_NEAR(structmodule::t_pstruct[3].pos[0][2], 0.75, 1e-12);
  // A structure file that does not fit the slot fails it.
  dir.write("CONTCAR_PSO", "s\n1.0\n4 0 0\n0 4 0\n0 0 4\n2\nDirect\n0 0 0\n0.5 0 0\n");
  updatets(2, 3);
  EXPECT_EQ(structmodule::t_pstruct[2].energy, failure_value);
}
