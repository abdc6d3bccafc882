// Path building and renewal: images against ASE's interpolation, the
// minimum-image displacements, single-precision fractions and the mapping renewal.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "base/random.h"
#include "relax/relax_support.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "transition/ts_fixture.h"

using testing_support::sh_quote;

using namespace transtatemodule;
using testing_support::TempDir;

namespace {

// Two species (2 + 1 atoms) in a skewed cell; every displacement stays well
// below half a cell, so the minimum image is the same in any convention.
const char* const kEndStates =
    "initial\n1.0\n 5.0 0.0 0.0\n 0.8 4.6 0.0\n 0.3 -0.4 6.1\n2 1\nDirect\n"
    " 0.95 0.10 0.20\n 0.40 0.45 0.50\n 0.70 0.85 0.05\n"
    "final\n1.0\n 5.0 0.0 0.0\n 0.8 4.6 0.0\n 0.3 -0.4 6.1\n2 1\nDirect\n"
    " 0.05 0.02 0.31\n 0.52 0.37 0.41\n 0.78 0.97 0.93\n";

// ASE's linear interpolation (Cartesian, minimum image) of the same end states:
// one line of Cartesian positions per image, then the cell.
const char* const kAseImages = R"PY(
import sys
import numpy as np
from ase import Atoms
from ase.neb import NEB
L = int(sys.argv[1])
lines = open("IF_struct.dat").read().split("\n")
def block(at):
    cell = [[float(x) for x in lines[at + i].split()] for i in (2, 3, 4)]
    pos = [[float(x) for x in lines[at + 7 + a].split()] for a in range(3)]
    return Atoms("Al3", scaled_positions=pos, cell=cell, pbc=True)
a, b = block(0), block(10)
images = [a] + [a.copy() for _ in range(L - 2)] + [b]
NEB(images).interpolate(mic=True, apply_constraint=False)
for im in images[:-1]:
    print(" ".join("%.15f" % v for v in im.get_positions().ravel()))
    print(" ".join("%.15f" % v for v in np.array(im.get_cell()).ravel()))
)PY";

}  // namespace

TEST(PathBuilding, IdentityPathMatchesAseInterpolation) {
  relax_test::use_system_python();
  TempDir dir;
  dir.write("IF_struct.dat", kEndStates);
  dir.write("images.py", kAseImages);
  ts_test::set_run({2, 1}, 5, 2);
  readisfs();
  const auto o = testing_support::run_command("cd " + sh_quote(dir.path()) + " && python3 images.py 5");
  std::istringstream ase(o.out);
  std::vector<base::Vec3> tau;
  base::Mat3 lat{};
  for (int j = 1; j <= 4; ++j) {  // the last image is the final state shifted towards its partners
    structtranstate(1, j, tau, lat);
    ASSERT_EQ(tau.size(), 3u);
    for (const auto& f : tau) {
      const base::Vec3 x = base::frac_to_cart_rows(f, lat);
      for (double v : x) {
        double want = 0;
        ASSERT_TRUE(ase >> want) << o.out;
        EXPECT_NEAR(v, want, 1e-9) << "slot " << j;
      }
    }
    for (const auto& row : lat)
      for (double v : row) {
        double want = 0;
        ase >> want;
        EXPECT_NEAR(v, want, 1e-12);
      }
  }
  // The first structure is the initial state exactly; the last keeps the final
  // lattice exactly and moves 0.95 -> 0.05 through the boundary (to 1.05).
  structtranstate(1, 1, tau, lat);
  EXPECT_EQ(tau[0], (base::Vec3{0.95, 0.10, 0.20}));
  EXPECT_EQ(lat, lat_matrix_trs);
  structtranstate(1, 5, tau, lat);
  EXPECT_EQ(lat, lat_matrix_trs2);
  EXPECT_NEAR(tau[0][0], 1.05, 1e-12);
  EXPECT_NEAR(tau[2][2], 0.93 - 1.0, 1e-12);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(dist_atom(0, 0, i), i);
}

TEST(PathBuilding, MinimumImageAndSinglePrecisionFractions) {
  const struct {
    double from, to, want;
  } cases[] = {{0.9, 0.1, 0.2}, {0.0, 0.7, -0.3}, {0.7, 0.0, 0.3}, {0.0, 0.5, 0.5}, {0.5, 0.0, 0.5}, {0.0, 1.7, 0.7}};
  for (const auto& c : cases) EXPECT_NEAR(dmin({c.to, 0, 0}, {c.from, 0, 0})[0], c.want, 1e-15) << c.from << " " << c.to;

  // Two images per path: the inner fractions are the single-precision thirds.
  TempDir dir;
  dir.write("IF_struct.dat",
            "i\n1.0\n4 0 0\n0 4 0\n0 0 4\n1\nDirect\n0.9 0 0\nf\n1.0\n4 0 0\n0 4 0\n0 0 4\n1\nDirect\n0.1 0 0\n");
  ts_test::set_run({1}, 4, 1);
  readisfs();
  std::vector<base::Vec3> tau;
  base::Mat3 lat{};
  const double want[] = {0.9, 0.9 + 0.2 * 0.3333333432674408, 0.9 + 0.2 * 0.6666666865348816, 0.9 + 0.2};
  for (int j = 1; j <= 4; ++j) {
    structtranstate(1, j, tau, lat);
    EXPECT_DOUBLE_EQ(tau[0][0], want[j - 1]) << j;
  }
  EXPECT_NEAR(tau[0][0], 1.1, 1e-15);
}

TEST(PathBuilding, RenewalKeepsPermutationsAndMovesEveryAtom) {
  base::seed_random(2024);
  const int n = 5;
  std::vector<int> ident(n);
  for (int i = 0; i < n; ++i) ident[i] = i;
  const std::vector<int> path_best{1, 0, 2, 4, 3};
  std::set<int> moved;  // atoms that left their own partner in some renewal
  std::vector<int> rant = ident;
  for (int t = 0; t < 200; ++t) {
    urrannum(n, rant, ident.data(), path_best.data(), 1 + t % 3, t % 2 == 0);
    std::vector<int> sorted = rant;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, ident) << t;
    for (int i = 0; i < n; ++i)
      if (rant[i] != i) moved.insert(i);
  }
  EXPECT_EQ(moved.size(), static_cast<size_t>(n));  // the last atom too

  // A guided move only undoes or keeps the exchanges that lead back to the
  // bests: here atoms 0 and 1, never atom 2.
  std::set<std::vector<int>> seen;
  for (int t = 0; t < 50; ++t) {
    std::vector<int> rant{1, 0, 2};
    const std::vector<int> best{0, 1, 2};
    urrannum(3, rant, best.data(), best.data(), 2, true);
    seen.insert(rant);
  }
  EXPECT_EQ(seen, (std::set<std::vector<int>>{{0, 1, 2}, {1, 0, 2}}));

  // A mapping that equals the run's best is rebuilt at random even when guided:
  // the rebuild draws, the guided move of an equal mapping would not.
  base::seed_random(7);
  std::vector<int> guided = ident;
  urrannum(n, guided, ident.data(), ident.data(), 2, true);
  base::seed_random(7);
  std::vector<int> again(n, 0);
  urrannum(n, again, ident.data(), ident.data(), 1, false);
  EXPECT_EQ(guided, again);
}

TEST(PathBuilding, LaterPassesJudgeEachPathByItsOwnBarrier) {
  // Path 2 had a barrier below the threshold, path 1 one above it. Path 2's
  // renewal is therefore a guided move, which can only undo its one exchange
  // (atoms 1 and 2) and never touches atoms 3 and 4; a random rebuild would.
  TempDir dir;
  const std::string block = "s\n1.0\n6 0 0\n0 6 0\n0 0 6\n4\nDirect\n0.1 0.1 0.1\n0.4 0.1 0.1\n0.1 0.4 0.1\n0.1 0.1 0.4\n";
  dir.write("IF_struct.dat", block + block);
  ts_test::set_run({4}, 3, 2);
  readisfs();
  std::vector<base::Vec3> tau;
  base::Mat3 lat{};
  base::seed_random(3);
  for (int j = 1; j <= 6; ++j) structtranstate(1, j, tau, lat);
  energy_c = {5.0, -1.0};
  energy_si = {5.0, -100.0};  // path 2 far above its best: it keeps its mapping
  energy_ratio = 0.0;
  loc_min = 1;
  flag_min = true;
  for (int i = 0; i < 4; ++i) distatom_s(0, i) = distatom_ss(1, 0, i) = i;
  std::set<std::vector<int>> seen;
  for (int seed = 1; seed <= 30; ++seed) {
    const int start[4] = {1, 0, 2, 3};
    for (int i = 0; i < 4; ++i) dist_atom(1, 0, i) = start[i];
    base::seed_random(static_cast<std::uint64_t>(seed));
    structtranstate(2, 4, tau, lat);
    seen.insert({dist_atom(1, 0, 0), dist_atom(1, 0, 1), dist_atom(1, 0, 2), dist_atom(1, 0, 3)});
  }
  EXPECT_EQ(seen, (std::set<std::vector<int>>{{0, 1, 2, 3}, {1, 0, 2, 3}}));
}
