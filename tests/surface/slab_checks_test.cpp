// Clash checks, bond graph and connectivity of slab candidates against
// brute-force ASE distances (pbc along a and b only) and networkx components.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "base/elementconst.h"
#include "base/fatal.h"
#include "base/random.h"
#include "support/tempdir.h"
#include "surface/slab/type_surface.h"
#include "surface/toolkit/type_queue.h"
#include "xtools_support.h"

namespace {

using base::Mat3;
using base::Vec3;
using type_surface::surface;

// The lookup counts elements from one and the radius table from zero, hence the subtraction. The
// result is used as an index without a range check, so the symbol must be a known one and the
// table must already be filled by init_eleconst.
double rad(const std::string& s) { return elementconst::ele_radii[static_cast<size_t>(xtools::element_for_lookup(s) - 1)]; }

// A slab of n atoms over m substrate atoms, positions drawn in the cell.
surface random_slab(const Mat3& lat_cols, int n, int m, double zlo, double zhi) {
  static const char* kSyms[] = {"Si", "O", "Ti", "C"};
  surface s;
  s.lat_matrix = lat_cols;
  for (int i = 0; i < n; ++i) {
    // Species repeat with period four, so a slab of five atoms is Si, O, Ti, C, Si and mixes radii
    // in the pair limits.
    s.ele.push_back(kSyms[i % 4]);
    // A braced list is evaluated left to right, so x, y and z take their random numbers in that
    // order and a fixed seed gives the same slab again.
    s.pos.push_back({base::random_uniform(), base::random_uniform(), zlo + (zhi - zlo) * base::random_uniform()});
  }
  for (int j = 0; j < m; ++j) {
    s.sub_ele.push_back(kSyms[(j + 1) % 4]);
    // Substrate heights span fractions 0.1 to 0.3 and overlap the 0.2 to 0.45 band used for the
    // random slabs, so slab atoms can clash or bond with the substrate.
    s.sub_pos.push_back({base::random_uniform(), base::random_uniform(), 0.1 + 0.2 * base::random_uniform()});
  }
  // One flag per atom of slab and substrate together. The removal check in the first test relies
  // on this combined length.
  s.relaxed.assign(static_cast<size_t>(n + m), true);
  return s;
}

void write_config(std::ostream& o, const surface& s) {
  // Seventeen significant digits let Python read back the same doubles, so a pair close to a limit
  // is judged on the same coordinates by both sides.
  o.precision(17);
  o << s.ele.size() << ' ' << s.sub_ele.size() << '\n';
  // The lattice vectors are the columns of lat_matrix, while ASE expects them as rows. Fixing the
  // second index writes one whole vector per line.
  for (int r = 0; r < 3; ++r) o << s.lat_matrix[0][r] << ' ' << s.lat_matrix[1][r] << ' ' << s.lat_matrix[2][r] << '\n';
  // The radius is written in place of the symbol, so both sides share one radius table and can
  // differ only in distances and graph logic.
  auto atom = [&](const std::string& e, const Vec3& p) { o << rad(e) << ' ' << p[0] << ' ' << p[1] << ' ' << p[2] << '\n'; };
  // Slab atoms go first because the oracle treats indices below n as slab. The last atom is
  // therefore a substrate atom whenever there is a substrate.
  for (size_t i = 0; i < s.ele.size(); ++i) atom(s.ele[i], s.pos[i]);
  for (size_t j = 0; j < s.sub_ele.size(); ++j) atom(s.sub_ele[j], s.sub_pos[j]);
}

// Per configuration: clash-free flag, connected flag (bond factor f) and the
// 0/1 membership of every atom in the last atom's component.
const char* kChecksOracle = R"(
import numpy as np, networkx as nx
from ase import Atoms
f = float(open('factor').read())
lines = open('configs').read().split('\n'); k = 0
out = []
while k < len(lines) and lines[k].strip():
    n, m = map(int, lines[k].split()); k += 1
    cell = np.array([list(map(float, lines[k + r].split())) for r in range(3)]); k += 3
    rows = np.array([list(map(float, lines[k + i].split())) for i in range(n + m)]); k += n + m
    r, frac = rows[:, 0], rows[:, 1:]
    at = Atoms('X%d' % (n + m), cell=cell, scaled_positions=frac, pbc=[True, True, False]) if n + m else None
    d = at.get_all_distances(mic=True) if n + m else np.zeros((0, 0))
    # shortest in-plane lattice vector (an atom against its own images)
    sv = min(np.linalg.norm(i * cell[0] + j * cell[1]) for i in range(-4, 5) for j in range(-4, 5) if (i, j) != (0, 0))
    ok = n > 0
    for i in range(n):
        if sv < 0.7 * 2 * r[i]: ok = False
        for j in range(n + m):
            if j != i and d[i, j] < 0.7 * (r[i] + r[j]): ok = False
    g = nx.Graph(); g.add_nodes_from(range(n + m))
    for i in range(n + m):
        for j in range(i + 1, n + m):
            if d[i, j] < f * (r[i] + r[j]): g.add_edge(i, j)
    conn = n + m < 2 or nx.is_connected(g)
    comp = nx.node_connected_component(g, n + m - 1) if n + m else set()
    out.append('%d %d %s' % (ok, conn, ''.join('1' if i in comp else '0' for i in range(n + m))))
print('\n'.join(out))
)";

std::vector<std::string> run_oracle(const std::vector<surface>& slabs, double factor) {
  {
    // The enclosing block ends the stream's life, which flushes and closes the file before Python
    // opens it.
    std::ofstream o("configs");
    for (const surface& s : slabs) write_config(o, s);
    std::ofstream("factor") << factor;
  }
  const auto res = surface_testing::python(kChecksOracle);
  // ASSERT_EQ needs a function returning void, so a failed script is only recorded here. The
  // caller's comparison of line count and slab count then stops the test.
  EXPECT_EQ(res.status, 0) << res.out;
  std::vector<std::string> lines;
  std::istringstream in(res.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(SlabChecks, ClashTestAndGraphMatchBruteForceOracle) {
  elementconst::init_eleconst("COVALENT");
  testing_support::TempDir tmp;
  base::seed_random(23);
  const Mat3 ortho = surface_testing::cols({7.5, 0, 0}, {0, 6.8, 0}, {0, 0, 18});
  const Mat3 hex = surface_testing::cols({6.2, 0, 0}, {-3.1, 5.369357503, 0}, {0, 0, 16});
  // A strongly skewed cell: images beyond the 3 x 3 shifts come close.
  const Mat3 skew = surface_testing::cols({5.0, 0, 0}, {9.3, 2.4, 0}, {0.7, 0.4, 15});
  std::vector<surface> slabs;
  // Each cell gets 14 slabs with 2 to 6 slab atoms and 0, 3, 6 or 9 substrate atoms. The periods 5
  // and 4 share no factor, so no size pair repeats within a cell: rep 13 gives 5 and 3.
  for (const Mat3* lat : {&ortho, &hex, &skew})
    for (int rep = 0; rep < 14; ++rep) slabs.push_back(random_slab(*lat, 2 + rep % 5, rep % 4 * 3, 0.2, 0.45));
  slabs.push_back(random_slab(ortho, 0, 4, 0.2, 0.4));  // empty slab
  slabs.push_back(random_slab(ortho, 1, 0, 0.2, 0.4));  // single atom, no substrate
  const double factor = 1.2;
  const auto expect = run_oracle(slabs, factor);
  ASSERT_EQ(expect.size(), slabs.size());
  int clashing = 0, split = 0;
  for (size_t c = 0; c < slabs.size(); ++c) {
    // Work on a copy, because eliminate_discon_units at the end of the loop changes the surface.
    surface s = slabs[c];
    std::istringstream in(expect[c]);
    int ok_o, conn_o;
    std::string comp_o;
    in >> ok_o >> conn_o >> comp_o;
    bool ok;
    type_surface::discheck_surface_new(s, ok);
    EXPECT_EQ(ok, ok_o == 1) << "config " << c;
    clashing += !ok;
    std::vector<std::vector<double>> lap;
    type_surface::cal_lapmat(s, lap, factor);
    // Keep the matrix as first built. The search further down needs a true Laplacian, so it is
    // built again after cal_connectivity has worked on it and compared with this copy.
    const auto lap0 = lap;
    bool conn;
    type_surface::cal_connectivity(lap, conn);
    EXPECT_EQ(conn, conn_o == 1) << "config " << c;
    split += !conn;
    type_surface::cal_lapmat(s, lap, factor);
    EXPECT_EQ(lap, lap0);  // building again restores the Laplacian
    // With no atoms the start index of the search would be -1.
    if (lap.empty()) continue;
    std::vector<bool> visited;
    // Starts from the last atom, as the oracle does with node n + m - 1, so the two membership
    // strings describe the same component.
    type_queue::bfs_search(lap, visited, static_cast<int>(lap.size()) - 1);
    std::string comp;
    for (size_t i = 0; i < lap.size(); ++i) comp += visited[i] ? '1' : '0';
    EXPECT_EQ(comp, comp_o) << "config " << c;
    // Removal keeps exactly the slab atoms of the last atom's component, in order.
    const size_t n = s.ele.size(), m = s.sub_ele.size();
    std::vector<Vec3> kept;
    // The expected survivors come from the oracle's string and not from visited. Stopping at n
    // leaves out the substrate, which the removal must not touch.
    for (size_t i = 0; i < n; ++i)
      if (comp_o[i] == '1') kept.push_back(s.pos[i]);
    type_surface::eliminate_discon_units(s, visited);
    EXPECT_EQ(s.pos, kept);
    EXPECT_EQ(s.ele.size(), kept.size());
    EXPECT_EQ(s.relaxed.size(), kept.size() + m);
    EXPECT_EQ(s.sub_pos.size(), m);
  }
  // The table exercises both outcomes of both tests.
  EXPECT_GT(clashing, 0);
  // With the check above, this demands at least one clashing and one clear slab, so a function
  // that gives a constant answer cannot pass.
  EXPECT_LT(clashing, static_cast<int>(slabs.size()));
  EXPECT_GT(split, 0);
  EXPECT_LT(split, static_cast<int>(slabs.size()));
}

TEST(SlabChecks, ExactBoundariesAndImages) {
  elementconst::init_eleconst("COVALENT");
  // Two Si atoms in an orthogonal 8 x 8 x 8 cell (a power of two keeps the
  // boundary distances exact), separated along x (in-plane) or z.
  const double rsi = rad("Si");
  // Both limits scale the sum of the two radii, as in the oracle. For two equal atoms that sum is
  // 2 r.
  const double clash = 0.7 * 2 * rsi, bond = 1.2 * 2 * rsi;
  surface s;
  s.lat_matrix = surface_testing::cols({8, 0, 0}, {0, 8, 0}, {0, 0, 8});
  s.ele = {"Si", "Si"};
  s.relaxed = {true, true};
  struct Case {
    const char* what;
    Vec3 a, b;
    bool clash_free, bonded;
  };
  // An offset in fractional units: along the 8 A edge it moves the atom by 8e-9 A, far more than
  // the rounding error of the distance.
  const double e = 1e-9;
  // Both comparisons are strict, so equality means neither clash nor bond. Fractions 0.01 and 0.99
  // along a are 0.16 A apart through the image, while the same pair along c stays 7.84 A apart
  // because c is not periodic.
  const Case cases[] = {
      {"exactly the clash distance", {0, 0.5, 0.5}, {clash / 8, 0.5, 0.5}, true, true},
      {"just inside the clash distance", {0, 0.5, 0.5}, {clash / 8 - e, 0.5, 0.5}, false, true},
      {"exactly the bond distance", {0, 0.5, 0.5}, {bond / 8, 0.5, 0.5}, true, false},
      {"just inside the bond distance", {0, 0.5, 0.5}, {bond / 8 - e, 0.5, 0.5}, true, true},
      {"close through an image along a", {0.01, 0.5, 0.5}, {0.99, 0.5, 0.5}, false, true},
      {"close through an image along b", {0.5, 0.02, 0.5}, {0.5, 0.97, 0.5}, false, true},
      {"close only through an image along c", {0.5, 0.5, 0.01}, {0.5, 0.5, 0.99}, true, false},
  };
  for (const Case& c : cases) {
    s.pos = {c.a, c.b};
    bool ok;
    type_surface::discheck_surface_new(s, ok);
    EXPECT_EQ(ok, c.clash_free) << c.what;
    std::vector<std::vector<double>> lap;
    type_surface::cal_lapmat(s, lap, 1.2);
    EXPECT_EQ(lap[0][1] == -1.0, c.bonded) << c.what;
    // The diagonal holds the number of bonds of the atom, which for two atoms is 1 or 0.
    EXPECT_EQ(lap[0][0], c.bonded ? 1.0 : 0.0) << c.what;
    bool conn;
    type_surface::cal_connectivity(lap, conn);
    EXPECT_EQ(conn, c.bonded) << c.what;
  }
  // An atom meets its own image in a cell shorter than 1.4 r along a.
  surface narrow = s;
  // The a edge is now 0.01 A below the clash limit while b and c stay at 8 A, so the single atom
  // can clash only with its own image along a.
  narrow.lat_matrix[0][0] = clash - 0.01;
  narrow.ele = {"Si"};
  narrow.pos = {{0.5, 0.5, 0.5}};
  bool ok;
  type_surface::discheck_surface_new(narrow, ok);
  EXPECT_FALSE(ok);
  // The fixed-distance check: equal passes, an empty slab fails.
  s.pos = {{0.25, 0.5, 0.5}, {0.5, 0.5, 0.5}};
  // The atoms are 0.25 * 8 = 2 A apart, which is exact in binary, so this call tests equality and
  // the next one a limit just above it.
  type_surface::discheck_surface(s, 2.0, ok);
  EXPECT_TRUE(ok);
  type_surface::discheck_surface(s, 2.0 + 1e-9, ok);
  EXPECT_FALSE(ok);
  surface empty;
  empty.lat_matrix = s.lat_matrix;
  type_surface::discheck_surface(empty, 1.0, ok);
  EXPECT_FALSE(ok);
  type_surface::discheck_surface_new(empty, ok);
  EXPECT_FALSE(ok);
  // A graph of one atom has no second eigenvalue and counts as connected.
  std::vector<std::vector<double>> one{{0.0}};
  // Starts false, so the true result must have been set by the call.
  bool conn = false;
  type_surface::cal_connectivity(one, conn);
  EXPECT_TRUE(conn);
}

TEST(SlabChecks, UnknownSymbolIsAFramedError) {
  surface s;
  s.lat_matrix = surface_testing::cols({10, 0, 0}, {0, 10, 0}, {0, 0, 10});
  s.ele = {"Xq"};
  s.pos = {{0.5, 0.5, 0.5}};
  try {
    bool ok;
    type_surface::discheck_surface_new(s, ok);
    // Reached only when nothing was thrown; without it a missing error would pass unnoticed.
    FAIL() << "no stop";
  } catch (const base::ProgramStop& st) {
    EXPECT_EQ(st.status(), 1);
    EXPECT_NE(st.text().find("Xq"), std::string::npos) << st.text();
  }
}

}  // namespace
