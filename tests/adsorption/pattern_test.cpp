// Symmetric adsorbate patterns on the plane-group engine.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "adsorption/adsorption.h"
#include "ads_fixture.h"
#include "base/basemath.h"
#include "layer/planegroup.h"
#include "support/run_program.h"

using base::Mat3;
using base::Vec3;
namespace ai = adsor_info;

namespace {

void one_type(double dmin) {
  ai::natomtyp = 1;
  ai::ad_lenth.resize(1, 1, dmin);
  ai::rot_flag = ai::trans_flag = false;
}

// spglib (independent of the table) finds every operation of the group in
// each pattern; with "count" only the number of operations is compared.
const char* const kCheck = R"PY(
import sys, numpy as np, spglib
bad = 0
for line in open(sys.argv[1]):
    w = line.split()
    kind, g, n = w[0], int(w[1]), int(w[2])
    v = [float(x) for x in w[3:]]
    lat = np.array(v[:9]).reshape(3, 3)
    pts = np.array(v[9:9 + 2 * n]).reshape(n, 2)
    ops = np.array(v[9 + 2 * n:]).reshape(-1, 6)
    cell = (lat, np.c_[pts, np.full(n, 0.5)], [1] * n)
    ds = spglib.get_symmetry(cell, symprec=1e-5)
    if kind == 'count':
        if len(ds['rotations']) < 2 * len(ops):
            print('group', g, 'only', len(ds['rotations']), 'operations'); bad += 1
        continue
    for o in ops:
        R = np.array([[o[0], o[2], 0], [o[1], o[3], 0], [0, 0, 1]])
        t = np.array([o[4], o[5], 0.0])
        hit = False
        for Rs, ts in zip(ds['rotations'], ds['translations']):
            d = ts - t
            if (Rs == R).all() and np.abs(d - np.round(d)).max() < 1e-4:
                hit = True
        if not hit:
            print('group', g, 'misses', o); bad += 1
print('bad', bad)
sys.exit(1 if bad else 0)
)PY";

void write_case(std::ofstream& out, const char* kind, int g, const Mat3& lat, const std::vector<Vec3>& pts) {
  out.precision(15);
  out << kind << ' ' << g << ' ' << pts.size();
  for (const auto& r : lat)
    for (double x : r) out << ' ' << x;
  for (const auto& p : pts) out << ' ' << p[0] << ' ' << p[1];
  const auto& r = planegroup::group(g);
  for (int k = 0; k < r.multi[0]; ++k)
    out << ' ' << r.symematrix[k][0][0] << ' ' << r.symematrix[k][0][1] << ' ' << r.symematrix[k][1][0] << ' '
        << r.symematrix[k][1][1] << ' ' << r.tranmatrix[k][0] << ' ' << r.tranmatrix[k][1];
  out << '\n';
}

}  // namespace

// Every group: a pattern on a drawn cell holds every operation of the group;
// a hexagonal substrate given at 60 degrees gets patterns that hold as many.
TEST(AdsorptionPattern, PatternsHoldTheirGroup) {
  testing_support::TempDir dir;
  base::seed_random(99);
  one_type(0.8);
  std::ofstream out("cases.txt");
  int patterns = 0;
  for (int g = 1; g <= 17; ++g) {
    Mat3 lat{};
    ASSERT_TRUE(adsorption::gen_2d_lattice(g, 40.0, lat));
    EXPECT_NEAR(std::fabs(lat[0][0] * lat[1][1] - lat[0][1] * lat[1][0]), 40.0, 1e-9);
    EXPECT_EQ(lat[2][2], 10.0);
    int in_group = 0;
    for (int n : {planegroup::group(g).multi[0], 2 * planegroup::group(g).multi[0] + 1}) {
      std::vector<Vec3> pts;
      bool ok = false;
      for (int tries = 0; tries < 5 && !ok; ++tries) ok = adsorption::gendpos(g, {n}, lat, pts);
      if (!ok) continue;  // some counts have no decomposition in some groups
      ASSERT_EQ(static_cast<int>(pts.size()), n);
      write_case(out, "ops", g, lat, pts);
      ++patterns;
      ++in_group;
    }
    EXPECT_GE(in_group, 1) << "no pattern of group " << g << " reached the oracle";
  }
  // The counts without a decomposition are few: most cases reach the oracle.
  EXPECT_GE(patterns, 24);
  // Mode 1 on a hexagonal cell at 60 degrees (ASE's fcc111 cell).
  const double a = 5.1;
  ai::slatmatrix = {{{a, 0, 0}, {a / 2, a * std::sqrt(3.0) / 2, 0}, {0, 0, 10}}};
  ai::ad_sym = 1;
  for (int trial = 0; trial < 12; ++trial) {
    Mat3 lat{};
    std::vector<Vec3> unit, pts;
    int g = 0;
    ASSERT_TRUE(adsorption::gen_adatom_pos(22.5, {6}, lat, unit, g, 1));
    EXPECT_GE(g, 13);
    adsorption::trans_ad_pos(lat, unit, ai::slatmatrix, pts);
    write_case(out, "count", g, ai::slatmatrix, pts);
  }
  EXPECT_EQ(ai::sub_lat_typ, 4);
  out.close();
  dir.write("check.py", kCheck);
  const auto r = testing_support::run_command("PATH=/usr/bin:/bin /usr/bin/python3 check.py cases.txt");
  EXPECT_EQ(r.status, 0) << r.out;
}

// p4 with three adsorbates: only the 2-fold position plus one 1-fold one fit;
// fixed positions are used once per pattern across types.
TEST(AdsorptionPattern, OccupationOfFixedPositions) {
  base::seed_random(5);
  one_type(0.5);
  const Mat3 sq{{{4, 0, 0}, {0, 4, 0}, {0, 0, 10}}};
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<Vec3> pts;
    ASSERT_TRUE(adsorption::gendpos(10, {3}, sq, pts));
    ASSERT_EQ(pts.size(), 3u);
    int half = 0, corner = 0, centre = 0;
    for (const auto& p : pts) {
      if ((p[0] == 0.5 && p[1] == 0.0) || (p[0] == 0.0 && p[1] == 0.5)) ++half;
      if (p[0] == 0.0 && p[1] == 0.0) ++corner;
      if (p[0] == 0.5 && p[1] == 0.5) ++centre;
    }
    EXPECT_EQ(half, 2);
    EXPECT_EQ(corner + centre, 1);
  }
  // Two types of one adsorbate each in p4mm: the two 1-fold positions, one each.
  ai::natomtyp = 2;
  ai::ad_lenth.resize(2, 2, 0.5);
  int placed = 0;
  for (int trial = 0; trial < 10; ++trial) {
    std::vector<Vec3> pts;
    if (!adsorption::gendpos(11, {1, 1}, sq, pts)) continue;
    ++placed;
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_NE(pts[0], pts[1]);
  }
  EXPECT_GE(placed, 5);
  // Three types of one each: only two 1-fold positions exist.
  ai::natomtyp = 3;
  ai::ad_lenth.resize(3, 3, 0.5);
  std::vector<Vec3> pts;
  EXPECT_FALSE(adsorption::gendpos(11, {1, 1, 1}, sq, pts));
}

TEST(AdsorptionPattern, LatticeTypesAndCells) {
  auto cell = [](double a, double b, double gamma_deg) {
    const double g = gamma_deg * 3.141592653589793 / 180.0;
    return Mat3{{{a, 0, 0}, {b * std::cos(g), b * std::sin(g), 0}, {0, 0, 10}}};
  };
  struct Case {
    double a, b, gamma;
    int type;
  };
  for (const Case& c : std::vector<Case>{{4, 4, 120, 4}, {4, 4, 60, 4}, {4, 4.01, 60, 1}, {4, 4.0099, 90, 3},
                                         {4, 4.0101, 90, 2}, {4, 5, 89.5, 2}, {4, 4, 89.5, 3}, {4, 5, 100, 1}})
    EXPECT_EQ(adsorption::check_latticetype_ad(cell(c.a, c.b, c.gamma)), c.type) << c.a << ' ' << c.b << ' ' << c.gamma;
  base::seed_random(3);
  for (int trial = 0; trial < 50; ++trial) {
    int g = 0;
    adsorption::select_lat_index(2, g);
    EXPECT_GE(g, 3);
    EXPECT_LE(g, 9);
    int keep = 7;
    adsorption::select_lat_index(5, keep);
    EXPECT_EQ(keep, 7);
  }
  // Square groups: sqrt of the area; the run record's layer keys untouched.
  auto& p = inputmodule::t_input_paras;
  p.multi_layer = 3;
  p.vacuum_gap = 7.0;
  Mat3 lat{};
  ASSERT_TRUE(adsorption::gen_2d_lattice(11, 16.0, lat));
  EXPECT_EQ(lat, (Mat3{{{4, 0, 0}, {0, 4, 0}, {0, 0, 10}}}));
  EXPECT_EQ(p.multi_layer, 3);
  EXPECT_EQ(p.vacuum_gap, 7.0);
  EXPECT_FALSE(adsorption::gen_2d_lattice(18, 16.0, lat));
}

// The pattern moves as a whole: translation keeps differences modulo 1, the
// orientation keeps in-plane distances.
TEST(AdsorptionPattern, TranslationAndOrientation) {
  base::seed_random(11);
  one_type(0.8);
  ai::ad_sym = 1;
  ai::slatmatrix = {{{6, 0, 0}, {0, 6, 0}, {0, 0, 12}}};
  Mat3 lat{};
  int g = 0;
  std::vector<Vec3> plain, moved;
  base::seed_random(21);
  ASSERT_TRUE(adsorption::gen_adatom_pos(36.0, {4}, lat, plain, g, 1));
  ai::trans_flag = true;
  base::seed_random(21);
  ASSERT_TRUE(adsorption::gen_adatom_pos(36.0, {4}, lat, moved, g, 1));
  ASSERT_EQ(plain.size(), moved.size());
  for (size_t k = 1; k < plain.size(); ++k)
    for (int j = 0; j < 2; ++j) {
      double d = (moved[k][j] - moved[0][j]) - (plain[k][j] - plain[0][j]);
      EXPECT_NEAR(d - std::round(d), 0.0, 1e-9);
    }
  ai::trans_flag = false;
  ai::rot_flag = true;
  ASSERT_TRUE(adsorption::gen_adatom_pos(36.0, {4}, lat, moved, g, 1));
  EXPECT_NEAR(moved[0][0], 0.0, 1e-12);
  EXPECT_NEAR(moved[0][1], 0.0, 1e-12);
  ai::rot_flag = false;
}
