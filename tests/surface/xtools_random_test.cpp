// Random fillers, draws and permutations: distributions checked by scipy's
// chi-square test on seeded streams, and the exhaustive searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "base/random.h"
#include "support/tempdir.h"
#include "surface/xtools_support.h"

using surface_testing::python;
using testing_support::TempDir;
using namespace xtools;

TEST(SurfaceRandom, DistributionsPassChiSquare) {
  TempDir dir;
  base::seed_random(21001);
  std::ofstream py("counts.py");
  // every order of 1..4 equally likely
  std::map<std::vector<int>, int> perms;
  std::vector<int> serial;
  for (int k = 0; k < 24000; ++k) {
    random_serial(1, 4, serial);
    ++perms[serial];
  }
  py << "perms = [";
  for (const auto& [p, c] : perms) py << c << ",";
  py << "]\nnperm = " << perms.size() << "\n";
  // integers: random_int over lo..hi, the array fillers over lo..hi-1
  std::map<int, int> ri, r1, r2;
  for (int k = 0; k < 20000; ++k) ++ri[random_int(-2, 2)];
  std::vector<int> arr(20000);
  random_1darray_int(arr, 3, 8);
  for (int v : arr) ++r1[v];
  std::vector<std::vector<int>> a2(100, std::vector<int>(200));
  random_array_int(a2, 0, 4);
  for (const auto& col : a2)
    for (int v : col) ++r2[v];
  py << "ri = {";
  for (const auto& [v, c] : ri) py << v << ":" << c << ",";
  py << "}\nr1 = {";
  for (const auto& [v, c] : r1) py << v << ":" << c << ",";
  py << "}\nr2 = {";
  for (const auto& [v, c] : r2) py << v << ":" << c << ",";
  // fillers: the range's deciles equally filled
  std::vector<double> f1(20000);
  rand_num1(f1, 2.0, -3.0);  // a reversed range lies in (hi, lo]
  std::vector<int> dec(10, 0);
  for (double x : f1) ++dec[std::min(9, static_cast<int>((2.0 - x) / 0.5))];
  py << "}\ndeciles = [";
  for (int c : dec) py << c << ",";
  std::vector<bool> logi(20000);
  rand_logi_array(logi, 0.3);
  py << "]\ntrues = " << std::count(logi.begin(), logi.end(), true) << "\n";
  py.close();
  const auto r = python(R"(from scipy.stats import chisquare, binomtest
from counts import *
assert nperm == 24, nperm
assert chisquare(perms).pvalue > 1e-3, perms
assert sorted(ri) == [-2, -1, 0, 1, 2] and chisquare(list(ri.values())).pvalue > 1e-3, ri
assert sorted(r1) == [3, 4, 5, 6, 7] and chisquare(list(r1.values())).pvalue > 1e-3, r1
assert sorted(r2) == [0, 1, 2, 3] and chisquare(list(r2.values())).pvalue > 1e-3, r2
assert chisquare(deciles).pvalue > 1e-3, deciles
assert binomtest(trues, 20000, 0.3).pvalue > 1e-3, trues
print('ok')
)");
  EXPECT_EQ(r.out, "ok\n");
}

TEST(SurfaceRandom, FillersDrawsAndEdges) {
  // random_serial: a permutation from exactly n draws, nothing for hi < lo
  base::seed_random(5);
  std::vector<int> s(6, -1);
  random_serial(3, 7, s);
  const double next = base::random_uniform();
  base::seed_random(5);
  for (int k = 0; k < 5; ++k) base::random_uniform();
  EXPECT_EQ(next, base::random_uniform());
  std::vector<int> sorted(s.begin(), s.begin() + 5);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{3, 4, 5, 6, 7}));
  EXPECT_EQ(s[5], -1);
  std::vector<int> one(1, 0), none(2, 9);
  random_serial(4, 4, one);
  EXPECT_EQ(one[0], 4);
  random_serial(5, 4, none);
  EXPECT_EQ(none, (std::vector<int>{9, 9}));

  std::vector<Vec3> z(50);
  rand_num_z(z, 10.0, 12.0);
  std::vector<std::vector<double>> ranged(40, std::vector<double>(2));
  rand3d_with_range(ranged, {-1.0, 5.0}, {0.0, 5.0});
  for (const auto& p : z) EXPECT_TRUE(p[0] >= 0 && p[0] < 1 && p[2] >= 10 && p[2] < 12);
  for (const auto& c : ranged) EXPECT_TRUE(c[0] >= -1 && c[0] < 0 && c[1] == 5.0);
  std::vector<std::vector<std::vector<double>>> cube(2, std::vector<std::vector<double>>(3, std::vector<double>(4)));
  rand_num3(cube, 1.0, 1.0);
  EXPECT_EQ(cube[1][2][3], 1.0);
  EXPECT_EQ(random_int(4, 4), 4);
  std::vector<int> tight(30);
  random_1darray_int(tight, 7, 8);  // the only value of 7..7
  EXPECT_EQ(std::count(tight.begin(), tight.end(), 7), 30);
  std::vector<bool> all(10);
  rand_logi_array(all, 0.0);
  EXPECT_EQ(std::count(all.begin(), all.end(), true), 0);
  rand_logi_array(all, 1.0);
  EXPECT_EQ(std::count(all.begin(), all.end(), true), 10);
  // The slab move's weight is the crystal move's: single-precision constants.
  EXPECT_DOUBLE_EQ(pso_weight(5, 10), 0.8999999761581421 - 5 * 0.4999999701976776 / 10);
  EXPECT_EQ(pso_weight(0, 30), 0.8999999761581421);
  EXPECT_EQ(pso_weight(10, 10), 0.4000000059604645);  // pm_weight(10) with MaxStep 10

  std::istringstream closed("");
  std::ostringstream said;
  xpause(closed, said);  // returns at the end of input
  EXPECT_EQ(said.str(), "Press CR to continue.\n");
}

TEST(SurfaceRandom, PermutationSearchesAndSorting) {
  std::vector<double> a = {2, 2, 1};
  std::vector<int> ind;
  sort_real(a, ind);
  EXPECT_EQ(a, (std::vector<double>{1, 2, 2}));
  EXPECT_EQ(ind, (std::vector<int>{2, 1, 0}));
  std::vector<int> seq = {1, 2, 3};
  std::vector<std::vector<int>> seen;
  bool last = false;
  while (true) {
    seen.push_back(seq);
    lex_permutation(seq, last);
    if (last) break;
  }
  EXPECT_EQ(seen, (std::vector<std::vector<int>>{{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 1, 2}, {3, 2, 1}}));
  EXPECT_EQ(seq, (std::vector<int>{3, 2, 1}));
  std::vector<int> single = {1};
  lex_permutation(single, last);
  EXPECT_TRUE(last);

  const std::vector<std::vector<double>> p1 = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  std::vector<std::vector<double>> p2 = {p1[2], p1[0], p1[3], p1[1]};
  std::vector<int> idx;
  permutation_atom_index(p1, p2, idx);
  EXPECT_EQ(p2, p1);
  EXPECT_EQ(idx, (std::vector<int>{1, 3, 0, 2}));
  const std::vector<Vec3> pts = {{0, 0, 0}, {3, 0, 0}, {0, 4, 0}, {3, 4, 0}};
  EXPECT_DOUBLE_EQ(rout_length(pts, {0, 1, 3, 2}), 14.0);
  EXPECT_DOUBLE_EQ(rout_length(pts, {2, 3, 1, 0}), 14.0);
  std::vector<int> route(4);
  rearr_pos(pts, route);
  EXPECT_EQ(route, (std::vector<int>{0, 1, 3, 2}));
  std::vector<int> three(3);
  rearr_pos({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, three);
  EXPECT_EQ(three, (std::vector<int>{0, 1, 2}));
  std::ostringstream out;
  index_finder(4, {1, 2, 8, 9}, out);
  EXPECT_EQ(out.str(), " Permutation\n Permutation\n Globalopt\n");
}
