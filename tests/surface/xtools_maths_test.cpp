// Cell maths, centring, fractions, k-points, Y_lm, similarity, bonds and the
// graph search of the surface toolkit, checked against numpy, scipy and ASE,
// and against the brute-force periodic distance of the test support.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "base/basemath.h"
#include "base/elementconst.h"
#include "base/random.h"
#include "support/periodic.h"
#include "support/tempdir.h"
#include "surface/toolkit/type_queue.h"
#include "surface/xtools_support.h"

using surface_testing::cols;
using surface_testing::python;
using testing_support::TempDir;
using namespace xtools;

namespace {

using base::kPi;

// Seventeen significant digits let a double survive the trip through text unchanged, so the oracle
// works on the very values C++ had. The longest finite result, with sign and three-digit exponent,
// takes 24 characters and fits the buffer.
std::string num(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", x);
  return b;
}

// Keeps the storage order, so m[i][j] is element [i, j] in numpy too. Python accepts the comma
// left after the last row.
std::string mat(const Mat3& m) {
  std::string s = "np.array([";
  for (const auto& r : m) {
    s += '[';
    s += num(r[0]) + "," + num(r[1]) + "," + num(r[2]);
    s += "],";
  }
  return s + "])";
}

}  // namespace

// One oracle run for the numeric checks: C++ writes its results as Python, the
// oracle recomputes them independently.
TEST(SurfaceMaths, AgainstNumpyScipyAndAse) {
  TempDir dir;
  base::seed_random(2101);
  // The oracle script imports this file as a module, so the pieces written below must add up to
  // valid Python.
  std::ofstream py("results.py");
  py << "import numpy as np\ncells = []\n";
  // lat2mat modes 1, 2, 3; reciprocal lattice; determinant
  const std::vector<std::array<double, 6>> pars = {
      {4, 5, 6, kPi / 2, kPi / 2, kPi / 2}, {3.1, 3.1, 15, kPi / 2, kPi / 2, 2 * kPi / 3}, {4.1, 5.2, 6.3, 1.4, 1.66, 1.92}};
  // The parameters are copied because lat2mat takes them by a reference it can write through, as
  // mode 2 does.
  for (auto p : pars) {
    Mat3 m1{}, m3{}, rec{};
    // Mode 1 builds the matrix with the cell vectors in its columns, mode 2 recovers lengths and
    // angles from it, and mode 3 gives the inverse of the mode 1 matrix. The script checks the
    // last by multiplying the two to the identity.
    lat2mat(p, m1, 1);
    std::array<double, 6> back{};
    lat2mat(back, m1, 2);
    lat2mat(p, m3, 3);
    reciprocal_lat(m1, rec);
    // The mode 1 matrix is upper triangular, so its determinant is just the product of the
    // diagonal. Adding 0, 0.5 and 1 along the last row fills the lower part, and in the third,
    // fully skewed cell the other terms then count.
    std::vector<std::vector<double>> a(3, std::vector<double>(3));
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) a[i][j] = m1[i][j] + (i == 2 ? 0.5 * j : 0.0);
    py << "cells.append(dict(par=[" << num(p[0]) << "," << num(p[1]) << "," << num(p[2]) << "," << num(p[3]) << ","
       << num(p[4]) << "," << num(p[5]) << "], m1=" << mat(m1) << ", back=[" << num(back[0]) << "," << num(back[1])
       << "," << num(back[2]) << "," << num(back[3]) << "," << num(back[4]) << "," << num(back[5]) << "], m3="
       << mat(m3) << ", rec=" << mat(rec) << ", detin=np.array([[" << num(a[0][0]) << "," << num(a[0][1]) << ","
       << num(a[0][2]) << "],[" << num(a[1][0]) << "," << num(a[1][1]) << "," << num(a[1][2]) << "],[" << num(a[2][0])
       << "," << num(a[2][1]) << "," << num(a[2][2]) << "]]), det=" << num(det(a, 3)) << "))\n";
  }
  // dec2frac on rationals of small denominators
  py << "fracs = [";
  // The sign belongs to the numerator, so -1.25 must give -5 and 4, and zero must give 0 and 1.
  // For 0.999 the answer is 1 and 1, as no fraction with a denominator up to 100 lies nearer.
  for (double x : {0.5, 1.0 / 3, 0.999, 5.0 / 7, -1.25, 100.5, 0.0, 2.0 / 3, -7.0 / 4, 11.0 / 12, 3.0}) {
    int n = 0, d = 0;
    dec2frac(x, n, d);
    py << "(" << num(x) << "," << n << "," << d << "),";
  }
  py << "]\nylm = [";
  for (int l = 0; l <= 10; ++l)
    for (int m = -l; m <= l; ++m) {
      // The polar angle follows l and the azimuth follows m, so a mix-up of the arguments would
      // show against SciPy.
      const double th = 0.3 + 0.07 * l, ph = 1.1 + 0.13 * m;
      const auto y = spherical(l, m, th, ph);
      py << "(" << l << "," << m << "," << num(th) << "," << num(ph) << "," << num(y.real()) << "," << num(y.imag())
         << "),";
    }
  py << "]\n";
  // bonds of a slab (periodic in a and b only) and the graph search
  elementconst::init_eleconst("COVALENT");
  const Mat3 slab = cols({5.2, 0, 0}, {1.0, 5.6, 0}, {0, 0, 12});
  std::vector<std::string> ele;
  std::vector<Vec3> pos;
  // Every third atom is oxygen, starting with the first, which makes five O and nine Si. The third
  // coordinate stays between 0.1 and 0.9, away from the cell faces that have no periodic
  // neighbour.
  for (int k = 0; k < 14; ++k) {
    ele.push_back(k % 3 == 0 ? "O" : "Si");
    pos.push_back({base::random_uniform(), base::random_uniform(), 0.1 + 0.8 * base::random_uniform()});
  }
  std::vector<int> bond;
  // Holds one neighbour count per atom, with several images of the same neighbour counted
  // separately. The adjacency matrix below marks a pair once and uses the tighter factor 1.1 in
  // place of 1.2, so the two are not expected to agree.
  cal_bond(slab, ele, pos, bond);
  std::vector<std::vector<double>> adj;
  adjacent_matrix(slab, ele, pos, adj, 1.1);
  std::vector<std::vector<double>> lap(adj.size(), std::vector<double>(adj.size(), 0.0));
  for (size_t i = 0; i < adj.size(); ++i)
    for (size_t j = 0; j < adj.size(); ++j) {
      lap[i][j] = -adj[i][j];
      lap[i][i] += adj[i][j];
    }
  std::vector<bool> visited;
  // The search starts from the last atom, index 13, and must mark exactly the atoms connected to
  // it, directly or through others.
  type_queue::bfs_search(lap, visited, 13);
  // ASE takes cell vectors as rows, while slab holds them as columns.
  py << "slab = " << mat(base::transpose(slab)) << "\nele = [";
  for (const auto& e : ele) py << "'" << e << "',";
  py << "]\npos = np.array([";
  for (const auto& p : pos) py << "[" << num(p[0]) << "," << num(p[1]) << "," << num(p[2]) << "],";
  // The oracle gets the radii from the C++ table, so a difference in the bonds cannot come from
  // different radii. The table index is the atomic number less one: 7 for O, 13 for Si.
  py << "])\nradii = {'O': " << num(elementconst::ele_radii[7]) << ", 'Si': " << num(elementconst::ele_radii[13])
     << "}\nbond = [";
  for (int b : bond) py << b << ",";
  py << "]\nadj = np.array([";
  for (const auto& r : adj) {
    py << "[";
    for (double x : r) py << x << ",";
    py << "],";
  }
  py << "])\nvisited = [";
  for (bool v : visited) py << (v ? "True," : "False,");
  py << "]\n";
  // Closing flushes the buffer; without it the script could import a truncated file.
  py.close();
  // SciPy has two names for the spherical harmonics, and the older one takes the order before the
  // degree and the azimuth before the polar angle. ASE links two atoms when their distance is
  // below the sum of their cutoffs, which gives 1.2 (r_i + r_j).
  const auto r = python(R"(import numpy as np, scipy.special, scipy.sparse.csgraph, ase, ase.geometry
from ase.neighborlist import neighbor_list
from fractions import Fraction
from results import *
for c in cells:
    ref = ase.geometry.cellpar_to_cell(np.array(c['par'][:3] + [np.degrees(x) for x in c['par'][3:]]))
    assert np.allclose(c['m1'].T, ref, atol=1e-10), c['par']
    assert np.allclose(c['back'], c['par'], atol=1e-12)
    assert np.allclose(c['m3'] @ c['m1'], np.eye(3), atol=1e-12)
    assert np.allclose(c['rec'], 2 * np.pi * np.linalg.inv(c['m1']).T, atol=1e-12)
    assert abs(c['det'] - np.linalg.det(c['detin'])) < 1e-9
for x, n, d in fracs:
    f = Fraction(x).limit_denominator(100)
    assert (n, d) == (f.numerator, f.denominator) or (x == 0.999 and (n, d) == (1, 1)), (x, n, d)
for l, m, th, ph, re, im in ylm:
    try:
        y = scipy.special.sph_harm_y(l, m, th, ph)
    except AttributeError:
        y = scipy.special.sph_harm(m, l, ph, th)
    assert abs(y - complex(re, im)) < 1e-12, (l, m, y, re, im)
# bonds: every in-plane neighbour within 1.2 (r_i + r_j), by ASE's neighbour list
at = ase.Atoms(ele, cell=slab, scaled_positions=pos, pbc=[True, True, False])
cut = [1.2 * radii[e] for e in ele]
i, j = neighbor_list('ij', at, cut)
mine = np.bincount(i[i != j], minlength=len(ele))
assert list(mine) == bond and sum(bond) > 0, (list(mine), bond)
i, j = neighbor_list('ij', at, [1.1 * radii[e] for e in ele])
ref = np.zeros_like(adj); ref[i[i != j], j[i != j]] = 1
assert (ref == adj).all()
n, labels = scipy.sparse.csgraph.connected_components(adj, directed=False)
assert [labels[k] == labels[13] for k in range(len(ele))] == visited
assert 1 < sum(visited) < len(ele) or n == 1
print('ok')
)");
  EXPECT_EQ(r.out, "ok\n");
}

TEST(SurfaceMaths, FccSimilarityAndDescriptorProperties) {
  const Mat3 fcc = cols({3.6, 0, 0}, {0, 3.6, 0}, {0, 0, 3.6});
  const std::vector<Vec3> pos = {{0, 0, 0}, {0.5, 0.5, 0}, {0.5, 0, 0.5}, {0, 0.5, 0.5}};
  Descriptor q;
  cal_similar(fcc, {"Cu", "Cu", "Cu", "Cu"}, pos, q);
  ASSERT_EQ(q.size(), 11u);
  // The known bond-order values of a perfect fcc crystal with its twelve nearest neighbours, at
  // 3.6 / sqrt(2) = 2.55 here.
  EXPECT_NEAR(q[4][0][0], 0.1909, 5e-5);
  EXPECT_NEAR(q[6][0][0], 0.5745, 5e-5);
  EXPECT_NEAR(q[0][0][0], 1.0, 1e-6);
  EXPECT_NEAR(q[3][0][0], 0.0, 1e-6);  // every bond met from both ends
  // a common shift and another atom order leave the descriptor alone
  std::vector<Vec3> shifted;
  // Some coordinates leave the cell, such as 0 - 0.4, so this also tests the periodic treatment.
  for (const auto& p : pos) shifted.push_back({p[0] + 0.13, p[1] - 0.4, p[2] + 0.77});
  std::swap(shifted[0], shifted[3]);
  Descriptor q2;
  cal_similar(fcc, {"Cu", "Cu", "Cu", "Cu"}, shifted, q2);
  EXPECT_LT(similar_distance(q, q2), 1e-5);
  EXPECT_EQ(similar_distance(q, q), 0.0);
  // two species: the pairs above the diagonal only
  Descriptor q3;
  cal_similar(fcc, {"Cu", "O", "Cu", "O"}, pos, q3);
  EXPECT_GT(q3[0][0][1], 0.0);
  EXPECT_EQ(q3[0][1][0], 0.0);
  // Y_11 on the equator is -sqrt(3 / (8 pi)); the minus sign fixes the phase convention.
  EXPECT_NEAR(std::abs(spherical(1, 1, kPi / 2, 0) - std::complex<double>(-0.3454941494713355, 0)), 0.0, 1e-15);
}

TEST(SurfaceMaths, DistCheck1AgainstBruteForceInSkewedCells) {
  // In the first cell below a - 2b is (0.8, -2, 0), about 2.15 long, while b alone is 4.7. A
  // search over neighbouring cells only would miss that image.
  base::seed_random(2102);
  // a cell so skewed that a - 2b is shorter than anything the 27 neighbours offer
  const std::vector<base::Mat3> cells = {
      {{{10, 0, 0}, {4.6, 1.0, 0}, {0, 0, 8}}}, {{{5, 0, 0}, {0, 5, 0}, {0, 0, 5}}}, {{{6, 0, 0}, {5.5, 2, 0}, {5, 1.5, 3}}}};
  int mismatches = 0, clashes = 0;
  for (const auto& lat : cells)
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<Vec3> a(3), b(2);
      for (auto& p : a) p = {base::random_uniform(), base::random_uniform(), base::random_uniform()};
      for (auto& p : b) p = {base::random_uniform(), base::random_uniform(), base::random_uniform()};
      const double dmin = 1.0 + 2.0 * base::random_uniform();
      bool ok1 = false, ok2 = false;
      // Mode 1 compares the atoms of one list with each other, so the list is passed twice; mode 2
      // compares two lists. The brute-force loops below mirror this by skipping k == i for the
      // first only.
      dist_check1(lat, a, 3, a, 3, dmin, 1, ok1);
      dist_check1(lat, a, 3, b, 2, dmin, 2, ok2);
      double best1 = 1e300, best2 = 1e300;
      for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k)
          if (k != i) best1 = std::min(best1, testing_support::min_image_distance(lat, a[i], a[k], false));
        for (int k = 0; k < 2; ++k) best2 = std::min(best2, testing_support::min_image_distance(lat, a[i], b[k], false));
      }
      // A distance equal to dmin still passes. Each comparison adds 0 or 1.
      mismatches += (ok1 != (best1 >= dmin)) + (ok2 != (best2 >= dmin));
      clashes += !ok1 + !ok2;
    }
  EXPECT_EQ(mismatches, 0);
  // Without enough real clashes among the 1200 checks, agreement would prove little.
  EXPECT_GT(clashes, 50);
  // an atom's own images never count in mode 1, even in a cell shorter than dmin
  bool ok = false;
  dist_check1({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {{0, 0, 0}}, 1, {{0, 0, 0}}, 1, 3.0, 1, ok);
  EXPECT_TRUE(ok);
  // With an empty first list there is no pair to compare, so the check passes.
  dist_check1({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {}, 0, {{0, 0, 0}}, 1, 3.0, 2, ok);
  EXPECT_TRUE(ok);
}
